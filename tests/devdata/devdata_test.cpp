/*
 * Checks that the devdata commands carry three shop tables, import_accounting, expense_mapping and
 * axis, out to a JSON file and back, and that a refused call leaves both the tables and an earlier
 * file alone. A test usually fills a ShopDb, takes a Tables copy, calls a command through run,
 * then takes a second copy and compares. Rows are flattened to text by the column lists below, so
 * a single comparison covers values, nulls and row order. The error texts are compared in Japanese
 * as the user gets them, in some places by their opening part only.
 */
#include "devdata/devdata.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/db.h"
#include "support/call_command.h"
#include "support/damaged_db.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/within.h"

using namespace quorvane;
using quorvane::testing::call_command;
using nlohmann::json;
using quorvane::testing::read_file;
using quorvane::testing::ScopedEnv;
using quorvane::testing::ShopDb;
using quorvane::testing::within;
using quorvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Each list folds a row into one text with bars between the columns. In SQLite a NULL operand
// makes the whole `||` result NULL, so the nullable columns go through COALESCE and show up as the
// word NULL. The id is left out because a load gives the rows new ids.
constexpr const char* kAccountingCols =
    "source || '|' || genre || '|' || imported_at || '|' || row_type || '|' || COALESCE(txn_date, 'NULL') || '|' || "
    "COALESCE(account, 'NULL') || '|' || COALESCE(sub_account, 'NULL') || '|' || COALESCE(amount, 'NULL') || '|' || "
    "COALESCE(memo, 'NULL') || '|' || COALESCE(raw, 'NULL')";
constexpr const char* kMappingCols =
    "source || '|' || genre || '|' || COALESCE(account_id, 'NULL') || '|' || account_name || '|' || "
    "COALESCE(sub_account_id, 'NULL') || '|' || COALESCE(sub_account_name, 'NULL') || '|' || kind";
constexpr const char* kAxisCols =
    "source || '|' || genre || '|' || axis_type || '|' || decided_at || '|' || content || '|' || COALESCE(memo, 'NULL')";

// The defaulted comparison goes list by list and element by element, so a changed row order counts
// as a difference. Tables{} stands for three empty tables.
struct Tables {
    std::vector<std::string> accounting, mapping, axis;
    bool operator==(const Tables&) const = default;
};

// Ordering by id gives the order of insertion, so rows written back in another order would be
// noticed. The names are pasted straight into the SQL, so pass only constants from this file.
std::vector<std::string> column(ShopDb& shop, const std::string& cols, const std::string& table) {
    std::vector<std::string> out;
    auto st = shop.db().prepare("SELECT " + cols + " FROM " + table + " ORDER BY id");
    while (st && *st->step()) out.push_back(st->text(0));
    return out;
}

// The braces fill Tables by position: accounting, mapping, axis. Keep both orders the same.
Tables tables(ShopDb& shop) {
    return {column(shop, kAccountingCols, "import_accounting"), column(shop, kMappingCols, "expense_mapping"),
            column(shop, kAxisCols, "axis")};
}

// Gives each table two rows, and between them each nullable column is once set and once NULL. The
// mapping schema runs first so that its insert has a table to go to.
void fill(ShopDb& shop) {
    shop.exec(std::string(schema_text("expense_mapping")));
    // The first row has only raw among its nullable columns, the second has all but raw. The two
    // imported_at values use different date forms, and both must come back unchanged, as must the
    // quotes inside raw.
    shop.exec(
        "INSERT INTO import_accounting (source, genre, imported_at, row_type, txn_date, account, sub_account, amount, memo, raw)"
        " VALUES ('moneyforward', 'money', '2025-03-01T09:00:00Z', 'transition_pl', NULL, NULL, NULL, NULL, NULL,"
        " '{\"rows\":[{\"name\":\"売上高合計\"}]}'),"
        " ('csv', 'money', '2025-03-02 10:00:00', 'journal', '2025-02-28', '地代家賃', '事務所', -120000, 'メモ', NULL)");
    shop.exec(
        "INSERT INTO expense_mapping (source, genre, account_id, account_name, sub_account_id, sub_account_name, kind)"
        " VALUES ('quorvane', 'money', 'A1', '通信費', 'S1', '月額課金', 'future'),"
        " ('quorvane', 'money', NULL, '地代家賃', NULL, NULL, 'fixed')");
    // One content is JSON text and the other a bare letter, so content has to travel as a plain
    // string and not as parsed JSON.
    shop.exec(
        "INSERT INTO axis (source, genre, axis_type, decided_at, content, memo) VALUES"
        " ('quorvane_setup', 'operation', 'setup', '2025-04-01', '{\"done\":true}', '最初の設定'),"
        " ('quorvane_settings', 'operation', 'talvo', '2025-04-01', 'F', NULL)");
}

