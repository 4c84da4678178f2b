// The month-by-month profit-and-loss series, built from every stored
// monthly transition report: the newest copy of each fiscal year, the years
// in ascending order, trailing all-zero months left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "mf/reports.h"

namespace quorvane::mf {

// Entry i of every figure list belongs to months[i].
struct MonthlySeries {
    bool has_data = false;
    std::vector<std::string> months;  // "YYYY-MM"
    std::vector<int64_t> sales;
    std::vector<int64_t> gross;
    std::vector<int64_t> expense;
    std::vector<int64_t> pretax;
    std::vector<int64_t> cost_of_sales;
    std::optional<std::string> source_label;
};

void to_json(nlohmann::ordered_json& j, const MonthlySeries& s);

// The series from the transition reports' raw texts, newest first.
MonthlySeries series_from_transitions(const std::vector<std::string>& raws_newest_first);
// The series from the reports to read (one per fiscal year, ascending).
MonthlySeries series_from_reports(const std::vector<YearReport>& reports);

// Never fails: an unopenable database or unreadable reports give a shorter
// or the empty series. Runs no schema text. Only the newest copy of each
// fiscal year is parsed.
MonthlySeries read_monthly_series(const AppState& state);

// mf_monthly_series.
MonthlySeries mf_monthly_series(const AppState& state);

}  // namespace quorvane::mf
