#include "utage/intake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/db.h"
#include "support/call_command.h"
#include "support/damaged_db.h"
#include "support/fake_app.h"
#include "support/utage_fake.h"
#include "support/within.h"
#include "utage/client.h"
#include "utage/key.h"
#include "utage/reconcile.h"

using namespace quorvane;
using namespace std::chrono_literals;
using nlohmann::json;
using quorvane::testing::call_command;
using quorvane::testing::FakeApp;
using quorvane::testing::FakeUtage;
using quorvane::testing::UtageReply;

namespace {

const std::string kBobby = "'); DROP TABLE customer;--";

json person(std::initializer_list<std::pair<const char*, const char*>> fields) {
    json p = json::object();
    for (const auto& [k, v] : fields) p[k] = v;
    return p;
}

// Two funnels and one event. The first funnel has two pages; the second
// fails on its third page when `failing` is set (and has one page else);
// the event brings a namesake with another mail, a person the CSV import
// already stored, a repeat and a name that looks like SQL.
void serve_fixture(FakeUtage& fake, bool failing) {
    fake.list("/v1/funnels",
              {json::array({{{"id", "f1"}, {"name", "無料講座"}},
                            {{"id", "f2"}, {"name", "本講座"}},
                            {{"id", ""}, {"name", "id が空"}},
                            {{"id", 5}, {"name", "id が数"}}})},
              {{"per_page", 100}, {"total", 4}});
    fake.list("/v1/funnels/f1/subscribers",
              {json::array({person({{"sei", "山田"}, {"mei", "花子"}, {"mail", "hanako@x.jp"},
                                    {"created_at", "2026-01-05 10:00:00"}, {"common_reader_id", "R1"}}),
                            person({{"name", "佐藤"}, {"mail", "sato@x.jp"}, {"kana", "サトウ"}})}),
               json::array({person({{"mail", "only@x.jp"}, {"common_reader_id", " R3 "}})})},
              {{"per_page", 2}, {"total", 3}});
    if (failing) {
        fake.list("/v1/funnels/f2/subscribers",
                  {json::array({person({{"sei", "鈴木"}, {"mei", "一郎"}, {"mail", "ichiro@x.jp"}})}),
                   json::array({person({{"sei", "鈴木"}, {"mei", "二郎"}, {"mail", "jiro2@x.jp"}})})},
                  {{"per_page", 1}, {"total", 5}}, 3, UtageReply{503, "down", {}});
    } else {
        fake.list("/v1/funnels/f2/subscribers", {json::array()}, {{"per_page", 100}, {"total", 0}});
    }
    fake.list("/v1/events", {json::array({{{"id", "e1"}, {"name", "説明会"}}})}, {{"per_page", 100}, {"total", 1}});
    fake.list("/v1/events/e1/applicants",
              {json::array({person({{"sei", "山田"}, {"mei", "花子"}, {"mail", "hanako-new@y.jp"}}),
                            person({{"sei", "田中"}, {"mei", "次郎"}, {"mail", "JIRO@x.jp"}, {"common_reader_id", "R9"}}),
                            person({{"sei", "山田"}, {"mei", "花子"}, {"mail", "hanako@x.jp"}}),
                            person({{"name", kBobby.c_str()}, {"mail", "bobby@x.jp"}})})},
              {{"per_page", 100}, {"total", 4}});
}

// A customer the CSV import stored, and UTAGE sales from the sales CSV.
void seed_store(Db& db) {
    ASSERT_TRUE(db.exec(
        "INSERT INTO customer (source, name, email) VALUES ('csv:list.csv', '田中 次郎', 'JIRO@x.jp');"
        "INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount, product_ref) VALUES "
        "('utage_kessai', 'utage_csv_01', '2025-12-20', ' Hanako@X.jp ', 5000, '講座 / 一括'),"
        "('utage_kessai', 'utage_csv_02', '2026-02-01', 'nobody@x.jp', 8000, NULL),"
        "('utage_kessai', 'utage_csv_03', '2026-02-02', 'sato@x.jp', 0, NULL),"
        "('utage_kessai_deprecated_daily', 'utage_funnel_daily_1', '2025-11-01', 'sato@x.jp', 700, NULL);"));
}

int64_t scalar(Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st);
    auto row = st->step();
    EXPECT_TRUE(row && *row) << sql;
    return st->int64(0);
}

