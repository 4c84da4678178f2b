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

std::optional<double> first_rate(Db& db, std::string_view sql, std::optional<std::string_view> currency) {
    auto st = currency ? first_row(db, sql, *currency) : first_row(db, sql);
    if (!st) return std::nullopt;
    return st->opt_real(0);
}

}  // namespace

std::optional<double> latest_fx_rate(Db& db) { return first_rate(db, kLatestRate, std::nullopt); }

std::optional<double> latest_fx_rate(Db& db, std::string_view currency) {
    return first_rate(db, kLatestRateOf, currency);
}

}  // namespace quorvane::stripe
