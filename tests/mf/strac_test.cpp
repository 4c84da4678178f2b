/*
 * Checks the rebuild that turns stored transition reports and the account mapping into strac rows,
 * and records an incident for whatever does not fit together. The fixture fills a database with
 * several reports, a mapping and rows of other origin; tests then run the rebuild and compare both
 * tables, as text lines, with two expected lists. Further tests break a write halfway to see the
 * old output survive, start from databases with little or nothing in them, and go through the
 * fetch command, whose answer must not depend on the rebuild.
 */
#include "mf/strac.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/db.h"
#include "base/log.h"
#include "mf/credentials.h"
#include "mf/mapping.h"
#include "mf/reports.h"
#include "support/call_command.h"
#include "support/fixtures.h"
#include "support/mf_link.h"
#include "support/mf_reports.h"

using namespace quorvane;
using namespace quorvane::mf;
using quorvane::testing::call_command;
using quorvane::testing::json;
using quorvane::testing::ShopDb;
using quorvane::testing::store_report;

namespace {

// The older stored copy of fiscal 2024: nothing of it may be used.
constexpr const char* kFy2024Old = R"({"fiscal_year": 2024, "start_date": "2024-04-01",
  "columns": ["4", "5", "6", "合計"],
  "rows": [{"name": "売上高合計", "type": "total", "values": [9, 9, 9, 27]},
           {"name": "地代家賃", "type": "account", "values": [9, 9, 9, 27]}]})";

// The newer copy: sales with a zero month, a sales account (never an
// expense), a mapped account, an unmapped one with cells 0 / 1500.5 / -2000,
// and the mapped 雑収入, which the rebuild never takes as an expense.
constexpr const char* kFy2024 = R"({"fiscal_year": 2024, "start_date": "2024-04-01",
  "columns": ["4", "5", "6", "合計"],
  "rows": [
    {"name": "売上高合計", "type": "total", "values": [100000, 0, 200000, 300000],
     "rows": [{"name": "売上高", "type": "account", "values": [100000, 0, 200000, 300000]}]},
    {"name": "販売費及び一般管理費", "type": "total", "values": [50000, 50000, 48000, 148000], "rows": [
      {"name": "地代家賃", "type": "account", "values": [50000, 50000, 50000, 150000]},
      {"name": "外注費", "type": "account", "values": [0, 1500.5, -2000, -500]}]},
    {"name": "雑収入", "type": "account", "values": [10, 10, 10, 30]}]})";

// No sales row; 外注費 again.
constexpr const char* kFy2025 = R"({"fiscal_year": 2025, "start_date": "2025-04-01",
  "columns": ["4", "合計"],
  "rows": [{"name": "外注費", "type": "account", "values": [3000, 3000]},
           {"name": "地代家賃", "type": "account", "values": [60000, 60000]}]})";

// No digit-only header: listed, nothing written.
constexpr const char* kFy2023 = R"({"fiscal_year": 2023, "start_date": "2023-04-01",
  "columns": ["合計", ""],
  "rows": [{"name": "地代家賃", "type": "account", "values": [1, 1]}]})";

// Declaration order matters: st is made from shop and so has to come after it.
struct Fixture {
    ShopDb shop;
    AppState st = shop.state();

