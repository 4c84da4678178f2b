#include "mf/fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/db.h"
#include "base/secret_store.h"
#include "mf/credentials.h"
#include "mf/office.h"
#include "support/call_command.h"
#include "support/mf_link.h"

using namespace quorvane;
using namespace quorvane::mf;
using quorvane::testing::call_command;
using quorvane::testing::HeldAnswers;
using quorvane::testing::MfLinkEnv;

namespace {

const std::string kGrant = R"({"access_token":"new-at","refresh_token":"new-rt","token_type":"Bearer","expires_in":3600})";
// A term that does not contain today: the whole term is asked for.
const std::string kTerms =
    R"({"term_settings":[{"fiscal_year":2020,"start_date":"2020-04-01","end_date":"2021-03-31"}]})";
const std::string kPl = R"({"start_date":"2020-04-01","rows":[{"name":"売上高合計","values":[0,0,0,5]}]})";
const std::string kBs = R"({"rows":[{"name":"現金預金合計","values":[0,0,0,7]}]})";
const std::string kTransition2026 = R"({"fiscal_year":2026,"columns":["1"],"rows":[{"name":"売上高合計","values":[1]}]})";

struct LogRow {
    int64_t ok;
    std::string target;
    int64_t rows_written;
    std::optional<int64_t> http_status;
    std::optional<std::string> error;
    bool operator==(const LogRow&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LogRow& r) {
    return os << "(" << r.ok << ", " << r.target << ", " << r.rows_written << ", "
              << (r.http_status ? std::to_string(*r.http_status) : "NULL") << ", " << r.error.value_or("NULL") << ")";
}

struct StoredRow {
    std::string row_type;
    std::string raw;
    std::string imported_at;
};

// The accounting API of the link kit, with a report endpoint per target.
// Each answer is (status, body); the transition endpoint answers the year
// before from its own entry "transition_pl?fiscal_year=N".
class FakeReports : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        link_.fake().on("/api/v3/term_settings", handler("term_settings"));
        for (const char* t : {"trial_balance_pl", "trial_balance_bs", "transition_pl"})
            link_.fake().on(std::string("/api/v3/reports/") + t, handler(t));
    }

    // Linked with a current token, a fresh database, every report answered
    // with rows and the year before with 404.
    void reset() {
        link_.linked("at", "rt", unix_now() + 1000);
        std::filesystem::remove(link_.home().db_path());
        {
            std::lock_guard<std::mutex> lock(mu_);
            answers_.clear();
            served_.clear();
        }
        answer("term_settings", 200, kTerms);
        answer("trial_balance_pl", 200, kPl);
        answer("trial_balance_bs", 200, kBs);
        answer("transition_pl", 200, kTransition2026);
    }

    void answer(const std::string& key, int status, std::string body) {
        std::lock_guard<std::mutex> lock(mu_);
        answers_[key] = {{status, std::move(body)}};
    }
    // Answers in turn, the last one again once used up.
    void answers(const std::string& key, std::vector<std::pair<int, std::string>> list) {
        std::lock_guard<std::mutex> lock(mu_);
        answers_[key] = std::move(list);
    }
    // Every answer waits until let_go_answers().
    void hold_answers() { holding_ = true; }
    void let_go_answers() { held_.let_go(); }

    httplib::Server::Handler handler(std::string key) {
        return [this, key](const httplib::Request& req, httplib::Response& res) {
            if (holding_) held_.hold();
            std::string k = key;
            if (req.has_param("fiscal_year") && key == "transition_pl")
                k += "?fiscal_year=" + req.get_param_value("fiscal_year");
            std::pair<int, std::string> a{404, "not found"};
            {
                std::lock_guard<std::mutex> lock(mu_);
                auto it = answers_.find(k);
                if (it != answers_.end() && !it->second.empty()) {
                    size_t& n = served_[k];
                    a = it->second[std::min(n++, it->second.size() - 1)];
                }
            }
            res.status = a.first;
            res.set_content(a.second, "application/json");
        };
    }

    Db open() {
        auto db = open_db(link_.home().db_path());
        EXPECT_TRUE(db.ok());
        EXPECT_TRUE(apply_migrations(*db).ok());
        return std::move(*db);
    }

