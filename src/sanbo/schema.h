// The advisor's tables and columns, brought up to date on every open.
#pragma once

#include <string_view>

#include "commands/sqlite.h"

namespace quorvane::sanbo {

// The chat-turn table, the consultation and decision columns, and their
// indexes. The first failure ends it.
Result<void, SqlError> ensure_schema(Db& db);

// Adds one column when the table does not list it. Unlike the opener's own
// column step, an error while reading the table's rows is returned.
Result<void, SqlError> add_column_if_missing(Db& db, std::string_view table, std::string_view column,
                                             std::string_view decl);

}  // namespace quorvane::sanbo
