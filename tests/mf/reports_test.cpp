/*
 * Checks how stored reports are read back from the database and how figures are taken out of their
 * rows. The StoredReports tests insert raw copies and ask for the latest one or for all of them;
 * the RowAccess tests work on JSON built in place and need no database. A row has a name, a values
 * array and, if it has children, a nested rows array. Counted from zero, cell 3 is the closing
 * balance and cell 4 the ratio. The helpers differ in how they treat unreadable cells, so they
 * cannot be swapped freely.
 */
#include "mf/reports.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mf_reports.h"

using namespace quorvane;
using namespace quorvane::mf;
using quorvane::testing::ShopDb;
using quorvane::testing::store_report;
using quorvane::testing::tb_row;

namespace {

TEST(StoredReports, LatestRawIsTheHighestIdOfItsKindFromTheService) {
    ShopDb shop;
    EXPECT_EQ(latest_raw(shop.db(), kTrialBalancePl), std::nullopt);
    store_report(shop.db(), kTrialBalancePl, R"({"n":1})");
    store_report(shop.db(), kTrialBalancePl, R"({"n":2})");
    store_report(shop.db(), kTrialBalanceBs, R"({"n":3})");
    // Dates play no part: an older imported_at on a newer row still wins.
    shop.exec("UPDATE import_accounting SET imported_at = '2000-01-01' WHERE id = 2");
    // This row gets the highest id so far and has the right kind, but its source is csv, so the
    // service's row 2 is still the answer.
    shop.exec("INSERT INTO import_accounting (source, row_type, raw) VALUES ('csv', 'trial_balance_pl', 'other')");
    EXPECT_EQ(latest_raw(shop.db(), kTrialBalancePl), R"({"n":2})");
    EXPECT_EQ(latest_raw(shop.db(), kTrialBalanceBs), R"({"n":3})");

    // The newest copy holding NULL answers none; it is not skipped over.
    store_report(shop.db(), kTrialBalancePl, std::nullopt);
    EXPECT_EQ(latest_raw(shop.db(), kTrialBalancePl), std::nullopt);

    store_report(shop.db(), kTransitionPl, "a");
    store_report(shop.db(), kTransitionPl, std::nullopt);
    // An x'' literal is stored as a BLOB, not as text. all_raw passes over it and over the NULL
    // copy, and lists what remains newest first. The trial balances stored above do not appear,
    // since it gathers transition reports.
    shop.exec("INSERT INTO import_accounting (source, row_type, raw) VALUES ('moneyforward', 'transition_pl', x'6869')");
    store_report(shop.db(), kTransitionPl, "b");
    EXPECT_EQ(all_raw(shop.db()), (std::vector<std::string>{"b", "a"}));
}

// A stored report that is no UTF-8 text is no report.
TEST(StoredReports, ARawThatIsNotUtf8IsPassedOver) {
    ShopDb shop;
    store_report(shop.db(), kTransitionPl, "a");
    // The cast changes the type to TEXT without checking the bytes, and 0xff cannot occur in
    // UTF-8. As with NULL, latest_raw stops at this newest row and does not go back to "a", while
    // all_raw skips it.
    shop.exec("INSERT INTO import_accounting (source, row_type, raw) "
              "VALUES ('moneyforward', 'transition_pl', CAST(x'7b22ff227d' AS TEXT))");
    EXPECT_EQ(latest_raw(shop.db(), kTransitionPl), std::nullopt);
    EXPECT_EQ(all_raw(shop.db()), (std::vector<std::string>{"a"}));
}

TEST(StoredReports, MissingTableGivesNothing) {
    // A new in-memory database has no tables, so both queries fail and are answered as if nothing
    // were stored.
    auto db = Db::open(":memory:");
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(latest_raw(*db, kTrialBalancePl), std::nullopt);
    EXPECT_TRUE(all_raw(*db).empty());
}

TEST(RowAccess, FindRowByNameIsDepthFirstPreOrder) {
    Json rows = Json::array({
        {{"name", "A"}, {"rows", Json::array({{{"name", "B"}, {"rows", Json::array({tb_row("経費合計", 1)})}}})}},
        tb_row("経費合計", 2),
        {{"name", 7}},
    });
    // The whole branch under A is searched before its next sibling, so the nested row with 1 is
    // found ahead of the top-level row with 2. The result points into rows and is valid only while
    // rows exists unchanged.
    const Json* found = find_row_by_name(rows, "経費合計");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(closing_i64(*found), 1);
    // A name stored as the number 7 does not match the text "7".
    EXPECT_EQ(find_row_by_name(rows, "7"), nullptr);
    EXPECT_EQ(find_row_by_name(Json::object(), "A"), nullptr);

    Json sales = Json::array({{{"name", "売上高合計"}, {"values", "x"}}, tb_row("売上高合計", 9)});
    EXPECT_EQ(find_sales_row(sales), std::nullopt) << "a later row of the same name is not consulted";
    Json nested = Json::array({{{"name", "P"}, {"rows", Json::array({tb_row("売上高合計", 9)})}}});
    EXPECT_EQ(find_sales_row(nested), std::nullopt) << "top level only";
    EXPECT_EQ(find_sales_row(Json::array({tb_row("売上高合計", 9)})), Json::array({0, 0, 0, 9}));
}

TEST(RowAccess, ClosingAndRatioCells) {
    struct Case {
        const char* values;
        std::optional<int64_t> closing;
        std::optional<double> ratio;
    };
    // Fractions are cut toward zero, so -1234.9 gives -1234, and numbers beyond int64_t stop at
    // its limits instead of wrapping. Numbers written as text are not converted, and a values
    // object is not indexed by its keys.
    const Case cases[] = {
        {"[0,0,0,1234,12.5]", 1234, 12.5},
        {"[0,0,0,1234.0,7]", 1234, 7.0},
        {"[0,0,0,-1234.9]", -1234, std::nullopt},
        {"[0,0,0,18446744073709551615]", std::numeric_limits<int64_t>::max(), std::nullopt},
        {"[0,0,0,-1e300]", std::numeric_limits<int64_t>::min(), std::nullopt},
        {"[0,0,0,\"5\",\"1\"]", std::nullopt, std::nullopt},
        {"[0,0,0]", std::nullopt, std::nullopt},
        {"{\"3\":1}", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Json row = {{"name", "x"}, {"values", Json::parse(c.values)}};
        EXPECT_EQ(closing_i64(row), c.closing) << c.values;
        EXPECT_EQ(ratio_of(row), c.ratio) << c.values;
    }
}

TEST(RowAccess, ValuesOfAnyTakesTheFirstNameFoundAndOnlyExactIntegers) {
    Json report = {{"rows", Json::array({
                                {{"name", "販売費及び一般管理費"}, {"values", Json::parse("[1, 1234.0, \"3\", 4]")}},
                                {{"name", "経費合計"}, {"values", "none"}},
                            })}};
    // 経費合計 comes first in the list and is found: its unreadable cells give
    // zeros, and the next name is not tried.
    EXPECT_EQ(values_of_any(report, EXPENSE_TOTAL_NAMES, {0, 1}), (std::vector<int64_t>{0, 0}));
    std::array<std::string_view, 1> sga = {"販売費及び一般管理費"};
    // The result has one entry for each index asked for, in that order. Here 1234.0, the text "3"
    // and index 9 past the end all become 0, whereas closing_i64 accepts 1234.0 as 1234.
    EXPECT_EQ(values_of_any(report, sga, {0, 1, 2, 3, 9}), (std::vector<int64_t>{1, 0, 0, 4, 0}));
    EXPECT_EQ(values_of_any(report, "売上高合計", {0, 1}), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(values_of_any(Json::object(), "x", {0}), (std::vector<int64_t>{0}));
}

TEST(RowAccess, WalkAccountRowsVisitsEveryLevel) {
    Json rows = Json::parse(R"([
        {"name":"A","type":"account","values":[1],"rows":[{"name":"A1","type":"account","values":[2]}]},
        {"name":"G","type":"group","values":[3],"rows":[{"type":"account","values":[4]}]},
        {"name":"N","type":"account","rows":[{"name":"N1","type":"account","values":[5]}]}
    ])");
    // Collects rows of type account that have values, parents before children. G is a group and N
    // has no values, so neither is added, but their children are still visited. The row under G
    // has no name and is kept with an empty one.
    std::vector<AccountCells> out;
    walk_account_rows(rows, out);
    ASSERT_EQ(out.size(), 4u);
    std::vector<std::string> names;
    for (const auto& a : out) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "A1", "", "N1"}));
    EXPECT_EQ(out[2].cells, Json::array({4}));
}

