// Finding, opening and bringing the database up to date.
//
// open_db opens a connection with the settings every connection needs and
// runs no schema text; open_app_db runs every schema step after it, on
// every call, so that the caller always works on the complete schema. On a
// file that is already up to date the steps only read: every step that
// writes asks first whether it has anything to write, and when it has, asks
// again and writes under the write lock, so that processes opening one file
// at once (the window's lanes, the background sync, a second driver) bring
// it up to date one after the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_state.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "base/store_error.h"

namespace quorvane {

// The embedded schema text of that file name (without ".sql").
std::string_view schema_text(std::string_view name);

// The absolute path of quorvane.db in the configuration folder. Creates no
// folder. Error: "app_config_dir 解決失敗: {}".
Result<std::string, std::string> resolve_db_path();

// Read-write, created when missing, WAL, 5 s busy timeout, foreign keys on.
Result<Db, StoreError> open_db(const std::string& path);

// The three start-up texts 001, 002 and 011, in this order.
Result<void, StoreError> apply_migrations(Db& db);

// Whether a step that writes rows or rebuilds an index asks first if it has
// anything to do (every open), or does it regardless (the end state the
// asking form must equal; tests compare the two).
enum class Writes { WhenNeeded, Always };

// A schema step of an area above the base (the advisor's tables, the
// records-search index): run on every open after the three start-up texts
// and before the customer and payment steps, in the order of the list.
using AreaSchemaStep = Result<void, SqlError> (*)(Db&);

// The areas' steps, set once by the program's top before its first open
// (app/schema_steps.h assembles them); nullopt takes them away again. An
// open without them fails with kNoAreaSchemaSteps and writes nothing.
void set_area_schema_steps(std::optional<std::vector<AreaSchemaStep>> steps);

inline constexpr const char* kNoAreaSchemaSteps =
    "データベースの準備の手順が登録されていません（起動の誤りです）";

// The schema steps in their order, on an open connection. Error: the one
// the caller of open_app_db receives; run_schema_steps answers its text.
Result<void, StoreError> run_schema_steps(Db& db, Writes writes);

// open_db plus the schema steps. The error keeps its kind and the damaged
// file it met.
Result<Db, StoreError> open_app_db(const AppState& state);

// Column steps.
Result<void, SqlError> ensure_customer_first_paid_at(Db& db);
Result<void, SqlError> apply_customer_ext_id(Db& db);
Result<void, SqlError> apply_import_payment_currency(Db& db, Writes writes = Writes::WhenNeeded);
Result<void, SqlError> apply_kokyaku_no_sen(Db& db, Writes writes = Writes::WhenNeeded);

// A CREATE INDEX statement as SQLite keeps it in sqlite_master: leading white
// space, "IF NOT EXISTS" and a final semicolon removed, "CREATE [UNIQUE]
// INDEX " written with single spaces; the rest from the index name on as it
// stands, white space included. Two statements with the same form leave the
// same schema, byte for byte.
std::string index_sql_form(std::string_view create);

// Whether the index exists with the definition the CREATE statement naming
// it in `text` gives it.
Result<bool, SqlError> index_is_current(Db& db, std::string_view name, std::string_view text);

// The text without the lines that begin (after white space, any case) with
// "ALTER TABLE"; lines joined with "\n".
std::string strip_alter_lines(std::string_view text);


}  // namespace quorvane