    Fixture() {
        // The order of storing is part of the test. The two copies of 2024 are first and fourth,
        // so the later one must win, and 2025 goes in before it although the expected rows run by
        // fiscal year.
        store_report(shop.db(), kTransitionPl, kFy2024Old);
        store_report(shop.db(), kTransitionPl, kFy2023);
        store_report(shop.db(), kTransitionPl, kFy2025);
        store_report(shop.db(), kTransitionPl, kFy2024);
        // A report that does not parse is passed over; it neither stops the rebuild nor adds a
        // fiscal year.
        store_report(shop.db(), kTransitionPl, std::string("not json"));
        shop.exec(std::string(schema_text("expense_mapping")));
        // 地代家賃 is mapped twice and the later row, fixed, takes effect. 給料賃金 is in none of the
        // reports. The last three name a sub-account, for which the reports hold no amounts.
        shop.exec(
            "INSERT INTO expense_mapping (account_name, sub_account_name, kind) VALUES "
            "('地代家賃', NULL, 'human'), ('地代家賃', NULL, 'fixed'), ('雑収入', NULL, 'fixed'),"
            "('給料賃金', NULL, 'human'), ('通信費', '携帯電話', 'future'), ('通信費', '月額課金', 'future'),"
            "('支払手数料', '決済代行', 'variable')");
        // Rows of other sources and phases are never touched.
        shop.exec("INSERT INTO strac (source, month, account, bumon, amount) VALUES ('sample', '2024-04', 'x', 'fixed', 1)");
        // Same source but another phase: the rebuild replaces only its own shred incidents.
        shop.exec("INSERT INTO seiri_incident (source, phase, reason) VALUES ('moneyforward', 'intake', 'keep')");
    }

    // One line per row. In SQLite a NULL operand turns a whole || expression into NULL, so columns
    // that may be NULL go through COALESCE. The ids are left out because they change with each
    // rebuild.
    std::vector<std::string> strac_rows() {
        return rows("SELECT source || ' ' || month || ' ' || account || ' ' || bumon || ' ' || amount || ' ' || "
                    "COALESCE(memo, '-') || ' ' || COALESCE(sub_account, 'NULL') || ' ' || genre FROM strac ORDER BY id");
    }
    std::vector<std::string> incidents() {
        return rows("SELECT source || ' ' || phase || ' ' || reason || ' ' || COALESCE(raw_snippet, '-') || ' ' || "
                    "COALESCE(ref_id, 'NULL') FROM seiri_incident ORDER BY id");
    }
    std::vector<std::string> rows(const char* sql) {
        std::vector<std::string> out;
        // A statement that fails to prepare gives an empty list, which then fails the comparison
        // in the test.
        auto q = shop.db().prepare(sql);
        while (q && *q->step()) out.push_back(q->text(0));
        return out;
    }
};

// Months without an amount get no row: sales and 外注費 are both 0 once in 2024. The 1500.5 of May is
// not written either, neither rounded nor cut, while the negative -2000 is kept. The account 売上高
// below the sales total adds no row of its own.
const std::vector<std::string> kExpectedStrac = {
    "sample 2024-04 x fixed 1 - NULL money",
    "moneyforward 2024-04 売上高合計 sales 100000 fy=2024 NULL money",
    "moneyforward 2024-06 売上高合計 sales 200000 fy=2024 NULL money",
    "moneyforward 2024-04 地代家賃 fixed 50000 fy=2024 NULL money",
    "moneyforward 2024-05 地代家賃 fixed 50000 fy=2024 NULL money",
    "moneyforward 2024-06 地代家賃 fixed 50000 fy=2024 NULL money",
    "moneyforward 2024-06 外注費 unmapped -2000 fy=2024 NULL money",
    "moneyforward 2025-04 外注費 unmapped 3000 fy=2025 NULL money",
    "moneyforward 2025-04 地代家賃 fixed 60000 fy=2025 NULL money",
};

// 外注費 is unmapped in two fiscal years but reported once, and the three sub-account mappings share
// a single incident. 雑収入 is mapped and has amounts, yet counts as without amount because the
// rebuild does not take it as an expense.
const std::vector<std::string> kExpectedIncidents = {
    "moneyforward intake keep - NULL",
    "moneyforward shred unmapped_account 外注費 NULL",
    "moneyforward shred mapping_without_amount 給料賃金 NULL",
    "moneyforward shred mapping_without_amount 雑収入 NULL",
    "moneyforward shred sub_account_absent_in_raw sub_account 付き mapping が 3 件ありますが、transition_pl の raw には "
    "sub_account 別の金額が入っていません NULL",
};