TEST(RowAccess, MonthsFrom) {
    struct Case {
        std::string start;
        size_t count;
        std::vector<std::string> labels;
    };
    // An unreadable year gives no labels at all, and so does 0000, while an unreadable or missing
    // month counts as January. Months carry into the next year: three from 2024-11 end at 2025-01.
    const Case cases[] = {
        {"2024-04-01", 12, {"2024-04", "2024-05", "2024-06", "2024-07", "2024-08", "2024-09", "2024-10", "2024-11",
                            "2024-12", "2025-01", "2025-02", "2025-03"}},
        {"2024-11-01", 3, {"2024-11", "2024-12", "2025-01"}},
        {"2024", 3, {"2024-01", "2024-02", "2024-03"}},
        {"2024-1", 1, {"2024-01"}},
        {"2024-xx-01", 1, {"2024-01"}},
        {"2024-+4", 1, {"2024-04"}},
        {"", 3, {}},
        {"0000-04-01", 3, {}},
        {"20x4-04-01", 3, {}},
        {"202", 1, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(months_from(c.start, c.count), c.labels) << c.start;
}

TEST(RowAccess, FindCashTakesTheFirstNameWithAClosingBalance) {
    // The first row has no cell 3 and is passed over, unlike in values_of_any, where a found row
    // ends the search. A closing balance of 0 is still a balance, so the second row is taken.
    Json rows = Json::array({
        {{"name", "現金及び預金合計"}, {"values", Json::array({0, 0, 0})}},
        tb_row("現金預金合計", 0, std::nullopt, {tb_row("普通預金", 0), tb_row("現金", -5), tb_row("当座", 7)}),
    });
    auto cash = find_cash(rows);
    ASSERT_TRUE(cash.has_value());
    EXPECT_EQ(cash->name, "現金預金合計");
    EXPECT_EQ(cash->amount, 0);
    // Children at 0 are left out of the breakdown; negative ones stay.
    EXPECT_EQ(cash->breakdown, (std::vector<NamedAmount>{{"現金", -5}, {"当座", 7}}));

    EXPECT_FALSE(find_cash(Json::array({tb_row("売掛金", 5)})).has_value());
}

TEST(RowAccess, ChildAmountsWithRatios) {
    Json row = tb_row("販管費", 0, std::nullopt,
                      {tb_row("a", 5, 1.5), tb_row("b", 0, 2.0), tb_row("c", -3), {{"name", 1}, {"values", {0, 0, 0, 4}}}});
    std::vector<NamedAmountRatio> r = child_amounts_with_ratio(row);
    // b is dropped for its zero amount despite having a ratio, and the last child because its name
    // is a number.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "a");
    EXPECT_EQ(r[0].ratio, 1.5);
    EXPECT_EQ(r[1].name, "c");
    // c was built without a ratio, and here that reads as 0.0, whereas ratio_of would answer
    // std::nullopt.
    EXPECT_EQ(r[1].ratio, 0.0);
    EXPECT_EQ(child_amounts(row), (std::vector<NamedAmount>{{"a", 5}, {"c", -3}}));
}

}  // namespace
