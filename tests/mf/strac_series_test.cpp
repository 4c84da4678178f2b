/*
 * Checks two commands that read the strac table: the monthly series and the comparison of one
 * month's accounts with their earlier average. The series is a read that may write: it first
 * rebuilds the table from stored reports when its rows are missing or older than the newest
 * report, provided that mapping rows exist. Tests tell a rebuild from a plain read by the highest
 * row id, which grows when rows are written again. The comparison tests place their own rows in
 * the table and check ranking, averaging and rounding.
 */
#include "mf/strac_series.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/db.h"
#include "mf/reports.h"
#include "support/call_command.h"
#include "support/fixtures.h"
#include "support/mf_reports.h"

using namespace quorvane;
using namespace quorvane::mf;
using quorvane::testing::call_command;
using quorvane::testing::json;
using quorvane::testing::ShopDb;
using quorvane::testing::store_report;

namespace {

using Ints = std::vector<int64_t>;

// The digit headers are months counted from the fiscal start, so "4" and "5" become 2024-04 and
// 2024-05; the 合計 column is no month and must not show up in the series.
constexpr const char* kReport = R"({"fiscal_year": 2024, "start_date": "2024-04-01",
  "columns": ["4", "5", "合計"],
  "rows": [
    {"name": "売上高合計", "type": "total", "values": [1000, 2000, 3000]},
    {"name": "給料賃金", "type": "account", "values": [300, 300, 600]},
    {"name": "地代家賃", "type": "account", "values": [100, 100, 200]},
    {"name": "図書研究費", "type": "account", "values": [50, 0, 50]},
    {"name": "仕入高", "type": "account", "values": [200, 400, 600]},
    {"name": "外注費", "type": "account", "values": [0, 70, 70]}]})";

// The mapping table has to be created before rows go in. 外注費 is left out on purpose, so its
// amounts end up as unmapped.
void map_accounts(ShopDb& shop) {
    shop.exec(std::string(schema_text("expense_mapping")));
    shop.exec("INSERT INTO expense_mapping (account_name, kind) VALUES ('給料賃金', 'human'), ('地代家賃', 'fixed'),"
              " ('図書研究費', 'future'), ('仕入高', 'variable')");
}

Answer series(const AppState& st) { return call_command("strac_series", json::object(), &st, nullptr); }

// An empty table answers "0" instead of NULL, so the text can be compared before and after any
// call.
std::string last_strac_id(ShopDb& shop) { return shop.one_text("SELECT COALESCE(MAX(id), 0) FROM strac"); }

TEST(RurezSeries, RebuildsWhenRowsAreMissingAndNotAgainRightAfter) {
    ShopDb shop;
    store_report(shop.db(), kTransitionPl, kReport);
    map_accounts(shop);
    AppState st = shop.state();

    Answer a = series(st);
    ASSERT_TRUE(a.ok) << a.value.dump();
    const json& v = a.value;
    EXPECT_EQ(v["has_data"], true);
    EXPECT_EQ(v["source_label"], "strac");
    EXPECT_EQ(v["months"], json::array({"2024-04", "2024-05"}));
    EXPECT_EQ(v["sales"].get<Ints>(), (Ints{1000, 2000}));
    // Cost of sales is the sum of the accounts mapped as variable, here 仕入高 alone.
    EXPECT_EQ(v["cost_of_sales"].get<Ints>(), (Ints{200, 400}));
    // Sales less cost of sales: 1000 - 200 = 800 and 2000 - 400 = 1600.
    EXPECT_EQ(v["gross"].get<Ints>(), (Ints{800, 1600}));
    // Human, fixed and future together: 300 + 100 + 50 = 450 in April, 300 + 100 + 0 = 400 in May.
    // Variable costs are already in the gross figure and are not counted twice.
    EXPECT_EQ(v["expense"].get<Ints>(), (Ints{450, 400}));
    // Gross less expense: 800 - 450 = 350 and 1600 - 400 = 1200. The unmapped 70 of May is not
    // deducted.
    EXPECT_EQ(v["pretax"].get<Ints>(), (Ints{350, 1200}));
    EXPECT_EQ(v["human"].get<Ints>(), (Ints{300, 300}));
    EXPECT_EQ(v["fixed"].get<Ints>(), (Ints{100, 100}));
    EXPECT_EQ(v["future"].get<Ints>(), (Ints{50, 0}));
    EXPECT_EQ(v["variable"].get<Ints>(), (Ints{200, 400}));
    EXPECT_EQ(v["unmapped"].get<Ints>(), (Ints{0, 70}));
    // Keys in code-point order.
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"cost_of_sales", "expense", "fixed", "future", "gross", "has_data", "human",
                                              "months", "pretax", "sales", "source_label", "unmapped", "variable"}));

    // The rows are now newer than the report or as old, so a second read must leave the ids alone.
    std::string after_first = last_strac_id(shop);
    ASSERT_TRUE(series(st).ok);
    EXPECT_EQ(last_strac_id(shop), after_first);
}

