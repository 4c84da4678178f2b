/*
 * Checks the money figures worked out from stored trial balances, at three levels: the
 * metrics_money command with its exact JSON, read_latest_metrics on a database, and
 * extract_metrics_from_raw on bare report texts. The fixtures build one profit-and-loss report and
 * one balance sheet whose figures fit together, and save_headcount supplies the divisor for the
 * gross profit per head. The later tests pass small reports straight to the extraction to fix its
 * rules for dates, missing rows and divisions.
 */
#include "mf/metrics.h"

#include <gtest/gtest.h>

#include <string>

#include "settei/profile.h"
#include "support/call_command.h"
#include "support/fixtures.h"
#include "support/mf_reports.h"
#include "support/temp_home.h"

using namespace quorvane;
using namespace quorvane::mf;
using quorvane::testing::call_command;
using quorvane::testing::json;
using quorvane::testing::ShopDb;
using quorvane::testing::store_report;
using quorvane::testing::tb_row;
using quorvane::testing::trial_balance;

namespace {

// A fiscal year April 2024 to March 2025 of a small company.
std::string fixture_pl() {
    // The figures agree with one another: 20000000 less a cost of 10000000 leaves 10000000, and
    // less 1200001 of expenses leaves 8799999. The odd 1 makes the monthly expense a division with
    // a remainder. The child rows hold a tie, a negative, a zero and a missing ratio for the
    // breakdown.
    return trial_balance("2024-04-01", "2025-03-31",
                         {
                             tb_row("売上高合計", 20000000, 100.0),
                             tb_row("売上原価", 10000000, 50.0),
                             tb_row("売上総利益", 10000000, 50.0),
                             tb_row("販売費及び一般管理費", 1200001, 6.0,
                                    {tb_row("消耗品費", 5, 0.1), tb_row("雑費", -3), tb_row("旅費", 5, 0.2),
                                     tb_row("通信費", 0, 0.0)}),
                             tb_row("税引前当期純利益", 8799999, 44.0),
                         });
}

std::string fixture_bs() {
    // The cash row sits inside a section row that has a name but no values, so the search has to
    // go down into nested rows. The rows of 0 are there to be left out of the cash breakdown and
    // the snapshot.
    return trial_balance("2024-04-01", "2025-03-31",
                         {
                             {{"name", "資産の部"},
                              {"rows", json::array({tb_row("現金預金合計", 3000000, std::nullopt,
                                                           {tb_row("普通預金", 2999000), tb_row("現金", 1000),
                                                            tb_row("小口現金", 0)})})}},
                             tb_row("未払金", 120000),
                             tb_row("元入金", 0),
                             tb_row("事業主貸", 50),
                         });
}

void save_headcount(Db& db, double headcount) {
    quorvane::settei::Setup s;
    s.done = true;
    s.headcount = headcount;
    auto r = settei::save_setup(db, s, "2025-01-01 00:00:00");
    // A failed ASSERT returns from this helper alone, which is why it must be void; the calling
    // test would carry on.
    ASSERT_TRUE(r.ok()) << r.error().display();
}

TEST(MetricsMoney, AnswersTheFixtureInDeclaredOrder) {
    ShopDb shop;
    // An older year stored first. Its gross profit of 1 must not reach the answer once the next
    // report is stored.
    store_report(shop.db(), kTrialBalancePl, trial_balance("2020-01-01", "2020-12-31", {tb_row("売上総利益", 1)}));
    store_report(shop.db(), kTrialBalancePl, fixture_pl());
    store_report(shop.db(), kTrialBalanceBs, fixture_bs());
    save_headcount(shop.db(), 3.0);
    AppState st = shop.state();

    Answer a = call_command("metrics_money", json::object(), &st, nullptr);
    ASSERT_TRUE(a.ok) << a.value.dump();
    // Comparing the whole text fixes key order and number format. Per head, 10000000 / 3 gives
    // 3333333; per month, 1200001 / 12 gives 100000. The 30.0 months are 3000000 / 100000, so they
    // come from the whole monthly figure, as the exact expense would give slightly less than 30.
    // In the expense breakdown larger amounts come first, the two rows of 5 keep their report
    // order, the zero row is dropped and a missing ratio becomes 0.0.
    EXPECT_EQ(a.value.dump(),
              R"({"has_data":true,"headcount":3.0,"period_start":"2024-04-01","period_end":"2025-03-31",)"
              R"("period_months":12,"source_label":"MF 2024年4〜2025年3月","pl_row_names":[],"sales":20000000,)"
              R"("gross_profit":10000000,"expense":1200001,"pretax_income":8799999,"cost_of_sales":10000000,)"
              R"("gross_margin_pct":50.0,"expense_ratio_pct":6.0,"pretax_ratio_pct":44.0,"cash":3000000,)"
              R"("cash_account_name":"現金預金合計","cash_breakdown":[["普通預金",2999000],["現金",1000]],)"
              R"("bs_snapshot":[["未払金",120000],["事業主貸",50]],)"
              R"("expense_breakdown":[["消耗品費",5],["旅費",5],["雑費",-3]],)"
              R"("expense_breakdown_pct":[["消耗品費",5,0.1],["旅費",5,0.2],["雑費",-3,0.0]],)"
              R"("atmark":3333333,"monthly_expense":100000,"yoyudo_months":30.0})");
}

TEST(MetricsMoney, EmptyDatabaseAnswersNoData) {
    quorvane::testing::TempHome home;
    AppState st{home.db_path()};
    Answer a = call_command("metrics_money", json::object(), &st, nullptr);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["has_data"], false);
    // With no setup saved the headcount falls back to 1.
    EXPECT_EQ(a.value["headcount"], 1.0);
    EXPECT_TRUE(a.value["atmark"].is_null());
    // The same 24 keys as in the full answer above: a figure that is missing is still listed, so
    // readers can count on every key.
    EXPECT_EQ(a.value.size(), 24u);
}

