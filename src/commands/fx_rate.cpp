/*
 * Finds the exchange rate of the latest imported payment that carries a usable one.
 */
#include "commands/fx_rate.h"

#include <string_view>

namespace quorvane {

namespace {

// Payments of one date are settled by the higher id; a rate of exactly 1.0 is passed over.
constexpr std::string_view kLatestRate =
    "SELECT fx_rate FROM import_payment WHERE fx_rate IS NOT NULL AND fx_rate > 0 AND fx_rate != 1.0 "
    "ORDER BY txn_date DESC, id DESC LIMIT 1";

}  // namespace

std::optional<double> latest_fx_rate(Db& db) {
    auto st = first_row(db, kLatestRate);
    if (!st) return std::nullopt;
    return st->opt_real(0);
}

}  // namespace quorvane
