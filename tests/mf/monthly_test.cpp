/*
 * Checks how stored yearly transition reports become one continuous monthly series. The command
 * and read_monthly_series start from a database, while series_from_transitions takes the report
 * texts directly. One copy is kept for each fiscal year, the years are put in order, their months
 * are joined and the zero months at the end are cut. The month labels and the five lists of
 * figures must stay equal in length, since a position in one refers to the same month in the
 * others.
 */
#include "mf/monthly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mf/reports.h"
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
using quorvane::testing::tr_row;
using quorvane::testing::transition;

namespace {

using Ints = std::vector<int64_t>;
using Labels = std::vector<std::string>;

// Twelve monthly cells followed by the year's total.
std::vector<int64_t> year_cells(std::vector<int64_t> months) {
    // Missing months are filled with 0 before the total is added: {1, 2} becomes 1, 2, ten zeros
    // and 3.
    months.resize(12, 0);
    int64_t total = 0;
    for (int64_t v : months) total += v;
    months.push_back(total);
    return months;
}

TEST(MonthlySeries, NewestCopyOfEachYearInYearOrder) {
    ShopDb shop;
    // An earlier copy of 2024 that the third report replaces. Its sales of 1 must appear nowhere.
    store_report(shop.db(), kTransitionPl,
                 transition(2024, "2024-04-01", 12, {tr_row("売上高合計", year_cells({1, 1, 1}))}));
    store_report(shop.db(), kTransitionPl,
                 transition(2023, "2023-04-01", 12,
                            {tr_row("売上高合計", year_cells(Ints(12, 5))), tr_row("売上総利益", year_cells(Ints(12, 4))),
                             tr_row("販管費合計", year_cells(Ints(12, 3))), tr_row("経常利益", year_cells(Ints(12, 1))),
                             tr_row("売上原価", year_cells(Ints(12, 1)))}));
    store_report(shop.db(), kTransitionPl,
                 transition(2024, "2024-04-01", 12, {tr_row("売上高合計", year_cells({10, 20, 30, 0, 40}))}));
    // A stored text that is not JSON is passed over and does not fail the whole answer.
    shop.exec("INSERT INTO import_accounting (source, row_type, raw) VALUES ('moneyforward', 'transition_pl', 'oops')");
    AppState st = shop.state();

    Answer a = call_command("mf_monthly_series", json::object(), &st, nullptr);
    ASSERT_TRUE(a.ok) << a.value.dump();
    const auto& v = a.value;
    EXPECT_EQ(v["has_data"], true);
    // Twelve months of 2023 and five of 2024: August, with 40, is the last month with a figure,
    // and the zeros from September on are cut.
    ASSERT_EQ(v["months"].size(), 17u);
    EXPECT_EQ(v["months"][0], "2023-04");
    EXPECT_EQ(v["months"][11], "2024-03");
    EXPECT_EQ(v["months"][12], "2024-04");
    EXPECT_EQ(v["months"][16], "2024-08");
    EXPECT_EQ(v["sales"].get<Ints>(), (Ints{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 10, 20, 30, 0, 40}));
    EXPECT_EQ(v["gross"][0], 4);
    EXPECT_EQ(v["gross"][12], 0) << "no gross-profit row in the newer 2024 copy";
    EXPECT_EQ(v["expense"][0], 3);
    EXPECT_EQ(v["pretax"][0], 1);
    // A report without a cost row gives 0 for its months, which keeps the lists equally long.
    EXPECT_EQ(v["cost_of_sales"][16], 0);
    EXPECT_EQ(v["source_label"], "MF 推移表 2023-04 〜 2024-08（17ヶ月）");
    for (const char* key : {"sales", "gross", "expense", "pretax", "cost_of_sales"})
        EXPECT_EQ(v[key].size(), 17u) << key;
}

TEST(MonthlySeries, TrailingZeroMonthsAreLeftOut) {
    std::vector<json> rows = {tr_row("売上高合計", year_cells({1, 2, 3, 4, 5, 6, 7, 8, 9})),
                              tr_row("経費合計", year_cells({1, 1, 1, 1, 1, 1, 1, 1, 1}))};
    MonthlySeries s = series_from_transitions({transition(2024, "2024-04-01", 12, rows)});
    ASSERT_EQ(s.months.size(), 9u);
    EXPECT_EQ(s.months.back(), "2024-12");
    EXPECT_EQ(s.source_label, "MF 推移表 2024-04 〜 2024-12（9ヶ月）");

    // One figure non-zero keeps the month.
    rows.push_back(tr_row("売上原価", year_cells({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})));
    EXPECT_EQ(series_from_transitions({transition(2024, "2024-04-01", 12, rows)}).months.size(), 12u);

    // A zero month between two others stays; a lone zero month remains.
    MonthlySeries gap = series_from_transitions(
        {transition(2024, "2024-01-01", 3, {tr_row("売上高合計", {7, 0, 7, 14})})});
    // The report declares three columns, so the fourth value, the total of 14, is not taken for a
    // month.
    EXPECT_EQ(gap.sales, (Ints{7, 0, 7}));
    // Cutting stops at the last remaining month, so a report with nothing but zeros still counts
    // as data.
    MonthlySeries lone = series_from_transitions({transition(2024, "2024-01-01", 3, {tr_row("x", {0})})});
    EXPECT_TRUE(lone.has_data);
    EXPECT_EQ(lone.months, (Labels{"2024-01"}));
    EXPECT_EQ(lone.source_label, "MF 推移表 2024-01 〜 2024-01（1ヶ月）");
}

TEST(MonthlySeries, ReportsWithoutUsableMonthsGiveTheEmptySeries) {
    struct Case {
        const char* why;
        std::string raw;
    };
    // A column counts as a month when its header is a string of digits; the bare number 3 does
    // not. Year 0 is refused as a start even though the date has the right form.
    const Case cases[] = {
        {"only non-digit headers",
         R"({"fiscal_year":2024,"start_date":"2024-04-01","columns":["合計","",3],"rows":[{"name":"売上高合計","values":[1,2,3]}]})"},
        {"no start date", R"({"fiscal_year":2024,"columns":["4"],"rows":[{"name":"売上高合計","values":[1]}]})"},
        {"start year 0", R"({"fiscal_year":2024,"start_date":"0000-04-01","columns":["4"],"rows":[]})"},
        {"no columns", R"({"fiscal_year":2024,"start_date":"2024-04-01","rows":[]})"},
        {"not an object", "[1,2]"},
        {"not JSON", "{"},
    };
    for (const auto& c : cases) {
        MonthlySeries s = series_from_transitions({c.raw});
        EXPECT_FALSE(s.has_data) << c.why;
        EXPECT_TRUE(s.months.empty()) << c.why;
        // The empty series still writes each key, with empty lists and a null label.
        nlohmann::ordered_json j = s;
        EXPECT_EQ(j.dump(),
                  R"({"has_data":false,"months":[],"sales":[],"gross":[],"expense":[],"pretax":[],"cost_of_sales":[],"source_label":null})")
            << c.why;
    }
}

TEST(MonthlySeries, UnreadableFiscalYearsCountAsZero) {
    // A fractional year and a missing one share year 0: only the newer is kept,
    // and year 0 sorts before 2024.
    MonthlySeries s = series_from_transitions({
        transition(2024, "2024-04-01", 1, {tr_row("売上高合計", {3, 3})}),
        R"({"fiscal_year":2023.5,"start_date":"2023-04-01","columns":["4"],"rows":[{"name":"売上高合計","values":[2]}]})",
        transition(std::nullopt, "2022-04-01", 1, {tr_row("売上高合計", {1, 1})}),
    });
    // The reports are listed newest first, so among the two of year 0 the one starting in 2023
    // wins over the 2022 one after it. The labels follow the start date and not the fiscal year,
    // which is why year 0 shows as 2023-04.
    EXPECT_EQ(s.months, (Labels{"2023-04", "2024-04"}));
    EXPECT_EQ(s.sales, (Ints{2, 3}));
}

TEST(MonthlySeries, DatabaseWithoutReportsIsEmpty) {
    quorvane::testing::TempHome home;
    // With no report stored the reader gives back the empty series and not an error.
    MonthlySeries s = read_monthly_series(AppState{home.db_path()});
    EXPECT_FALSE(s.has_data);
    EXPECT_EQ(s.source_label, std::nullopt);
}

}  // namespace
