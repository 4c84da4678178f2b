/*
 * Sums the stored payments of one month into a JSON object. uriage_daily opens the database and
 * settles the month, then uriage_daily_from runs one grouped query and adds each of its rows to
 * three running sums, per date, per label and in total, so the three agree. A failure there ends
 * the call with an error. The import time, the waiting payments and the rate are read afterwards
 * by helpers that answer null or 0 instead of failing.
 */
#include "uriage/uriage.h"

#include <map>

#include <sqlite3.h>

#include "base/amounts.h"
#include "base/db.h"
#include "base/or_null.h"
#include "base/stored_figures.h"
#include "base/strict_read.h"
#include "kokyaku/kokyaku.h"

namespace quorvane::uriage {

namespace {

using json = nlohmann::json;

// The month's converted payments summed per day and source, twins once. Only yen amounts inside the plausible
// bound (?2 to ?3) are summed, as on the status cards: a row an older
// version stored with a 19-digit amount is no money, and would wrap the sum.
const std::string kDailyBySource =
    std::string("SELECT p.txn_date, p.source, SUM(p.amount_jpy) FROM import_payment p "
                "WHERE p.amount_jpy BETWEEN ?2 AND ?3 AND p.txn_date LIKE ?1 AND p.source NOT LIKE '%deprecated%' AND ") +
    kNotACardChargesTwin + " GROUP BY p.txn_date, p.source ORDER BY p.txn_date";

// No month filter here: the time is the latest over the whole table. MAX over no rows still
// returns one row, holding NULL.
constexpr const char* kLastImport =
    "SELECT MAX(imported_at) FROM import_payment WHERE source NOT LIKE '%deprecated%'";

// Every waiting payment counts; only amounts inside the bound are added.
constexpr const char* kPendingFx =
    "SELECT COUNT(*), COALESCE(SUM(CASE WHEN amount BETWEEN ?2 AND ?3 THEN amount END),0) FROM import_payment "
    "WHERE txn_date LIKE ?1 "
    "AND source NOT LIKE '%deprecated%' AND amount_jpy IS NULL";

// A rate of exactly 1.0 is passed over, so a later payment stored at 1.0 does not hide an earlier
// one at 150.2.
constexpr const char* kMonthRate =
    "SELECT fx_rate FROM import_payment WHERE txn_date LIKE ?1 AND fx_rate IS NOT NULL AND fx_rate != 1.0 "
    "ORDER BY txn_date DESC LIMIT 1";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

json last_import_at(Db& db) {
    auto st = first_row(db, kLastImport);
    if (!st) return nullptr;
    auto v = strict_text(*st, 0);
    return or_null<json>(v);
}

// Both zeros go in first, so the keys exist whichever way the function leaves. Count and amount
// are replaced together: if either cannot be read, both stay 0.
void pending_fx(Db& db, const std::string& pattern, json& out) {
    out["pending_fx_count"] = 0;
    out["pending_fx_amount"] = 0;
    auto st = first_row(db, kPendingFx, pattern, -kMaxAmount, kMaxAmount);
    if (!st) return;
    auto count = strict_int64(*st, 0);
    auto amount = strict_int64(*st, 1);
    if (!count || !amount) return;
    out["pending_fx_count"] = *count;
    out["pending_fx_amount"] = *amount;
}

// SQLite can hold another type than the column declares, so the value's own type decides: an
// integer 150 is answered as 150.0, a text "150" as null.
json month_rate(Db& db, const std::string& pattern) {
    auto st = first_row(db, kMonthRate, pattern);
    if (!st) return nullptr;
    int type = st->column_type(0);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return nullptr;
    return st->real(0);
}

}  // namespace

// Several stored sources can share a label: "stripe_a" and "stripe_b" both become "Stripe", so
// callers must add sums under it, not assign them.
std::string uriage_source_label(std::string_view source) {
    if (starts_with(source, "utage")) return "UTAGE";
    if (starts_with(source, "stripe")) return "Stripe";
    if (starts_with(source, "csv")) return "CSV";
    return std::string(source);
}

Result<json, AppError> uriage_daily_from(Db& db, std::string_view month, std::string_view as_of) {
    const std::string pattern = std::string(month) + "%";

    auto st = db.prepare(kDailyBySource);
    if (!st) return err(AppError::sql_text(st.error()));
    // The lower bound is the upper one negated, so negative amounts inside it are kept and reduce
    // the sums.
    st->bind(1, pattern).bind(2, -kMaxAmount).bind(3, kMaxAmount);
    std::map<std::string, int64_t> days;       // ascending byte order of the date
    std::map<std::string, int64_t> by_source;
    int64_t total = 0;
    for (;;) {
        auto more = st->step();
        if (!more) return err(AppError::sql_text(more.error()));
        if (!*more) break;
        auto date = strict_text(*st, 0);
        if (!date) return err(AppError::sql_text(column_type_error(*st, 0)));
        auto source = strict_text(*st, 1);
        if (!source) return err(AppError::sql_text(column_type_error(*st, 1)));
        auto sum = strict_int64(*st, 2);
        if (!sum) return err(AppError::sql_text(column_type_error(*st, 2)));
        // A date comes back once per raw source. Rows of 300 for "stripe_a" and 200 for "utage_b"
        // on one day make that day 500, Stripe 300, UTAGE 200 and the total 500.
        days[*date] += *sum;
        by_source[uriage_source_label(*source)] += *sum;
        total += *sum;
    }

    json out = json::object();
    out["month"] = std::string(month);
    out["as_of"] = std::string(as_of);
    json day_list = json::array();
    for (const auto& [date, amount] : days) day_list.push_back({{"date", date}, {"amount", amount}});
    out["days"] = std::move(day_list);
    out["by_source"] = json::object();
    for (const auto& [label, amount] : by_source) out["by_source"][label] = amount;
    out["total"] = total;
    out["last_import_at"] = last_import_at(db);
    pending_fx(db, pattern, out);
    out["fx_rate"] = month_rate(db, pattern);
    return out;
}

Result<json, AppError> uriage_daily(const AppState& state, const std::optional<std::string>& month) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    // Read once, so the default month and as_of stem from the same day even when midnight passes
    // during the call.
    const std::string today = kokyaku::today_ymd();
    return uriage_daily_from(*db, month ? *month : today.substr(0, 7), today);
}

}  // namespace quorvane::uriage
