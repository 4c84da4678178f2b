/*
 * Turns the raw texts of the two trial balances into one MoneyMetrics record and its JSON form.
 * The profit-and-loss report is read first, because the balance sheet fills in only the period
 * dates it left empty; the derived figures come last, from whatever both supplied. A figure with a
 * missing input stays empty and becomes null in the JSON. Extraction uses the default head count
 * of 1, and read_latest_metrics then corrects the one figure that depends on it.
 */
#include "mf/metrics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/calendar.h"
#include "base/db.h"
#include "base/error_text.h"
#include "base/or_null.h"
#include "settei/profile.h"

namespace quorvane::mf {

namespace {

// A missing key, a null and a value of another type all read as absent; an empty string is
// returned as it is.
std::optional<std::string> text_at(const Json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Sets the month count and the label, or neither when a date is missing.
void period_of_pl(MoneyMetrics& m) {
    if (!m.period_start || !m.period_end) return;
    // Year, month and day as the report writes them: one or two digits of
    // month and day ("2024-4-1") read as well as two.
    auto s = read_short_date(*m.period_start, '-');
    auto e = read_short_date(*m.period_end, '-');
    if (!s || !e) {
        // Without a readable date period_months stays empty, and so do monthly_expense and
        // yoyudo_months, which are derived from it.
        m.source_label = "自社データ可";
        return;
    }
    // An end before the start gives no month count, though the label is still written. Otherwise
    // both end months count and days are ignored: 2024-4-1 to 2025-3-31 gives 12 + (3 - 4) + 1 =
    // 12.
    if (!(*e < *s)) {
        int64_t months = (e->year - s->year) * 12 + (e->month - s->month) + 1;
        m.period_months = static_cast<uint32_t>(std::max<int64_t>(months, 1));
    }
    // The end year is written only when it differs: 2024-4 to 2024-9 gives "MF 2024年4〜9月", and
    // 2024-4 to 2025-3 gives "MF 2024年4〜2025年3月".
    std::string tail = e->year != s->year ? std::to_string(e->year) + "年" + std::to_string(e->month)
                                          : std::to_string(e->month);
    m.source_label = "MF " + std::to_string(s->year) + "年" + std::to_string(s->month) + "〜" + tail + "月";
}

// The period is set before the rows are looked for, so a report without rows still supplies its
// dates. Each figure depends on its own row alone; a missing row leaves just its own fields empty.
void read_pl(MoneyMetrics& m, const Json& pl) {
    m.period_start = text_at(pl, "start_date");
    m.period_end = text_at(pl, "end_date");
    period_of_pl(m);

    const Json* rows = report_rows(pl);
    if (!rows) return;
    const Json* sales = find_row_by_name(*rows, SALES_TOTAL_NAME);
    const Json* gross = find_row_by_name(*rows, GROSS_PROFIT_NAME);
    const Json* cost = find_row_by_name(*rows, COST_OF_SALES_NAME);
    const Json* expense = find_first_row(*rows, EXPENSE_TOTAL_NAMES);
    const Json* pretax = find_first_row(*rows, PRETAX_NAMES);
    if (sales) m.sales = closing_i64(*sales);
    if (gross) m.gross_profit = closing_i64(*gross);
    if (cost) m.cost_of_sales = closing_i64(*cost);
    if (expense) m.expense = closing_i64(*expense);
    if (pretax) m.pretax_income = closing_i64(*pretax);
    // The percentages come from the report rows through ratio_of; they are not worked out from the
    // amounts above.
    if (gross) m.gross_margin_pct = ratio_of(*gross);
    if (expense) m.expense_ratio_pct = ratio_of(*expense);
    if (pretax) m.pretax_ratio_pct = ratio_of(*pretax);

    if (expense) {
        m.expense_breakdown = child_amounts(*expense);
        m.expense_breakdown_pct = child_amounts_with_ratio(*expense);
        // The stable sort keeps the report's order among equal amounts. Values are compared with
        // their sign, so negative amounts end up last.
        std::stable_sort(m.expense_breakdown.begin(), m.expense_breakdown.end(),
                         [](const NamedAmount& a, const NamedAmount& b) { return a.second > b.second; });
        std::stable_sort(m.expense_breakdown_pct.begin(), m.expense_breakdown_pct.end(),
                         [](const NamedAmountRatio& a, const NamedAmountRatio& b) { return a.amount > b.amount; });
    }

    // This tests the amounts, not the rows, so a row that was found but gave no closing amount
    // also causes the names to be listed.
    if (!m.expense || !m.pretax_income) {
        for (const Json& row : *rows)
            if (auto name = text_at(row, "name")) m.pl_row_names.push_back(std::move(*name));
    }
}

// Each date is filled separately. period_of_pl is not run again, so dates taken from here bring no
// month count and no label.
void read_bs(MoneyMetrics& m, const Json& bs) {
    if (!m.period_start) m.period_start = text_at(bs, "start_date");
    if (!m.period_end) m.period_end = text_at(bs, "end_date");

    const Json* rows = report_rows(bs);
    if (!rows) return;
    if (auto cash = find_cash(*rows)) {
        m.cash = cash->amount;
        m.cash_account_name = std::move(cash->name);
        m.cash_breakdown = std::move(cash->breakdown);
    }
    // The snapshot follows the order of the name list, not the report's. Zero amounts are left
    // out; negative ones stay.
    for (std::string_view name : BS_SNAPSHOT_NAMES) {
        const Json* row = find_row_by_name(*rows, name);
        if (!row) continue;
        auto amount = closing_i64(*row);
        if (amount && *amount != 0) m.bs_snapshot.emplace_back(std::string(name), *amount);
    }
}

// Starting from an explicit array makes an empty list come out as [] and not null. Each entry is a
// two-element array such as ["cash", 1200].
nlohmann::ordered_json pairs(const std::vector<NamedAmount>& list) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& [name, amount] : list) a.push_back({name, amount});
    return a;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MoneyMetrics& m) {
    j = nlohmann::ordered_json::object();
    j["has_data"] = m.has_data;
    j["headcount"] = m.headcount;
    j["period_start"] = or_null(m.period_start);
    j["period_end"] = or_null(m.period_end);
    j["period_months"] = or_null(m.period_months);
    j["source_label"] = or_null(m.source_label);
    j["pl_row_names"] = m.pl_row_names;
    j["sales"] = or_null(m.sales);
    j["gross_profit"] = or_null(m.gross_profit);
    j["expense"] = or_null(m.expense);
    j["pretax_income"] = or_null(m.pretax_income);
    j["cost_of_sales"] = or_null(m.cost_of_sales);
    j["gross_margin_pct"] = or_null(m.gross_margin_pct);
    j["expense_ratio_pct"] = or_null(m.expense_ratio_pct);
    j["pretax_ratio_pct"] = or_null(m.pretax_ratio_pct);
    j["cash"] = or_null(m.cash);
    j["cash_account_name"] = or_null(m.cash_account_name);
    j["cash_breakdown"] = pairs(m.cash_breakdown);
    j["bs_snapshot"] = pairs(m.bs_snapshot);
    j["expense_breakdown"] = pairs(m.expense_breakdown);
    nlohmann::ordered_json triples = nlohmann::ordered_json::array();
    for (const NamedAmountRatio& t : m.expense_breakdown_pct) triples.push_back({t.name, t.amount, t.ratio});
    j["expense_breakdown_pct"] = std::move(triples);
    j["atmark"] = or_null(m.atmark);
    j["monthly_expense"] = or_null(m.monthly_expense);
    j["yoyudo_months"] = or_null(m.yoyudo_months);
}

MoneyMetrics extract_metrics_from_raw(const std::optional<std::string>& pl_raw,
                                      const std::optional<std::string>& bs_raw) {
    MoneyMetrics m;
    if (pl_raw)
        if (auto pl = parse_report(*pl_raw)) read_pl(m, *pl);
    if (bs_raw)
        if (auto bs = parse_report(*bs_raw)) read_bs(m, *bs);

    // headcount is still 1.0 here, so this is the undivided gross profit until read_latest_metrics
    // applies the real number.
    if (m.gross_profit) m.atmark = saturating_trunc(static_cast<double>(*m.gross_profit) / m.headcount);
    // Whole-number division drops the remainder: 1000000 over 3 months gives 333333.
    if (m.expense && m.period_months && *m.period_months != 0)
        m.monthly_expense = *m.expense / static_cast<int64_t>(*m.period_months);
    // A zero or negative monthly expense gives no value, which also rules out a division by zero.
    // Cash of 5000000 against 2000000 a month gives 2.5.
    if (m.cash && m.monthly_expense && *m.monthly_expense > 0)
        m.yoyudo_months = static_cast<double>(*m.cash) / static_cast<double>(*m.monthly_expense);
    // Sales or expense alone do not count as data; the gross profit or the cash must be there.
    m.has_data = m.gross_profit.has_value() || m.cash.has_value();
    return m;
}

Result<MoneyMetrics, MfError> read_latest_metrics(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(db.error());
    MoneyMetrics m = extract_metrics_from_raw(latest_raw(*db, kTrialBalancePl), latest_raw(*db, kTrialBalanceBs));
    double x = settei::headcount_from_setup(*db);
    // Only atmark depends on the head count, so nothing else is redone. A gross profit of 12000000
    // with 2.5 heads becomes 4800000.
    if (std::abs(x - m.headcount) > DBL_EPSILON) {
        m.headcount = x;
        if (m.gross_profit) m.atmark = saturating_trunc(static_cast<double>(*m.gross_profit) / x);
    }
    return m;
}

Result<MoneyMetrics, MfError> metrics_money(const AppState& state) {
    return read_latest_metrics(state);
}

}  // namespace quorvane::mf
