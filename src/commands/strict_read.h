// Reading result columns with their exact SQLite type: an integer column
// must hold an INTEGER, a text column TEXT in valid UTF-8 (or NULL where the
// value is optional). Rows that fail these readers are the caller's to skip
// or to report; nothing here converts between types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/sqlite.h"

namespace quorvane {

std::optional<int64_t> strict_int64(const Stmt& st, int col);
std::optional<std::string> strict_text(const Stmt& st, int col);
// The outer none: the column could not be read; the inner none: NULL.
std::optional<std::optional<std::string>> strict_opt_text(const Stmt& st, int col);

// The fault of a column that could not be read with its expected type.
SqlError column_type_error(const Stmt& st, int col);
// The fault of a single-row read that found no row.
SqlError no_row_error();

}  // namespace quorvane
