// The data-health snapshot behind the data-check screen: how fresh the
// accounting figures and the RUREZ rows are, how many accounts have no
// expense class, how many payments name no customer, whether the accounting
// sales and the payments agree for the latest purchase month, how far the
// payment ledger and the monthly purchases are apart, and how many customer
// fields are empty. Raw counts and amounts only; the page words them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::sanbo {

struct BansouTenkenSnapshot {
    std::optional<std::string> mf_last_ok_at;          // last successful accounting fetch (UTC)
    std::optional<std::string> strac_max_at;           // newest RUREZ row from the accounting service (UTC)
    std::optional<std::string> import_payment_max_at;  // newest payment import (UTC)
    std::optional<int64_t> stale_days;                 // from the RUREZ date to the fetch date
    int64_t n_unmapped_accounts = 0;
    int64_t n_pay = 0;
    int64_t n_pay_matched = 0;
    int64_t n_pay_unmatched = 0;
    int64_t sum_pay_unmatched = 0;
    std::optional<std::string> diff_month;  // "YYYY-MM" of the newest monthly purchase
    std::optional<int64_t> diff_sales_yen;
    std::optional<int64_t> diff_payment_yen;
    std::optional<int64_t> diff_abs_yen;
    std::optional<int64_t> gap_days_pay_vs_month;  // from the newest purchase date to the newest payment date
    int64_t n_customer = 0;
    int64_t n_email_missing = 0;
    int64_t n_layer_missing = 0;
    int64_t n_type_missing = 0;
    int64_t n_rhombix_missing = 0;
    int64_t n_strength_missing = 0;
    int64_t n_inflow_missing = 0;
    int64_t total_missing = 0;
    int64_t n_product = 0;
    // The keys of the figures that could not be read (a missing count whose
    // counts could not both be read, the total when one of them is such):
    // null in the answer and listed under "unread", never shown as 0.
    std::vector<std::string> unread;
    std::optional<SqlError> damage;  // the first read that met a damaged file; not answered
};
void to_json(nlohmann::ordered_json& j, const BansouTenkenSnapshot& s);

// Reads only and never fails: a query that fails leaves its figure unread
// (see `unread`). Payments of a retired source (one containing "_deprecated_") count
// in no figure.
BansouTenkenSnapshot read_bansou_tenken_snapshot(Db& db);

// Opens the database with every schema step and reads the snapshot on that
// connection. Error: the opener's text, or the damaged file a figure met.
Result<BansouTenkenSnapshot, AppError> bansou_tenken_snapshot(const AppState& state);

}  // namespace quorvane::sanbo
