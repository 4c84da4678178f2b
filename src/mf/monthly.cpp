/*
 * Joins the yearly transition reports into parallel lists, one entry per month, and trims the
 * empty months at the end. add_report appends a year at a time in the order given, so the caller's
 * ascending order becomes the order of the months. Failures to open the database end in the empty
 * series.
 */
#include "mf/monthly.h"

#include "base/db.h"
#include "base/or_null.h"
#include "mf/reports.h"

namespace quorvane::mf {

namespace {

void append(std::vector<int64_t>& to, const std::vector<int64_t>& from) { to.insert(to.end(), from.begin(), from.end()); }

void add_report(MonthlySeries& s, const Json& report) {
    std::vector<size_t> positions = monthly_positions(report);
    if (positions.empty()) return;
    std::vector<std::string> labels = monthly_labels(report, positions.size());
    // Checked before the first append, so a year whose labels do not match its columns is skipped
    // whole and cannot shift later figures against their months.
    if (labels.size() != positions.size()) return;

    s.months.insert(s.months.end(), labels.begin(), labels.end());
    append(s.sales, values_of_any(report, SALES_TOTAL_NAME, positions));
    append(s.gross, values_of_any(report, GROSS_PROFIT_NAME, positions));
    append(s.expense, values_of_any(report, EXPENSE_TOTAL_NAMES, positions));
    append(s.pretax, values_of_any(report, PRETAX_NAMES, positions));
    append(s.cost_of_sales, values_of_any(report, COST_OF_SALES_NAME, positions));
}

// back() needs non-empty lists; the trimming loop calls this only while more than one month is
// left.
bool last_month_empty(const MonthlySeries& s) {
    return s.sales.back() == 0 && s.gross.back() == 0 && s.expense.back() == 0 && s.pretax.back() == 0 &&
           s.cost_of_sales.back() == 0;
}

// All six lists shrink together, which keeps entry i of each on the same month.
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
    j["source_label"] = or_null(s.source_label);
}

MonthlySeries series_from_transitions(const std::vector<std::string>& raws_newest_first) {
    return series_from_reports(reports_by_year(raws_newest_first));
}

// Trimming works from the end and stops at the first month with a figure, so zero months in the
// middle stay. April to August with nothing after June leaves three months. One month is kept even
// when all its figures are zero.
MonthlySeries series_from_reports(const std::vector<YearReport>& reports) {
    MonthlySeries s;
    for (const YearReport& y : reports)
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
    // When this gives no result, every stored text is loaded and sorted into years by the slower
    // route below.
    if (auto newest = newest_reports_by_year(*db)) return series_from_reports(*newest);
    return series_from_transitions(all_raw(*db));
}

MonthlySeries mf_monthly_series(const AppState& state) { return read_monthly_series(state); }

}  // namespace quorvane::mf