TEST(RurezRebuild, WritesTheRowsAndIncidentsOfTheReportsAndTheMapping) {
    Fixture f;
    Answer a = call_command("strac_rebuild", json::object(), &f.st, nullptr);
    ASSERT_TRUE(a.ok) << a.value.dump();
    // Six rows from 2024 and two from 2025 make 8; the kept intake incident is not among the 4.
    // The months are 2024-04 to 2024-06 and 2025-04. Fiscal 2023 is listed although it gave no
    // row.
    EXPECT_EQ(a.value.dump(), R"({"strac_rows_written":8,"incidents_written":4,"fiscal_years_seen":[2023,2024,2025],"months_seen":4})");
    EXPECT_EQ(f.strac_rows(), kExpectedStrac);
    EXPECT_EQ(f.incidents(), kExpectedIncidents);
}

TEST(RurezRebuild, ASecondRunGivesTheSameRowsWithNewIds) {
    Fixture f;
    ASSERT_TRUE(rebuild_strac(f.st).ok());
    std::string first_max = f.shop.one_text("SELECT MAX(id) FROM strac");
    auto again = rebuild_strac(f.st);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->strac_rows_written, 8u);
    EXPECT_EQ(f.strac_rows(), kExpectedStrac);
    EXPECT_EQ(f.incidents(), kExpectedIncidents);
    // Ids are not reused: the lowest new one lies above the highest old one. They are compared as
    // numbers, since as text "10" would sort before "9".
    EXPECT_GT(std::stoll(f.shop.one_text("SELECT MIN(id) FROM strac WHERE source='moneyforward'")), std::stoll(first_max));
}

TEST(RurezRebuild, AFailureLeavesThePreviousOutputWhole) {
    Fixture f;
    ASSERT_TRUE(rebuild_strac(f.st).ok());
    // The trigger strikes at the last of the four incidents, when earlier ones of the same run are
    // already written. Old output can only survive if deletions and insertions are undone
    // together.
    f.shop.exec("CREATE TRIGGER no_incident BEFORE INSERT ON seiri_incident WHEN NEW.reason = 'sub_account_absent_in_raw'"
                " BEGIN SELECT RAISE(ABORT, 'いまは書けません'); END");
    // One more fiscal year makes the new output differ from the old. Without it, a run that kept
    // its new rows could pass for one that was undone.
    f.shop.exec("INSERT INTO import_accounting (source, row_type, raw) VALUES ('moneyforward', 'transition_pl',"
                " '{\"fiscal_year\": 2026, \"start_date\": \"2026-04-01\", \"columns\": [\"4\"],"
                " \"rows\": [{\"name\": \"売上高合計\", \"values\": [7]}]}')");
    auto r = rebuild_strac(f.st);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "DB エラー: いまは書けません");
    EXPECT_EQ(f.strac_rows(), kExpectedStrac);
    EXPECT_EQ(f.incidents(), kExpectedIncidents);
}

TEST(RurezRebuild, WithoutReportsEveryWholeAccountMappingIsWithoutAmount) {
    ShopDb shop;
    shop.exec(std::string(schema_text("expense_mapping")));
    shop.exec("INSERT INTO expense_mapping (account_name, kind) VALUES ('地代家賃', 'fixed')");
    AppState st = shop.state();
    auto r = rebuild_strac(st);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->strac_rows_written, 0u);
    // The mapped account finds no amount in any report, so it is the one incident.
    EXPECT_EQ(r->incidents_written, 1u);
    EXPECT_TRUE(r->fiscal_years_seen.empty());
    EXPECT_EQ(shop.one_text("SELECT reason || ' ' || raw_snippet FROM seiri_incident"), "mapping_without_amount 地代家賃");
}