std::optional<std::string> text_at(Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st);
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return st->opt_text(0);
}

std::string text_of(const Answer& a) { return a.ok ? a.value.dump() : a.value.get<std::string>(); }

class UtageFetch : public ::testing::Test {
protected:
    explicit UtageFetch(int speed = 20) : fake_(speed) {}
    void SetUp() override {
        fake_.store_key();
        auto db = open_app_db(state_);
        ASSERT_TRUE(db) << db.error();
        db_ = std::move(*db);
    }
    Answer fetch(const std::string& from = "2026-01-01", const std::string& to = "2026-03-31") {
        return call_command("utage_fetch", {{"fromYmd", from}, {"toYmd", to}}, &state_, &app_);
    }

    FakeUtage fake_;
    AppState state_{fake_.db_path()};
    FakeApp app_;
    Db db_;
};

}  // namespace

TEST(UtageIntake, ComposeNameFallsBackInOrder) {
    using O = std::optional<std::string>;
    struct Case {
        O sei, mei, name, mail;
        const char* expected;
    };
    const Case cases[] = {
        {"山田", "花子", "ハナ", "h@x.jp", "山田 花子"},
        {std::nullopt, "花子", "ハナ", "h@x.jp", "花子"},
        {"山田", std::nullopt, std::nullopt, std::nullopt, "山田"},
        {"\u3000", " ", "ハナ", "h@x.jp", "ハナ"},
        {std::nullopt, std::nullopt, std::nullopt, "h@x.jp", "h@x.jp"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "(名前無し)"},
    };
    for (const Case& c : cases) EXPECT_EQ(utage::compose_name(c.sei, c.mei, c.name, c.mail), c.expected);
}

TEST(UtageIntake, PersonFieldsCountOnlyAsNonEmptyTexts) {
    json item = {{"sei", ""}, {"mei", 7}, {"name", "花子"}, {"mail", nullptr}, {"kana", "ハナコ"},
                 {"created_at", ""}, {"common_reader_id", 12345}};
    utage::UtageCustomer s = utage::parse_subscriber(item, "講座");
    EXPECT_EQ(s.name, "花子");
    EXPECT_EQ(s.email, std::nullopt);
    EXPECT_EQ(s.name_kana, "ハナコ");
    EXPECT_EQ(s.created_at, std::nullopt);
    EXPECT_EQ(s.reader_id, std::nullopt);
    EXPECT_EQ(s.inflow_source, "UTAGE / 講座");
    EXPECT_EQ(utage::parse_applicant_customer(item, "説明会").inflow_source, "UTAGE / event 説明会");
    EXPECT_EQ(utage::parse_subscriber(json::array(), "x").name, "(名前無し)");
}

