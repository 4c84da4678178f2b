// The advisor's tables and columns, brought up to date on every open.
#pragma once

#include "base/sqlite.h"

namespace quorvane::sanbo {

// The chat-turn table, the consultation and decision columns, and their
// indexes. The first failure ends it.
Result<void, SqlError> ensure_schema(Db& db);

}  // namespace quorvane::sanbo
