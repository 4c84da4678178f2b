#include "stripe/fx_rate.h"

#include <string_view>

namespace quorvane::stripe {

namespace {

constexpr std::string_view kLatestRate =
    "SELECT fx_rate FROM import_payment WHERE fx_rate IS NOT NULL AND fx_rate > 0 AND fx_rate != 1.0 "
    "ORDER BY txn_date DESC, id DESC LIMIT 1";

constexpr std::string_view kLatestRateOf =
    "SELECT fx_rate FROM import_payment WHERE fx_rate IS NOT NULL AND fx_rate > 0 AND fx_rate != 1.0 "
    "AND LOWER(currency) = LOWER(?1) ORDER BY txn_date DESC, id DESC LIMIT 1";

}  // namespace

// Neither ever fails: a statement that cannot run, or a rate that is no
// number, answers no rate, as a store without one does.
std::optional<double> latest_fx_rate(Db& db) { return query_one<double>(db, kLatestRate).value_or(std::nullopt); }

std::optional<double> latest_fx_rate(Db& db, std::string_view currency) {
    return query_one<double>(db, kLatestRateOf, currency).value_or(std::nullopt);
}

}  // namespace quorvane::stripe