    std::vector<LogRow> log_rows() {
        Db db = open();
        std::vector<LogRow> out;
        auto st = db.prepare("SELECT ok, target, rows_written, http_status, error, memo FROM mf_sync_log ORDER BY id");
        while (*st->step()) {
            EXPECT_TRUE(st->is_null(5)) << "memo is never written";
            out.push_back({st->int64(0), st->text(1), st->int64(2), st->opt_int64(3), st->opt_text(4)});
        }
        return out;
    }

    std::vector<StoredRow> stored_rows() {
        Db db = open();
        std::vector<StoredRow> out;
        auto st = db.prepare(
            "SELECT row_type, raw, imported_at, source, genre, txn_date IS NULL AND account IS NULL AND sub_account "
            "IS NULL AND amount IS NULL AND memo IS NULL FROM import_accounting ORDER BY id");
        while (*st->step()) {
            EXPECT_EQ(st->text(3), "moneyforward");
            EXPECT_EQ(st->text(4), "money");
            EXPECT_EQ(st->int64(5), 1) << "only the raw body is stored";
            out.push_back({st->text(0), st->text(1), st->text(2)});
        }
        return out;
    }

    std::vector<std::string> targets_asked() {
        std::vector<std::string> out;
        for (const auto& r : link_.fake().requests())
            if (r.path.rfind("/api/v3/reports/", 0) == 0) out.push_back(r.target);
        return out;
    }

    Answer fetch_command() {
        AppState st{link_.home().db_path()};
        return call_command("mf_fetch_now", nlohmann::json::object(), &st, nullptr);
    }

    MfLinkEnv link_;
    std::mutex mu_;
    std::map<std::string, std::vector<std::pair<int, std::string>>> answers_;
    std::map<std::string, size_t> served_;
    std::atomic<bool> holding_{false};
    HeldAnswers held_;
};