TEST_F(UtageFetch, StoresTheRosterCountsTheDropAndRepeatsHarmlessly) {
    serve_fixture(fake_, true);
    seed_store(db_);

    Answer first = fetch();
    ASSERT_TRUE(first.ok) << text_of(first);
    const auto& r = first.value;
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "source", "period_from", "period_to", "customers_found", "customers_inserted",
                        "customers_skipped_existing", "customers_skipped_error", "payments_found",
                        "payments_inserted", "payments_skipped_existing", "payments_skipped_error",
                        "payments_total_amount", "funnel_daily_rows", "event_paid_rows", "customer_month_inserted",
                        "api_calls", "dropped_rate_limit", "dropped_server_error", "dropped_network", "dropped_other",
                        "sample_customers", "sample_payments", "errors", "coverage_note"}));
    EXPECT_EQ(r["source"], "utage");
    EXPECT_EQ(r["period_from"], "2026-01-01");
    EXPECT_EQ(r["period_to"], "2026-03-31");
    // f1: 山田 花子, 佐藤, only@x.jp; f2 dropped whole; e1: the namesake,
    // 田中 次郎 (already stored) and the SQL-looking name; the repeat is not counted.
    EXPECT_EQ(r["customers_found"], 6);
    EXPECT_EQ(r["customers_inserted"], 5);
    EXPECT_EQ(r["customers_skipped_existing"], 1);
    EXPECT_EQ(r["customers_skipped_error"], 0);
    EXPECT_EQ(r["customer_month_inserted"], 1);
    EXPECT_EQ(r["api_calls"], 8);  // two lists, f1 two pages, f2 three, e1 one
    EXPECT_EQ(r["dropped_server_error"], 1);
    EXPECT_EQ(r["dropped_rate_limit"].get<int>() + r["dropped_network"].get<int>() + r["dropped_other"].get<int>(), 0);
    ASSERT_EQ(r["errors"].size(), 1u);
    EXPECT_EQ(r["errors"][0], "funnel subscribers f2: SERVER_ERROR: UTAGE が 503 を返しました：down");
    for (const char* zero : {"payments_found", "payments_inserted", "payments_skipped_existing",
                             "payments_skipped_error", "payments_total_amount", "funnel_daily_rows", "event_paid_rows"})
        EXPECT_EQ(r[zero], 0) << zero;
    EXPECT_EQ(r["sample_payments"], nlohmann::ordered_json::array());
    EXPECT_EQ(r["coverage_note"], utage::kCoverageNote);
    ASSERT_EQ(r["sample_customers"].size(), 5u);
    EXPECT_EQ(r["sample_customers"][0].dump(),
              R"({"email":"hanako@x.jp","inflow":"UTAGE / 無料講座","name":"山田 花子"})");
    EXPECT_EQ(r["sample_customers"][2].dump(), R"({"email":"only@x.jp","inflow":"UTAGE / 無料講座","name":"only@x.jp"})");
    EXPECT_EQ(r["sample_customers"][4]["name"], kBobby);

    // Nobody of the failing funnel came in; the SQL-looking name is data.
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer WHERE email LIKE 'ichiro%' OR email LIKE 'jiro2%'"), 0);
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer WHERE source = 'utage'"), 5);
    EXPECT_EQ(text_at(db_, "SELECT name FROM customer WHERE email = 'bobby@x.jp'"), kBobby);
    // The earlier funnel's inflow wins; outside ids arrive with the rows and
    // by mail on the row the CSV import stored.
    EXPECT_EQ(text_at(db_, "SELECT inflow_source FROM customer WHERE email = 'hanako@x.jp'"), "UTAGE / 無料講座");
    EXPECT_EQ(text_at(db_, "SELECT ext_id FROM customer WHERE email = 'hanako@x.jp' AND ext_source = 'utage'"), "R1");
    EXPECT_EQ(text_at(db_, "SELECT ext_id FROM customer WHERE email = 'only@x.jp'"), "R3");
    EXPECT_EQ(text_at(db_, "SELECT ext_source || ':' || ext_id FROM customer WHERE source = 'csv:list.csv'"),
              "utage:R9");
    EXPECT_EQ(text_at(db_, "SELECT name_kana FROM customer WHERE email = 'sato@x.jp'"), "サトウ");
    // The sale of hanako@x.jp became her purchase and moved her first date
    // from the sign-up day back to the sale.
    EXPECT_EQ(text_at(db_, "SELECT c.email || ' ' || m.transacted_at || ' ' || m.amount_incl || ' ' || m.memo || ' ' "
                           "|| m.txn_id || ' ' || m.source FROM customer_month m JOIN customer c ON c.id = m.customer_id"),
              "hanako@x.jp 2025-12-20 5000 講座 / 一括 utage_csv_01 utage_event");
    EXPECT_EQ(text_at(db_, "SELECT first_paid_at FROM customer WHERE email = 'hanako@x.jp'"), "2025-12-20");
    EXPECT_EQ(text_at(db_, "SELECT first_paid_at FROM customer WHERE email = 'sato@x.jp'"), std::nullopt);
    // The namesake with another mail is a merge candidate.
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer_merge_candidate m JOIN customer a ON a.id = m.left_id "
                          "JOIN customer b ON b.id = m.right_id WHERE a.email = 'hanako@x.jp' AND "
                          "b.email = 'hanako-new@y.jp'"),
              1);

    Answer second = fetch();
    ASSERT_TRUE(second.ok) << text_of(second);
    EXPECT_EQ(second.value["customers_inserted"], 0);
    EXPECT_EQ(second.value["customers_skipped_existing"], 6);
    EXPECT_EQ(second.value["customer_month_inserted"], 0);
    EXPECT_EQ(second.value["sample_customers"], nlohmann::ordered_json::array());
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer"), 6);
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer_month"), 1);
}

