// The sales of one month in yen, from the stored payments: per day, per
// source and in total, with the latest import time, the payments still
// waiting for a yen conversion and the month's latest exchange rate.
//
// A UTAGE payment that Stripe also recorded (same date, same currency
// amount, same customer reference) counts once, as Stripe's; sources
// containing "deprecated" count nowhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::uriage {

// The label a source's sums are listed under: "UTAGE", "Stripe" or "CSV" by
// its (case-sensitive) prefix, otherwise the source text itself.
std::string uriage_source_label(std::string_view source);

// The month's figures on an open connection: {as_of, by_source, days,
// fx_rate, last_import_at, month, pending_fx_amount, pending_fx_count,
// total}. `month` is a prefix of txn_date, used as it is. Error: the main
// query's SQLite text, with the damaged file it met; the supplementary
// figures fall back to null or 0.
Result<nlohmann::json, AppError> uriage_daily_from(Db& db, std::string_view month, std::string_view as_of);

// The given month, or the current one, through its own connection.
Result<nlohmann::json, AppError> uriage_daily(const AppState& state, const std::optional<std::string>& month);

}  // namespace quorvane::uriage
