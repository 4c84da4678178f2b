// How complete and consistent the data behind the numbers is: counts and
// yen sums of the customer list, the payment ledger, the monthly purchases
// and the product master, and the mismatches between them. One set of
// queries gives both the advisor's consistency block and the raw snapshot
// of the page's consistency band. No percentage is ever computed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::sanbo {

struct SeigousuiSnapshot {
    int64_t n_customer = 0;
    int64_t n_email = 0;
    int64_t n_layer = 0;
    int64_t n_type = 0;
    int64_t n_rhombix = 0;
    int64_t n_strength = 0;
    int64_t n_inflow = 0;
    int64_t n_pay = 0;
    int64_t sum_pay = 0;
    int64_t n_pay_matched = 0;
    int64_t sum_pay_matched = 0;
    int64_t n_pay_unmatched = 0;
    int64_t sum_pay_unmatched = 0;
    std::optional<std::string> latest_pay;
    int64_t n_customer_month = 0;
    int64_t sum_customer_month = 0;
    std::optional<std::string> min_customer_month;
    std::optional<std::string> max_customer_month;
    int64_t n_product = 0;
    std::optional<int64_t> gap_days_pay_vs_month;  // from the newest purchase to the newest payment
    // Payments still without a yen amount: in n_pay, in no yen sum.
    int64_t n_pay_no_yen = 0;
    // The keys of the figures that could not be read: null in the answer and
    // listed under "unread", never shown as 0.
    std::vector<std::string> unread;
    std::optional<SqlError> damage;  // the first read that met a damaged file; not answered
};
void to_json(nlohmann::ordered_json& j, const SeigousuiSnapshot& s);

// The day number of a date written exactly "YYYY-MM-DD" (no time, no white
// space, no short form): how the snapshots here and the data-health
// snapshot read a date. Nothing for any other text.
std::optional<int64_t> strict_day(std::string_view text);

// Days from the latest monthly purchase to the latest payment (positive when
// the payment is newer), when both are present and read by strict_day.
std::optional<int64_t> pay_vs_month_gap_days(const std::optional<std::string>& latest_pay,
                                             const std::optional<std::string>& latest_purchase);

// Never fails: a failing query leaves its figure unread (see `unread`).
SeigousuiSnapshot read_seigousei_snapshot(Db& db);

// The consistency block; nothing when there is no customer, payment,
// monthly purchase or product at all. A figure that could not be read is
// written as unknown and named on a line of its own, and no mismatch is
// told from it.
std::optional<std::string> format_seigousei_prefix(Db& db);

// Error: the opener's, or the damaged file a figure met.
Result<SeigousuiSnapshot, AppError> sanbo_seigousei_snapshot(const AppState& state);

}  // namespace quorvane::sanbo