TEST_F(UtageFetch, RefusesBeforeAnyRequest) {
    struct Case {
        const char* from;
        const char* to;
        const char* text;  // the answer begins with it
    };
    const Case cases[] = {
        {"2026-03-01", "2026-02-01", "期間の指定がおかしいです（「いつから」が「いつまで」より後になっています）"},
        {"2026-02-30", "2026-03-01", "日付の形が違います（2026-02-30）："},
        {"2026-01-01", "2026/03/01", "日付の形が違います（2026/03/01）："},
    };
    for (const Case& c : cases) {
        Answer a = fetch(c.from, c.to);
        ASSERT_FALSE(a.ok) << c.from;
        EXPECT_EQ(text_of(a).rfind(c.text, 0), 0u) << text_of(a);
    }
    ASSERT_TRUE(utage::utage_delete_key());
    Answer no_key = fetch("2026-03-01", "2026-02-01");
    EXPECT_EQ(text_of(no_key), utage::kMissingKey);
    EXPECT_EQ(fake_.count(), 0u);
    Answer lacking = call_command("utage_fetch", {{"fromYmd", "2026-01-01"}}, &state_, &app_);
    EXPECT_FALSE(lacking.ok);
    EXPECT_NE(text_of(lacking).find("toYmd"), std::string::npos);
}

TEST(UtageIntake, AFailedListEndsThePullAndStoresNothing) {
    struct Case {
        const char* what;
        bool funnels_fail;
        size_t requests;
    };
    const Case cases[] = {{"the funnel list", true, 1}, {"the event list", false, 5}};
    for (const Case& c : cases) {
        FakeUtage fake(50);
        fake.store_key();
        AppState state{fake.db_path()};
        serve_fixture(fake, false);
        fake.script(c.funnels_fail ? "/v1/funnels" : "/v1/events", {{401, "no", {}}});
        auto r = utage::utage_fetch(state, "2026-01-01", "2026-01-31");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().display().rfind("AUTH: ", 0), 0u) << r.error();
        // The pull keeps how the request failed beside its words.
        EXPECT_EQ(r.error().kind, AppError::Kind::Service) << c.what;
        EXPECT_TRUE((ServiceError{r.error().service, r.error().status, {}}.is_status(401))) << c.what;
        EXPECT_EQ(fake.count(), c.requests) << c.what;
        auto db = open_app_db(state);
        ASSERT_TRUE(db);
        EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM customer"), 0) << c.what;
    }
}

