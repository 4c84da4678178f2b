/*
 * Rebuilds the accounting service's rows in `strac` from the stored transition reports and the
 * expense mapping. The mapping and the reports are loaded first; then one transaction deletes the
 * earlier rows and writes new ones through Writer, so a failure leaves the old rows in place.
 * Accounts without a mapping and mappings without an account are recorded as incidents on the way.
 * Two name sets are shared by all the reports of a run, which keeps these incidents to one per
 * name.
 */
#include "mf/strac.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "base/db.h"
#include "base/log.h"
#include "base/strict_read.h"
#include "base/tx_failure.h"
#include "mf/mapping.h"
#include "mf/reports.h"

namespace quorvane::mf {

namespace {

constexpr const char* kMappingSql = "SELECT account_name, sub_account_name, kind FROM expense_mapping";
// Both deletes are limited to this source, and the second to the 'shred' phase, so rows written by
// others survive a rebuild.
constexpr const char* kDeleteStracSql = "DELETE FROM strac WHERE source='moneyforward'";
constexpr const char* kDeleteShredSql = "DELETE FROM seiri_incident WHERE source='moneyforward' AND phase='shred'";
constexpr const char* kInsertStracSql =
    "INSERT INTO strac (source, genre, month, account, sub_account, bumon, amount, memo) "
    "VALUES ('moneyforward','money',?1,?2,NULL,?3,?4,?5)";
constexpr const char* kInsertIncidentSql =
    "INSERT INTO seiri_incident (source, ref_id, phase, reason, raw_snippet) "
    "VALUES ('moneyforward', NULL, 'shred', ?1, ?2)";

// Amounts of an account without a mapping are written under this `bumon` rather than dropped, so
// they still show in the rows.
constexpr std::string_view kUnmapped = "unmapped";

// The mapping as the rebuild uses it: whole-account rows by name (a later
// row for a name wins), sub-account rows only counted.
struct AccountMap {
    std::map<std::string, std::string> kinds;
    size_t sub_account_rows = 0;
};

Result<AccountMap, MfError> load_account_map(Db& db) {
    auto st = db.prepare(kMappingSql);
    if (!st) return err(MfError::db(st.error()));
    AccountMap m;
    for (;;) {
        auto row = st->step();
        if (!row) return err(MfError::db(row.error()));
        if (!*row) break;
        auto name = strict_text(*st, 0);
        auto sub = strict_opt_text(*st, 1);
        auto kind = strict_text(*st, 2);
        // `sub` has two layers: the outer one is empty when the column cannot be read, the inner
        // one when it is NULL. A row with an unreadable column is skipped and does not fail the
        // load.
        if (!name || !sub || !kind) continue;
        // Reports carry no amounts per sub-account, so such a row cannot be applied. It must not
        // enter `kinds` either, where it would set the kind for the whole account.
        if (*sub) {
            ++m.sub_account_rows;
            continue;
        }
        m.kinds[*name] = *kind;
    }
    return m;
}

bool is_non_expense(const std::string& name) {
    for (std::string_view n : NON_EXPENSE_ACCOUNT_NAMES)
        if (name == n) return true;
    return false;
}

// The write side of one run: both statements prepared once, counts kept.
class Writer {
public:
    static Result<Writer, MfError> prepare(Db& db) {
        auto strac = db.prepare(kInsertStracSql);
        if (!strac) return err(MfError::db(strac.error()));
        auto incident = db.prepare(kInsertIncidentSql);
        if (!incident) return err(MfError::db(incident.error()));
        return Writer(std::move(*strac), std::move(*incident));
    }

    // One row per non-zero cell; its month joins the months seen.
    Result<void, MfError> amounts(const std::vector<std::string>& labels, const std::vector<int64_t>& cells,
                                  std::string_view account, std::string_view bumon, const std::string& memo) {
        // `labels` and `cells` must match by index, with at least as many labels as cells. Cells
        // {500, 0, -20} write two rows, since only zero is skipped, and add two months.
        for (size_t i = 0; i < cells.size(); ++i) {
            if (cells[i] == 0) continue;
            strac_.bind_all(labels[i], account, bumon, cells[i], memo);
            if (auto r = run_once(strac_); !r) return r;
            ++result.strac_rows_written;
            months_.insert(labels[i]);
        }
        return {};
    }

    Result<void, MfError> incident(std::string_view reason, std::string_view snippet) {
        incident_.bind_all(reason, snippet);
        if (auto r = run_once(incident_); !r) return r;
        ++result.incidents_written;
        return {};
    }

    // Moves the result out, so it is called once, after the last write. The months are a set over
    // all reports: a month written for several accounts counts once.
    RebuildStracResult finish() {
        result.months_seen = months_.size();
        return std::move(result);
    }

    RebuildStracResult result;

private:
    Writer(Stmt strac, Stmt incident) : strac_(std::move(strac)), incident_(std::move(incident)) {}

    static Result<void, MfError> run_once(Stmt& st) {
        // The outcome is kept before the reset, which readies the statement for its next binding
        // after a failure as well as after a success.
        auto r = st.run();
        (void)st.reset();
        if (!r) return err(MfError::db(r.error()));
        return {};
    }

