/*
 * Exercises reading and changing the thresholds held in row 1 of customer_settings, both through
 * the command registry with JSON arguments and by direct calls with a ThresholdChange. Apart from
 * the template lookup and the damaged-file test, each test works on a ShopDb whose seed row reads
 * default_devadi|70000|240|90|210|12 through kRow. After a change the tests read the row back with
 * SQL, so they check what was stored as well as what was answered. The last test skips ShopDb and
 * points an AppState straight at a damaged file.
 */
#include "settei/thresholds.h"

#include <gtest/gtest.h>

#include <string>

#include "settei/product.h"
#include "support/call_command.h"
#include "support/damaged_db.h"
#include "support/fixtures.h"

using namespace quorvane;
using namespace quorvane::settei;
using quorvane::testing::ShopDb;

namespace {

// Joins the six columns into one text, in the order template, amount, lapse, stay low, stay high,
// month, so one comparison covers the whole row. In SQLite a NULL operand makes the whole ||
// result NULL, so a single NULL column would lose the entire text.
constexpr const char* kRow =
    "SELECT industry_template || '|' || threshold_amount || '|' || threshold_lapse || '|' || threshold_stay_low || "
    "'|' || threshold_stay_hi || '|' || fiscal_month FROM customer_settings WHERE id = 1";

constexpr const char* kStayText = "滞在の線・下（優良の入口）が、上（優良の日数）より大きくなっています";
constexpr const char* kNegativeText = "閾値に負の数は入れられません";
constexpr const char* kMonthText = "決算月は 1〜12 で指定してください";

// The received name is echoed unchanged, so a leading space or an empty name must show up in the
// expected message too.
std::string template_text(const std::string& received) {
    return "業種テンプレの名前が違います：" + received +
           "（default_devadi / shokuhin / service / kyoiku / shigyo / hardware から選んでください）";
}

// A command through the registry, as the page calls it.
Answer invoke(const std::string& name, nlohmann::json args, const AppState& state) {
    return quorvane::testing::call_command(name, std::move(args), &state, nullptr);
}

}  // namespace

TEST(SettingsThresholds, FreshDatabaseAnswersTheSeedAndSixTemplates) {
    ShopDb shop;
    Answer a = invoke("settings_get_thresholds", nlohmann::json::object(), shop.state());
    ASSERT_TRUE(a.ok) << a.value.dump();
    std::vector<std::string> keys;
    for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
    // Comparing the whole list makes an added, missing or reordered key fail, not only a wrong
    // value.
    EXPECT_EQ(keys, (std::vector<std::string>{"fiscal_month", "industry_template", "templates", "threshold_amount",
                                              "threshold_lapse", "threshold_stay_hi", "threshold_stay_low"}));
    EXPECT_EQ(a.value["industry_template"], "default_devadi");
    EXPECT_EQ(a.value["threshold_amount"], 70000);
    EXPECT_EQ(a.value["threshold_lapse"], 240);
    EXPECT_EQ(a.value["threshold_stay_low"], 90);
    EXPECT_EQ(a.value["threshold_stay_hi"], 210);
    EXPECT_EQ(a.value["fiscal_month"], 12);
    // Compared as text, so the order of the templates and of the keys inside each one counts. The
    // default_devadi entry carries the same four numbers as the seed row.
    EXPECT_EQ(a.value["templates"].dump(),
              R"([{"amount":70000,"key":"default_devadi","label":"既定（やずやの型）","lapse":240,"stay_hi":210,"stay_low":90},)"
              R"({"amount":30000,"key":"shokuhin","label":"食品","lapse":120,"stay_hi":180,"stay_low":60},)"
              R"({"amount":50000,"key":"service","label":"サービス","lapse":180,"stay_hi":210,"stay_low":90},)"
              R"({"amount":100000,"key":"kyoiku","label":"教育","lapse":365,"stay_hi":365,"stay_low":180},)"
              R"({"amount":200000,"key":"shigyo","label":"士業","lapse":400,"stay_hi":365,"stay_low":180},)"
              R"({"amount":80000,"key":"hardware","label":"ハードウェア","lapse":540,"stay_hi":365,"stay_low":180}])");
}