TEST(RurezSeries, NeverRebuildsWithoutMappingRows) {
    ShopDb shop;
    store_report(shop.db(), kTransitionPl, kReport);
    // The table exists but stays empty. The stored report alone is no reason to rebuild.
    shop.exec(std::string(schema_text("expense_mapping")));
    AppState st = shop.state();

    Answer a = series(st);
    ASSERT_TRUE(a.ok) << a.value.dump();
    // With no data every list is still present as an empty array, so a consumer can read the same
    // keys in both cases.
    EXPECT_EQ(a.value.dump(),
              R"({"cost_of_sales":[],"expense":[],"fixed":[],"future":[],"gross":[],"has_data":false,"human":[],)"
              R"("months":[],"pretax":[],"sales":[],"source_label":"strac","unmapped":[],"variable":[]})");
    EXPECT_EQ(last_strac_id(shop), "0");
}

TEST(RurezSeries, ADatabaseWithoutTablesAnswersTheEmptySeries) {
    quorvane::testing::TempHome home;
    // Only the folder is made. The missing tables count as "no data" here, unlike in the account
    // comparison, which answers an error.
    std::filesystem::create_directories(home.config_dir());
    AppState st{home.db_path()};
    Answer a = series(st);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["has_data"], false);
    EXPECT_EQ(a.value["source_label"], "strac");
    EXPECT_EQ(a.value["unmapped"], nlohmann::ordered_json::array());
}

TEST(RurezSeries, ADatabaseThatDoesNotOpenAnswersItsError) {
    quorvane::testing::TempHome home;
    // A folder where the database file would be.
    std::filesystem::create_directories(std::filesystem::path(home.db_path()));
    AppState st{home.db_path()};
    // The failure is checked twice, as the typed error of the function and as the text the command
    // answers with.
    auto s = read_strac_series(st);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().display().rfind("DB エラー: ", 0), 0u) << s.error().display();
    Answer a = series(st);
    ASSERT_FALSE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value.get<std::string>().rfind("DB エラー: ", 0), 0u) << a.value.dump();
}