// The path is the only argument sent. The state may be null, which the status calls make use of.
Answer run(const char* name, const AppState* st, const fs::path& path) {
    return call_command(name, {{"path", path.string()}}, st, nullptr);
}

TEST(DevDataFile, SaveThenLoadRoundTripsTheThreeTables) {
    ShopDb shop;
    fill(shop);
    AppState st = shop.state();
    const Tables before = tables(shop);
    // The test creates neither "new" nor "folder", so the save has to make the missing parents
    // itself.
    fs::path file = shop.home().root() / "new" / "folder" / "dev.json";

    Answer saved = run("devdata_save", &st, file);
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(saved.value["path"], file.string());
    EXPECT_EQ(saved.value["app_version"], "1.73.28");
    EXPECT_EQ(saved.value["accounting"], 2);
    EXPECT_EQ(saved.value["mapping"], 2);
    EXPECT_EQ(saved.value["axis"], 2);
    // Nineteen characters is the length of a time such as "2025-04-01 10:00:00".
    EXPECT_EQ(saved.value["saved_at"].get<std::string>().size(), 19u);

    // Pretty-printed with two spaces, the five keys in their order; nothing
    // left beside it.
    std::string text = read_file(file);
    // rfind with position 0 can match only at the very start, so 0 means the text begins this way
    // and anything else comes back as npos.
    EXPECT_EQ(text.rfind("{\n  \"saved_at\": ", 0), 0u) << text.substr(0, 40);
    // ordered_json keeps the keys as they stand in the file. Plain json would sort them and put
    // accounting first, hiding a wrong order.
    nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"saved_at", "app_version", "accounting", "mapping", "axis"}));
    // The row carries no id, its nulls are written out as null, and raw stays a string with
    // escaped quotes instead of becoming a nested object.
    EXPECT_EQ(ordered["accounting"][0].dump(),
              R"({"source":"moneyforward","genre":"money","imported_at":"2025-03-01T09:00:00Z","row_type":"transition_pl",)"
              R"("txn_date":null,"account":null,"sub_account":null,"amount":null,"memo":null,"raw":"{\"rows\":[{\"name\":\"売上高合計\"}]}"})");
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // Disturbs each table in its own way: rows gone, a value changed, a row added. A load that
    // merged instead of replacing would leave the 'x' row behind.
    shop.exec("DELETE FROM axis; UPDATE expense_mapping SET kind = 'human'; INSERT INTO import_accounting (source, row_type) VALUES ('x', 'y')");
    std::string last_id = shop.one_text("SELECT MAX(id) FROM import_accounting");
    Answer loaded = run("devdata_load", &st, file);
    ASSERT_TRUE(loaded.ok) << loaded.value.dump();
    // The answers match down to saved_at, so the load reports the time stored in the file, not the
    // time of loading.
    EXPECT_EQ(loaded.value, saved.value);
    EXPECT_EQ(tables(shop), before);
    // Even the smallest new id lies above the largest old one, so ids of deleted rows are not
    // handed out again. The texts are turned into numbers first, since as text "10" sorts before
    // "9".
    EXPECT_GT(std::stoll(shop.one_text("SELECT MIN(id) FROM import_accounting")), std::stoll(last_id));

    Answer status = run("devdata_status", nullptr, file);
    ASSERT_TRUE(status.ok);
    // Status answers with what the save told plus exists. It gets no application state, only the
    // path.
    json expected = saved.value;
    expected["exists"] = true;
    EXPECT_EQ(status.value, nlohmann::ordered_json(expected));
}

