#include "app/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/local_store.h"
#include "app/runtime.h"
#include "base/app_info.h"
#include "base/app_error.h"
#include "base/db.h"
#include "mf/mf_error.h"
#include "base/log.h"
#include "base/user_files.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/temp_home.h"

namespace quorvane {
namespace {

using nlohmann::json;
using testing::call_command;
using testing::FakeApp;
using mf::MfError;

// Every command the page may call; nothing else may be registered.
const std::set<std::string> kAllNames = {
    "app_kind", "app_version", "build_stamp", "update_check", "update_install", "auth_call_name_get",
    "auth_call_name_set", "manabi_links", "open_manabi", "manabi_page_list", "open_manabi_page", "moshikizu_list",
    "open_moshikizu", "open_getsuji_tsuika", "open_getsuji_kiso", "open_calendar_lesson", "open_settei_plugin",
    "open_ai_koza", "open_core_lesson", "open_moshikizu_lesson", "open_request_page", "open_help", "help_screens",
    "kokyaku_bubble", "kokyaku_status10", "kokyaku_xray_list", "kokyaku_xray_get", "kokyaku_xray_update",
    "kokyaku_monthly_series", "label_map_list", "label_map_upsert", "label_map_delete", "label_map_apply",
    "data_status", "uriage_daily", "uriage_refresh", "csv_import_atmark", "csv_import_product", "csv_import_customer",
    "csv_import_customer_month", "csv_import_atmark_bytes", "csv_import_product_bytes", "csv_import_customer_bytes",
    "csv_import_customer_month_bytes", "csv_import_utage_uriage_bytes", "csv_sample_get", "utage_save_key",
    "utage_delete_key", "utage_status", "utage_verify", "utage_fetch", "utage_reconcile", "stripe_save_key",
    "stripe_delete_key", "stripe_status", "stripe_verify", "stripe_fetch", "stripe_subs_this_month",
    "settings_get_thresholds", "settings_set_thresholds", "setup_get", "setup_set", "product_add_manual",
    "product_list_manual", "sample_data_status", "sample_data_install", "sample_data_install_bytes",
    "sample_data_remove", "mf_save_credentials", "mf_status", "mf_connect", "mf_fetch_now", "mf_office_info",
    "mf_accounts", "metrics_money", "mf_monthly_series", "mapping_get", "mapping_set", "strac_rebuild",
    "strac_series", "strac_account_diff", "devdata_save", "devdata_load", "devdata_status", "aidoku_scan",
    "aidoku_scan_all", "aidoku_prefix", "aidoku_folders_get", "aidoku_folders_set", "aidoku_default_candidates",
    "kiroku_search", "kiroku_status", "kiroku_reindex", "persona_list", "persona_list_archived", "persona_read",
    "persona_write", "persona_create_blank", "persona_delete", "persona_archive", "persona_unarchive",
    "persona_latest_body", "persona_sections", "persona_detect_rule_files", "persona_export_preview",
    "persona_export_to_claude", "persona_import_from_dir", "taiwa_questions", "taiwa_nige_michi",
    "taiwa_create_blank", "taiwa_write_answer", "sanbo_send", "sanbo_agents", "sanbo_engines", "sanbo_genres",
    "sanbo_history", "sanbo_incidents", "sanbo_incident_counts", "sanbo_start_incident", "sanbo_finish_incident",
    "sanbo_incident_rename", "sanbo_incident_archive", "sanbo_incident_unarchive", "sanbo_incident_delete",
    "sanbo_incident_restore", "sanbo_mark_decision", "sanbo_overdue_count", "sanbo_previous_brief",
    "sanbo_seigousei_snapshot", "bansou_tenken_snapshot", "stance_get", "stance_set", "torikomi_ichiran_status",
};

// The commands whose operations talk to a remote service.
const std::set<std::string> kAsyncNames = {
    "update_check", "update_install", "uriage_refresh", "utage_verify", "utage_fetch",
    "stripe_verify", "stripe_fetch", "stripe_subs_this_month", "mf_connect", "mf_fetch_now",
    "mf_office_info", "mf_accounts", "sanbo_send",
};

TEST(RegistryTest, EveryRowIsAKnownNameOnceWithItsMode) {
    ASSERT_EQ(kAllNames.size(), 133u);
    ASSERT_EQ(kAsyncNames.size(), 13u);
    const std::regex shape("[a-z0-9_]{8,31}");
    std::set<std::string> seen;
    for (const CommandRow& row : command_rows()) {
        const std::string name = row.name;
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::regex_match(name, shape));
        EXPECT_TRUE(kAllNames.count(name)) << "not a command of the page";
        EXPECT_TRUE(seen.insert(name).second) << "registered twice";
        EXPECT_EQ(row.mode == Mode::Async, kAsyncNames.count(name) == 1);
        EXPECT_EQ(find_command(name), &row);
    }
}

TEST(RegistryTest, NamesMatchExactlyOrNotAtAll) {
    FakeApp app;
    AppState state;
    for (const char* name : {"APP_KIND", "App_kind", "app_kind ", " app_kind", "app_kin", ""}) {
        SCOPED_TRACE(name);
        bool replied = false;
        EXPECT_FALSE(dispatch(name, json::object(), &state, &app, [&](const Answer&) { replied = true; }));
        EXPECT_FALSE(replied);
    }
    EXPECT_EQ(command_not_found("APP_KIND"), "Command APP_KIND not found");
}

// A reader as a row would use it, for the table below.
using Reader = void (*)(Call&);

TEST(CallTest, ArgumentRejectionTexts) {
    struct Case {
        const char* what;
        const char* command;
        json args;
        Reader read;
        const char* expected;
    };
    const Case cases[] = {
        {"missing key", "utage_save_key", json::object(), [](Call& c) { (void)c.text("apiKey"); },
         "invalid args `apiKey` for command `utage_save_key`: command utage_save_key missing required key apiKey"},
        {"snake_case key is not the key", "utage_save_key", {{"api_key", "k"}},
         [](Call& c) { (void)c.text("apiKey"); },
         "invalid args `apiKey` for command `utage_save_key`: command utage_save_key missing required key apiKey"},
        {"null text", "auth_call_name_set", {{"name", nullptr}}, [](Call& c) { (void)c.text("name"); },
         "invalid args `name` for command `auth_call_name_set`: invalid type: null, expected a string"},
        {"number for text", "auth_call_name_set", {{"name", 5}}, [](Call& c) { (void)c.text("name"); },
         "invalid args `name` for command `auth_call_name_set`: invalid type: integer `5`, expected a string"},
        {"text for integer", "kokyaku_xray_get", {{"customerId", "5"}}, [](Call& c) { (void)c.i64("customerId"); },
         "invalid args `customerId` for command `kokyaku_xray_get`: invalid type: string \"5\", expected i64"},
        {"fraction", "kokyaku_xray_get", {{"customerId", 1.5}}, [](Call& c) { (void)c.i64("customerId"); },
         "invalid args `customerId` for command `kokyaku_xray_get`: invalid type: floating point `1.5`, expected i64"},
        {"beyond i64", "kokyaku_xray_get", json::parse(R"({"customerId":9223372036854775808})"),
         [](Call& c) { (void)c.i64("customerId"); },
         "invalid args `customerId` for command `kokyaku_xray_get`: invalid value: integer "
         "`9223372036854775808`, expected i64"},
        {"optional integer of the wrong type", "kokyaku_monthly_series", {{"customerId", true}},
         [](Call& c) { (void)c.opt_i64("customerId"); },
         "invalid args `customerId` for command `kokyaku_monthly_series`: invalid type: boolean `true`, expected i64"},
        {"string for boolean", "csv_import_atmark", {{"dryRun", "true"}}, [](Call& c) { (void)c.boolean("dryRun"); },
         "invalid args `dryRun` for command `csv_import_atmark`: invalid type: string \"true\", expected a boolean"},
        {"byte 256", "csv_import_atmark_bytes", {{"bytes", {1, 256}}}, [](Call& c) { (void)c.bytes("bytes"); },
         "invalid args `bytes` for command `csv_import_atmark_bytes`: invalid value: integer `256`, expected u8"},
        {"negative byte", "csv_import_atmark_bytes", {{"bytes", {-1}}}, [](Call& c) { (void)c.bytes("bytes"); },
         "invalid args `bytes` for command `csv_import_atmark_bytes`: invalid value: integer `-1`, expected u8"},
        {"fraction byte", "csv_import_atmark_bytes", {{"bytes", {0.5}}}, [](Call& c) { (void)c.bytes("bytes"); },
         "invalid args `bytes` for command `csv_import_atmark_bytes`: invalid type: floating point `0.5`, expected u8"},
        {"string for bytes", "csv_import_atmark_bytes", {{"bytes", "abc"}}, [](Call& c) { (void)c.bytes("bytes"); },
         "invalid args `bytes` for command `csv_import_atmark_bytes`: invalid type: string \"abc\", expected a "
         "sequence"},
        {"negative unsigned", "aidoku_scan", {{"limit", -1}}, [](Call& c) { (void)c.u64("limit"); },
         "invalid args `limit` for command `aidoku_scan`: invalid value: integer `-1`, expected u64"},
        {"small unsigned above 255", "taiwa_write_answer", {{"qNo", 256}}, [](Call& c) { (void)c.u8("qNo"); },
         "invalid args `qNo` for command `taiwa_write_answer`: invalid value: integer `256`, expected u8"},
        {"raw body", "utage_save_key", json::binary({1, 2, 3}), [](Call& c) { (void)c.opt_text("apiKey"); },
         "invalid args `apiKey` for command `utage_save_key`: command utage_save_key expected a value for key "
         "apiKey but the IPC call used a bytes payload"},
        {"first failure wins", "utage_fetch", {{"toYmd", 3}},
         [](Call& c) {
             (void)c.text("fromYmd");
             (void)c.text("toYmd");
         },
         "invalid args `fromYmd` for command `utage_fetch`: command utage_fetch missing required key fromYmd"},
        {"no state registered", "data_status", json::object(), [](Call& c) { (void)c.state(); },
         "state not managed for field `state` on command `data_status`. You must call `.manage()` before using "
         "this command"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeApp app;
        Call call(k.command, k.args, nullptr, &app);
        k.read(call);
        bool ran = false;
        Answer a = call.done([&] { ran = true; });
        EXPECT_FALSE(ran);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, ordered_json(k.expected));
    }
}

TEST(CallTest, AcceptedValues) {
    FakeApp app;
    AppState state{"/tmp/x.db"};
    json args = json::parse(R"({"t":"あ","n":-9223372036854775808,"big":9223372036854775807,"b":false,
        "bytes":[0,255],"nul":null,"f":2,"u":18446744073709551615,"list":["a","b"],"obj":{"k":1},"extra":1})");
    Call c("some_command", args, &state, &app);
    EXPECT_EQ(c.text("t"), "あ");
    EXPECT_EQ(c.i64("n"), INT64_MIN);
    EXPECT_EQ(c.i64("big"), INT64_MAX);
    EXPECT_EQ(c.boolean("b"), false);
    EXPECT_EQ(c.bytes("bytes"), (std::vector<uint8_t>{0, 255}));
    EXPECT_EQ(c.opt_text("nul"), std::nullopt);
    EXPECT_EQ(c.opt_text("absent"), std::nullopt);
    EXPECT_EQ(c.opt_i64("nul"), std::nullopt);
    EXPECT_EQ(c.f64("f"), 2.0);
    EXPECT_EQ(c.u64("u"), UINT64_MAX);
    EXPECT_EQ(c.texts("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c.opt_texts("absent"), std::nullopt);
    EXPECT_EQ(c.raw("obj"), json({{"k", 1}}));
    EXPECT_EQ(c.raw("nul"), json(nullptr));
    EXPECT_EQ(c.state().db_path, "/tmp/x.db");
    EXPECT_FALSE(c.failed()) << *c.failure();
}

struct Pair {
    std::string ym;
    int64_t count = 0;
};
void from_json(const json& j, Pair& p) {
    j.at("ym").get_to(p.ym);
    j.at("count").get_to(p.count);
}

TEST(CallTest, RecordsDecodeOrNameTheMismatch) {
    FakeApp app;
    Call ok("utage_reconcile", json::parse(R"({"origin":[{"ym":"2026-01","count":2,"x":0}]})"), nullptr, &app);
    auto rows = ok.records<Pair>("origin");
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0].ym, "2026-01");
    EXPECT_EQ((*rows)[0].count, 2);

