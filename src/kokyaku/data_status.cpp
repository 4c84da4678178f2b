/*
 * Counts the rows of a fixed list of tables, one query per table, into a JSON object keyed by
 * table name. data_status opens the database first, and that opening is its one source of errors.
 */
#include "kokyaku/data_status.h"

#include "base/db.h"

namespace quorvane::kokyaku {

namespace {

// Fixed names, counted in this order; nothing from a caller reaches the SQL.
constexpr const char* kDataTables[] = {
    "customer", "customer_month", "product", "import_marketing", "import_payment", "import_accounting", "pocket", "strac",
};

int64_t count_rows(Db& db, const char* table) {
    auto st = first_row(db, std::string("SELECT COUNT(*) FROM ") + table);
    // Zero instead of an error lets the remaining tables still be counted.
    if (!st) return 0;
    return st->int64(0);
}

}  // namespace

nlohmann::json count_data_tables(Db& db) {
    nlohmann::json out = nlohmann::json::object();
    for (const char* table : kDataTables) out[table] = count_rows(db, table);
    return out;
}

Result<nlohmann::json, AppError> data_status(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return count_data_tables(*db);
}

}  // namespace quorvane::kokyaku