TEST(DevDataFile, AnEmptyDatabaseSavesEmptyListsAndLoadingThemEmptiesTheTables) {
    ShopDb empty;
    AppState empty_st = empty.state();
    fs::path file = empty.home().root() / "empty.json";
    // The opener made the mapping table; nothing was written to it.
    ASSERT_EQ(empty.one_text("SELECT COUNT(*) FROM sqlite_master WHERE name = 'expense_mapping'"), "1");
    ASSERT_EQ(empty.one_text("SELECT COUNT(*) FROM expense_mapping"), "0");
    Answer saved = run("devdata_save", &empty_st, file);
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    json j = json::parse(read_file(file));
    // An empty table must be written as an empty list. Leaving the key out would make the file
    // unloadable, as the missing field cases in the next test show.
    EXPECT_EQ(j["accounting"], json::array());
    EXPECT_EQ(j["mapping"], json::array());
    EXPECT_EQ(j["axis"], json::array());

    ShopDb full;
    // The target starts with two rows in each table, so finding them empty afterwards proves that
    // the load deletes and does not merely insert.
    fill(full);
    AppState full_st = full.state();
    Answer loaded = run("devdata_load", &full_st, file);
    ASSERT_TRUE(loaded.ok) << loaded.value.dump();
    EXPECT_EQ(tables(full), Tables{});
}

TEST(DevDataFile, ABrokenFileChangesNothing) {
    ShopDb shop;
    fill(shop);
    AppState st = shop.state();
    const Tables before = tables(shop);
    fs::path file = shop.home().root() / "broken.json";

    // A file that would load. The cases built by the two helpers below differ from it in one key,
    // which ties the expected detail to that key.
    json valid = {{"saved_at", "2025-04-01 10:00:00"},
                  {"app_version", "1.73.28"},
                  {"accounting", json::array()},
                  {"mapping", json::array()},
                  {"axis", json::array()}};
    // Works on a copy, so valid stays whole for the next case.
    auto without = [&](const char* key) {
        json j = valid;
        j.erase(key);
        return j.dump();
    };
    auto with = [&](const char* key, json value) {
        json j = valid;
        j[key] = std::move(value);
        return j.dump();
    };
    struct Case {
        std::string content;
        std::string detail;
    };
    // Each detail names the first thing the reader objects to. The mapping row also lacks its
    // source, yet the expected text is about the null kind. An amount of 1.5 is refused outright
    // and not rounded to a whole number.
    const Case cases[] = {
        {without("mapping"), "missing field `mapping`"},
        {without("axis"), "missing field `axis`"},
        {with("mapping", json::array({{{"account_name", "雑費"}, {"kind", nullptr}}})),
         "invalid type: null, expected a string"},
        {with("accounting", json::array({{{"source", "s"}, {"genre", "g"}, {"imported_at", "t"}, {"row_type", "r"}, {"amount", 1.5}}})),
         "invalid type: floating point `1.5`, expected i64"},
        {with("axis", json::array({"x"})), "invalid type: string \"x\", expected struct AxisRow"},
        {json::array().dump(), "invalid type: sequence, expected struct DevData"},
    };
    // The tables are compared inside the loop, so a load that changed something is pinned to the
    // content that caused it.
    for (const Case& c : cases) {
        write_file(file, c.content);
        Answer a = run("devdata_load", &st, file);
        EXPECT_FALSE(a.ok) << c.content;
        EXPECT_EQ(a.value, "その他: 中身が壊れています（" + file.string() + "）：" + c.detail) << c.content;
        EXPECT_EQ(tables(shop), before) << c.content;
    }

    // For text that is no JSON at all only the opening of the message is compared; the parser's
    // own wording after it is left free.
    write_file(file, "{not json");
    Answer a = run("devdata_load", &st, file);
    EXPECT_EQ(a.value.get<std::string>().rfind("その他: 中身が壊れています（" + file.string() + "）：", 0), 0u);

    // An absent file gets the "cannot read" wording with the system's reason, not the "contents
    // are broken" wording used above.
    Answer missing = run("devdata_load", &st, shop.home().root() / "none.json");
    EXPECT_EQ(missing.value, "その他: 読めません（" + (shop.home().root() / "none.json").string() +
                                 "）：No such file or directory");
    EXPECT_EQ(tables(shop), before);
}