    Call lacking("utage_reconcile", json::parse(R"({"origin":[{"ym":"2026-01"}]})"), nullptr, &app);
    EXPECT_FALSE(lacking.records<Pair>("origin"));
    EXPECT_EQ(*lacking.failure(), "invalid args `origin` for command `utage_reconcile`: key 'count' not found");

    Call not_list("utage_reconcile", json::parse(R"({"origin":{}})"), nullptr, &app);
    EXPECT_FALSE(not_list.records<Pair>("origin"));
    EXPECT_EQ(*not_list.failure(), "invalid args `origin` for command `utage_reconcile`: invalid type: map, expected a sequence");
}

struct Rec {
    std::string zeta;
    int64_t alpha = 0;
};
void to_json(ordered_json& j, const Rec& r) { j = ordered_json{{"zeta", r.zeta}, {"alpha", r.alpha}}; }

TEST(CallTest, ResultsBecomeAnswers) {
    FakeApp app;
    auto answer = [&](auto op) {
        Call c("some_command", json::object(), nullptr, &app);
        return c.done(op);
    };
    struct Case {
        const char* what;
        Answer got;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {"nothing", answer([] {}), true, "null"},
        {"unit", answer([] { return Unit{}; }), true, "null"},
        {"text", answer([] { return std::string("あ\"b"); }), true, R"("あ\"b")"},
        {"no text", answer([] { return std::optional<std::string>(); }), true, "null"},
        {"optional text", answer([] { return std::optional<std::string>("x"); }), true, R"("x")"},
        {"built object: keys ascending",
         answer([] { return json{{"zeta", 1}, {"alpha", 2}, {"Beta", 3}}; }), true, R"({"Beta":3,"alpha":2,"zeta":1})"},
        {"record: declared order", answer([] { return Rec{"z", 1}; }), true, R"({"zeta":"z","alpha":1})"},
        {"list of records", answer([] { return std::vector<Rec>{{"a", 1}}; }), true, R"([{"zeta":"a","alpha":1}])"},
        {"value of a result", answer([] { return Result<int64_t, std::string>(7); }), true, "7"},
        {"error of a result", answer([] { return Result<int64_t, std::string>(err(std::string("だめ"))); }), false,
         R"("だめ")"},
        {"nothing of a result", answer([] { return Result<void, std::string>(); }), true, "null"},
        {"error of a void result", answer([] { return Result<void, std::string>(err(std::string("失敗"))); }), false,
         R"("失敗")"},
        {"text that is not UTF-8", answer([] { return std::string("a\xff"); }), true, "\"a\xEF\xBF\xBD\""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.got.ok, k.ok);
        EXPECT_EQ(answer_text(k.got), k.text);
    }
}

