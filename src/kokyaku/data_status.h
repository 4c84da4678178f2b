// How many rows the data tables hold: the page decides from these counts
// whether it shows sample data, own data or nothing yet.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::kokyaku {

// Table name → row count for the eight data tables; a table whose count
// cannot be read counts 0.
nlohmann::json count_data_tables(Db& db);

// Opens the database (every schema step first) and counts. Error: the
// opener's, with the damaged file it met.
Result<nlohmann::json, AppError> data_status(const AppState& state);

}  // namespace quorvane::kokyaku