// What is no snapshot file is refused without waiting on it: a pipe would
// hold the read for good, a device never ends, a huge file is not read
// first (a sparse one costs the test no room), and nesting past the bound
// is refused before the reader recurses through it. The tables stay.
TEST(DevDataFile, APipeADeviceAHugeOrADeepFileIsRefusedAtOnce) {
    ShopDb shop;
    fill(shop);
    AppState st = shop.state();
    const Tables before = tables(shop);
    const fs::path dir = shop.home().root() / "odd";
    fs::create_directories(dir);
    const fs::path pipe = dir / "pipe.json", zero = dir / "zero.json", huge = dir / "huge.json", deep = dir / "deep.json";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The device is reached through a link, so the check has to look at what the link points to.
    fs::create_symlink("/dev/zero", zero);
    write_file(huge, "{");
    // 256 << 20 is 268435456 bytes, the stated limit of 256 MiB, and one more byte puts the file
    // just over it.
    fs::resize_file(huge, (uint64_t{256} << 20) + 1);
    // The brackets balance, so this is valid JSON and only its depth of 100000, against a bound of
    // 64, can get it refused.
    write_file(deep, std::string(100000, '[') + std::string(100000, ']'));

    const std::string not_regular = "普通のファイルではありません（名前付きパイプ・装置・フォルダは読みません）。"
                                    "devdata_save で書いたファイルを指してください";
    struct Case {
        fs::path file;
        std::string text;
    };
    const Case cases[] = {
        {pipe, "その他: 読めません（" + pipe.string() + "）：" + not_regular},
        {zero, "その他: 読めません（" + zero.string() + "）：" + not_regular},
        {huge, "その他: 読めません（" + huge.string() + "）：大きすぎます（256 MiB まで）。devdata_save で書いたファイルを指してください"},
        {deep, "その他: 中身が壊れています（" + deep.string() + "）：JSON の入れ子が 64 段を超えていたので読みませんでした"},
    };
    for (const Case& c : cases) {
        Answer load = within(std::chrono::seconds(10), c.file.string(), [&] { return run("devdata_load", &st, c.file); });
        EXPECT_FALSE(load.ok) << c.file;
        EXPECT_EQ(load.value, c.text);
        // Where the load gives an error, status simply says that no snapshot exists, and it must
        // not hang on these files either.
        Answer status = within(std::chrono::seconds(10), c.file.string(), [&] { return run("devdata_status", nullptr, c.file); });
        EXPECT_EQ(status.value, nlohmann::ordered_json(json{{"exists", false}, {"path", c.file.string()}})) << c.file;
    }
    EXPECT_EQ(tables(shop), before);
    // symlink_status looks at the path without opening it, so this check cannot block on the pipe.
    EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);
}

// A stored value that does not fit the record is not left out of the file
// (the next load would delete that row): the save fails with the database
// error naming the column, and a file saved before stays as it was.
TEST(DevDataFile, ARowThatDoesNotFitTheRecordFailsTheSave) {
    struct Case {
        const char* sql;
        const char* error;
    };
    // SQLite keeps a type with each value and not only with the column, so amount can hold 12.5 as
    // REAL or 'abc' as TEXT, and an X'..' literal stays a BLOB.
    const Case cases[] = {
        {"UPDATE import_accounting SET amount = 12.5 WHERE source = 'csv'",
         "DB エラー: 列の型が違います（amount：REAL）"},
        {"UPDATE import_accounting SET amount = 'abc' WHERE source = 'csv'",
         "DB エラー: 列の型が違います（amount：TEXT）"},
        {"UPDATE expense_mapping SET account_name = X'00ff' WHERE account_id = 'A1'",
         "DB エラー: 列の型が違います（account_name：BLOB）"},
        {"UPDATE axis SET memo = X'01' WHERE axis_type = 'talvo'", "DB エラー: 列の型が違います（memo：BLOB）"},
    };
    // Each case gets a fresh database, so the bad value of one cannot be reported in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ShopDb shop;
        fill(shop);
        AppState st = shop.state();
        fs::path file = shop.home().root() / "dev.json";
        ASSERT_TRUE(run("devdata_save", &st, file).ok);
        const std::string saved = read_file(file);

        shop.exec(c.sql);
        Answer a = run("devdata_save", &st, file);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, std::string(c.error));
        // Compared through EXPECT_TRUE so that a failure prints the short note and not both file
        // contents.
        EXPECT_TRUE(read_file(file) == saved) << "the file saved before was replaced";
    }
}

