/*
 * Runs the kiroku_schema script on the caller's connection and returns exec's result unchanged.
 */
#include "kiroku/schema.h"

#include "base/db.h"

namespace quorvane::kiroku {

Result<void, SqlError> apply_kiroku_schema(Db& db) { return db.exec(schema_text("kiroku_schema")); }

}  // namespace quorvane::kiroku
