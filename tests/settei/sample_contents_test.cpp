// The sample the build ships (resources/sample.sql): what the page's texts
// promise of it ("架空の会社の 25 人", "20 ヶ月分") and the customer words of
// the X-ray, read back through the commands the screens call.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/db.h"
#include "mf/strac.h"
#include "settei/sample_data.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/fixtures.h"

using namespace quorvane;
using namespace quorvane::settei;
using quorvane::testing::call_command;
using quorvane::testing::FakeApp;
using quorvane::testing::ShopDb;
using nlohmann::json;

namespace {

class ShippedSample : public ::testing::Test {
protected:
    ShippedSample() {
        shop_.exec(schema_text("add_csv_import_unique_indexes"));
        app_.resources = std::filesystem::path(QUORVANE_TEST_RESOURCE_DIR);
        auto r = sample_data_install(app_, state_);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    }

    json ask(const char* name, json args = json::object()) {
        Answer a = call_command(name, std::move(args), &state_, &app_);
        EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
        return a.value;
    }

    ShopDb shop_;
    AppState state_ = shop_.state();
    FakeApp app_;
};

TEST_F(ShippedSample, TwentyFiveCustomersInTheCustomerWords) {
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM customer"), "25");
    EXPECT_EQ(shop_.one_text("SELECT COUNT(DISTINCT customer_id) FROM customer_month"), "25");
    EXPECT_EQ(ask("data_status")["customer"], 25);

    const std::set<std::string> layers = {"ベーシック", "リーダー", "アンバサダー", "サポーター", "エスコートコンサルタント"};
    const std::set<std::string> types = {"素直", "エセ素直", "頑固"};
    const std::set<std::string> quadrants = {"左下", "右上", "右下", "左上"};
    std::set<std::string> seen_layers;
    json list = ask("kokyaku_xray_list");
    ASSERT_EQ(list["customers"]["id"].size(), 25u) << list.dump();
    for (const json& id : list["customers"]["id"]) {
        json c = ask("kokyaku_xray_get", {{"customerId", id}});
        const std::string who = c["name"].get<std::string>();
        ASSERT_TRUE(c["layer"].is_string()) << who;
        EXPECT_TRUE(layers.count(c["layer"].get<std::string>())) << who << ": " << c["layer"];
        seen_layers.insert(c["layer"].get<std::string>());
        ASSERT_TRUE(c["type"].is_string()) << who;
        EXPECT_TRUE(types.count(c["type"].get<std::string>())) << who << ": " << c["type"];
        ASSERT_TRUE(c["rhombix_position"].is_string()) << who;
        EXPECT_TRUE(quadrants.count(c["rhombix_position"].get<std::string>())) << who << ": " << c["rhombix_position"];
    }
    EXPECT_EQ(seen_layers, layers);
}

TEST_F(ShippedSample, TwentyMonthsOfAccountingFiguresInEverySeries) {
    json plain = ask("mf_monthly_series");
    ASSERT_EQ(plain["months"].size(), 20u) << plain.dump();
    EXPECT_EQ(plain["months"].front(), "2025-01");
    EXPECT_EQ(plain["months"].back(), "2026-08");
    for (const json& v : plain["sales"]) EXPECT_GT(v.get<int64_t>(), 0) << plain.dump();

    json rurez = ask("strac_series");
    EXPECT_EQ(rurez["months"], plain["months"]);
    EXPECT_EQ(rurez["sales"], plain["sales"]);
    EXPECT_EQ(shop_.one_text("SELECT COUNT(DISTINCT month) FROM atmark"), "20");

    // The shipped RUREZ rows are what the rebuild makes of the shipped reports.
    ASSERT_TRUE(mf::rebuild_strac(state_).ok());
    json rebuilt = ask("strac_series");
    for (const char* key : {"months", "sales", "gross", "expense", "pretax", "human", "fixed", "future", "variable", "unmapped"})
        EXPECT_EQ(rebuilt[key], rurez[key]) << key;
}

// The setup profile's target ＠ is the one the sample's own screens point at: ahead of the ＠ the
// sample's figures reach (the goal gap is positive, the attainment short of 100 %), and the
// milestone the road marks as the next one ("いま めざす先": ＠2,000万 until it is reached).
TEST_F(ShippedSample, TheTargetAtmarkIsTheNextMilestoneOfItsOwnRoad) {
    json setup = ask("setup_get");
    ASSERT_TRUE(setup["target_atmark"].is_number_integer()) << setup.dump();
    ASSERT_TRUE(setup["headcount"].is_number()) << setup.dump();
    const int64_t target = setup["target_atmark"].get<int64_t>();
    const double staff = setup["headcount"].get<double>();

    json plain = ask("mf_monthly_series");
    const json& gross = plain["gross"];
    ASSERT_GE(gross.size(), 12u) << plain.dump();
    double year = 0;
    for (size_t i = gross.size() - 12; i < gross.size(); ++i) year += gross[i].get<double>();
    const double reached = year / staff;  // the ＠ of the latest twelve months, yen per person

    EXPECT_GT(static_cast<double>(target), reached) << "target " << target << " against " << reached;
    const int64_t next_milestone = reached < 20'000'000 ? 20'000'000 : 30'000'000;
    EXPECT_EQ(target, next_milestone) << "the road marks " << next_milestone;
}

// The owner saves the thresholds card while the sample is in, then removes
// the sample: the lines saved stay, what the owner never chose (the sample's
// fiscal month, template and day of decision) is back as the empty file had it.
TEST_F(ShippedSample, RemovalKeepsTheSavedLinesAndNothingElseOfTheSample) {
    json empty_file;
    {
        ShopDb fresh;
        AppState fresh_state = fresh.state();
        Answer a = call_command("settings_get_thresholds", json::object(), &fresh_state, &app_);
        ASSERT_TRUE(a.ok) << a.value.dump();
        empty_file = a.value;
    }
    json with_sample = ask("settings_get_thresholds");
    ASSERT_NE(with_sample["fiscal_month"], empty_file["fiscal_month"]) << with_sample.dump();
    ASSERT_NE(with_sample["industry_template"], empty_file["industry_template"]) << with_sample.dump();

    ask("settings_set_thresholds",
        {{"thresholdAmount", 45000}, {"thresholdLapse", 200}, {"thresholdStayLow", 60}, {"thresholdStayHi", 150}});
    ask("sample_data_remove");

    json after = ask("settings_get_thresholds");
    EXPECT_EQ(after["fiscal_month"], empty_file["fiscal_month"]) << after.dump();
    EXPECT_EQ(after["industry_template"], empty_file["industry_template"]) << after.dump();
    EXPECT_EQ(after["threshold_amount"], 45000);
    EXPECT_EQ(after["threshold_lapse"], 200);
    EXPECT_EQ(after["threshold_stay_low"], 60);
    EXPECT_EQ(after["threshold_stay_hi"], 150);
    EXPECT_EQ(shop_.one_text("SELECT COALESCE(decided_at, 'NULL') FROM customer_settings WHERE id = 1"), "NULL");
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM app_meta"), "0");
}

}  // namespace