TEST(DevDataFile, AFailedLoadRollsBackTheTablesAlreadyEmptied) {
    ShopDb shop;
    fill(shop);
    AppState st = shop.state();
    fs::path file = shop.home().root() / "dev.json";
    ASSERT_TRUE(run("devdata_save", &st, file).ok);
    const Tables before = tables(shop);

    // Without its axis table the load fails at the third delete.
    shop.exec("ALTER TABLE axis RENAME TO axis_kept");
    // Called directly on the shop's own connection, so the failure comes back as a Result whose
    // error is checked through display().
    auto failed = devdata::load(shop.db(), file);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(), "DB エラー: no such table: axis");
    // The name has to be restored before comparing, because tables() reads axis by name.
    shop.exec("ALTER TABLE axis_kept RENAME TO axis");
    EXPECT_EQ(tables(shop), before);
}

TEST(DevDataFile, StatusDefaultPathAndFailedSaves) {
    ShopDb shop;
    AppState st = shop.state();
    const fs::path home = std::getenv("HOME");
    ScopedEnv env;
    env.unset("QUORVANE_DEVDATA_DIR");
    EXPECT_EQ(devdata::default_path(), home / "quorvane-dev" / "quorvane_devdata.json");
    // A relative folder is taken from the home folder, not from the working directory. The value
    // stays set for the rest of the test.
    env.set("QUORVANE_DEVDATA_DIR", "dev/snap");
    EXPECT_EQ(devdata::default_path(), home / "dev" / "snap" / "quorvane_devdata.json");

    Answer none = call_command("devdata_status", json::object(), nullptr, nullptr);
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.value, nlohmann::ordered_json(json{{"exists", false}, {"path", devdata::default_path().string()}}));
    // This parses as JSON but is no snapshot: saved_at is a number and the other fields are
    // absent. Status treats it like a missing file.
    write_file(home / "bad.json", "{\"saved_at\": 1}");
    EXPECT_EQ(run("devdata_status", nullptr, home / "bad.json").value["exists"], false);

    // The folder cannot be made where a file stands; the path itself a folder cannot be replaced.
    write_file(home / "plain", "x");
    Answer no_folder = run("devdata_save", &st, home / "plain" / "dev.json");
    EXPECT_EQ(no_folder.value.get<std::string>().rfind("その他: 置き場所を作れません（" + (home / "plain").string() + "）：", 0), 0u)
        << no_folder.value.dump();
    fs::create_directories(home / "taken" / "dev.json" / "inside");
    Answer taken = run("devdata_save", &st, home / "taken" / "dev.json");
    EXPECT_EQ(taken.value.get<std::string>().rfind("その他: 保存に失敗（" + (home / "taken" / "dev.json").string() + "）：", 0), 0u)
        << taken.value.dump();
    // Only the dev.json folder may remain. A temporary file left by the failed save would make the
    // count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "taken"), fs::directory_iterator()), 1);

    // Without a path the default one is used.
    Answer saved = call_command("devdata_save", json::object(), &st, nullptr);
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_TRUE(fs::exists(home / "dev" / "snap" / "quorvane_devdata.json"));
}

// Saving and loading answer the opener's text as they did, and the damaged
// file they met rides on the error up to the answer.
TEST(DevDataDamagedFile, SavingAndLoadingCarryTheFileTheyMet) {
    quorvane::testing::TempHome home;
    const std::string path = quorvane::testing::write_damaged_db(home);
    const AppState state{path};
    const std::string file = (home.root() / "snapshot.json").string();

    // These call the functions themselves and not call_command, so the whole AppError is at hand
    // for the check. The test never writes snapshot.json, yet the load too is expected to tell of
    // the damaged database.
    const std::pair<const char*, Result<json, AppError>> cases[] = {
        {"devdata_save", devdata::devdata_save(state, file)},
        {"devdata_load", devdata::devdata_load(state, file)},
    };
    quorvane::testing::expect_each_tells_the_damaged_file(cases, path);
}

}  // namespace