TEST_F(FakeReports, ThreeReportsAndThePreviousYearMissing) {
    Answer a = fetch_command();
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value.dump(), R"({"last_error":null,"last_http":null,"rows_written":3})");

    EXPECT_EQ(log_rows(), (std::vector<LogRow>{
                              {1, "trial_balance_pl", 1, 200, std::nullopt},
                              {1, "trial_balance_bs", 1, 200, std::nullopt},
                              {1, "transition_pl", 1, 200, std::nullopt},
                              {0, "transition_pl", 0, 404, "HTTP 404: not found"},
                          }));
    auto stored = stored_rows();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].row_type, "trial_balance_pl");
    EXPECT_EQ(stored[0].raw, kPl);
    EXPECT_EQ(stored[1].row_type, "trial_balance_bs");
    EXPECT_EQ(stored[1].raw, kBs);
    EXPECT_EQ(stored[2].row_type, "transition_pl");
    EXPECT_EQ(stored[2].raw, kTransition2026);
    EXPECT_EQ(stored[0].imported_at, stored[2].imported_at) << "one time stamp per run";
    EXPECT_TRUE(std::regex_match(stored[0].imported_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << stored[0].imported_at;

    EXPECT_EQ(targets_asked(), (std::vector<std::string>{
                                   "/api/v3/reports/trial_balance_pl?fiscal_year=2020&start_month=4&end_month=3",
                                   "/api/v3/reports/trial_balance_bs?fiscal_year=2020&start_month=4&end_month=3",
                                   "/api/v3/reports/transition_pl?type=monthly",
                                   "/api/v3/reports/transition_pl?type=monthly&fiscal_year=2025",
                               }));
    for (const auto& r : link_.fake().requests()) EXPECT_EQ(r.header("Authorization"), "Bearer at") << r.target;
}

TEST_F(FakeReports, OutcomesAndTheirTexts) {
    const std::string long_body(600, 'x');
    const std::string empty_rows = R"({"rows":[],"fiscal_year":2026})";
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, std::pair<int, std::string>>> answers;
        uint32_t rows_written;
        std::optional<std::string> last_error;
        std::optional<uint16_t> last_http;
        std::vector<LogRow> log;
    };
    const Case cases[] = {
        {"PL 500 then BS fine: the PL failure stays the last error",
         {{"trial_balance_pl", {500, "boom"}}, {"transition_pl?fiscal_year=2025", {200, kTransition2026}}},
         3,
         "HTTP 500: boom",
         500,
         {{0, "trial_balance_pl", 0, 500, "HTTP 500: boom"},
          {1, "trial_balance_bs", 1, 200, std::nullopt},
          {1, "transition_pl", 1, 200, std::nullopt},
          {1, "transition_pl", 1, 200, std::nullopt}}},
        {"transition 200 without rows: no second attempt",
         {{"transition_pl", {200, empty_rows}}},
         2,
         "HTTP 200 だが中身が空: " + empty_rows,
         200,
         {{1, "trial_balance_pl", 1, 200, std::nullopt},
          {1, "trial_balance_bs", 1, 200, std::nullopt},
          {0, "transition_pl", 0, 200, "HTTP 200 だが中身が空: " + empty_rows}}},
        {"trial balance 2xx without rows, transition failing",
         {{"trial_balance_bs", {204, ""}}, {"transition_pl", {503, long_body}}},
         1,
         "HTTP 503: " + std::string(500, 'x') + "…",
         503,
         {{1, "trial_balance_pl", 1, 200, std::nullopt},
          {0, "trial_balance_bs", 0, 204, "HTTP 204 だが中身が空（会計年度 2020 の 4月〜3月）: "},
          {0, "transition_pl", 0, 503, "HTTP 503: " + std::string(500, 'x') + "…"}}},
        {"previous year failing leaves the summary alone",
         {{"transition_pl?fiscal_year=2025", {500, "later"}}},
         3,
         std::nullopt,
         std::nullopt,
         {{1, "trial_balance_pl", 1, 200, std::nullopt},
          {1, "trial_balance_bs", 1, 200, std::nullopt},
          {1, "transition_pl", 1, 200, std::nullopt},
          {0, "transition_pl", 0, 500, "HTTP 500: later"}}},
        {"a float fiscal year asks for no previous year",
         {{"transition_pl", {200, R"({"fiscal_year":2026.0,"rows":[1]})"}}},
         3,
         std::nullopt,
         std::nullopt,
         {{1, "trial_balance_pl", 1, 200, std::nullopt},
          {1, "trial_balance_bs", 1, 200, std::nullopt},
          {1, "transition_pl", 1, 200, std::nullopt}}},
        {"no fiscal year asks for no previous year",
         {{"transition_pl", {200, R"({"rows":[1]})"}}},
         3,
         std::nullopt,
         std::nullopt,
         {{1, "trial_balance_pl", 1, 200, std::nullopt},
          {1, "trial_balance_bs", 1, 200, std::nullopt},
          {1, "transition_pl", 1, 200, std::nullopt}}},
    };
    for (const auto& c : cases) {
        reset();
        for (const auto& [key, a] : c.answers) answer(key, a.first, a.second);
        auto r = fetch_now(link_.home().db_path());
        ASSERT_TRUE(r.ok()) << c.why << ": " << r.error().display();
        EXPECT_EQ(r->rows_written, c.rows_written) << c.why;
        EXPECT_EQ(r->last_error, c.last_error) << c.why;
        EXPECT_EQ(r->last_http, c.last_http) << c.why;
        EXPECT_EQ(log_rows(), c.log) << c.why;
        EXPECT_EQ(stored_rows().size(), c.rows_written) << c.why;
    }
}

TEST_F(FakeReports, WithoutTermSettingsTheCurrentCalendarYearIsAsked) {
    for (int status : {404, 200}) {
        answer("term_settings", status, R"({"term_settings":[]})");
        auto r = fetch_now(link_.home().db_path());
        ASSERT_TRUE(r.ok());
        ReportPeriod p = default_period();
        std::string query = "fiscal_year=" + std::to_string(p.fiscal_year) + "&start_month=1&end_month=" +
                            std::to_string(p.end_month);
        EXPECT_EQ(link_.fake().requests_to("/api/v3/reports/trial_balance_pl").back().target,
                  "/api/v3/reports/trial_balance_pl?" + query)
            << status;
    }
}