TEST(DispatchTest, SyncAnswersOnceBeforeReturning) {
    FakeApp app;
    AppState state;
    int replies = 0;
    Answer got;
    ASSERT_TRUE(dispatch("app_version", json::object(), &state, &app, [&](const Answer& a) {
        ++replies;
        got = a;
    }));
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.value, "1.73.28");
}

TEST(DispatchTest, AnEscapedExceptionIsAnsweredInWordsTheOwnerCanActOn) {
    struct Case {
        std::function<void()> fault;
        std::string text;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); },
         "メモリが足りず、処理を続けられませんでした。扱うファイルを小さくするか、ほかのアプリを閉じてから、"
         "もう一度試してください。（std::bad_alloc）"},
        {[] { throw std::runtime_error("vector::at"); },
         "思いがけないエラーで処理が止まりました。もう一度試して、続くときはこの文をそのままお知らせください。（vector::at）"},
        {[] { throw 7; },
         "思いがけないエラーで処理が止まりました。もう一度試して、続くときはこの文をそのままお知らせください。（不明な例外）"},
    };
    FakeApp app;
    AppState state;
    for (const auto& c : cases) {
        const CommandRow row{"app_version", Mode::Sync, [&c](Call& call) { return call.done([&] { c.fault(); }); }};
        Answer got;
        dispatch_row(row, json::object(), &state, &app, [&](const Answer& a) { got = a; });
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.value, c.text);
    }
}