TEST(UtageIntake, ListPagingFollowsMetaAndItsCaps) {
    // `n` funnels, numbered from `first`: every page of a list holds others.
    auto items = [](int n, int first = 0) {
        json a = json::array();
        for (int i = first; i < first + n; ++i) a.push_back({{"id", "f" + std::to_string(i)}, {"name", "n"}});
        return a;
    };
    struct Case {
        const char* what;
        std::vector<json> pages;
        json meta;
        size_t requests;
    };
    const std::vector<Case> cases = {
        {"no meta: page 1 only", {items(100), items(100)}, nullptr, 1},
        {"100 of 250: pages 2 and 3", {items(100), items(100, 100), items(50, 200)}, {{"per_page", 100}, {"total", 250}}, 3},
        {"a short page ends it", {items(3), items(3)}, {{"per_page", 100}, {"total", 250}}, 1},
        {"total reached", {items(2), items(2)}, {{"per_page", 2}, {"total", 2}}, 1},
        {"a per_page that is no integer counts as 100", {items(100), items(1)}, {{"per_page", "2"}, {"total", 150}}, 2},
    };
    for (const Case& c : cases) {
        FakeUtage fake(200);
        fake.list("/v1/funnels", c.pages, c.meta);
        auto got = utage::fetch_funnels(quorvane::testing::kTestUtageKey);
        ASSERT_TRUE(got) << c.what << ": " << utage::utage_error_text(got.error());
        EXPECT_EQ(fake.count(), c.requests) << c.what;
    }

    // The people lists stop at an empty page even when meta says more.
    FakeUtage fake(200);
    fake.list("/v1/funnels/a/../b/subscribers", {json::array({person({{"mail", "p@x.jp"}})}), json::array()},
              {{"per_page", 1}, {"total", 10}});
    uint64_t calls = 0;
    auto people = utage::fetch_funnel_subscribers(quorvane::testing::kTestUtageKey, {"a/../b", "n"}, calls);
    ASSERT_TRUE(people) << utage::utage_error_text(people.error());
    EXPECT_EQ(people->size(), 1u);
    EXPECT_EQ(calls, 2u);
    ASSERT_EQ(fake.server().requests().size(), 2u);
    // The id stays one segment of the path: its slashes and dots are escaped.
    EXPECT_EQ(fake.server().requests()[0].target, "/v1/funnels/a%2F%2E%2E%2Fb/subscribers?per_page=100&page=1");
}

TEST_F(UtageFetch, StoreStepLinksOnlyFreeIdsAndReadsDatesStrictly) {
    ASSERT_TRUE(db_.exec("INSERT INTO customer (source, name, email, ext_source, ext_id) VALUES "
                         "('csv', '先客', 'held@x.jp', 'utage', 'HELD');"
                         "INSERT INTO customer (source, name, email) VALUES ('csv', '甲', 'twin@x.jp'), "
                         "('csv', '乙', 'TWIN@x.jp'), ('csv', '丙', 'late@x.jp');"));
    auto c = [](std::string name, std::string mail, std::optional<std::string> created, std::optional<std::string> id) {
        return utage::UtageCustomer{std::move(name), std::move(mail), std::nullopt, "UTAGE / f", std::move(created),
                                    std::move(id)};
    };
    std::vector<utage::UtageCustomer> people = {
        c("新人", "new@x.jp", "2026-01-05 10:00:00", "HELD"),  // the id is another row's
        c("甲", "twin@x.jp", "2026年1月5日", "TWIN"),          // the mail is two rows'
        c("丙", "late@x.jp", "2025-06-30T09:00:00+09:00", std::nullopt),
        c("新顔", "fresh@x.jp", "2026-01-05 10:00:00", "FRESH"),
    };
    utage::UtageImportReport report;
    auto r = utage::insert_customers(db_, people, report);
    ASSERT_TRUE(r) << r.error();
    // A person whose reader id another row holds is not inserted (the id key
    // ignores it), and the id stays with its row.
    EXPECT_EQ(report.customers_inserted, 1u);
    EXPECT_EQ(report.customers_skipped_existing, 3u);
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer WHERE ext_id = 'HELD'"), 1);
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer WHERE email = 'new@x.jp'"), 0);
    // Both rows with the mail would take the id: the key refuses, neither is linked.
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer WHERE ext_id = 'TWIN'"), 0);
    EXPECT_EQ(text_at(db_, "SELECT first_paid_at FROM customer WHERE name = '甲'"), std::nullopt);
    EXPECT_EQ(text_at(db_, "SELECT first_paid_at FROM customer WHERE name = '丙'"), "2025-06-30");
    EXPECT_EQ(text_at(db_, "SELECT first_paid_at || ' ' || ext_id FROM customer WHERE name = '新顔'"),
              "2026-01-05 FRESH");
}

