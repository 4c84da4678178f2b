// The stored accounting reports read back: the newest raw report JSON of a
// kind, the row names the readers look for, and the small row functions the
// money metrics, the monthly series and the RUREZ rebuild share.
//
// Reports are the accounting service's answers stored whole in
// `import_accounting.raw`. Only a few fields are read (`rows`, `start_date`,
// `end_date`, `fiscal_year`, `columns`; per row `name`, `type`, `values`,
// `rows`); a field of the wrong JSON type counts as absent. Nothing here
// reports an error: what cannot be read is none, an empty list or zeros.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/sqlite.h"

namespace quorvane::mf {

// Row-name vocabulary, tried in the order written where there are several.
inline constexpr std::string_view SALES_TOTAL_NAME = "売上高合計";
inline constexpr std::string_view GROSS_PROFIT_NAME = "売上総利益";
inline constexpr std::string_view COST_OF_SALES_NAME = "売上原価";
inline constexpr std::array<std::string_view, 4> EXPENSE_TOTAL_NAMES = {
    "経費合計", "販売費及び一般管理費", "販管費合計", "販売費及び一般管理費合計"};
inline constexpr std::array<std::string_view, 4> PRETAX_NAMES = {
    "控除前所得金額", "税引前当期純利益", "税引前当期純利益金額", "経常利益"};
inline constexpr std::array<std::string_view, 3> CASH_TOTAL_NAMES = {"現金及び預金合計", "現金・預金合計",
                                                                     "現金預金合計"};
inline constexpr std::array<std::string_view, 5> BS_SNAPSHOT_NAMES = {"未払金", "前受金", "事業主貸", "事業主借",
                                                                      "元入金"};
inline constexpr std::array<std::string_view, 3> NON_EXPENSE_ACCOUNT_NAMES = {"売上高", "雑収入", "家事消費等"};

// Report kinds, as stored in `import_accounting.row_type`.
inline constexpr std::string_view kTrialBalancePl = "trial_balance_pl";
inline constexpr std::string_view kTrialBalanceBs = "trial_balance_bs";
inline constexpr std::string_view kTransitionPl = "transition_pl";

using Json = nlohmann::json;
using NamedAmount = std::pair<std::string, int64_t>;

struct NamedAmountRatio {
    std::string name;
    int64_t amount = 0;
    double ratio = 0.0;
};

struct AccountCells {
    std::string name;
    Json cells;  // the row's `values` array
};

struct CashRow {
    std::string name;  // as written in CASH_TOTAL_NAMES
    int64_t amount = 0;
    std::vector<NamedAmount> breakdown;
};

// The raw text of the newest stored report of that kind (highest id). No
// row, a NULL raw, a missing table or any database error: none.
std::optional<std::string> latest_raw(Db& db, std::string_view row_type);

// The raw texts of every stored transition report, newest first.
std::vector<std::string> all_raw(Db& db);

// Parses a report text; none when it is not JSON.
std::optional<Json> parse_report(std::string_view raw);

// The report's `rows` when it is an array.
const Json* report_rows(const Json& report);

// Depth-first, pre-order: each row is compared before its children are
// searched; the first row whose text `name` equals `name` wins.
const Json* find_row_by_name(const Json& rows, std::string_view name);

// The first row found for the first name of `names` that exists at all.
template <class Names>
const Json* find_first_row(const Json& rows, const Names& names) {
    for (std::string_view n : names)
        if (const Json* row = find_row_by_name(rows, n)) return row;
    return nullptr;
}

// The `values` of the first top-level row named SALES_TOTAL_NAME.
std::optional<Json> find_sales_row(const Json& rows);

// Cell 3 of `values`: the closing balance of a trial balance row. A number
// that is no signed 64-bit integer is truncated toward zero, saturating.
std::optional<int64_t> closing_i64(const Json& row);

// A double truncated toward zero, held within the signed 64-bit range.
int64_t saturating_trunc(double v);

// Cell 4 of `values` (the ratio column) as a double.
std::optional<double> ratio_of(const Json& row);

// Per position, the cell of the first row of `names` found in the report;
// 0 for a missing cell, a non-integer or one out of range. All zeros when
// no row is found or its `values` is not an array.
template <class Names>
    requires(!std::is_convertible_v<const Names&, std::string_view>)
std::vector<int64_t> values_of_any(const Json& report, const Names& names, const std::vector<size_t>& positions);
std::vector<int64_t> values_of_any(const Json& report, std::string_view name, const std::vector<size_t>& positions);
// The same cells of one row (none: all zeros).
std::vector<int64_t> cells_at(const Json* row, const std::vector<size_t>& positions);
// The same cells of a row's `values` array.
std::vector<int64_t> values_at(const Json& values, const std::vector<size_t>& positions);

// Every row of type "account" with a `values` array, depth-first, children
// walked whether or not their parent was taken.
void walk_account_rows(const Json& rows, std::vector<AccountCells>& out);

// A parsed transition report with its fiscal year.
struct YearReport {
    int64_t fiscal_year = 0;
    Json report;
};

// `fiscal_year` as a signed 64-bit integer; absent, fractional or out of
// range counts as 0.
int64_t fiscal_year_of(const Json& report);

// Indexes of a transition report's monthly cells: the `columns` headers
// that are non-empty ASCII digits.
std::vector<size_t> monthly_positions(const Json& report);

// The labels of a transition report's `count` monthly cells: months_from
// of its `start_date` (the empty text when absent).
std::vector<std::string> monthly_labels(const Json& report, size_t count);

// The transition reports to read, from the raw texts newest first: texts
// that are not JSON skipped, the first (newest) copy of each fiscal year
// kept, sorted by fiscal year ascending (stable).
std::vector<YearReport> reports_by_year(const std::vector<std::string>& raws_newest_first);

// The same reports as reports_by_year(all_raw(db)), with the newest copy
// of each fiscal year picked by the database so that only those copies are
// parsed. None when the database's pick cannot be trusted for this data (a
// picked copy that does not parse here, or whose fiscal year reads
// differently here); the caller then parses every copy.
std::optional<std::vector<YearReport>> newest_reports_by_year(Db& db);

// `count` labels "YYYY-MM" from the month written in `start` (year in bytes
// 0–3, month in bytes 5–6). Empty when the year is 0 or unreadable.
std::vector<std::string> months_from(std::string_view start, size_t count);

// The cash total of a balance sheet's top-level rows: the first name of
// CASH_TOTAL_NAMES whose row has a closing balance.
std::optional<CashRow> find_cash(const Json& rows);

// The children of `row` (one level) with a text name and a non-zero closing
// balance, in report order; the second form also takes their ratio cell
// (0.0 when missing).
std::vector<NamedAmount> child_amounts(const Json& row);
std::vector<NamedAmountRatio> child_amounts_with_ratio(const Json& row);

template <class Names>
    requires(!std::is_convertible_v<const Names&, std::string_view>)
std::vector<int64_t> values_of_any(const Json& report, const Names& names, const std::vector<size_t>& positions) {
    const Json* rows = report_rows(report);
    return cells_at(rows ? find_first_row(*rows, names) : nullptr, positions);
}

}  // namespace quorvane::mf
