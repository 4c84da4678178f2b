// Finding, opening and bringing the database up to date.
//
// open_db opens a connection with the settings every connection needs and
// runs no schema text; open_quorvane_db runs every schema step after it, on
// every call, so that the caller always works on the complete schema.
#pragma once

#include <string>
#include <string_view>

#include "commands/app_state.h"
#include "commands/result.h"
#include "commands/sqlite.h"
#include "mf/mf_error.h"

namespace quorvane {

// The embedded schema text of that file name (without ".sql").
std::string_view schema_text(std::string_view name);

// The absolute path of quorvane.db in the configuration folder. Creates no
// folder. Error: "app_config_dir 解決失敗: {}".
Result<std::string, std::string> resolve_db_path();

// Read-write, created when missing, WAL, 5 s busy timeout, foreign keys on.
Result<Db, MfError> open_db(const std::string& path);

// The three start-up texts 001, 002 and 011, in this order.
Result<void, MfError> apply_migrations(Db& db);

// open_db plus the thirteen schema steps. Error: the display text.
Result<Db, std::string> open_quorvane_db(const AppState& state);

// Column steps.
Result<void, SqlError> ensure_customer_first_paid_at(Db& db);
Result<void, SqlError> apply_customer_ext_id(Db& db);
Result<void, SqlError> apply_import_payment_currency(Db& db);
Result<void, SqlError> apply_kokyaku_no_sen(Db& db);
Result<bool, SqlError> hashira_aru(Db& db, std::string_view table, std::string_view column);

// The text without the lines that begin (after white space, any case) with
// "ALTER TABLE"; lines joined with "\n".
std::string strip_alter_lines(std::string_view text);


}  // namespace quorvane