// A rejection whose own statements met a damaged page of the application's
// database carries the notice the window shows about it: what happened, the
// reason, the file and what to do. Other rejections, a damaged file other
// than the application's and a good copy put back in its place carry none.
TEST(DispatchTest, ARejectionThatMetADamagedDatabaseFileTellsWhatToDo) {
    testing::TempHome home;
    std::filesystem::create_directories(home.config_dir());
    const std::string path = home.db_path();
    {
        auto db = open_app_db(AppState{path});
        ASSERT_TRUE(db.ok());
        // enough rows that the middle of the file is pages of them, not of the schema
        for (int i = 0; i < 800; ++i)
            ASSERT_TRUE(db->run("INSERT INTO axis (source, axis_type, decided_at, content) VALUES ('t', 'note', ?1, ?2)",
                                std::to_string(i), std::string(1500, 'x'))
                            .ok());
    }
    const std::string good = path + ".good";
    std::filesystem::copy_file(path, good);
    auto damage = [](const std::string& file) {
        auto size = std::filesystem::file_size(file);
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        std::string junk(4096, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    };
    damage(path);

    FakeApp app;
    AppState state{path};
    Answer read = call_command("setup_get", json::object(), &state, &app);
    ASSERT_FALSE(read.ok);
    ASSERT_TRUE(read.value.is_string());
    const std::string reason = read.value.get<std::string>();
    EXPECT_NE(reason.find("データベースのファイルが壊れている"), std::string::npos) << reason;
    ASSERT_TRUE(read.damaged_db.is_object()) << answer_text(read);
    EXPECT_EQ(read.damaged_db["path"], path);
    EXPECT_EQ(read.damaged_db["title"], "データベースのファイルが壊れています");
    EXPECT_EQ(read.damaged_db["heading"], "データベースのファイルが壊れていて、読み書きできないところがあります。");
    const std::string body = read.damaged_db["body"].get<std::string>();
    for (const std::string& part : {"理由：" + reason, "ファイル：" + path, std::string("1. クォルヴェインの画面で Ctrl+Q を押して"),
                                    std::string("quorvane.db-wal と quorvane.db-shm"), std::string("消さずに取っておいて"),
                                    std::string("控え（バックアップ）があれば、その写しを quorvane.db としてこのフォルダに戻して")})
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
    // no tray host shows the icon here: the way out is not through a tray
    EXPECT_EQ(body.find("トレイ"), std::string::npos) << body;
    set_tray_host_shown(true);
    const std::string with_tray = call_command("setup_get", json::object(), &state, &app).damaged_db["body"];
    set_tray_host_shown(false);
    EXPECT_NE(with_tray.find("1. Ctrl+Q（またはトレイのメニューの「終了」）で"), std::string::npos) << with_tray;

    // a refusal before any statement, with the same damaged file: no notice
    Answer refused = call_command("setup_set", json{{"headcount", 0.01}}, &state, &app);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.damaged_db.is_null()) << answer_text(refused);

    // the damage of another file (state pointing elsewhere) is not the application's file's
    const std::string other = (home.root() / "other.db").string();
    std::filesystem::copy_file(path, other);
    AppState elsewhere{(home.root() / "elsewhere.db").string()};
    const CommandRow reads_other{"setup_get", Mode::Sync, [&other](Call& call) {
                                     return call.done([&]() -> Result<void, std::string> {
                                         auto db = open_db(other);
                                         if (!db) return err(db.error().display());
                                         auto r = db->exec("SELECT count(*) FROM axis WHERE content LIKE '%y%'");
                                         if (!r) return err(r.error().message);
                                         return {};
                                     });
                                 }};
    Answer theirs;
    dispatch_row(reads_other, json::object(), &elsewhere, &app, [&](const Answer& a) { theirs = a; });
    EXPECT_FALSE(theirs.ok);
    EXPECT_TRUE(theirs.damaged_db.is_null()) << answer_text(theirs);

    // a good copy put back in its place answers again
    std::filesystem::rename(path, path + ".moved");
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    std::filesystem::copy_file(good, path);
    Answer again = call_command("setup_get", json::object(), &state, &app);
    EXPECT_TRUE(again.ok) << answer_text(again);
    EXPECT_TRUE(again.damaged_db.is_null());
}

