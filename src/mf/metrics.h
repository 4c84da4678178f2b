// The money metrics: the business's latest accounting figures, computed on
// every call from the newest stored profit-and-loss and balance-sheet trial
// balances and the setup profile's head count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "mf/mf_error.h"
#include "base/result.h"
#include "mf/reports.h"

namespace quorvane::mf {

struct MoneyMetrics {
    bool has_data = false;
    double headcount = 1.0;
    std::optional<std::string> period_start;
    std::optional<std::string> period_end;
    std::optional<uint32_t> period_months;
    std::optional<std::string> source_label;
    std::vector<std::string> pl_row_names;  // only when expense or pre-tax is missing
    std::optional<int64_t> sales;
    std::optional<int64_t> gross_profit;
    std::optional<int64_t> expense;
    std::optional<int64_t> pretax_income;
    std::optional<int64_t> cost_of_sales;
    std::optional<double> gross_margin_pct;
    std::optional<double> expense_ratio_pct;
    std::optional<double> pretax_ratio_pct;
    std::optional<int64_t> cash;
    std::optional<std::string> cash_account_name;
    std::vector<NamedAmount> cash_breakdown;
    std::vector<NamedAmount> bs_snapshot;
    std::vector<NamedAmount> expense_breakdown;  // largest first
    std::vector<NamedAmountRatio> expense_breakdown_pct;
    std::optional<int64_t> atmark;           // gross profit per head
    std::optional<int64_t> monthly_expense;  // expense ÷ months
    std::optional<double> yoyudo_months;     // months the cash covers
};

// The 24 keys in declared order; pairs and triples as JSON arrays.
void to_json(nlohmann::ordered_json& j, const MoneyMetrics& m);

// Pure; a report text that is absent or not JSON contributes nothing.
MoneyMetrics extract_metrics_from_raw(const std::optional<std::string>& pl_raw,
                                      const std::optional<std::string>& bs_raw);

// Opens the database (start-up schema texts first), reads the newest trial
// balances and applies the setup head count.
Result<MoneyMetrics, MfError> read_latest_metrics(const AppState& state);

// metrics_money: the record, or the error it met.
Result<MoneyMetrics, MfError> metrics_money(const AppState& state);

}  // namespace quorvane::mf