TEST_F(UtageFetch, ASaleWaitsForItsCustomer) {
    ASSERT_TRUE(db_.exec("INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount) VALUES "
                         "('utage_kessai', 'utage_csv_z', '2026-02-03', 'z@x.jp', 12000);"));
    utage::UtageImportReport before;
    ASSERT_TRUE(utage::populate_customer_month_and_first_paid(db_, before));
    EXPECT_EQ(before.customer_month_inserted, 0u);
    ASSERT_TRUE(db_.exec("INSERT INTO customer (source, name, email, first_paid_at) VALUES ('stripe', 'Z', 'Z@X.JP', "
                         "'2026-05-01');"));
    utage::UtageImportReport after;
    ASSERT_TRUE(utage::populate_customer_month_and_first_paid(db_, after));
    EXPECT_EQ(after.customer_month_inserted, 1u);
    EXPECT_EQ(text_at(db_, "SELECT first_paid_at FROM customer WHERE name = 'Z'"), "2026-02-03");
    // The lookup is served by the normalised-mail index.
    auto plan = db_.prepare("EXPLAIN QUERY PLAN SELECT id FROM customer WHERE LOWER(TRIM(COALESCE(email,''))) = "
                            "LOWER(TRIM('z@x.jp')) LIMIT 1");
    ASSERT_TRUE(plan);
    std::string details;
    for (auto row = plan->step(); row && *row; row = plan->step()) details += plan->text(3) + ";";
    EXPECT_NE(details.find("ix_customer_email_norm"), std::string::npos) << details;
}

// A list that never ends: every page is full and `total` is a billion.
// With `same_page` every page holds the same items (a service that ignores
// the page number); else each page has new ones, named after the page.
void serve_endless(FakeUtage& fake, const std::string& path, bool same_page, const std::string& stem) {
    fake.on(path, [same_page, stem](const httplib::Request& req) {
        std::string page = same_page ? "1" : req.get_param_value("page");
        json item = {{"id", stem + page}, {"name", stem + page}, {"mail", stem + page + "@x.jp"}};
        return UtageReply{200, FakeUtage::page_body(json::array({item}), {{"per_page", 1}, {"total", 1000000000}}), {}};
    });
}

std::string repeated_text(const std::string& list) {
    return list + ": UTAGE が 2 ページ目に前のページと同じ中身を返したので、この一覧はそこで読むのをやめました（読めた分は入れています）。";
}

TEST_F(UtageFetch, AListThatRepeatsItsPageEndsThere) {
    serve_endless(fake_, "/v1/funnels", true, "f");
    serve_endless(fake_, "/v1/funnels/f1/subscribers", true, "s");
    serve_endless(fake_, "/v1/events", true, "e");
    serve_endless(fake_, "/v1/events/e1/applicants", true, "a");
    Answer a = quorvane::testing::within(60s, "utage_fetch", [&] { return fetch(); });
    ASSERT_TRUE(a.ok) << text_of(a);
    EXPECT_EQ(fake_.count(), 8u);  // two pages of each of the four lists
    EXPECT_EQ(a.value["api_calls"], 6);
    EXPECT_EQ(a.value["customers_inserted"], 2);
    EXPECT_EQ(a.value["errors"], nlohmann::ordered_json(std::vector<std::string>{
                                     repeated_text("funnels"), repeated_text("funnel subscribers f1"),
                                     repeated_text("events"), repeated_text("event applicants e1")}));
    for (const char* dropped : {"dropped_rate_limit", "dropped_server_error", "dropped_network", "dropped_other"})
        EXPECT_EQ(a.value[dropped], 0) << dropped;
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer WHERE email IN ('s1@x.jp', 'a1@x.jp')"), 2);
}