// The damaged file rides the error up to the answer: a statement run on
// another thread for the command still tells it.
TEST(DispatchTest, TheDamagedFileIsToldByTheErrorThatMetIt) {
    testing::TempHome home;
    std::filesystem::create_directories(home.config_dir());
    const std::string path = home.db_path();
    { std::ofstream(path) << std::string(8192, 'z'); }
    auto read_junk = [&path]() -> Result<void, SqlError> {
        auto db = Db::open(path);
        if (!db) return err(db.error());
        return db->exec("SELECT * FROM sqlite_master");
    };
    FakeApp app;
    AppState state{path};

    const CommandRow elsewhere{"setup_get", Mode::Sync, [&](Call& call) {
                                   return call.done([&]() -> Result<void, SqlError> {
                                       Result<void, SqlError> r;
                                       std::thread([&] { r = read_junk(); }).join();
                                       return r;
                                   });
                               }};
    Answer told;
    dispatch_row(elsewhere, json::object(), &state, &app, [&](const Answer& a) { told = a; });

    ASSERT_FALSE(told.ok);
    ASSERT_TRUE(told.damaged_db.is_object()) << answer_text(told);
    EXPECT_EQ(told.damaged_db["path"], path);
    EXPECT_EQ(told.damaged_db["title"], "データベースのファイルが壊れています");
}

// Every error type answers through the err_to_string of its type: the text
// the owner reads, the same as where the error is rendered by hand.
TEST(DispatchTest, EachErrorTypeAnswersItsOwnText) {
    struct Case {
        Answer answer;
        std::string text;
    };
    const Case cases[] = {
        {to_answer(Result<int, std::string>(err(std::string("そのまま")))), "そのまま"},
        {to_answer(Result<int, SqlError>(err(SqlError{1, "no such table: t"}))), "no such table: t"},
        {to_answer(Result<void, StoreError>(err(StoreError::db("x")))), "DB エラー: x"},
        {to_answer(Result<int, AppError>(err(AppError::http("timed out")))), "HTTP エラー: timed out"},
        {to_answer(Result<int, MfError>(err(MfError::not_connected()))),
         "連携が済んでいません（『マネーフォワードと連携』を先に押してください）"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.answer.ok);
        EXPECT_EQ(c.answer.value, c.text);
        EXPECT_TRUE(c.answer.damaged_file.empty());
    }
}

TEST(DispatchTest, AsyncArgumentFailureRejectsFromTheTask) {
    std::atomic<bool> ran{false};
    const CommandRow row{"utage_fetch", Mode::Async, [&ran](Call& c) {
                             auto from = c.text("fromYmd");
                             auto to = c.text("toYmd");
                             return c.done([&] { ran = true; });
                         }};
    FakeApp app;
    AppState state;
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> got;
    std::thread::id replied_on;
    dispatch_row(row, json{{"toYmd", "2026-01-31"}}, &state, &app, [&](const Answer& a) {
        std::lock_guard<std::mutex> lock(mu);
        got = a;
        replied_on = std::this_thread::get_id();
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.has_value(); }));
    EXPECT_NE(replied_on, std::this_thread::get_id());
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(got->value,
              "invalid args `fromYmd` for command `utage_fetch`: command utage_fetch missing required key fromYmd");
    EXPECT_FALSE(ran);
}

// The answers of calls dispatched in order, as they come, with the thread
// each came from; waits under a deadline.
struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;

    Reply reply() {
        return [this](const Answer& a) {
            std::lock_guard<std::mutex> lock(mu);
            texts.push_back(answer_text(a));
            threads.push_back(std::this_thread::get_id());
            cv.notify_all();
        };
    }
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return texts.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mu);
        return texts.size();
    }
};

// A sync row that answers its name once `open` is set.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard<std::mutex> lock(mu);
        open = true;
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    }
};

