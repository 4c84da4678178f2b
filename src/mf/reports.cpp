/*
 * Reads stored report JSON out of the database and picks rows, cells, months and years from it.
 * Raw texts come from the queries, parse_report turns them into trees, and the row functions walk
 * those trees through a few shared lookups that answer null for a missing key or a wrong type, so
 * callers need no type checks of their own. The lookups return pointers into the caller's tree,
 * which must outlive them and stay unchanged meanwhile. Amounts are read in two ways: monthly
 * cells must be exact integers, while closing balances are truncated and saturated.
 */
#include "mf/reports.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "base/calendar.h"
#include "base/outside_json.h"
#include "base/strict_read.h"

namespace quorvane::mf {

namespace {

constexpr const char* kLatestRawSql =
    "SELECT raw FROM import_accounting WHERE row_type=?1 AND source='moneyforward' ORDER BY id DESC LIMIT 1";
constexpr const char* kAllRawSql =
    "SELECT raw FROM import_accounting WHERE row_type=?1 AND source='moneyforward' ORDER BY id DESC";

// The newest valid-JSON copy of each fiscal year, newest first, with the
// year as read here: an integer member within range, else 0.
constexpr const char* kNewestPerYearSql =
    "SELECT raw, fy FROM ("
    " SELECT id, raw, fy, ROW_NUMBER() OVER (PARTITION BY fy ORDER BY id DESC) AS rn FROM ("
    "  SELECT id, raw, CASE WHEN json_type(raw, '$.fiscal_year') = 'integer'"
    "   AND typeof(json_extract(raw, '$.fiscal_year')) = 'integer'"
    "   THEN json_extract(raw, '$.fiscal_year') ELSE 0 END AS fy"
    "  FROM import_accounting WHERE row_type=?1 AND source='moneyforward' AND typeof(raw)='text'"
    "   AND json_valid(raw)))"
    " WHERE rn = 1 ORDER BY id DESC";

constexpr int64_t kMinI64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();

// The cell as a signed 64-bit integer when it is exactly one.
std::optional<int64_t> exact_i64(const Json& cell) {
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // as well, so this test has to come first. Otherwise 9223372036854775808, one above the signed
    // maximum, would wrap to a negative amount instead of giving none.
    if (cell.is_number_unsigned()) {
        uint64_t u = cell.get<uint64_t>();
        if (u > static_cast<uint64_t>(kMaxI64)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (cell.is_number_integer()) return cell.get<int64_t>();
    return std::nullopt;
}

// Any number, truncated toward zero and held within the signed range.
int64_t saturating_i64(const Json& cell) {
    // Integers take the exact path because a double holds only 53 bits of precision:
    // 9007199254740993 would come back as 9007199254740992. The caller must pass a number, since
    // get<double> throws on other types; cell() sees to that.
    if (auto exact = exact_i64(cell)) return *exact;
    return saturating_trunc(cell.get<double>());
}

// The result points into `obj`. A JSON null under the key is returned as a value, not as a missing
// one; the typed lookups below then turn it away.
const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Json* array_member(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    return v && v->is_array() ? v : nullptr;
}

const std::string* text_member(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// Answers null for a row without `values`, for an index past the end and for a cell that is not a
// number, so a short row and a null cell look the same to the callers.
const Json* cell(const Json& row, size_t index) {
    const Json* values = array_member(row, "values");
    if (!values || values->size() <= index) return nullptr;
    const Json& c = (*values)[index];
    return c.is_number() ? &c : nullptr;
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> latest_raw(Db& db, std::string_view row_type) {
    // Only the newest row is looked at: when its raw text cannot be read, the answer is none and
    // older rows are not tried.
    auto st = first_row(db, kLatestRawSql, row_type);
    if (!st) return std::nullopt;
    return strict_text(*st, 0);
}

std::vector<std::string> all_raw(Db& db) {
    std::vector<std::string> out;
    auto st = db.prepare(kAllRawSql);
    if (!st) return out;
    st->bind(1, kTransitionPl);
    for (;;) {
        auto row = st->step();
        // An error while stepping ends the list like the last row does, so the texts read so far
        // are still returned.
        if (!row || !*row) break;
        if (auto raw = strict_text(*st, 0)) out.push_back(std::move(*raw));
    }
    return out;
}

std::optional<Json> parse_report(std::string_view raw) {
    Json j = parse_outside_json(raw);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

const Json* report_rows(const Json& report) { return array_member(report, "rows"); }

// The pointer leads into `rows`, so the tree must stay alive while it is used. A match on a parent
// hides a child of the same name. Recursion goes as deep as the report nests its rows.
const Json* find_row_by_name(const Json& rows, std::string_view name) {
    if (!rows.is_array()) return nullptr;
    for (const Json& row : rows) {
        const std::string* n = text_member(row, "name");
        if (n && *n == name) return &row;
        if (const Json* children = array_member(row, "rows"))
            if (const Json* found = find_row_by_name(*children, name)) return found;
    }
    return nullptr;
}

std::optional<Json> find_sales_row(const Json& rows) {
    if (!rows.is_array()) return std::nullopt;
    for (const Json& row : rows) {
        const std::string* n = text_member(row, "name");
        if (!n || *n != SALES_TOTAL_NAME) continue;
        const Json* values = array_member(row, "values");
        // The first row with the name settles the answer: without a `values` array it gives none,
        // and later rows of the same name are not tried.
        if (!values) return std::nullopt;
        return *values;
    }
    return std::nullopt;
}

std::optional<int64_t> closing_i64(const Json& row) {
    const Json* c = cell(row, 3);
    if (!c) return std::nullopt;
    return saturating_i64(*c);
}

int64_t saturating_trunc(double v) {
    // NaN fails every comparison below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    if (v <= static_cast<double>(kMinI64)) return kMinI64;
    // The signed maximum, 2^63 - 1, has no exact double and rounds up to 2^63, which no longer
    // fits. The comparison must therefore include equality; with a plain "greater than", a value
    // of 2^63 would reach the cast. Infinities are caught by these two limits as well.
    if (v >= static_cast<double>(kMaxI64)) return kMaxI64;
    return static_cast<int64_t>(v);
}

std::optional<double> ratio_of(const Json& row) {
    const Json* c = cell(row, 4);
    if (!c) return std::nullopt;
    return c->get<double>();
}

std::vector<int64_t> values_of_any(const Json& report, std::string_view name, const std::vector<size_t>& positions) {
    const Json* rows = report_rows(report);
    return cells_at(rows ? find_row_by_name(*rows, name) : nullptr, positions);
}

std::vector<int64_t> cells_at(const Json* row, const std::vector<size_t>& positions) {
    const Json* values = row ? array_member(*row, "values") : nullptr;
    if (!values) return std::vector<int64_t>(positions.size(), 0);
    return values_at(*values, positions);
}

std::vector<int64_t> values_at(const Json& values, const std::vector<size_t>& positions) {
    std::vector<int64_t> out(positions.size(), 0);
    if (!values.is_array()) return out;
    for (size_t i = 0; i < positions.size(); ++i) {
        // A position past the end keeps its 0, so the result has one entry for each position, in
        // the same order. With positions {0, 2, 5} and values [100, 7, 250.5] the result is {100,
        // 0, 0}: 250.5 is not an exact integer, although closing_i64 would read it as 250.
        if (positions[i] >= values.size()) continue;
        out[i] = exact_i64(values[positions[i]]).value_or(0);
    }
    return out;
}

void walk_account_rows(const Json& rows, std::vector<AccountCells>& out) {
    if (!rows.is_array()) return;
    for (const Json& row : rows) {
        const std::string* type = text_member(row, "type");
        const Json* values = array_member(row, "values");
        if (type && *type == "account" && values) {
            const std::string* name = text_member(row, "name");
            // An account row without a text name is still taken, under the empty name. Its cells
            // are copied, so the list does not depend on the report staying alive.
            out.push_back({name ? *name : std::string(), *values});
        }
        if (const Json* children = array_member(row, "rows")) walk_account_rows(*children, out);
    }
}

int64_t fiscal_year_of(const Json& report) {
    const Json* year = member(report, "fiscal_year");
    if (!year) return 0;
    return exact_i64(*year).value_or(0);
}

std::vector<size_t> monthly_positions(const Json& report) {
    std::vector<size_t> out;
    const Json* columns = array_member(report, "columns");
    if (!columns) return out;
    for (size_t i = 0; i < columns->size(); ++i) {
        const Json& h = (*columns)[i];
        // Columns ["4", "5", "total"] give {0, 1}. The index in `columns` is used as the index in
        // a row's `values`, so both arrays must run in parallel.
        if (h.is_string() && all_digits(h.get_ref<const std::string&>())) out.push_back(i);
    }
    return out;
}

std::vector<std::string> monthly_labels(const Json& report, size_t count) {
    const std::string* start = text_member(report, "start_date");
    return months_from(start ? std::string_view(*start) : std::string_view(), count);
}

std::vector<YearReport> reports_by_year(const std::vector<std::string>& raws_newest_first) {
    std::vector<YearReport> kept;
    std::set<int64_t> seen;
    for (const std::string& raw : raws_newest_first) {
        auto report = parse_report(raw);
        if (!report) continue;
        int64_t year = fiscal_year_of(*report);
        // The input must be newest first, because the first text of a year wins. Reports without a
        // readable year all count as year 0, so just the newest of them is kept.
        if (!seen.insert(year).second) continue;
        kept.push_back({year, std::move(*report)});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const YearReport& a, const YearReport& b) { return a.fiscal_year < b.fiscal_year; });
    return kept;
}

// The query numbers the copies of each year by descending id and returns number 1: ids 7 (2024), 8
// (2023) and 9 (2024) yield 9 and 8. A failed prepare or step also answers none, unlike all_raw,
// which keeps a partial list, so the caller never takes half a result for the whole.
std::optional<std::vector<YearReport>> newest_reports_by_year(Db& db) {
    std::vector<YearReport> kept;
    auto st = db.prepare(kNewestPerYearSql);
    if (!st) return std::nullopt;
    st->bind(1, kTransitionPl);
    for (;;) {
        auto row = st->step();
        if (!row) return std::nullopt;
        if (!*row) break;
        auto report = parse_report(st->text(0));
        // The year read here must equal the one the query grouped by; if not, the grouping may
        // have dropped a copy that reports_by_year would keep.
        if (!report || fiscal_year_of(*report) != st->int64(1)) return std::nullopt;
        kept.push_back({st->int64(1), std::move(*report)});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const YearReport& a, const YearReport& b) { return a.fiscal_year < b.fiscal_year; });
    return kept;
}

std::vector<std::string> months_from(std::string_view start, size_t count) {
    std::vector<std::string> out;
    // No labels without a year; a start without a month that reads begins in
    // January. Both fields may carry a sign.
    int64_t year = stamp_field_at(start, 0, 4, /*minus_allowed=*/true).value_or(0);
    if (year == 0) return out;
    int64_t month = stamp_field_at(start, 5, 2, /*minus_allowed=*/true).value_or(1);
    out.reserve(count);
    // Two 64-bit numbers take at most 20 characters each, so with the dash and the terminator 42
    // bytes are enough.
    char buf[48];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%04lld-%02lld", static_cast<long long>(year), static_cast<long long>(month));
        out.emplace_back(buf);
        // The year rolls over after December: "2023-11-01" with a count of 3 gives 2023-11,
        // 2023-12 and 2024-01.
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    return out;
}

std::optional<CashRow> find_cash(const Json& rows) {
    for (std::string_view name : CASH_TOTAL_NAMES) {
        const Json* row = find_row_by_name(rows, name);
        if (!row) continue;
        auto amount = closing_i64(*row);
        // A name whose row has no readable closing balance does not end the search; the next name
        // is tried.
        if (!amount) continue;
        return CashRow{std::string(name), *amount, child_amounts(*row)};
    }
    return std::nullopt;
}

std::vector<NamedAmount> child_amounts(const Json& row) {
    std::vector<NamedAmount> out;
    // Built on the form with ratios so that both lists hold the same children in the same order.
    for (const NamedAmountRatio& c : child_amounts_with_ratio(row)) out.emplace_back(c.name, c.amount);
    return out;
}

std::vector<NamedAmountRatio> child_amounts_with_ratio(const Json& row) {
    std::vector<NamedAmountRatio> out;
    const Json* children = array_member(row, "rows");
    if (!children) return out;
    for (const Json& child : *children) {
        const std::string* name = text_member(child, "name");
        if (!name) continue;
        auto amount = closing_i64(child);
        // The test follows truncation, so a balance of 0.4 counts as zero and is left out, while
        // negative balances stay.
        if (!amount || *amount == 0) continue;
        out.push_back({*name, *amount, ratio_of(child).value_or(0.0)});
    }
    return out;
}

}  // namespace quorvane::mf
