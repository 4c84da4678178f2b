// The records-search tables: the trigram full-text index and its state row.
#pragma once

#include "base/sqlite.h"

namespace quorvane::kiroku {

Result<void, SqlError> apply_kiroku_schema(Db& db);

}  // namespace quorvane::kiroku
