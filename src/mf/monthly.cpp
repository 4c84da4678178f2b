#include "mf/monthly.h"

#include <algorithm>
#include <limits>
#include <set>

#include "commands/db.h"
#include "mf/reports.h"

namespace quorvane::mf {

namespace {

struct YearReport {
    int64_t fiscal_year = 0;
    Json report;
};

// `fiscal_year` as a signed 64-bit integer; absent, fractional or out of
// range counts as 0.
int64_t fiscal_year_of(const Json& report) {
    if (!report.is_object()) return 0;
    auto it = report.find("fiscal_year");
    if (it == report.end()) return 0;
    if (it->is_number_unsigned()) {
        uint64_t u = it->get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return 0;
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Indexes of the monthly cells: headers that are non-empty ASCII digits.
std::vector<size_t> monthly_positions(const Json& report) {
    std::vector<size_t> out;
    auto it = report.find("columns");
    if (it == report.end() || !it->is_array()) return out;
    for (size_t i = 0; i < it->size(); ++i) {
        const Json& h = (*it)[i];
        if (h.is_string() && all_digits(h.get_ref<const std::string&>())) out.push_back(i);
    }
    return out;
}

void append(std::vector<int64_t>& to, const std::vector<int64_t>& from) { to.insert(to.end(), from.begin(), from.end()); }

void add_report(MonthlySeries& s, const Json& report) {
    std::vector<size_t> positions = monthly_positions(report);
    if (positions.empty()) return;
    auto start = report.find("start_date");
    std::string start_text = start != report.end() && start->is_string() ? start->get<std::string>() : "";
    std::vector<std::string> labels = months_from(start_text, positions.size());
    if (labels.size() != positions.size()) return;

    s.months.insert(s.months.end(), labels.begin(), labels.end());
    append(s.sales, values_of_any(report, SALES_TOTAL_NAME, positions));
    append(s.gross, values_of_any(report, GROSS_PROFIT_NAME, positions));
    append(s.expense, values_of_any(report, EXPENSE_TOTAL_NAMES, positions));
    append(s.pretax, values_of_any(report, PRETAX_NAMES, positions));
    append(s.cost_of_sales, values_of_any(report, COST_OF_SALES_NAME, positions));
}

bool last_month_empty(const MonthlySeries& s) {
    return s.sales.back() == 0 && s.gross.back() == 0 && s.expense.back() == 0 && s.pretax.back() == 0 &&
           s.cost_of_sales.back() == 0;
}

void drop_last_month(MonthlySeries& s) {
    s.months.pop_back();
    s.sales.pop_back();
    s.gross.pop_back();
    s.expense.pop_back();
    s.pretax.pop_back();
    s.cost_of_sales.pop_back();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MonthlySeries& s) {
    j = nlohmann::ordered_json::object();
    j["has_data"] = s.has_data;
    j["months"] = s.months;
    j["sales"] = s.sales;
    j["gross"] = s.gross;
    j["expense"] = s.expense;
    j["pretax"] = s.pretax;
    j["cost_of_sales"] = s.cost_of_sales;
    j["source_label"] = s.source_label ? nlohmann::ordered_json(*s.source_label) : nlohmann::ordered_json(nullptr);
}

MonthlySeries series_from_transitions(const std::vector<std::string>& raws_newest_first) {
    std::vector<YearReport> kept;
    std::set<int64_t> seen;
    for (const std::string& raw : raws_newest_first) {
        auto report = parse_report(raw);
        if (!report) continue;
        int64_t year = fiscal_year_of(*report);
        if (!seen.insert(year).second) continue;
        kept.push_back({year, std::move(*report)});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const YearReport& a, const YearReport& b) { return a.fiscal_year < b.fiscal_year; });

    MonthlySeries s;
    for (const YearReport& y : kept)
        if (y.report.is_object()) add_report(s, y.report);
    while (s.months.size() > 1 && last_month_empty(s)) drop_last_month(s);
    if (s.months.empty()) return MonthlySeries{};

    s.has_data = true;
    s.source_label = "MF 推移表 " + s.months.front() + " 〜 " + s.months.back() + "（" +
                     std::to_string(s.months.size()) + "ヶ月）";
    return s;
}

MonthlySeries read_monthly_series(const AppState& state) {
    auto db = open_db(state.db_path);
    if (!db) return MonthlySeries{};
    return series_from_transitions(all_raw(*db));
}

MonthlySeries mf_monthly_series(const AppState& state) { return read_monthly_series(state); }

}  // namespace quorvane::mf