TEST(MetricsMoney, UnopenableDatabaseAnswersTheErrorText) {
    quorvane::testing::TempHome home;
    // The folder the database would live in is a file.
    quorvane::testing::write_file(home.root() / "blocked", "x");
    AppState st{(home.root() / "blocked" / "quorvane.db").string()};
    Answer a = call_command("metrics_money", json::object(), &st, nullptr);
    ASSERT_FALSE(a.ok);
    // A database that cannot be opened is reported under the general prefix and not as a "DB エラー".
    EXPECT_EQ(a.value.get<std::string>().rfind("その他: ", 0), 0u) << a.value.dump();
}

TEST(MetricsMoney, SetupHeadcountDividesTheGrossProfit) {
    struct Case {
        double headcount;
        int64_t gross;
        int64_t atmark;
        double answered;
    };
    // The division drops the fraction toward zero: -10000001 / 2 is -5000000.5 and becomes
    // -5000000, where rounding down would give -5000001. A headcount of 0.05 is replaced by 1.0,
    // so 1000 stays 1000.
    const Case cases[] = {
        {3.0, 10000000, 3333333, 3.0},
        {2.0, -10000001, -5000000, 2.0},
        {0.05, 1000, 1000, 1.0},  // outside 0.1–10000: the default
        {1.0, 7, 7, 1.0},
    };
    for (const auto& c : cases) {
        // A new database for each case, so that no report or headcount carries over from the one
        // before.
        ShopDb shop;
        store_report(shop.db(), kTrialBalancePl, trial_balance("2025-01-01", "2025-12-31", {tb_row("売上総利益", c.gross)}));
        save_headcount(shop.db(), c.headcount);
        auto m = read_latest_metrics(shop.state());
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m->atmark, c.atmark) << c.headcount;
        EXPECT_EQ(m->headcount, c.answered) << c.headcount;
        // When both dates fall in one year, the label names the year once.
        EXPECT_EQ(m->source_label, "MF 2025年1〜12月");
    }
}

TEST(ExtractMetrics, PeriodAndLabel) {
    struct Case {
        const char* start;
        const char* end;
        std::optional<uint32_t> months;
        std::optional<std::string> label;
    };
    // Months are counted with both ends included: April 2024 to March 2025 is 12 - 1 + 1 = 12. An
    // end before its start gives no count even within one month, though the label is still made.
    // Slashes, a trailing space, a three-digit month or a day missing from the calendar make a
    // date unreadable, and the label then becomes the general text.
    const Case cases[] = {
        {"2024-04-01", "2025-03-31", 12u, "MF 2024年4〜2025年3月"},
        {"2025-01-01", "2025-12-31", 12u, "MF 2025年1〜12月"},
        {"2025-03-31", "2025-03-01", std::nullopt, "MF 2025年3〜3月"},  // end before start
        {"2025-03-01", "2025-03-01", 1u, "MF 2025年3〜3月"},
        {"2024-4-1", "2025-3-31", 12u, "MF 2024年4〜2025年3月"},  // one-digit month and day
        {"2025-1-01", "2025-12-1", 12u, "MF 2025年1〜12月"},
        {"2024/04/01", "2025/03/31", std::nullopt, "自社データ可"},
        {"2024-04-01 ", "2025-03-31", std::nullopt, "自社データ可"},
        {"2024-004-01", "2025-03-31", std::nullopt, "自社データ可"},
        {"2025-02-30", "2025-03-31", std::nullopt, "自社データ可"},
    };
    for (const auto& c : cases) {
        MoneyMetrics m = extract_metrics_from_raw(
            trial_balance(c.start, c.end, {tb_row("販売費及び一般管理費", 1200001), tb_row("経常利益", 1)}),
            std::nullopt);
        // The start date is passed on as it was written, even when it cannot be read as a date.
        EXPECT_EQ(m.period_start, c.start);
        EXPECT_EQ(m.period_months, c.months) << c.start;
        EXPECT_EQ(m.source_label, c.label) << c.start;
        // The monthly expense needs the month count as its divisor, so the two are present or
        // absent together.
        EXPECT_EQ(m.monthly_expense.has_value(), c.months.has_value()) << c.start;
        if (c.months == 12u) {
            EXPECT_EQ(m.monthly_expense, 100000) << c.start;
        }
        // Expenses and a pretax profit are not enough to count as data.
        EXPECT_FALSE(m.has_data);
    }
    // Only one date: neither label nor month count.
    MoneyMetrics half = extract_metrics_from_raw(R"({"start_date":"2025-01-01","rows":[]})", std::nullopt);
    EXPECT_EQ(half.source_label, std::nullopt);
    EXPECT_EQ(half.period_end, std::nullopt);
}