// The window hands sync commands to the lane: the caller (the window's own
// thread) is free at once, and the calls still run and answer in the order
// they came, unknown names in their turn.
TEST(DispatchInOrderTest, SyncRowsRunOffTheCallerAndAnswerInOrder) {
    Gate gate;
    const CommandRow slow{"slow", Mode::Sync, [&gate](Call& c) {
                              return c.done([&] { return std::string(gate.wait() ? "slow" : "gate timed out"); });
                          }};
    const CommandRow quick{"quick", Mode::Sync, [](Call& c) { return c.done([] { return std::string("quick"); }); }};
    FakeApp app;
    AppState state;
    Answers answers;
    dispatch_row_in_order(slow, json::object(), &state, &app, answers.reply());
    dispatch_in_order("no_such_command", json::object(), &state, &app, answers.reply());
    dispatch_row_in_order(quick, json::object(), &state, &app, answers.reply());
    // Still running: nothing can have answered before the gate opens.
    EXPECT_EQ(answers.count(), 0u);
    gate.release();
    ASSERT_TRUE(answers.wait_for(3));
    EXPECT_EQ(answers.texts,
              (std::vector<std::string>{"\"slow\"", "\"Command no_such_command not found\"", "\"quick\""}));
    for (auto id : answers.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// Reads marked to run beside each other do: each waits until all three run at
// once. They answer in the order they came, the last to finish first; the row
// after them runs only once they have all answered, and a read after that row
// sees what it did.
TEST(DispatchInOrderTest, ReadsRunBesideEachOtherAndAnswerInOrder) {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
    int finished = 0;
    bool written = false;
    auto read = [&](const char* name, int finish_after) {
        return CommandRow{name, Mode::Sync, [&, name, finish_after](Call& c) {
                              return c.done([&, name, finish_after] {
                                  std::unique_lock<std::mutex> lock(mu);
                                  ++running;
                                  cv.notify_all();
                                  // all three at once, or it is not beside
                                  bool together = cv.wait_for(lock, std::chrono::seconds(10), [&] { return running >= 3; });
                                  // the first asked finishes last
                                  cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished >= finish_after; });
                                  ++finished;
                                  cv.notify_all();
                                  return std::string(name) + (together ? "" : " alone") + (written ? " after" : "");
                              });
                          },
                          Runs::BesideReads};
    };
    const CommandRow a = read("a", 2), b = read("b", 1), c = read("c", 0);
    const CommandRow write{"write", Mode::Sync, [&](Call& call) {
                               return call.done([&] {
                                   std::lock_guard<std::mutex> lock(mu);
                                   written = true;
                                   return std::string(finished == 3 ? "write" : "write too early");
                               });
                           }};
    const CommandRow after{"after", Mode::Sync, [&](Call& call) {
                               return call.done([&] {
                                   std::lock_guard<std::mutex> lock(mu);
                                   return std::string(written ? "after" : "before");
                               });
                           },
                           Runs::BesideReads};
    FakeApp app;
    AppState state;
    Answers answers;
    for (const CommandRow* row : {&a, &b, &c, &write, &after})
        dispatch_row_in_order(*row, json::object(), &state, &app, answers.reply());
    ASSERT_TRUE(answers.wait_for(5));
    EXPECT_EQ(answers.texts, (std::vector<std::string>{"\"a\"", "\"b\"", "\"c\"", "\"write\"", "\"after\""}));
}

// A row marked for the host's thread goes through the host, in its turn: the
// lane waits for it before the next call.
TEST(DispatchInOrderTest, HostThreadRowsRunThroughTheHostInTheirTurn) {
    std::mutex mu;
    std::vector<std::string> ran;
    auto note = [&](const char* what) {
        std::lock_guard<std::mutex> lock(mu);
        ran.push_back(what);
    };
    const CommandRow first{"first", Mode::Sync, [&](Call& c) { return c.done([&] { note("first"); }); }};
    const CommandRow opener{"opener", Mode::Sync, [&](Call& c) { return c.done([&] { note("opener"); }); },
                            Runs::OnHostThread};
    const CommandRow last{"last", Mode::Sync, [&](Call& c) { return c.done([&] { note("last"); }); }};
    std::thread::id host_id;
    HostThread host = [&](const std::function<void()>& job) {
        // A thread of its own stands for the window's: the lane waits for it.
        std::thread t([&] {
            host_id = std::this_thread::get_id();
            note("host");
            job();
        });
        t.join();
    };
    FakeApp app;
    AppState state;
    Answers answers;
    dispatch_row_in_order(first, json::object(), &state, &app, answers.reply(), host);
    dispatch_row_in_order(opener, json::object(), &state, &app, answers.reply(), host);
    dispatch_row_in_order(last, json::object(), &state, &app, answers.reply(), host);
    ASSERT_TRUE(answers.wait_for(3));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "host", "opener", "last"}));
    EXPECT_EQ(answers.threads[1], host_id);
    EXPECT_NE(answers.threads[0], host_id);
    EXPECT_EQ(answers.threads[0], answers.threads[2]);
}

// A row marked to run as a task waits on its own: the calls after it run on
// the lane and answer meanwhile, and the host's thread is never asked.
TEST(DispatchInOrderTest, TaskRowsWaitOffTheLaneAndOffTheHost) {
    Gate gate;
    const CommandRow waiting{"waiting", Mode::Sync, [&gate](Call& c) {
                                 return c.done([&] { return std::string(gate.wait() ? "opened" : "gate timed out"); });
                             }, Runs::AsTask};
    const CommandRow quick{"quick", Mode::Sync, [](Call& c) { return c.done([] { return std::string("quick"); }); }};
    std::atomic<bool> host_asked{false};
    HostThread host = [&](const std::function<void()>& job) {
        host_asked = true;
        job();
    };
    FakeApp app;
    AppState state;
    Answers answers;
    dispatch_row_in_order(waiting, json::object(), &state, &app, answers.reply(), host);
    dispatch_row_in_order(quick, json::object(), &state, &app, answers.reply(), host);
    ASSERT_TRUE(answers.wait_for(1));
    EXPECT_EQ(answers.texts, std::vector<std::string>{"\"quick\""});
    gate.release();
    ASSERT_TRUE(answers.wait_for(2));
    EXPECT_EQ(answers.texts[1], "\"opened\"");
    EXPECT_NE(answers.threads[1], std::this_thread::get_id());
    EXPECT_FALSE(host_asked);
}