TEST(SettingsThresholds, TemplateDefaultsMatchKeysExactly) {
    EXPECT_TRUE(template_defaults("hardware").has_value());
    EXPECT_EQ(template_defaults("hardware")->lapse, 540);
    // Other letter case, a trailing space, an empty name and a mere prefix must all miss: the
    // lookup neither trims, folds case nor falls back to the default.
    for (const char* key : {"Hardware", "hardware ", "", "default"}) EXPECT_FALSE(template_defaults(key)) << key;
}

TEST(SettingsThresholds, ChangesThatAreStored) {
    struct Case {
        const char* name;
        nlohmann::json args;
        const char* row;
    };
    // A template fills the four lines first, then explicit values replace them: shigyo brings
    // 200000, and the 150000 sent with it wins. A null argument counts as not sent, so the month
    // stays 12, while an explicit 0 is stored. Equal stay lines (210 and 210) pass, since only a
    // low above the high is refused.
    const Case cases[] = {
        {"template alone keeps the fiscal month", {{"industryTemplate", "kyoiku"}, {"fiscalMonth", nullptr}},
         "kyoiku|100000|365|180|365|12"},
        {"template then explicit amount", {{"industryTemplate", "shigyo"}, {"thresholdAmount", 150000}},
         "shigyo|150000|400|180|365|12"},
        {"explicit values only", {{"thresholdLapse", 100}, {"fiscalMonth", 3}}, "default_devadi|70000|100|90|210|3"},
        {"zero everywhere", {{"thresholdAmount", 0}, {"thresholdLapse", 0}, {"thresholdStayLow", 0}, {"thresholdStayHi", 0}},
         "default_devadi|0|0|0|0|12"},
        {"equal stay lines", {{"thresholdStayLow", 210}}, "default_devadi|70000|240|210|210|12"},
        {"fiscal month 1", {{"fiscalMonth", 1}}, "default_devadi|70000|240|90|210|1"},
        {"fiscal month 12", {{"fiscalMonth", 12}}, "default_devadi|70000|240|90|210|12"},
        {"no argument at all", nlohmann::json::object(), "default_devadi|70000|240|90|210|12"},
    };
    for (const Case& c : cases) {
        // A change is merged into the stored row, so each case needs a new database; otherwise the
        // lines left by one case would alter the next one's expected row.
        ShopDb shop;
        Answer a = invoke("settings_set_thresholds", c.args, shop.state());
        ASSERT_TRUE(a.ok) << c.name << ": " << a.value.dump();
        EXPECT_EQ(shop.one_text(kRow), c.row) << c.name;
        // The answer is built from the values written.
        auto read = settings_get_thresholds(shop.state());
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(a.value.dump(), nlohmann::ordered_json(*read).dump()) << c.name;
    }
}

TEST(SettingsThresholds, RejectedChangesWriteNothing) {
    struct Case {
        nlohmann::json args;
        std::string text;
    };
    // The cases with two faults pin the order of the checks: template name, negative values, stay
    // pair, then month. The checks see the merged values, not just those sent: a low of 211 fails
    // against the stored high of 210, and kyoiku's low of 180 fails against an explicit high of
    // 100.
    const Case cases[] = {
        {{{"industryTemplate", "Kyoiku"}}, template_text("Kyoiku")},
        {{{"industryTemplate", ""}}, template_text("")},
        {{{"industryTemplate", " shigyo"}, {"thresholdAmount", -1}}, template_text(" shigyo")},
        {{{"thresholdStayLow", 211}}, kStayText},
        {{{"thresholdAmount", -1}}, kNegativeText},
        {{{"thresholdLapse", -1}}, kNegativeText},
        {{{"thresholdStayHi", -5}, {"thresholdStayLow", 10}}, kNegativeText},
        // A negative line and an inverted stay pair: only the first check speaks.
        {{{"thresholdStayLow", -1}, {"thresholdStayHi", -2}}, kNegativeText},
        {{{"thresholdStayLow", 300}, {"fiscalMonth", 13}}, kStayText},
        {{{"fiscalMonth", 0}}, kMonthText},
        {{{"fiscalMonth", 13}}, kMonthText},
        // A template whose lines the explicit values then invert.
        {{{"industryTemplate", "kyoiku"}, {"thresholdStayHi", 100}}, kStayText},
    };
    for (const Case& c : cases) {
        ShopDb shop;
        // An old time stamp exposes a write that would store the same values again, which the
        // comparison of the six columns alone would miss.
        shop.exec("UPDATE customer_settings SET updated_at = '2000-01-01 00:00:00' WHERE id = 1");
        Answer a = invoke("settings_set_thresholds", c.args, shop.state());
        EXPECT_FALSE(a.ok) << c.args.dump();
        EXPECT_EQ(a.value, c.text) << c.args.dump();
        EXPECT_EQ(shop.one_text(kRow), "default_devadi|70000|240|90|210|12") << c.args.dump();
        EXPECT_EQ(shop.one_text("SELECT updated_at FROM customer_settings WHERE id = 1"), "2000-01-01 00:00:00");
    }
}