TEST(ExtractMetrics, OnlyABalanceSheet) {
    MoneyMetrics m = extract_metrics_from_raw(std::nullopt, fixture_bs());
    EXPECT_TRUE(m.has_data);
    // Without a profit-and-loss report the dates come from the balance sheet, but no month count
    // or label is derived from them.
    EXPECT_EQ(m.period_start, "2024-04-01");
    EXPECT_EQ(m.period_end, "2025-03-31");
    EXPECT_EQ(m.period_months, std::nullopt);
    EXPECT_EQ(m.source_label, std::nullopt);
    EXPECT_EQ(m.gross_profit, std::nullopt);
    EXPECT_EQ(m.atmark, std::nullopt);
    EXPECT_EQ(m.yoyudo_months, std::nullopt);
    EXPECT_EQ(m.cash, 3000000);
    EXPECT_TRUE(m.pl_row_names.empty());

    // A profit-and-loss text that is not JSON is ignored as a whole.
    MoneyMetrics bad = extract_metrics_from_raw("{not json", fixture_bs());
    EXPECT_EQ(bad.cash, 3000000);
    EXPECT_EQ(bad.period_start, "2024-04-01");
}

TEST(ExtractMetrics, FoundExpenseRowWithoutClosingStopsTheSearch) {
    // The values of 経費合計 are too short to hold a closing figure. The row is still taken as the
    // expense row, so the 1200 of 販売費及び一般管理費 further down is not used in its place.
    std::string pl = trial_balance("2025-01-01", "2025-12-31",
                                   {tb_row("売上総利益", 600), {{"name", "経費合計"}, {"values", json::array({1, 2})}},
                                    tb_row("販売費及び一般管理費", 1200), {{"values", json::array()}},
                                    tb_row("経常利益", 5)});
    MoneyMetrics m = extract_metrics_from_raw(pl, std::nullopt);
    EXPECT_EQ(m.expense, std::nullopt);
    EXPECT_EQ(m.monthly_expense, std::nullopt);
    // 経常利益 serves as the pretax figure when the report has no 税引前当期純利益 row.
    EXPECT_EQ(m.pretax_income, 5);
    // The row names are listed in report order, including the one without a usable figure; the row
    // that has no name is passed over.
    EXPECT_EQ(m.pl_row_names, (std::vector<std::string>{"売上総利益", "経費合計", "販売費及び一般管理費", "経常利益"}));
}

TEST(ExtractMetrics, MonthsOfSlack) {
    struct Case {
        int64_t cash;
        int64_t expense;
        std::optional<double> months;
    };
    // Cash is divided by a twelfth of the expense: 3000000 / (6000000 / 12) is 6.0. An expense of
    // zero or below gives no value, which also avoids dividing by zero, while zero cash is a real
    // answer of 0.0.
    const Case cases[] = {
        {3000000, 6000000, 6.0},
        {1000000, 3600000, 10.0 / 3.0},
        {3000000, 0, std::nullopt},
        {3000000, -1200000, std::nullopt},
        {0, 1200000, 0.0},
    };
    for (const auto& c : cases) {
        // These row names differ from those in the fixtures above, so the expense and cash rows
        // are each found under more than one name.
        MoneyMetrics m = extract_metrics_from_raw(
            trial_balance("2025-01-01", "2025-12-31", {tb_row("経費合計", c.expense)}),
            trial_balance("2025-01-01", "2025-12-31", {tb_row("現金及び預金合計", c.cash)}));
        EXPECT_EQ(m.yoyudo_months, c.months) << c.cash << " / " << c.expense;
        EXPECT_TRUE(m.has_data) << "a cash row of 0 still counts";
    }
}

}  // namespace