TEST(RurezSeries, FreshnessRule) {
    struct Case {
        const char* name;
        bool mapping;
        bool reports;
        const char* strac_time;  // none: no RUREZ rows
        const char* report_time;
        bool rebuild;
    };
    // Report times are ISO text with a T, row times have a space. Compared as raw text,
    // "2025-03-01 09:00:00" would sort before "2025-03-01T09:00:00.5+00:00", since a space is less
    // than T, and would call for a rebuild. Once normalised to whole seconds the two are equal,
    // and equal is fresh enough.
    const Case cases[] = {
        {"rows missing", true, true, nullptr, "2025-03-01T09:00:00Z", true},
        {"rows older than the newest report", true, true, "2025-03-01 08:59:59", "2025-03-01T09:00:00Z", true},
        {"equal once normalised", true, true, "2025-03-01 09:00:00", "2025-03-01T09:00:00.5+00:00", false},
        {"rows newer", true, true, "2025-03-02 00:00:00", "2025-03-01T09:00:00Z", false},
        {"no mapping rows", false, true, "2025-03-01 08:00:00", "2025-03-01T09:00:00Z", false},
        {"no mapping, no rows", false, true, nullptr, "2025-03-01T09:00:00Z", false},
        {"no reports", true, false, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        // A new database per case, so no rows or times carry over.
        ShopDb shop;
        shop.exec(std::string(schema_text("expense_mapping")));
        if (c.mapping) shop.exec("INSERT INTO expense_mapping (account_name, kind) VALUES ('地代家賃', 'fixed')");
        if (c.reports) {
            auto r = shop.db().run("INSERT INTO import_accounting (source, imported_at, row_type, raw)"
                                   " VALUES ('moneyforward', ?1, 'transition_pl', '{}')",
                                   std::string(c.report_time));
            ASSERT_TRUE(r.ok());
        }
        if (c.strac_time) {
            auto r = shop.db().run("INSERT INTO strac (source, month, account, bumon, amount, created_at)"
                                   " VALUES ('moneyforward', '2024-04', '地代家賃', 'fixed', 1, ?1)",
                                   std::string(c.strac_time));
            ASSERT_TRUE(r.ok());
        }
        // The decision is asked for directly; nothing is rebuilt, and the rows placed above stay
        // as they are.
        EXPECT_EQ(strac_needs_rebuild(shop.db()), c.rebuild) << c.name;
    }
}

TEST(RurezSeries, ANewerReportBringsARebuild) {
    ShopDb shop;
    store_report(shop.db(), kTransitionPl, kReport);
    map_accounts(shop);
    AppState st = shop.state();
    ASSERT_TRUE(series(st).ok);
    // Making the rows look old has the same effect as a newly arrived report: the stored one is
    // now the newer side.
    shop.exec("UPDATE strac SET created_at = '2000-01-01 00:00:00'");
    std::string before = last_strac_id(shop);
    ASSERT_TRUE(series(st).ok);
    EXPECT_NE(last_strac_id(shop), before);
}

TEST(RurezSeries, UnmappedAmountsShowOnlyInTheirOwnList) {
    ShopDb shop;
    // No report is stored, so the read does not rebuild over these rows. The row of source sample
    // must stay out of the series altogether.
    shop.exec("INSERT INTO strac (source, month, account, bumon, amount) VALUES"
              " ('moneyforward', '2024-04', '外注費', 'unmapped', 900), ('moneyforward', '2024-05', '売上高合計', 'sales', 10),"
              " ('sample', '2024-06', '地代家賃', 'fixed', 5)");
    AppState st = shop.state();
    auto s = read_strac_series(st);
    ASSERT_TRUE(s.ok());
    // April holds nothing but an unmapped amount and is still listed, with zeros in the other
    // series; June belongs to the other source and is missing.
    EXPECT_EQ(s->months, (std::vector<std::string>{"2024-04", "2024-05"}));
    EXPECT_EQ(s->sales, (Ints{0, 10}));
    EXPECT_EQ(s->expense, (Ints{0, 0}));
    EXPECT_EQ(s->pretax, (Ints{0, 10}));
    // The answer follows the order of the months asked for, not the calendar, and a month without
    // rows gives 0.
    auto kinds = read_strac_by_kind(st, {"2024-05", "2024-04", "2023-01"});
    ASSERT_TRUE(kinds.ok());
    // All kinds come back, even those without a row: fixed is there with zeros, because its only
    // row is from the other source.
    EXPECT_EQ(kinds->size(), 6u);
    EXPECT_EQ(kinds->at("unmapped"), (Ints{0, 900, 0}));
    EXPECT_EQ(kinds->at("sales"), (Ints{10, 0, 0}));
    EXPECT_EQ(kinds->at("fixed"), (Ints{0, 0, 0}));
}

// ---- account differences ------------------------------------------------------

struct DiffDb {
    ShopDb shop;
    void row(const std::string& month, const std::string& account, int64_t amount, const char* bumon = "fixed") {
        auto r = shop.db().run("INSERT INTO strac (source, month, account, bumon, amount) VALUES ('moneyforward', ?1, ?2, ?3, ?4)",
                               month, account, std::string(bumon), amount);
        // A throw ends the whole test, whereas an ASSERT in here would only leave the helper.
        if (!r) throw std::runtime_error(r.error().message);
    }
    // Runs the command on the rows placed so far and returns its answer; a refused command ends
    // the test.
    json diff(const std::string& month) {
        AppState st = shop.state();
        Answer a = call_command("strac_account_diff", {{"month", month}}, &st, nullptr);
        if (!a.ok) throw std::runtime_error(a.value.dump());
        return a.value;
    }
};

std::string earlier(int i) {  // months 2023-01 … 2024-03 for i = 0 … 14
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d", 2023 + i / 12, i % 12 + 1);
    return buf;
}

TEST(RurezAccountDiff, LargestDifferencesFirstAtMostFive) {
    DiffDb d;
    const struct {
        const char* account;
        int64_t cur;
    } accounts[] = {{"a1", 110}, {"a2", 50}, {"a3", 130}, {"a4", 70}, {"a5", 105}, {"a6", 100}, {"a7", 140}};
    // One earlier month of 100 makes the average 100 for each account, so the difference is simply
    // cur - 100.
    for (const auto& a : accounts) {
        d.row("2024-01", a.account, 100);
        d.row("2024-02", a.account, a.cur);
    }
    // These amounts would head the list if sales or unmapped rows were compared at all.
    d.row("2024-02", "売上高合計", 99999, "sales");
    d.row("2024-02", "外注費", 99999, "unmapped");
    json v = d.diff("2024-02");
    EXPECT_EQ(v["month"], "2024-02");
    EXPECT_EQ(v["months_avg"], 1);
    ASSERT_EQ(v["rows"].size(), 5u);
    std::vector<std::string> names;
    std::vector<int64_t> diffs;
    for (const json& r : v["rows"]) {
        names.push_back(r["account"]);
        diffs.push_back(r["diff"]);
        EXPECT_EQ(r["avg"], 100);
    }
    // Ranked by size without the sign: 50, 40, 30, 30, 10. The tie at 30 puts a3 before a4; a5
    // with 5 and a6 with 0 fall off after the fifth place.
    EXPECT_EQ(names, (std::vector<std::string>{"a2", "a7", "a3", "a4", "a1"}));
    EXPECT_EQ(diffs, (Ints{-50, 40, 30, -30, 10}));
    EXPECT_EQ(v["rows"][0].dump(), R"({"account":"a2","avg":100,"cur":50,"diff":-50})");
}

TEST(RurezAccountDiff, AverageWindow) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int64_t>> history;  // (month, amount) of 地代家賃
        int earlier_months;                                    // months holding any row
        int64_t cur;
        int64_t months_avg;
        int64_t avg;
    };
    // In the second case the window covers earlier(3) to earlier(14), so the 100000 of earlier(0)
    // drops out and (300 + 300 + 600) / 12 = 100. In the third, -7 / 2 = -3.5 becomes -3. With no
    // earlier month the average is the current amount and the difference 0.
    const Case cases[] = {
        {"earliest month", {}, 0, 500, 0, 500},
        {"fifteen earlier months: the twelve latest, absent ones as 0",
         {{earlier(0), 100000}, {earlier(5), 300}, {earlier(9), 300}, {earlier(14), 600}}, 15, 0, 12, 100},
        {"negative average truncated toward zero", {{earlier(13), -7}}, 2, 1, 2, -3},
    };
    for (const Case& c : cases) {
        DiffDb d;
        // Zero rows of another account make these months exist. The divisor is the number of
        // months holding any row, not those in which 地代家賃 appears.
        for (int i = 15 - c.earlier_months; i < 15; ++i) d.row(earlier(i), "会議費", 0);
        for (const auto& [month, amount] : c.history) d.row(month, "地代家賃", amount);
        d.row("2024-04", "地代家賃", c.cur);
        json v = d.diff("2024-04");
        EXPECT_EQ(v["months_avg"], c.months_avg) << c.name;
        // 会議費 has earlier rows but none in the month asked for, so it is not listed.
        ASSERT_EQ(v["rows"].size(), 1u) << c.name;
        EXPECT_EQ(v["rows"][0]["avg"], c.avg) << c.name;
        EXPECT_EQ(v["rows"][0]["diff"], c.cur - c.avg) << c.name;
    }
}

TEST(RurezAccountDiff, AMonthWithoutRowsStillCountsItsEarlierMonths) {
    DiffDb d;
    d.row("2024-01", "地代家賃", 100);
    d.row("2024-02", "地代家賃", 100);
    // The list is empty because the month has no accounts, yet the earlier months are counted all
    // the same.
    json v = d.diff("2024-09");
    EXPECT_EQ(v.dump(), R"({"month":"2024-09","months_avg":2,"rows":[]})");
}

TEST(RurezAccountDiff, ADatabaseWithoutTheTableAnswersTheEngineText) {
    quorvane::testing::TempHome home;
    std::filesystem::create_directories(home.config_dir());
    AppState st{home.db_path()};
    Answer a = call_command("strac_account_diff", {{"month", "2024-01"}}, &st, nullptr);
    EXPECT_FALSE(a.ok);
    // SQLite's own message comes through, without the prefix that a failed opening carries.
    EXPECT_EQ(a.value, "no such table: strac");
}

}  // namespace