TEST(SettingsThresholds, StoredMonthOutOfRangeIsCheckedEvenWhenNotSent) {
    ShopDb shop;
    // Plain SQL goes around the command's own check, the only way here to get a month of 0 into
    // the row.
    shop.exec("UPDATE customer_settings SET fiscal_month = 0 WHERE id = 1");
    auto r = settings_set_thresholds(shop.state(), ThresholdChange{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kMonthText);
    // The month sent replaces the stored one before the check, so the same command can repair the
    // row. The other five columns keep their values.
    ThresholdChange fix;
    fix.fiscal_month = 4;
    ASSERT_TRUE(settings_set_thresholds(shop.state(), fix).ok());
    EXPECT_EQ(shop.one_text(kRow), "default_devadi|70000|240|90|210|4");
}

TEST(SettingsThresholds, NoArgumentRefreshesTheTimeStamp) {
    ShopDb shop;
    shop.exec("UPDATE customer_settings SET updated_at = '2000-01-01 00:00:00' WHERE id = 1");
    // An empty change is still a write: it stores the same values and renews updated_at.
    ASSERT_TRUE(settings_set_thresholds(shop.state(), ThresholdChange{}).ok());
    EXPECT_NE(shop.one_text("SELECT updated_at FROM customer_settings WHERE id = 1"), "2000-01-01 00:00:00");
}

TEST(SettingsThresholds, DeletedRowIsSeededAgainAtTheNextCall) {
    ShopDb shop;
    // Storing shokuhin first moves the row away from the seed (30000 against 70000), so the values
    // read after the delete can only come from new seeding.
    ThresholdChange c;
    c.industry_template = "shokuhin";
    ASSERT_TRUE(settings_set_thresholds(shop.state(), c).ok());
    shop.exec("DELETE FROM customer_settings WHERE id = 1");
    auto r = settings_get_thresholds(shop.state());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->industry_template, "default_devadi");
    EXPECT_EQ(r->threshold_amount, 70000);
}

TEST(SettingsThresholds, ArgumentOfTheWrongKindIsRejectedBeforeAnyWrite) {
    ShopDb shop;
    // The digits are sent as text; they are refused rather than converted to a number.
    Answer a = invoke("settings_set_thresholds", {{"thresholdAmount", "150000"}}, shop.state());
    EXPECT_FALSE(a.ok);
    // Only the argument's name is looked for, which leaves the rest of the message free to change.
    EXPECT_NE(a.value.get<std::string>().find("thresholdAmount"), std::string::npos);
    EXPECT_EQ(shop.one_text(kRow), "default_devadi|70000|240|90|210|12");
}

// ---- a damaged database file ------------------------------------------------------

// The settings and the hand-entered products answer the opener's text as they
// did, and the damaged file they met rides on the error up to the answer.
TEST(SetteiDamagedFile, EachCommandCarriesTheFileItMet) {
    quorvane::testing::TempHome home;
    const std::string path = quorvane::testing::write_damaged_db(home);
    const AppState state{path};

    ThresholdChange change;
    // A valid amount, so the values sent give the setter no reason of their own to refuse.
    change.threshold_amount = 1000;
    using quorvane::testing::error_of;
    // The commands return different types; error_of brings them to one Result type so that they
    // fit one array. They run here, while the array is being built, and the helper below only
    // inspects their errors.
    const std::pair<const char*, Result<Unit, AppError>> cases[] = {
        {"settings_get_thresholds", error_of(settings_get_thresholds(state))},
        {"settings_set_thresholds", error_of(settings_set_thresholds(state, change))},
        {"product_add_manual", error_of(product_add_manual(state, "講座", 1000, std::nullopt, std::nullopt))},
        {"product_list_manual", error_of(product_list_manual(state))},
    };
    quorvane::testing::expect_each_tells_the_damaged_file(cases, path);
}
