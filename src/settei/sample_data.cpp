/*
 * Reports whether a sample is installed and how many rows four of the business tables hold. The
 * status command opens the database, asks the two helpers in turn and stops at the first error.
 * The count ignores the marker, so once a sample is in, its rows are counted too.
 */
#include "settei/sample_data.h"

#include "base/db.h"
#include "base/or_null.h"

namespace quorvane::settei {

namespace {

constexpr const char* kReadMarker = "SELECT value FROM app_meta WHERE key = 'sample_installed'";
constexpr const char* kOwnDataCount =
    "SELECT (SELECT COUNT(*) FROM import_accounting) + (SELECT COUNT(*) FROM customer) + "
    "(SELECT COUNT(*) FROM strac) + (SELECT COUNT(*) FROM customer_month)";

}  // namespace

Result<std::optional<std::string>, SqlError> sample_installed_at(Db& db) {
    auto row = query_row(db, kReadMarker);
    if (!row) return err(row.error());
    if (!*row) return std::optional<std::string>();
    // A marker row whose value is NULL still means installed: it gives an empty string, while only
    // a missing row gives no value.
    return std::optional<std::string>((*row)->opt_text(0).value_or(""));
}

Result<int64_t, SqlError> own_data_count(Db& db) {
    auto rows = query_one<int64_t>(db, kOwnDataCount);
    if (!rows) return err(rows.error());
    return rows->value_or(0);
}

Result<nlohmann::json, AppError> sample_data_status(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    auto at = sample_installed_at(*db);
    if (!at) return err(AppError::sql_text(at.error()));
    auto rows = own_data_count(*db);
    if (!rows) return err(AppError::sql_text(rows.error()));
    return nlohmann::json{
        {"has_data", *rows > 0},
        {"installed", at->has_value()},
        {"installed_at", or_null<nlohmann::json>(*at)},
        {"rows", *rows},
    };
}

}  // namespace quorvane::settei
