/*
 * Reads and replaces the expense_mapping table and converts its rows to and from JSON. A save
 * passes the rows through check_item before it opens the database, then deletes and reinserts
 * inside one transaction, so a refused row or a failed statement leaves the old rows standing.
 * mapping_set starts the rebuild only after that save has succeeded. Reading is all or nothing:
 * one column of the wrong type fails the whole call.
 */
#include "mf/mapping.h"

#include <array>
#include <string_view>

#include "base/db.h"
#include "base/or_null.h"
#include "base/strict_read.h"
#include "base/text.h"
#include "base/tx_failure.h"
#include "mf/record_read.h"
#include "mf/strac.h"

namespace quorvane::mf {

namespace {

// read_mapping addresses these columns by position, 0 to 4, so the two must change together.
// SQLite sorts NULL first, which is what puts a whole-account row ahead of its sub-accounts.
constexpr const char* kReadMappingSql =
    "SELECT account_id, account_name, sub_account_id, sub_account_name, kind FROM expense_mapping "
    "ORDER BY account_name, sub_account_name";
// There is no WHERE clause: rows of every source and genre go, not just those the insert below
// writes.
constexpr const char* kDeleteMappingSql = "DELETE FROM expense_mapping";
// source and genre are constants here and have no field in MappingRow. ?1 to ?5 follow the
// argument order of bind_all in replace_mapping.
constexpr const char* kInsertMappingSql =
    "INSERT INTO expense_mapping (source, genre, account_id, account_name, sub_account_id, sub_account_name, kind) "
    "VALUES ('quorvane','money',?1,?2,?3,?4,?5)";

constexpr std::array<std::string_view, 4> kKinds = {"human", "fixed", "future", "variable"};

// The kind must match exactly, so "Human" is refused. An account name of nothing but white space
// counts as empty, but the trimming serves the test alone: the name is stored as it came. Ids,
// sub-account names and duplicates are not checked here.
Result<void, MfError> check_item(const MappingRow& r) {
    bool known = false;
    for (std::string_view k : kKinds) known = known || r.kind == k;
    if (!known) return err(MfError::other("kind は human/fixed/future/variable のいずれか（受信: " + r.kind + "）"));
    if (trim_unicode(r.account_name).empty()) return err(MfError::other("account_name が空"));
    return {};
}

// The table replaced by the items, inside the caller's transaction.
Result<void, SqlError> replace_mapping(Db& db, const std::vector<MappingRow>& items) {
    // The delete has to come before the inserts, or it would take the new rows too. With no items
    // the table simply ends up empty.
    if (auto r = db.exec(kDeleteMappingSql); !r) return r;
    auto insert = db.prepare(kInsertMappingSql);
    if (!insert) return err(insert.error());
    for (const MappingRow& r : items) {
        insert->bind_all(r.account_id, r.account_name, r.sub_account_id, r.sub_account_name, r.kind);
        if (auto done = insert->run(); !done) return done;
        // SQLite takes new bindings on a statement that has run only after a reset, so the next
        // row needs this. All five values are bound again each time, so none carries over from the
        // row before.
        if (auto reset = insert->reset(); !reset) return reset;
    }
    return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MappingRow& r) {
    j = nlohmann::ordered_json::object();
    j["account_id"] = or_null(r.account_id);
    j["account_name"] = r.account_name;
    j["sub_account_id"] = or_null(r.sub_account_id);
    j["sub_account_name"] = or_null(r.sub_account_name);
    j["kind"] = r.kind;
}

// The fields are asked for in the order of the array form, and the first one that fails decides
// the error text.
Result<MappingRow, std::string> mapping_row_from_json(const nlohmann::json& j) {
    RecordReader rd(j, "struct MappingRow", 5);
    MappingRow r;
    auto account_id = rd.opt_text("account_id");
    if (!account_id) return err(account_id.error());
    auto account_name = rd.text("account_name");
    if (!account_name) return err(account_name.error());
    auto sub_account_id = rd.opt_text("sub_account_id");
    if (!sub_account_id) return err(sub_account_id.error());
    auto sub_account_name = rd.opt_text("sub_account_name");
    if (!sub_account_name) return err(sub_account_name.error());
    auto kind = rd.text("kind");
    if (!kind) return err(kind.error());
    return MappingRow{std::move(*account_id), std::move(*account_name), std::move(*sub_account_id),
                      std::move(*sub_account_name), std::move(*kind)};
}

// This hook has no return value, so the error text travels in an exception. The target is assigned
// after the check and keeps its old content on failure.
void from_json(const nlohmann::json& j, MappingRow& r) {
    auto row = mapping_row_from_json(j);
    if (!row) throw nlohmann::json::other_error::create(501, row.error(), nullptr);
    r = std::move(*row);
}

Result<std::vector<MappingRow>, MfError> read_mapping(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(db.error());
    auto st = db->prepare(kReadMappingSql);
    if (!st) return err(MfError::db(st.error()));
    std::vector<MappingRow> out;
    for (;;) {
        auto row = st->step();
        if (!row) return err(MfError::db(row.error()));
        if (!*row) break;
        auto account_id = strict_opt_text(*st, 0);
        auto account_name = strict_text(*st, 1);
        auto sub_account_id = strict_opt_text(*st, 2);
        auto sub_account_name = strict_opt_text(*st, 3);
        auto kind = strict_text(*st, 4);
        // Checked from left to right, so a row with several bad columns reports the leftmost one.
        if (!account_id) return err(MfError::db(column_type_error(*st, 0)));
        if (!account_name) return err(MfError::db(column_type_error(*st, 1)));
        if (!sub_account_id) return err(MfError::db(column_type_error(*st, 2)));
        if (!sub_account_name) return err(MfError::db(column_type_error(*st, 3)));
        if (!kind) return err(MfError::db(column_type_error(*st, 4)));
        out.push_back({std::move(*account_id), std::move(*account_name), std::move(*sub_account_id),
                       std::move(*sub_account_name), std::move(*kind)});
    }
    return out;
}

Result<size_t, MfError> save_mapping(const AppState& state, const std::vector<MappingRow>& items) {
    for (const MappingRow& r : items)
        if (auto checked = check_item(r); !checked) return err(checked.error());

    auto db = open_app_db(state);
    if (!db) return err(db.error());

    auto tx = Tx::begin(*db);
    if (!tx) return err(MfError::db(tx.error()));
    // The rows deleted before a failure are there again before it is answered.
    if (auto r = replace_mapping(*db, items); !r) return rolled_back(*tx, "mapping: the save", MfError::db(r.error()));
    if (auto r = tx->commit(); !r) return err(MfError::db(r.error()));
    // Reached only after the commit, so the count never covers rows that were not stored.
    return items.size();
}

Result<std::vector<MappingRow>, MfError> mapping_get(const AppState& state) { return read_mapping(state); }

Result<size_t, MfError> mapping_set(const AppState& state, const std::vector<MappingRow>& items) {
    auto saved = save_mapping(state, items);
    if (!saved) return err(std::move(saved).error());
    // The rebuild follows the commit so that it works from the new rows. It hands nothing back
    // here, and the count is answered either way.
    rebuild_strac_noting_failure(state);
    return *saved;
}

}  // namespace quorvane::mf