// The openers wait for the opener program's answer, so they run as tasks:
// neither the host's thread nor the lane waits for them. The database
// commands go to the lane.
TEST(DispatchInOrderTest, OnlyTheOpenersRunAsTasks) {
    for (const CommandRow& row : command_rows()) {
        SCOPED_TRACE(row.name);
        std::string name = row.name;
        bool opener = name.starts_with("open_");
        EXPECT_EQ(row.runs == Runs::AsTask, opener && row.mode == Mode::Sync);
        EXPECT_NE(row.runs, Runs::OnHostThread);
    }
}

TEST(RuntimeTest, TasksRunTogetherOnASharedPool) {
    // Two tasks that each wait for the other finish only if they overlap.
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i) {
        spawn_task([&] {
            std::unique_lock<std::mutex> lock(mu);
            ++arrived;
            cv.notify_all();
            if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; })) ++finished;
        });
    }
    wait_for_tasks();
    EXPECT_EQ(finished, 2);

    // One task after another reuses the idle workers instead of a thread each.
    const size_t before = worker_count();
    for (int i = 0; i < 50; ++i) {
        spawn_task([] {});
        wait_for_tasks();
    }
    EXPECT_LE(worker_count(), std::max<size_t>(before, 1));
}

// A task that throws keeps its worker and the process, and says so in the log.
TEST(RuntimeTest, ATaskThatThrowsLeavesALine) {
    std::mutex mu;
    std::vector<std::string> lines;
    auto old = set_log_sink([&](LogLevel level, std::string_view, std::string_view t) {
        std::lock_guard<std::mutex> lock(mu);
        if (level == LogLevel::Error) lines.emplace_back(t);
    });
    spawn_task([] { throw std::runtime_error("boom"); });
    spawn_task([] { throw 7; });
    wait_for_tasks();
    std::atomic<bool> ran{false};
    spawn_task([&] { ran = true; });
    wait_for_tasks();
    set_log_sink(old);
    EXPECT_TRUE(ran);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"a background task ended by an exception: boom",
                                               "a background task ended by an exception: unknown exception"}));
}

// The page's bridge answers what escapes a call with the same texts.
TEST(RuntimeTest, AnEscapedExceptionIsAnsweredAsAtTheCommandBoundary) {
    auto text = [](std::exception_ptr e) { return escaped_exception_answer(e).value.get<std::string>(); };
    EXPECT_EQ(text(std::make_exception_ptr(std::out_of_range("vector::at"))),
              "思いがけないエラーで処理が止まりました。もう一度試して、続くときはこの文をそのままお知らせください。（vector::at）");
    EXPECT_TRUE(text(std::make_exception_ptr(std::bad_alloc())).ends_with("（std::bad_alloc）"));
    EXPECT_TRUE(text(std::make_exception_ptr(7)).ends_with("（不明な例外）"));
    EXPECT_FALSE(escaped_exception_answer(std::make_exception_ptr(7)).ok);
}

// The window's seam words what escapes a page call as the table does, and its pool and lane
// are the runtime's own: wait_for_tasks waits for what was handed to them.
TEST(RuntimeTest, TheWindowsSeamIsTheTablesOwn) {
    platform::PageCalls& calls = page_calls();
    for (const auto& e : {std::make_exception_ptr(std::out_of_range("vector::at")),
                          std::make_exception_ptr(std::bad_alloc()), std::make_exception_ptr(7)}) {
        const Answer a = calls.escaped_exception_answer(e);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(answer_text(a), answer_text(escaped_exception_answer(e)));
    }
    std::atomic<int> ran{0};
    calls.spawn_task([&] { ++ran; });
    calls.run_in_order([&] { ++ran; });
    wait_for_tasks();
    EXPECT_EQ(ran.load(), 2);
}

TEST(ShellRowsTest, EditionVersionAndStamp) {
    struct Case {
        const char* identifier;
        const char* kind;
    };
    for (const Case& k : {Case{"com.orin.quorvane", ""}, Case{"com.orin.quorvane.dev", "開発版"},
                          Case{".dev", "開発版"}, Case{"dev", ""}, Case{"com.orin.quorvane.DEV", ""}}) {
        SCOPED_TRACE(k.identifier);
        FakeApp app;
        app.id = k.identifier;
        Answer a = call_command("app_kind", json::object(), nullptr, &app);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.value, k.kind);
    }

    EXPECT_EQ(format_build_stamp({9, 25, 16, 4}), "9/25 16:04");
    EXPECT_EQ(format_build_stamp({12, 1, 0, 0}), "12/1 00:00");
    FakeApp app;
    Answer stamp = call_command("build_stamp", json::object(), nullptr, &app);
    ASSERT_TRUE(stamp.ok);
    EXPECT_TRUE(std::regex_match(stamp.value.get<std::string>(), std::regex(R"(\d{1,2}/\d{1,2} \d\d:\d\d)")))
        << stamp.value;
}