TEST_F(UtageFetch, APullStopsAtItsRequestBoundAndKeepsWhatItRead) {
    fake_.list("/v1/funnels", {json::array({{{"id", "f1"}, {"name", "無料講座"}}, {{"id", "f2"}, {"name", "本講座"}}})},
               {{"per_page", 100}, {"total", 2}});
    serve_endless(fake_, "/v1/funnels/f1/subscribers", false, "s");
    auto r = quorvane::testing::within(60s, "fetch_and_import", [&] {
        return utage::fetch_and_import(quorvane::testing::kTestUtageKey, "2026-01-01", "2026-01-31", db_, 6);
    });
    ASSERT_TRUE(r) << r.error();
    // The funnel list and five pages of the first funnel; neither the second
    // funnel nor the events were asked for.
    EXPECT_EQ(fake_.count(), 6u);
    EXPECT_EQ(r->api_calls, 6u);
    EXPECT_EQ(r->customers_inserted, 5u);
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer WHERE email LIKE 's_@x.jp'"), 5);
    ASSERT_EQ(r->errors.size(), 1u);
    EXPECT_EQ(r->errors[0],
              "UTAGE への問い合わせが 1 回の取り込みの上限（6 回）に達したので、そこで読むのをやめました。読めた分は"
              "入れてありますが、残りのファネルとイベントの名簿は入っていません。UTAGE が終わりの無い一覧を返している"
              "疑いがあります。時間を置いてもう一度「取ってくる」を押し、同じなら UTAGE の問い合わせ窓口に伝えてください。");
}

TEST_F(UtageFetch, ASaleWithAnImplausibleAmountBecomesNoPurchase) {
    // Stored by a version before amounts were bounded.
    ASSERT_TRUE(db_.exec("INSERT INTO customer (source, name, email) VALUES ('csv', '花子', 'hanako@x.jp');"
                         "INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount) VALUES "
                         "('utage_kessai', 'utage_csv_big', '2026-01-10', 'hanako@x.jp', 9111111111111111111),"
                         "('utage_kessai', 'utage_csv_ok', '2026-01-11', 'hanako@x.jp', 12000);"));
    utage::UtageImportReport report;
    ASSERT_TRUE(utage::populate_customer_month_and_first_paid(db_, report));
    EXPECT_EQ(report.customer_month_inserted, 1u);
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer_month WHERE amount_incl = 12000"), 1);
    EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM customer_month"), 1);
    EXPECT_EQ(report.errors, (std::vector<std::string>{
                                 "UTAGE 売上 utage_csv_big：金額 9,111,111,111,111,111,111 円は 1 件の上限（"
                                 "999,999,999,999 円）を超えるので、購入履歴に入れませんでした。打ち間違いか壊れた行です。"}));
    // The first-payment date follows the sale that counts.
    EXPECT_EQ(text_at(db_, "SELECT first_paid_at FROM customer WHERE email = 'hanako@x.jp'"), "2026-01-11");
}

class UtageFetchSpacing : public UtageFetch {
protected:
    static constexpr int kSpeed = 2;
    UtageFetchSpacing() : UtageFetch(kSpeed) {}
};

TEST_F(UtageFetchSpacing, AKeyCheckDuringAPullSharesItsRequestRate) {
    serve_fixture(fake_, false);
    fake_.script("/v1/members", {{200, R"({"meta":{"total":1}})", {}}});
    fake_.script("/v1/accounts", {{200, R"({"meta":{"total":1}})", {}}});
    auto pull = std::async(std::launch::async, [&] { return fetch(); });
    // The key check starts once the pull is under way: two of its requests have arrived.
    ASSERT_TRUE(fake_.server().wait_for_requests(2, 60s)) << "the pull sent fewer than two requests";
    Answer verify = call_command("utage_verify", json::object(), &state_, &app_);
    Answer pulled = pull.get();
    ASSERT_TRUE(verify.ok) << text_of(verify);
    ASSERT_TRUE(pulled.ok) << text_of(pulled);
    EXPECT_EQ(verify.value["funnels_count"], 4);
    EXPECT_EQ(pulled.value["customers_inserted"], 6);
    // funnels, f1 ×2, f2, events, e1, and the key check's four.
    ASSERT_EQ(fake_.count(), 10u);
    quorvane::testing::expect_spaced(fake_);
}

namespace {

using quorvane::testing::expect_each_tells_the_damaged_file;
using quorvane::testing::error_of;

// A damaged database file reaches the answer on the error of every UTAGE
// command that opens the database, with the opener's text.
TEST(UtageDamagedFile, TheStatusThePullAndTheReconciliationCarryTheFileTheyMet) {
    FakeUtage fake;
    fake.store_key();
    const std::string path = quorvane::testing::write_damaged_db(fake.home());
    const AppState state{path};

    const std::pair<const char*, Result<Unit, AppError>> cases[] = {
        {"utage_status", error_of(utage::utage_status(state))},
        {"utage_fetch", error_of(utage::utage_fetch(state, "2026-01-01", "2026-01-31"))},
        {"utage_reconcile", error_of(utage::utage_reconcile(state, {}))},
    };
    expect_each_tells_the_damaged_file(cases, path);
    // The pull opens the database before it asks UTAGE for anything.
    EXPECT_EQ(fake.count(), 0u);
}

}  // namespace