TEST(RurezRebuild, ADatabaseNeverOpenedBeforeGetsItsTables) {
    quorvane::testing::TempHome home;
    // The state is only a path here. Nothing has opened the database, so the rebuild itself has to
    // create the tables it reads and writes.
    AppState st{home.db_path()};
    std::filesystem::create_directories(home.config_dir());
    auto r = rebuild_strac(st);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->strac_rows_written, 0u);
    EXPECT_EQ(r->incidents_written, 0u);
}

TEST(RurezRebuild, AFetchRebuildsAndItsAnswerNeverDependsOnTheRebuild) {
    quorvane::testing::MfLinkEnv link;
    link.linked("at", "rt", unix_now() + 1000);
    auto serve = [&](const std::string& path, std::string body) {
        // The handler runs long after serve has returned, so it keeps its own copy of the body.
        link.fake().on(path, [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/json");
        });
    };
    serve("/api/v3/term_settings", R"({"term_settings":[{"fiscal_year":2024,"start_date":"2024-04-01","end_date":"2025-03-31"}]})");
    serve("/api/v3/reports/trial_balance_pl", R"({"rows":[{"name":"売上高合計","values":[0,0,0,5]}]})");
    serve("/api/v3/reports/trial_balance_bs", R"({"rows":[{"name":"現金預金合計","values":[0,0,0,7]}]})");
    serve("/api/v3/reports/transition_pl", kFy2024);
    AppState st{link.home().db_path()};
    std::filesystem::create_directories(link.home().config_dir());
    // The mapping has to be in place before the fetch, or 地代家賃 would be written as unmapped and
    // the count of fixed rows would be 0.
    ASSERT_TRUE(save_mapping(st, {{std::nullopt, "地代家賃", std::nullopt, std::nullopt, "fixed"}}).ok());

    Answer a = call_command("mf_fetch_now", json::object(), &st, nullptr);
    ASSERT_TRUE(a.ok) << a.value.dump();
    auto db = open_db(st.db_path);
    ASSERT_TRUE(db.ok());
    // A failed query answers -1, which no real count can equal.
    auto count = [&] {
        auto q = db->prepare("SELECT COUNT(*) FROM strac WHERE source='moneyforward' AND bumon='fixed'");
        return q && *q->step() ? q->int64(0) : -1;
    };
    // 地代家賃 has an amount in each of the three months of the report.
    EXPECT_EQ(count(), 3);

    // From here on each insert into strac fails. The fetch must still succeed with the same number
    // of rows written, and the three rows of the first run must remain.
    ASSERT_TRUE(db->exec("CREATE TRIGGER no_strac BEFORE INSERT ON strac BEGIN SELECT RAISE(ABORT, 'x'); END").ok());
    Answer again = call_command("mf_fetch_now", json::object(), &st, nullptr);
    ASSERT_TRUE(again.ok) << again.value.dump();
    EXPECT_EQ(again.value["rows_written"], a.value["rows_written"]);
    EXPECT_EQ(count(), 3);
}

}  // namespace

namespace {

// Where a rebuild's outcome leaves the caller's answer as it is, its failure
// still leaves a line in the log.
TEST(RurezRebuild, AFailureThatChangesNoAnswerIsLogged) {
    quorvane::testing::TempHome home;
    std::filesystem::create_directories(home.config_dir());
    AppState st{home.config_dir().string()};  // a folder: no database opens there
    // Confirms first that a rebuild fails in this state; otherwise a missing log line would prove
    // nothing.
    ASSERT_FALSE(rebuild_strac(st).ok());

    std::vector<std::string> lines;
    auto old = set_log_sink([&](LogLevel level, std::string_view, std::string_view t) {
        // Messages of other levels are dropped, so that the count below covers warnings alone.
        if (level == LogLevel::Warn) lines.emplace_back(t);
    });
    rebuild_strac_noting_failure(st);
    // The old sink returns before any check. The lambda refers to the local lines, and a failing
    // ASSERT would otherwise leave it installed after they are gone.
    set_log_sink(old);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("strac rebuild failed: ")) << lines[0];
}

}  // namespace