    Stmt strac_;
    Stmt incident_;
    std::set<std::string> months_;
};

// One transition report's rows: its sales, then every account row.
Result<void, MfError> write_report(Writer& w, const YearReport& y, const AccountMap& map,
                                   std::set<std::string>& matched, std::set<std::string>& reported) {
    std::vector<size_t> positions = monthly_positions(y.report);
    if (positions.empty()) return {};
    std::vector<std::string> labels = monthly_labels(y.report, positions.size());
    // No labels come back when the start date has no readable year. The report is then skipped,
    // because `amounts` would otherwise index past the end of the empty list.
    if (labels.size() != positions.size()) return {};
    const Json* rows = report_rows(y.report);
    if (!rows) return {};
    std::string memo = "fy=" + std::to_string(y.fiscal_year);

    // Sales come from the total row alone. The sales account is among the names skipped below, so
    // its amounts are not written a second time.
    if (auto sales = find_sales_row(*rows)) {
        if (auto r = w.amounts(labels, values_at(*sales, positions), SALES_TOTAL_NAME, "sales", memo); !r) return r;
    }

    std::vector<AccountCells> accounts;
    walk_account_rows(*rows, accounts);
    for (const AccountCells& a : accounts) {
        // A skipped name never reaches `matched`, so a mapping for it ends up as a
        // "mapping_without_amount" incident.
        if (is_non_expense(a.name)) continue;
        std::string_view kind = kUnmapped;
        if (auto it = map.kinds.find(a.name); it != map.kinds.end()) {
            kind = it->second;
            // Finding the account row is enough to count as matched, even when its monthly cells
            // are all zero and no row is written.
            matched.insert(a.name);
        } else if (reported.insert(a.name).second) {
            if (auto r = w.incident("unmapped_account", a.name); !r) return r;
        }
        if (auto r = w.amounts(labels, values_at(a.cells, positions), a.name, kind, memo); !r) return r;
    }
    return {};
}

// The RUREZ rows and their incidents deleted and written again from the
// reports, inside the caller's transaction.
Result<RebuildStracResult, MfError> rewrite_strac(Db& db, const AccountMap& map, const std::vector<YearReport>& reports) {
    // The deletes must run inside the caller's transaction; alone, they would lose the rows if a
    // later insert failed.
    if (auto r = db.exec(kDeleteStracSql); !r) return err(MfError::db(r.error()));
    if (auto r = db.exec(kDeleteShredSql); !r) return err(MfError::db(r.error()));
    auto w = Writer::prepare(db);
    if (!w) return err(w.error());

    std::set<std::string> matched;
    std::set<std::string> reported;
    for (const YearReport& y : reports) {
        // The year is noted before its rows are written, so a report that yields none, for lack of
        // monthly columns or a start date, is still listed.
        w->result.fiscal_years_seen.push_back(y.fiscal_year);
        if (auto r = write_report(*w, y, map, matched, reported); !r) return err(r.error());
    }
    // This waits until all reports have been written, since a mapping may match in one year and
    // not in another.
    for (const auto& [name, kind] : map.kinds) {
        if (matched.count(name)) continue;
        if (auto r = w->incident("mapping_without_amount", name); !r) return err(r.error());
    }
    // One incident stands for all sub-account mappings, with their number in its text.
    if (map.sub_account_rows > 0) {
        std::string text = "sub_account 付き mapping が " + std::to_string(map.sub_account_rows) +
                           " 件ありますが、transition_pl の raw には sub_account 別の金額が入っていません";
        if (auto r = w->incident("sub_account_absent_in_raw", text); !r) return err(r.error());
    }
    return w->finish();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const RebuildStracResult& r) {
    j = nlohmann::ordered_json::object();
    j["strac_rows_written"] = r.strac_rows_written;
    j["incidents_written"] = r.incidents_written;
    j["fiscal_years_seen"] = r.fiscal_years_seen;
    j["months_seen"] = r.months_seen;
}

Result<RebuildStracResult, MfError> rebuild_strac(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(db.error());

    auto map = load_account_map(*db);
    if (!map) return err(map.error());
    // Parsing happens before the transaction begins, which keeps the transaction down to the
    // deletes and inserts.
    std::vector<YearReport> reports = reports_by_year(all_raw(*db));

    auto tx = Tx::begin(*db);
    if (!tx) return err(MfError::db(tx.error()));
    auto written = rewrite_strac(*db, *map, reports);
    if (!written) {
        // The rows deleted before the failure are there again before it is answered.
        return rolled_back(*tx, "strac: the rebuild", std::move(written).error());
    }
    // A failed commit is answered as a database error, and the counts in `written` are not
    // returned.
    if (auto r = tx->commit(); !r) return err(MfError::db(r.error()));
    return std::move(*written);
}

Result<RebuildStracResult, MfError> strac_rebuild(const AppState& state) { return rebuild_strac(state); }

// For callers whose own answer must not depend on the rebuild: the failure goes to the log and
// nothing is returned.
void rebuild_strac_noting_failure(const AppState& state) {
    if (auto r = rebuild_strac(state); !r) log_warn("strac rebuild failed: " + r.error().display());
}

}  // namespace quorvane::mf