namespace {

// A file whose sales table is damaged past the opener: the steps that read
// it on their connection answer SQLite's text, after their own words where
// they have them, and carry the file. The purchase step stops at the read
// that failed; it went on to its commit as if the rest had been read.
TEST(UtageDamagedFile, TheStepsOnAConnectionCarryTheFileTheyMetMidway) {
    FakeUtage fake;
    const std::string path = fake.db_path();
    int64_t root = 0, page_size = 0;
    {
        auto db = open_app_db(AppState{path});
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(db->exec("INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount) VALUES "
                             "('utage_kessai', 't1', '2025-01-02', 'a@x.jp', 1000)"));
        root = query_one<int64_t>(*db, "SELECT rootpage FROM sqlite_master WHERE name = 'import_payment'")->value();
        page_size = query_one<int64_t>(*db, "PRAGMA page_size")->value();
    }
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((root - 1) * page_size);
        f << std::string(static_cast<size_t>(page_size), 'z');
    }
    auto db = open_db(path);
    ASSERT_TRUE(db) << db.error().display();

    utage::UtageImportReport report;
    const std::pair<const char*, Result<Unit, AppError>> cases[] = {
        {"", error_of(utage::reconcile(*db, {}))},
        {"customer_month SELECT 失敗：", error_of(utage::populate_customer_month_and_first_paid(*db, report))},
    };
    for (const auto& [lead, r] : cases) {
        ASSERT_FALSE(r.ok()) << lead;
        const std::string text = r.error().display();
        EXPECT_EQ(text.rfind(lead, 0), 0u) << text;
        EXPECT_NE(text.find("database disk image is malformed"), std::string::npos) << text;
        EXPECT_EQ(r.error().damaged_file, path) << text;
    }
}

// A sale that cannot be read part-way through the purchases: the step
// answers the read's failure and keeps none of the purchases it had written,
// where it went on to commit them and reported the pull as done.
TEST(UtageIntake, APurchaseReadThatFailsPartWayEndsTheStepAndKeepsNothing) {
    FakeUtage fake;
    auto db = open_app_db(AppState{fake.db_path()});
    ASSERT_TRUE(db) << db.error();
    auto made = db->exec("INSERT INTO customer (source, name, email) VALUES ('csv', '山田', 'a@x.jp');"
                         "INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount) VALUES "
                         "('utage_kessai', 't1', '2025-01-02', 'a@x.jp', 1000), "
                         "('utage_kessai', 't2', '2025-01-03', 'a@x.jp', 2000);"
                         // the second sale's amount overflows when it is read
                         "ALTER TABLE import_payment RENAME TO import_payment_rows;"
                         "CREATE VIEW import_payment AS SELECT source, txn_id, txn_date, customer_ref, product_ref, "
                         "CASE WHEN txn_id = 't2' THEN abs(-9223372036854775807 - 1) ELSE amount END AS amount "
                         "FROM import_payment_rows ORDER BY txn_id;");
    ASSERT_TRUE(made) << made.error().display();

    utage::UtageImportReport report;
    auto r = utage::populate_customer_month_and_first_paid(*db, report);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("customer_month SELECT 失敗：", 0), 0u) << r.error();
    EXPECT_NE(r.error().display().find("integer overflow"), std::string::npos) << r.error();
    EXPECT_EQ(query_one<int64_t>(*db, "SELECT COUNT(*) FROM customer_month")->value_or(-1), 0);
    EXPECT_EQ(query_one<std::string>(*db, "SELECT COALESCE(first_paid_at, '') FROM customer")->value_or("?"), "");
}

}  // namespace
