#include "mf/fetch.h"

#include <time.h>

#include <cstdio>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/db.h"
#include "base/log.h"
#include "base/text.h"
#include "mf/api.h"
#include "mf/office.h"
#include "mf/reports.h"

namespace quorvane::mf {

namespace {

constexpr std::string_view kLogTarget = "app_lib::mf";

constexpr const char* kInsertReportSql =
    "INSERT INTO import_accounting (source, genre, imported_at, row_type, raw) "
    "VALUES ('moneyforward', 'money', ?1, ?2, ?3)";
constexpr const char* kInsertSyncLogSql =
    "INSERT INTO mf_sync_log (ok, target, rows_written, http_status, error) VALUES (?1, ?2, ?3, ?4, ?5)";

// Held for a whole run.
std::mutex g_fetch_lock;

bool is_2xx(uint16_t s) { return s >= 200 && s <= 299; }

std::string utc_today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

std::string imported_at_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return rfc3339_utc(ts.tv_sec, ts.tv_nsec);
}

// A row the run will write: a report (with its log row) or a log row alone.
struct Pending {
    bool report;
    std::string target;
    uint16_t status;
    std::string body;                  // of a report
    std::optional<std::string> error;  // of a log row alone
};

struct Run {
    Db& db;
    const HttpClient& client;
    std::string token;
    std::string imported_at;
    FetchSummary summary;
    // Written together at the end, in one transaction: a run killed half way
    // leaves none of its rows, never some of them.
    std::vector<Pending> pending;
};

// Whether a report was stored or the step failed (logged either way).
enum class Outcome { Stored, Failed };

void log_sync_row(Db& db, bool ok, std::string_view target, uint16_t status, const std::optional<std::string>& error) {
    auto r = db.run(kInsertSyncLogSql, int64_t{ok ? 1 : 0}, target, int64_t{ok ? 1 : 0}, int64_t{status}, error);
    if (!r) log_warn("mf_sync_log insert failed: " + r.error().display(), kLogTarget);
}

// Writes the run's rows in the order they were met. A report that cannot be
// stored ends the writing; the rows before it are kept, as when each was
// written on arrival.
Result<void, MfError> write_pending(Run& run) {
    if (run.pending.empty()) return {};
    auto tx = Tx::begin(run.db);
    if (!tx) return err(MfError::db(tx.error()));
    std::optional<MfError> failed;
    for (const Pending& p : run.pending) {
        if (p.report) {
            auto stored = run.db.run(kInsertReportSql, run.imported_at, p.target, p.body);
            if (!stored) {
                failed = MfError::db(stored.error());
                break;
            }
        }
        log_sync_row(run.db, p.report, p.target, p.status, p.error);
    }
    run.pending.clear();
    if (auto c = tx->commit(); !c) return err(MfError::db(c.error()));
    if (failed) return err(std::move(*failed));
    return {};
}

// Stores or logs one answer. `empty_text` is the message for a 2xx answer
// without rows; a failure updates the summary's last error only when
// `counts` holds.
Result<Outcome, MfError> record(Run& run, std::string_view target, const ApiAnswer& a, const std::string& empty_text,
                                bool counts) {
    if (is_2xx(a.status) && body_has_rows(a.body)) {
        run.pending.push_back({true, std::string(target), a.status, a.body, std::nullopt});
        ++run.summary.rows_written;
        return Outcome::Stored;
    }
    std::string message = is_2xx(a.status) ? empty_text : "HTTP " + std::to_string(a.status) + ": " + truncate(a.body, 500);
    run.pending.push_back({false, std::string(target), a.status, {}, message});
    if (counts) {
        run.summary.last_error = std::move(message);
        run.summary.last_http = a.status;
    }
    return Outcome::Failed;
}

// The request, with one refresh and resend after a 401.
Result<ApiAnswer, MfError> ask(Run& run, const ApiRequest& send) { return with_401_retry(run.client, run.token, send); }

Result<Outcome, MfError> trial_balance(Run& run, std::string_view kind, std::string_view target, const ReportPeriod& p) {
    auto a = ask(run, [&](const std::string& token) {
        return fetch_trial_balance(run.client, token, kind, p.fiscal_year, p.start_month, p.end_month);
    });
    if (!a) return err(a.error());
    std::string empty = "HTTP " + std::to_string(a->status) + " だが中身が空（会計年度 " + std::to_string(p.fiscal_year) +
                        " の " + std::to_string(p.start_month) + "月〜" + std::to_string(p.end_month) +
                        "月）: " + truncate(a->body, 300);
    return record(run, target, *a, empty, true);
}

// The report's top-level `fiscal_year` when it is an integer (not a float)
// that fits the period's year.
std::optional<int32_t> integer_fiscal_year(std::string_view body) {
    auto report = parse_report(body);
    if (!report || !report->is_object()) return std::nullopt;
    auto fy = report->find("fiscal_year");
    if (fy == report->end() || !fy->is_number_integer()) return std::nullopt;
    if (fy->is_number_unsigned()) {
        uint64_t u = fy->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
        return static_cast<int32_t>(u);
    }
    int64_t v = fy->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(v);
}

struct TransitionStep {
    Outcome outcome = Outcome::Failed;
    std::optional<int32_t> fiscal_year;  // of a stored report, when it names one
};

Result<TransitionStep, MfError> transition(Run& run, std::optional<int32_t> fiscal_year, bool counts) {
    auto a = ask(run, [&](const std::string& token) { return fetch_transition(run.client, token, "pl", fiscal_year); });
    if (!a) return err(a.error());
    std::string empty = "HTTP " + std::to_string(a->status) + " だが中身が空: " + truncate(a->body, 300);
    auto outcome = record(run, kTransitionPl, *a, empty, counts);
    if (!outcome) return err(outcome.error());
    TransitionStep step{*outcome, std::nullopt};
    if (*outcome == Outcome::Stored) step.fiscal_year = integer_fiscal_year(a->body);
    return step;
}

Result<FetchSummary, MfError> fetch_reports(Run& run) {
    std::string today = utc_today();
    std::optional<ReportPeriod> period;
    if (auto terms = fetch_term_settings(run.client, run.token); terms && is_2xx(terms->status))
        period = period_from_term_settings(terms->body, today);
    if (!period) period = default_period();

    for (auto [kind, target] : {std::pair{"pl", kTrialBalancePl}, std::pair{"bs", kTrialBalanceBs}}) {
        auto r = trial_balance(run, kind, target, *period);
        if (!r) return err(r.error());
    }

    auto current = transition(run, std::nullopt, true);
    if (!current) return err(current.error());
    // The year before; its outcome never changes the summary's last error.
    if (current->outcome == Outcome::Stored && current->fiscal_year &&
        *current->fiscal_year > std::numeric_limits<int32_t>::min()) {
        auto previous = transition(run, *current->fiscal_year - 1, false);
        if (!previous) return err(previous.error());
    }
    return run.summary;
}

Result<FetchSummary, MfError> run_fetch(const std::string& db_path) {
    HttpClient client = make_client();
    auto db = open_app_db(AppState{db_path});
    if (!db) return err(db.error());
    auto token = ensure_access_token(client);
    if (!token) return err(token.error());

    Run run{*db, client, std::move(*token), imported_at_now(), {}, {}};
    auto fetched = fetch_reports(run);
    // What came before an error is kept, as it always was.
    auto written = write_pending(run);
    if (!fetched) return err(fetched.error());
    if (!written) return err(written.error());
    return std::move(*fetched);
}

}  // namespace

std::string rfc3339_utc(std::time_t seconds, long nanos) {
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
    char frac[32] = "";
    if (nanos % 1000000 == 0 && nanos != 0)
        std::snprintf(frac, sizeof frac, ".%03ld", nanos / 1000000);
    else if (nanos % 1000 == 0 && nanos != 0)
        std::snprintf(frac, sizeof frac, ".%06ld", nanos / 1000);
    else if (nanos != 0)
        std::snprintf(frac, sizeof frac, ".%09ld", nanos);
    return std::string(base) + frac + "+00:00";
}

Result<FetchSummary, MfError> fetch_now(const std::string& db_path) {
    std::lock_guard<std::mutex> lock(g_fetch_lock);
    return run_fetch(db_path);
}

}  // namespace quorvane::mf