// A path, or a file name that becomes one, holding a NUL would be cut there
// by the system and name another place: every command that takes one
// refuses it before doing anything.
TEST(CallTest, EveryPathArgumentHoldingANulIsRefused) {
    testing::TempHome home;
    FakeApp app;
    AppState state{home.db_path()};
    const std::string dir = (home.root() / "home").string();
    const std::string nul_dir = dir + std::string("\0/x", 3);
    const std::string nul_file = dir + "/file.txt" + std::string("\0/x", 3);
    const std::string nul_name = std::string("x\0/../y", 7);
    struct Case {
        const char* command;
        json args;
        const char* key;
    };
    const Case cases[] = {
        {"csv_import_atmark", {{"path", nul_file}, {"dryRun", true}}, "path"},
        {"csv_import_product", {{"path", nul_file}, {"dryRun", true}}, "path"},
        {"csv_import_customer", {{"path", nul_file}, {"dryRun", true}}, "path"},
        {"csv_import_customer_month", {{"path", nul_file}, {"dryRun", true}}, "path"},
        {"devdata_save", {{"path", nul_file}}, "path"},
        {"devdata_load", {{"path", nul_file}}, "path"},
        {"devdata_status", {{"path", nul_file}}, "path"},
        {"persona_read", {{"name", nul_name}}, "name"},
        {"persona_write", {{"name", nul_name}, {"body", "本文"}}, "name"},
        {"persona_create_blank", {{"name", nul_name}}, "name"},
        {"persona_delete", {{"name", nul_name}}, "name"},
        {"persona_archive", {{"name", nul_name}}, "name"},
        {"persona_unarchive", {{"name", nul_name}}, "name"},
        {"persona_detect_rule_files", {{"projectDir", nul_file}}, "projectDir"},
        {"persona_export_preview", {{"name", "p"}, {"projectDir", nul_dir}}, "projectDir"},
        {"persona_export_to_claude", {{"name", "p"}, {"projectDir", nul_dir}}, "projectDir"},
        {"persona_export_to_claude", {{"name", "p"}, {"projectDir", dir}, {"targetRuleFiles", {"CLAUDE.md", nul_name}}},
         "targetRuleFiles"},
        {"persona_import_from_dir", {{"projectDir", nul_dir}}, "projectDir"},
        {"taiwa_create_blank", {{"name", nul_name}}, "name"},
        {"taiwa_write_answer", {{"name", nul_name}, {"qNo", 1}, {"kind", "answer"}, {"answer", "はい"}}, "name"},
        {"aidoku_scan", {{"path", nul_dir}, {"limit", 0}}, "path"},
    };
    auto listing = [&] {
        std::string out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home.root())) out += e.path().string() + "\n";
        return out;
    };
    const std::string before = listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Answer a = call_command(c.command, c.args, &state, &app);
        ASSERT_FALSE(a.ok) << answer_text(a);
        EXPECT_EQ(a.value.get<std::string>(), nul_in_path_text(c.key));
    }
    EXPECT_EQ(listing(), before) << "nothing was created or changed";
    EXPECT_EQ(nul_in_path_text("projectDir"),
              "「projectDir」に NUL 文字（\\0）が入っています。この文字はパスに使えません。フォルダやファイルの場所を選び直してください。");
}

// Each CSV import row reads its arguments in its format's order, and the first one that fails
// names the rejection: the path, or the file name and bytes; the source where the format takes one
// (the UTAGE sales list never reads it); then dryRun.
TEST(RegistryTest, EachCsvImportRowReadsItsArgumentsInItsFormatsOrder) {
    testing::TempHome home;
    FakeApp app;
    AppState state{home.db_path()};
    struct Case {
        std::string command;
        json args;
        const char* key;
    };
    std::vector<Case> cases;
    const json bytes = json::array({65});
    for (const std::string format : {"atmark", "product", "customer", "customer_month"}) {
        const std::string by_path = "csv_import_" + format, as_bytes = by_path + "_bytes";
        cases.push_back({by_path, json::object(), "path"});
        cases.push_back({by_path, {{"filename", "a.csv"}, {"bytes", bytes}, {"dryRun", true}}, "path"});
        cases.push_back({by_path, {{"path", "/nowhere.csv"}, {"source", 5}}, "source"});
        cases.push_back({by_path, {{"path", "/nowhere.csv"}, {"source", "s"}}, "dryRun"});
        cases.push_back({as_bytes, {{"path", "/nowhere.csv"}, {"dryRun", true}}, "filename"});
        cases.push_back({as_bytes, {{"filename", "a.csv"}, {"source", 5}}, "bytes"});
        cases.push_back({as_bytes, {{"filename", "a.csv"}, {"bytes", bytes}, {"source", 5}}, "source"});
        cases.push_back({as_bytes, {{"filename", "a.csv"}, {"bytes", bytes}}, "dryRun"});
    }
    cases.push_back({"csv_import_utage_uriage_bytes", {{"path", "/nowhere.csv"}}, "filename"});
    cases.push_back({"csv_import_utage_uriage_bytes", {{"filename", "a.csv"}, {"dryRun", true}}, "bytes"});
    cases.push_back({"csv_import_utage_uriage_bytes", {{"filename", "a.csv"}, {"bytes", bytes}, {"source", 5}}, "dryRun"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        Answer a = call_command(c.command, c.args, &state, &app);
        ASSERT_FALSE(a.ok) << answer_text(a);
        const std::string head = "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: ";
        EXPECT_EQ(a.value.get<std::string>().substr(0, head.size()), head);
    }
    EXPECT_FALSE(std::filesystem::exists(home.db_path())) << "no row reached its import";
}

}  // namespace
}  // namespace quorvane
