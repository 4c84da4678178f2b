/*
 * Moves the rows of three accounting tables out to one JSON file and back in. On the way out,
 * `save` reads each table into a DevData, the to_json overloads turn it into text, and that text
 * replaces the file. On the way in, the file is bounded, parsed and checked record by record, and
 * only then does `load` open the transaction in which the rows are swapped. Column order is kept
 * by position between the SQL texts and the row functions, and key names are spelled both in
 * to_json and in the readers, so each pair has to change together.
 */
#include "devdata/devdata.h"

#include <cstdlib>
#include <system_error>

#include "base/app_info.h"
#include "base/app_paths.h"
#include "base/calendar.h"
#include "base/db.h"
#include "base/files.h"
#include "base/json_error.h"
#include "base/or_null.h"
#include "base/outside_json.h"
#include "base/strict_read.h"
#include "base/tx_failure.h"
#include "mf/record_read.h"

namespace quorvane::devdata {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using mf::MappingRow;
using mf::RecordReader;

namespace {

constexpr const char* kFileName = "quorvane_devdata.json";
// The largest snapshot read. It holds every stored report as text, a few
// reports of some tens of kilobytes per fetch: years of daily fetches stay
// well below this, while the parsed file takes several times its size in
// memory, so a file much larger is not a snapshot worth that.
constexpr uint64_t kMaxSnapshotBytes = uint64_t{256} << 20;
constexpr const char* kDefaultDevFolder = "quorvane-dev";

// The column order here is the index order that accounting_row reads by. The id only sorts and is
// not carried: a load inserts in file order, so rows keep their order but not their ids.
constexpr const char* kSelectAccountingSql =
    "SELECT source, genre, imported_at, row_type, txn_date, account, sub_account, amount, memo, raw "
    "FROM import_accounting ORDER BY id";
constexpr const char* kSelectMappingSql =
    "SELECT account_id, account_name, sub_account_id, sub_account_name, kind FROM expense_mapping ORDER BY id";
constexpr const char* kSelectAxisSql =
    "SELECT source, genre, axis_type, decided_at, content, memo FROM axis ORDER BY id";

// No WHERE on these three: a load replaces whole tables, including rows of a source or genre that
// the file does not mention.
constexpr const char* kDeleteAccountingSql = "DELETE FROM import_accounting";
constexpr const char* kDeleteMappingSql = "DELETE FROM expense_mapping";
constexpr const char* kDeleteAxisSql = "DELETE FROM axis";
// The placeholders are filled by position from the bind_all call in insert_all, so a column added
// here needs its value at the same place there.
constexpr const char* kInsertAccountingSql =
    "INSERT INTO import_accounting (source, genre, imported_at, row_type, txn_date, account, sub_account, amount, "
    "memo, raw) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";
constexpr const char* kInsertMappingSql =
    "INSERT INTO expense_mapping (account_id, account_name, sub_account_id, sub_account_name, kind) "
    "VALUES (?1,?2,?3,?4,?5)";
constexpr const char* kInsertAxisSql =
    "INSERT INTO axis (source, genre, axis_type, decided_at, content, memo) VALUES (?1,?2,?3,?4,?5,?6)";

// ---- reading the tables ----------------------------------------------------

// The three tables' rows as the file's records: a column that does not fit
// its field (an amount of 12.5 or "abc", a text that is no UTF-8) is a fault
// of the row, and read_rows ends the save with it.
AccountingRow accounting_row(RowReader& r) {
    // Index and field position both have to match: two text columns swapped in the SELECT would
    // still compile and land silently in each other's field. The opt_ readers are for columns that
    // may be NULL.
    return AccountingRow{r.text(0),     r.text(1),     r.text(2),        r.text(3),     r.opt_text(4),
                         r.opt_text(5), r.opt_text(6), r.opt_integer(7), r.opt_text(8), r.opt_text(9)};
}

// Only the account name and the kind are required; a NULL in either is not a value this record can
// hold.
MappingRow mapping_row(RowReader& r) {
    return MappingRow{r.opt_text(0), r.text(1), r.opt_text(2), r.opt_text(3), r.text(4)};
}

AxisRow axis_row(RowReader& r) {
    return AxisRow{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.opt_text(5)};
}

// Every row of a table, in id order.
template <class T, class Read>
Result<std::vector<T>, AppError> table_rows(Db& db, const char* sql, Read read) {
    auto st = db.prepare(sql);
    if (!st) return err(AppError::db(st.error()));
    return read_rows<T>(*st, read);
}

// ---- reading the file ------------------------------------------------------

Result<AccountingRow, std::string> accounting_from_json(const json& j) {
    // The number given is the count of fields read below, as it is in the other two records.
    // Fields are read in turn and the first fault ends the record, so the error speaks of one
    // field only.
    RecordReader rd(j, "struct AccountingRow", 10);
    auto source = rd.text("source");
    if (!source) return err(source.error());
    auto genre = rd.text("genre");
    if (!genre) return err(genre.error());
    auto imported_at = rd.text("imported_at");
    if (!imported_at) return err(imported_at.error());
    auto row_type = rd.text("row_type");
    if (!row_type) return err(row_type.error());
    // Two layers from here on: `!txn_date` asks whether the read failed, not whether the value is
    // null. A null passes the check, and `*txn_date` is then an empty optional.
    auto txn_date = rd.opt_text("txn_date");
    if (!txn_date) return err(txn_date.error());
    auto account = rd.opt_text("account");
    if (!account) return err(account.error());
    auto sub_account = rd.opt_text("sub_account");
    if (!sub_account) return err(sub_account.error());
    auto amount = rd.opt_i64("amount");
    if (!amount) return err(amount.error());
    auto memo = rd.opt_text("memo");
    if (!memo) return err(memo.error());
    auto raw = rd.opt_text("raw");
    if (!raw) return err(raw.error());
    return AccountingRow{*source, *genre, *imported_at, *row_type, *txn_date, *account, *sub_account, *amount, *memo,
                         *raw};
}

Result<AxisRow, std::string> axis_from_json(const json& j) {
    RecordReader rd(j, "struct AxisRow", 6);
    auto source = rd.text("source");
    if (!source) return err(source.error());
    auto genre = rd.text("genre");
    if (!genre) return err(genre.error());
    auto axis_type = rd.text("axis_type");
    if (!axis_type) return err(axis_type.error());
    auto decided_at = rd.text("decided_at");
    if (!decided_at) return err(decided_at.error());
    auto content = rd.text("content");
    if (!content) return err(content.error());
    auto memo = rd.opt_text("memo");
    if (!memo) return err(memo.error());
    return AxisRow{*source, *genre, *axis_type, *decided_at, *content, *memo};
}

// The elements of a required array field, each read as its record.
template <class T, class Read>
Result<std::vector<T>, std::string> list_field(const json& root, const char* key, Read read) {
    // An absent key and a wrong type are separate faults, and null counts as a wrong type here. An
    // empty array is valid, and a load of it leaves that table empty.
    auto it = root.find(key);
    if (it == root.end()) return err(missing_field(key));
    if (!it->is_array()) return err(invalid_type(*it, "a sequence"));
    std::vector<T> out;
    out.reserve(it->size());
    for (const json& e : *it) {
        auto r = read(e);
        // One bad element refuses the whole list. The text is the element's own fault and does not
        // tell its position in the array.
        if (!r) return err(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

Result<DevData, std::string> parse_file_text(const std::string& text) {
    // The nesting is measured on the raw text, so it has to come before the parse: a text nested
    // too deep is refused before a tree is built from it.
    if (!json_depth_within(text))
        return err(outside_json_too_deep_text());
    json j;
    try {
        j = json::parse(text);
    } catch (const json::parse_error& e) {
        return err(json_error_detail(e));
    }
    return devdata_from_json(j);
}

// The whole snapshot file: a regular file (a link to one is followed, as the
// path is the developer's own) of at most kMaxSnapshotBytes. A pipe or a
// device is refused without waiting on it. Error: the cause, in words.
Result<std::string, std::string> read_whole(const fs::path& path) {
    auto text = read_whole_file(path, kMaxSnapshotBytes, FollowLink::Yes);
    if (text) return std::move(*text);
    // This kind and the next get their own words with a hint on which file to name; other
    // failures, such as a file that is not there, answer with the system's message.
    if (text.error().kind == FileError::Kind::NotRegular)
        return err(std::string("普通のファイルではありません（名前付きパイプ・装置・フォルダは読みません）。"
                               "devdata_save で書いたファイルを指してください"));
    // The limit is told in MiB: 268435456 bytes shifted right by 20 is 256.
    if (text.error().kind == FileError::Kind::TooLarge)
        return err("大きすぎます（" + std::to_string(kMaxSnapshotBytes >> 20) +
                   " MiB まで）。devdata_save で書いたファイルを指してください");
    return err(text.error().cause.message());
}

// ---- replacing the tables --------------------------------------------------

Result<void, SqlError> insert_all(Db& db, const DevData& d) {
    // Needs the caller's open transaction: the old rows go first, so a failing insert outside one
    // would leave the tables emptied or half filled. The deletes must all precede the inserts, or
    // they would take the new rows too.
    for (const char* sql : {kDeleteAccountingSql, kDeleteMappingSql, kDeleteAxisSql})
        if (auto r = db.exec(sql); !r) return r;

    auto acc = db.prepare(kInsertAccountingSql);
    if (!acc) return err(acc.error());
    // One prepared statement serves all rows. SQLite takes new bindings only after a reset, hence
    // the reset at the end of each round; its result is dropped because run() has already reported
    // any failure of that row.
    for (const AccountingRow& r : d.accounting) {
        acc->bind_all(r.source, r.genre, r.imported_at, r.row_type, r.txn_date, r.account, r.sub_account, r.amount,
                      r.memo, r.raw);
        if (auto done = acc->run(); !done) return done;
        (void)acc->reset();
    }
    auto map = db.prepare(kInsertMappingSql);
    if (!map) return err(map.error());
    for (const MappingRow& r : d.mapping) {
        map->bind_all(r.account_id, r.account_name, r.sub_account_id, r.sub_account_name, r.kind);
        if (auto done = map->run(); !done) return done;
        (void)map->reset();
    }
    auto axis = db.prepare(kInsertAxisSql);
    if (!axis) return err(axis.error());
    for (const AxisRow& r : d.axis) {
        axis->bind_all(r.source, r.genre, r.axis_type, r.decided_at, r.content, r.memo);
        if (auto done = axis->run(); !done) return done;
        (void)axis->reset();
    }
    return {};
}

// The shared answer of save, load and status. It gives list sizes only, so no figures or report
// texts leave through it.
json counts(const fs::path& path, const DevData& d) {
    return json{{"path", path.string()},          {"saved_at", d.saved_at},
                {"app_version", d.app_version},   {"accounting", d.accounting.size()},
                {"mapping", d.mapping.size()},    {"axis", d.axis.size()}};
}

// Only an absent path picks the default. A relative one counts from the process's working
// directory, and `~` is not expanded here.
fs::path chosen_path(const std::optional<std::string>& path) { return path ? fs::path(*path) : default_path(); }

}  // namespace

// The JSON library finds these overloads through the namespace of their argument, so they have to
// stay beside the structs, outside the unnamed namespace. ordered_json keeps insertion order,
// which makes the order of these lines the key order in the file. An empty optional is written as
// null, not left out: a row without an amount still has `"amount": null`.
void to_json(ordered_json& j, const AccountingRow& r) {
    j = ordered_json::object();
    j["source"] = r.source;
    j["genre"] = r.genre;
    j["imported_at"] = r.imported_at;
    j["row_type"] = r.row_type;
    j["txn_date"] = or_null(r.txn_date);
    j["account"] = or_null(r.account);
    j["sub_account"] = or_null(r.sub_account);
    j["amount"] = or_null(r.amount);
    j["memo"] = or_null(r.memo);
    j["raw"] = or_null(r.raw);
}

void to_json(ordered_json& j, const AxisRow& r) {
    j = ordered_json::object();
    j["source"] = r.source;
    j["genre"] = r.genre;
    j["axis_type"] = r.axis_type;
    j["decided_at"] = r.decided_at;
    j["content"] = r.content;
    j["memo"] = or_null(r.memo);
}

void to_json(ordered_json& j, const DevData& d) {
    j = ordered_json::object();
    j["saved_at"] = d.saved_at;
    j["app_version"] = d.app_version;
    // Assigning a vector converts it element by element through the row's own to_json; the mapping
    // rows use the conversion that belongs to mf::MappingRow.
    j["accounting"] = d.accounting;
    j["mapping"] = d.mapping;
    j["axis"] = d.axis;
}

Result<DevData, std::string> devdata_from_json(const json& j) {
    // A root such as `[]` is answered here as a wrong type, before any key is looked for.
    if (!j.is_object()) return err(invalid_type(j, "struct DevData"));
    RecordReader rd(j, "struct DevData", 5);
    auto saved_at = rd.text("saved_at");
    if (!saved_at) return err(saved_at.error());
    auto app_version = rd.text("app_version");
    if (!app_version) return err(app_version.error());
    auto accounting = list_field<AccountingRow>(j, "accounting", accounting_from_json);
    if (!accounting) return err(accounting.error());
    auto mapping = list_field<MappingRow>(j, "mapping", mf::mapping_row_from_json);
    if (!mapping) return err(mapping.error());
    auto axis = list_field<AxisRow>(j, "axis", axis_from_json);
    if (!axis) return err(axis.error());
    // The lists are moved, since they may hold many stored reports as text; the two short strings
    // are copied.
    return DevData{*saved_at, *app_version, std::move(*accounting), std::move(*mapping), std::move(*axis)};
}

fs::path default_path() {
    const char* home = std::getenv("HOME");
    fs::path base = home ? fs::path(home) : fs::path("/tmp");
    // With HOME=/home/u and no setting this gives /home/u/quorvane-dev/quorvane_devdata.json.
    // Joining an absolute path discards what stands left of it, so DEVDATA_DIR=/data/dev gives
    // /data/dev/quorvane_devdata.json.
    return base / setting("DEVDATA_DIR", kDefaultDevFolder) / kFileName;
}

Result<DevData, AppError> save(Db& db, const fs::path& path, std::string_view app_version) {
    DevData d;
    d.saved_at = now_ymd_hms();
    d.app_version = std::string(app_version);

    // All three tables are read before the folder or the file is touched, so a row that cannot be
    // read leaves an earlier snapshot in place.
    auto accounting = table_rows<AccountingRow>(db, kSelectAccountingSql, accounting_row);
    if (!accounting) return err(accounting.error());
    auto mapping = table_rows<MappingRow>(db, kSelectMappingSql, mapping_row);
    if (!mapping) return err(mapping.error());
    auto axis = table_rows<AxisRow>(db, kSelectAxisSql, axis_row);
    if (!axis) return err(axis.error());
    d.accounting = std::move(*accounting);
    d.mapping = std::move(*mapping);
    d.axis = std::move(*axis);

    // A bare file name has no parent, and there is then no folder to make. A folder that already
    // exists is no error.
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return err(AppError::other("置き場所を作れません（" + path.parent_path().string() + "）：" + ec.message()));
    }
    std::string bytes;
    try {
        // dump throws on a string that is not valid UTF-8. The whole text is built in memory
        // first, so such a failure also comes before the old file is replaced.
        bytes = ordered_json(d).dump(2);
    } catch (const json::exception& e) {
        return err(AppError::other("書き出しに失敗：" + json_error_detail(e)));
    }
    if (auto r = replace_file(path, bytes); !r)
        return err(AppError::other("保存に失敗（" + path.string() + "）：" + r.error().cause.message()));
    return d;
}

Result<DevData, AppError> load(Db& db, const fs::path& path) {
    // Reading and checking finish before the transaction begins: a damaged file never reaches the
    // tables, and the database is not held while a large file is parsed.
    auto text = read_whole(path);
    if (!text) return err(AppError::other("読めません（" + path.string() + "）：" + text.error()));
    auto d = parse_file_text(*text);
    if (!d) return err(AppError::other("中身が壊れています（" + path.string() + "）：" + d.error()));

    auto tx = Tx::begin(db);
    if (!tx) return err(AppError::db(tx.error()));
    // The rows of the tables before a failing one go again before it is answered.
    if (auto r = insert_all(db, *d); !r) return rolled_back(*tx, "devdata: the load", AppError::db(r.error()));
    if (auto r = tx->commit(); !r) return err(AppError::db(r.error()));
    // `d` is a Result, so without the move the whole record would be copied into the answer.
    return std::move(*d);
}

// The cause is dropped: a file that is absent, too large or damaged gives the same empty answer.
// It still reads and parses the whole file, so it costs as much as the reading half of a load.
std::optional<DevData> peek(const fs::path& path) {
    auto text = read_whole(path);
    if (!text) return std::nullopt;
    auto d = parse_file_text(*text);
    if (!d) return std::nullopt;
    return std::move(*d);
}

Result<json, AppError> devdata_save(const AppState& state, const std::optional<std::string>& path) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    // Chosen once and used for both the write and the answer, so the path reported is the one
    // written.
    fs::path p = chosen_path(path);
    auto d = save(*db, p, app_version());
    if (!d) return err(std::move(d).error());
    return counts(p, *d);
}

Result<json, AppError> devdata_load(const AppState& state, const std::optional<std::string>& path) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    fs::path p = chosen_path(path);
    auto d = load(*db, p);
    if (!d) return err(std::move(d).error());
    // The counts come from the file's record and are answered only once the commit has succeeded.
    return counts(p, *d);
}

json devdata_status(const std::optional<std::string>& path) {
    fs::path p = chosen_path(path);
    auto d = peek(p);
    // A file that is present but does not parse also lands here. The counts are left out, so a
    // caller has to look at `exists` before reading them.
    if (!d) return json{{"exists", false}, {"path", p.string()}};
    json out = counts(p, *d);
    out["exists"] = true;
    return out;
}

}  // namespace quorvane::devdata
