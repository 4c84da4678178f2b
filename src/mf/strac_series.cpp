/*
 * Turns the stored `strac` amounts into readable answers: a monthly series with one list per kind,
 * and a comparison of one month's accounts with earlier months. strac_series first asks
 * strac_needs_rebuild, rebuilds when told to, and only then reads, so its answer reflects the
 * refreshed rows. The series and the kind lists both draw on one grouped sum keyed by month and
 * bumon, and the month list of the series sets the length and order of the kind lists. The account
 * comparison runs on a database handed to it and starts no rebuild.
 */
#include "mf/strac_series.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/db.h"
#include "base/strict_read.h"
#include "mf/strac.h"

namespace quorvane::mf {

namespace {

// This order becomes the order of every list in the series: read_strac_series appends month by
// month, and read_strac_by_kind takes its positions from that result.
constexpr const char* kMonthsSql = "SELECT DISTINCT month FROM strac WHERE source='moneyforward' ORDER BY month ASC";
constexpr const char* kSumsSql =
    "SELECT month, bumon, SUM(amount) FROM strac WHERE source='moneyforward' GROUP BY month, bumon";

constexpr const char* kStracCountSql = "SELECT COUNT(*) FROM strac WHERE source='moneyforward'";
constexpr const char* kReportCountSql = "SELECT COUNT(*) FROM import_accounting WHERE source='moneyforward'";
constexpr const char* kMappingCountSql = "SELECT COUNT(*) FROM expense_mapping";
// MAX over no rows is NULL, whereas the counts above give 0; the rebuild check therefore treats a
// time as something that may be absent.
constexpr const char* kStracTimeSql = "SELECT MAX(created_at) FROM strac WHERE source='moneyforward'";
constexpr const char* kReportTimeSql = "SELECT MAX(imported_at) FROM import_accounting WHERE source='moneyforward'";

constexpr const char* kMonthAccountsSql =
    "SELECT account, SUM(amount) FROM strac WHERE month = ?1 AND bumon IN ('human','fixed','future','variable') "
    "GROUP BY account";
// Only months that have rows count towards the 12. If rows exist for just 3 earlier months,
// however far back, the average is taken over 3.
constexpr const char* kEarlierMonthsSql = "SELECT DISTINCT month FROM strac WHERE month < ?1 ORDER BY month DESC LIMIT 12";
// The window includes its oldest month (?3) and excludes the compared month (?2). COALESCE turns
// the NULL sum of an account with no rows in the window into 0.
constexpr const char* kWindowSumSql =
    "SELECT COALESCE(SUM(amount),0) FROM strac WHERE account = ?1 AND month < ?2 AND month >= ?3";

// read_strac_by_kind makes one list for each of these; a sum whose bumon is not named here is
// dropped.
constexpr std::array<const char*, 6> kKinds = {"sales", "human", "fixed", "future", "variable", "unmapped"};
constexpr std::array<const char*, 5> kExpenseKeys = {"human", "fixed", "future", "variable", "unmapped"};
constexpr size_t kMaxDiffRows = 5;

using SumKey = std::pair<std::string, std::string>;  // (month, bumon)

MonthlySeries empty_series() {
    MonthlySeries s;
    s.source_label = "strac";
    return s;
}

// (month, bumon) → SUM(amount) of the RUREZ rows; unreadable rows skipped.
Result<std::map<SumKey, int64_t>, MfError> strac_sums(Db& db) {
    auto st = db.prepare(kSumsSql);
    if (!st) return err(MfError::db(st.error()));
    std::map<SumKey, int64_t> out;
    for (;;) {
        auto row = st->step();
        if (!row) return err(MfError::db(row.error()));
        if (!*row) break;
        auto month = strict_text(*st, 0);
        auto bumon = strict_text(*st, 1);
        auto sum = strict_int64(*st, 2);
        // GROUP BY yields each pair once, so this does not overwrite an earlier sum.
        if (month && bumon && sum) out[{std::move(*month), std::move(*bumon)}] = *sum;
    }
    return out;
}

// A count or time of the rebuild check; one that cannot be read is none.
template <class T>
std::optional<T> figure_or_none(Db& db, const char* sql) {
    // A failed query and an absent value end up the same, which lets strac_needs_rebuild decide
    // for each figure what its absence means.
    auto v = query_one<T>(db, sql);
    return v ? std::move(*v) : std::nullopt;
}

// A stored time in the form of SQLite's datetime(): "T" read as a space,
// cut to the second.
std::string normalised_time(std::string t) {
    // Makes the text comparison in strac_needs_rebuild follow time: "2024-05-01T09:30:15.250"
    // becomes "2024-05-01 09:30:15". Left as it is, "T" sorts after a space, so two times on the
    // same day would be ordered by their separator and not by the hour.
    std::replace(t.begin(), t.end(), 'T', ' ');
    if (t.size() > 19) t.resize(19);
    return t;
}

// The subtraction is done unsigned because INT64_MIN has no positive counterpart in int64_t; here
// it gives 2^63.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// On overflow the sign of `b` tells the direction: taking away a negative number can only run past
// the top, a positive one only past the bottom. INT64_MAX - (-1) thus stays INT64_MAX.
int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

struct DiffRow {
    std::string account;
    int64_t cur = 0;
    int64_t avg = 0;
    int64_t diff = 0;
};

}  // namespace

Result<MonthlySeries, MfError> read_strac_series(const AppState& state) {
    auto db = open_db(state.db_path);
    if (!db) return err(db.error());
    auto st = db->prepare(kMonthsSql);
    // A month query that cannot be prepared, as when the table does not exist, reads as no data
    // and not as an error.
    if (!st) return empty_series();
    std::vector<std::string> months;
    for (;;) {
        auto row = st->step();
        if (!row || !*row) break;
        if (auto m = strict_text(*st, 0)) months.push_back(std::move(*m));
    }
    if (months.empty()) return empty_series();

    auto sums = strac_sums(*db);
    if (!sums) return err(sums.error());
    // A month without rows of a kind gets 0, so the lists keep one entry per month.
    auto sum_of = [&](const std::string& month, const char* bumon) {
        auto it = sums->find({month, bumon});
        return it == sums->end() ? int64_t{0} : it->second;
    };

    MonthlySeries s = empty_series();
    s.has_data = true;
    // With sales 1000, variable 300, human 200, fixed 100 and future 50, gross is 700, expense 350
    // and pretax 350. All lists grow by one entry per turn, which keeps them aligned with
    // `months`.
    for (const std::string& m : months) {
        int64_t sales = sum_of(m, "sales");
        int64_t variable = sum_of(m, "variable");
        int64_t expense = sum_of(m, "human") + sum_of(m, "fixed") + sum_of(m, "future");
        s.months.push_back(m);
        s.sales.push_back(sales);
        s.cost_of_sales.push_back(variable);
        s.gross.push_back(sales - variable);
        s.expense.push_back(expense);
        s.pretax.push_back(sales - variable - expense);
    }
    return s;
}

Result<KindVectors, MfError> read_strac_by_kind(const AppState& state, const std::vector<std::string>& months) {
    KindVectors out;
    // The lists are filled with zeros before the early returns below, so a successful answer has
    // all six kinds at full length.
    for (const char* k : kKinds) out[k] = std::vector<int64_t>(months.size(), 0);
    if (months.empty()) return out;
    auto db = open_db(state.db_path);
    if (!db) return out;

    std::map<std::string, size_t> position;
    // emplace keeps the first position of a month given twice; the later position stays 0.
    for (size_t i = 0; i < months.size(); ++i) position.emplace(months[i], i);
    auto sums = strac_sums(*db);
    if (!sums) return err(sums.error());
    for (const auto& [key, sum] : *sums) {
        auto at = position.find(key.first);
        auto kind = out.find(key.second);
        if (at == position.end() || kind == out.end()) continue;
        kind->second[at->second] = sum;
    }
    return out;
}

bool strac_needs_rebuild(Db& db) {
    std::optional<int64_t> strac_count = figure_or_none<int64_t>(db, kStracCountSql);
    std::optional<int64_t> report_count = figure_or_none<int64_t>(db, kReportCountSql);
    std::optional<int64_t> mapping_count = figure_or_none<int64_t>(db, kMappingCountSql);
    std::optional<std::string> strac_time = figure_or_none<std::string>(db, kStracTimeSql);
    std::optional<std::string> report_time = figure_or_none<std::string>(db, kReportTimeSql);

    // Both times must be known, and equal seconds count as up to date.
    bool stale = strac_time && report_time && normalised_time(*strac_time) < normalised_time(*report_time);
    // A count that cannot be read is taken as no rows, so a table that cannot be queried also asks
    // for a rebuild.
    bool missing = !strac_count || *strac_count == 0;
    bool has_mapping = mapping_count && *mapping_count > 0;
    bool has_reports = report_count && *report_count > 0;
    // Without reports or without a mapping there is nothing to build from, so missing rows alone
    // do not start a rebuild at each read.
    return has_mapping && has_reports && (missing || stale);
}

Result<nlohmann::json, MfError> strac_series(const AppState& state) {
    bool rebuild = false;
    // The connection lives only for this statement and is gone before the rebuild opens the
    // database itself. If opening fails here, read_strac_series meets the failure below and
    // reports it.
    if (auto db = open_db(state.db_path)) rebuild = strac_needs_rebuild(*db);
    if (rebuild) rebuild_strac_noting_failure(state);

    auto series = read_strac_series(state);
    if (!series) return err(std::move(series).error());
    nlohmann::json out = nlohmann::json(nlohmann::ordered_json(*series));

    auto kinds = read_strac_by_kind(state, series->months);
    // A failure to read the kinds does not fail the answer: the empty map makes the loop below
    // fill in zeros of the right length.
    KindVectors by_kind = kinds ? std::move(*kinds) : KindVectors{};
    for (const char* key : kExpenseKeys) {
        auto it = by_kind.find(key);
        out[key] = it != by_kind.end() ? it->second : std::vector<int64_t>(series->months.size(), 0);
    }
    return out;
}

// Starts from the accounts that have rows in `month`, finds the window of earlier months, then
// asks for each account's sum in it. An account that appears only in earlier months is therefore
// not listed.
Result<nlohmann::json, SqlError> strac_account_diff_from(Db& db, std::string_view month) {
    auto cur_st = db.prepare(kMonthAccountsSql);
    if (!cur_st) return err(cur_st.error());
    cur_st->bind(1, month);
    std::vector<DiffRow> rows;
    for (;;) {
        auto row = cur_st->step();
        if (!row) return err(row.error());
        if (!*row) break;
        auto account = strict_text(*cur_st, 0);
        auto sum = strict_int64(*cur_st, 1);
        if (account && sum) rows.push_back({std::move(*account), *sum});
    }

    auto months_st = db.prepare(kEarlierMonthsSql);
    if (!months_st) return err(months_st.error());
    months_st->bind(1, month);
    int64_t n = 0;
    std::string window_start;
    for (;;) {
        auto row = months_st->step();
        if (!row) return err(row.error());
        if (!*row) break;
        ++n;
        // Months arrive newest first, so the last value kept is the oldest month, the lower bound
        // of the window.
        window_start = months_st->text(0);
    }

    // A window sum that cannot be had counts as 0.
    std::optional<Stmt> window;
    if (n > 0)
        if (auto st = db.prepare(kWindowSumSql)) window = std::move(*st);
    for (DiffRow& r : rows) {
        // With no earlier month this stands, and the difference comes out as 0.
        r.avg = r.cur;
        if (n > 0) {
            int64_t total = 0;
            if (window) {
                // One statement serves all accounts, so it is reset after each turn; SQLite
                // refuses new bindings on a statement that has been stepped and not reset.
                window->bind_all(r.account, month, window_start);
                auto found = window->step();
                if (found && *found) total = strict_int64(*window, 0).value_or(0);
                (void)window->reset();
            }
            // The divisor is the number of months in the window, not the months in which this
            // account occurs, and the division drops the fraction. An account with 300 in one of 4
            // months averages 75; against a current 100 the difference is 25.
            r.avg = total / n;
        }
        r.diff = saturating_sub(r.cur, r.avg);
    }
    // Ranking by magnitude puts a drop of 500 above a rise of 400. Sorting comes before the cut to
    // kMaxDiffRows, or the largest differences could be lost.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const DiffRow& a, const DiffRow& b) { return magnitude(a.diff) > magnitude(b.diff); });
    if (rows.size() > kMaxDiffRows) rows.resize(kMaxDiffRows);

    nlohmann::json list = nlohmann::json::array();
    for (const DiffRow& r : rows)
        list.push_back({{"account", r.account}, {"cur", r.cur}, {"avg", r.avg}, {"diff", r.diff}});
    return nlohmann::json{{"month", month}, {"months_avg", n}, {"rows", std::move(list)}};
}

Result<nlohmann::json, AppError> strac_account_diff(const AppState& state, const std::string& month) {
    auto db = open_db(state.db_path);
    if (!db) return err(AppError(std::move(db).error()));
    auto report = strac_account_diff_from(*db, month);
    if (!report) return err(AppError::sql_text(report.error()));
    return std::move(*report);
}

}  // namespace quorvane::mf