TEST_F(FakeReports, RefusedTokenIsRefreshedOnce) {
    link_.token_answers({{200, kGrant}});
    // PL: 401, then fine with the new token. BS: 401 twice, logged as such.
    answers("trial_balance_pl", {{401, "expired"}, {200, kPl}});
    answer("trial_balance_bs", 401, "still no");
    auto r = fetch_now(link_.home().db_path());
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->last_error, "HTTP 401: still no");
    EXPECT_EQ(r->last_http, 401);
    auto log = log_rows();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], (LogRow{1, "trial_balance_pl", 1, 200, std::nullopt}));
    EXPECT_EQ(log[1], (LogRow{0, "trial_balance_bs", 0, 401, "HTTP 401: still no"}));
    EXPECT_EQ(link_.fake().requests_to("/token").size(), 2u) << "one refresh per refused request";
    EXPECT_EQ(link_.get(kSecretMfAccessToken), "new-at");
    EXPECT_EQ(link_.fake().requests_to("/api/v3/reports/transition_pl").front().header("Authorization"),
              "Bearer new-at");
}

TEST_F(FakeReports, ErrorsEndTheRunAndKeepWhatWasWritten) {
    // A 401 with no refresh token stored: nothing is logged for that target.
    ASSERT_TRUE(delete_secret(kSecretMfRefreshToken).ok());
    answer("trial_balance_pl", 401, "expired");
    auto r = fetch_now(link_.home().db_path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "連携が済んでいません（『マネーフォワードと連携』を先に押してください）");
    EXPECT_TRUE(log_rows().empty());

    // A report that cannot be stored ends the run; the one before stays.
    link_.put(kSecretMfRefreshToken, "rt");
    answer("trial_balance_pl", 200, kPl);
    ASSERT_TRUE(open()
                    .exec("CREATE TRIGGER no_bs BEFORE INSERT ON import_accounting WHEN NEW.row_type = "
                          "'trial_balance_bs' BEGIN SELECT RAISE(ABORT, 'disk full'); END;")
                    .ok());
    r = fetch_now(link_.home().db_path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "DB エラー: disk full");
    EXPECT_EQ(log_rows(), (std::vector<LogRow>{{1, "trial_balance_pl", 1, 200, std::nullopt}}));
    EXPECT_EQ(stored_rows().size(), 1u);
}

TEST_F(FakeReports, OverlappingFetchesRunOneAfterTheOther) {
    // The first fetch is held at its first request until the second one sets
    // off, so that the first is still running when the other one starts.
    hold_answers();
    std::vector<Answer> answers(2);
    std::thread first([&] { answers[0] = fetch_command(); });
    EXPECT_TRUE(link_.fake().wait_for_requests(1, std::chrono::seconds(60))) << "the first fetch asked nothing";
    std::thread second([&] {
        let_go_answers();
        answers[1] = fetch_command();
    });
    first.join();
    second.join();
    for (const Answer& a : answers) EXPECT_EQ(a.value.dump(), R"({"last_error":null,"last_http":null,"rows_written":3})");

    std::vector<std::string> targets;
    for (const LogRow& r : log_rows()) targets.push_back(r.target);
    const std::vector<std::string> one_run = {"trial_balance_pl", "trial_balance_bs", "transition_pl", "transition_pl"};
    std::vector<std::string> two_runs = one_run;
    two_runs.insert(two_runs.end(), one_run.begin(), one_run.end());
    EXPECT_EQ(targets, two_runs);

    auto stored = stored_rows();
    ASSERT_EQ(stored.size(), 6u);
    EXPECT_EQ(stored[0].imported_at, stored[2].imported_at);
    EXPECT_EQ(stored[3].imported_at, stored[5].imported_at);
    EXPECT_NE(stored[2].imported_at, stored[3].imported_at);
}

TEST(FetchTimeStamp, FractionAsTheClockGivesIt) {
    struct Case {
        long nanos;
        std::string text;
    };
    const Case cases[] = {
        {0, "2026-12-15T20:48:56+00:00"},
        {500000000, "2026-12-15T20:48:56.500+00:00"},
        {123456000, "2026-12-15T20:48:56.123456+00:00"},
        {123456789, "2026-12-15T20:48:56.123456789+00:00"},
        {1000, "2026-12-15T20:48:56.000001+00:00"},
        {1, "2026-12-15T20:48:56.000000001+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(1797367736, c.nanos), c.text) << c.nanos;
}

}  // namespace
