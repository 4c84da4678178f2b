// What every CSV import answers, the opener every import uses, and the run
// all importers share: one transaction, record numbers, counters, dry run,
// error rows and the preview limit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "csv_import/reader.h"

namespace quorvane::csv_import {

struct RowError {
    uint64_t line = 0;  // record number; the header is 1
    std::string reason;
    std::string raw;  // the fields joined with ",", cut at 200 characters
};

struct ImportReport {
    std::string table;
    bool dry_run = false;
    std::string encoding;
    std::string source;
    uint64_t total_rows = 0;
    uint64_t inserted = 0;
    // Rows that changed what was stored of one already there (a customer
    // list's newer total or earlier first payment).
    uint64_t updated = 0;
    uint64_t skipped_existing = 0;
    uint64_t skipped_error = 0;
    std::vector<RowError> errors;         // the first kMaxReportedErrors failed rows
    std::vector<nlohmann::json> preview;  // at most kPreviewLimit, keys sorted
    std::vector<std::string> warnings;    // what the run read in a doubtful way

    ImportReport(std::string table, std::string source, bool dry_run, std::string encoding);
};

inline constexpr size_t kPreviewLimit = 5;

// The failed rows an answer lists; `skipped_error` counts them all. The page
// shows three and the number of the others; a hundred show a reader of the
// answer what kind of fault the file has. A file of a million bad rows would
// otherwise answer hundreds of megabytes, more than the page can take.
inline constexpr size_t kMaxReportedErrors = 100;

void to_json(nlohmann::ordered_json& j, const RowError& e);
void to_json(nlohmann::ordered_json& j, const ImportReport& r);

// The shared opener with every schema step (so that each column an import
// writes exists, on a new database too), then the CSV unique keys. Errors:
// "DB オープン失敗: {}", or the database's own message when the keys cannot
// be made.
Result<Db, AppError> open_state_db(const AppState& state);

// How one record ended.
struct RowOutcome {
    enum class Kind { Inserted, Updated, Existing, Error };
    Kind kind = Kind::Inserted;
    std::string reason;  // Error only

    static RowOutcome inserted() { return {Kind::Inserted, {}}; }
    static RowOutcome updated() { return {Kind::Updated, {}}; }
    static RowOutcome existing() { return {Kind::Existing, {}}; }
    static RowOutcome error(std::string reason) { return {Kind::Error, std::move(reason)}; }
    // A row the database refused: the words of what was being done ("SQL: ",
    // "顧客検索失敗: "), then SQLite's text as the error answers it. The row
    // is listed and the run goes on.
    static RowOutcome refused(std::string_view doing, const SqlError& e) {
        return {Kind::Error, std::string(doing) + e.display()};
    }
};

// What a row rule sees of the run.
struct RowContext {
    Db& db;
    bool dry_run;
    ImportReport& report;
    uint64_t line;

    // Appends a preview object while the preview holds fewer than five;
    // its texts are cut as `raw` is.
    void preview(nlohmann::json obj) const;
};

// The parts an importer plugs into the run.
struct Importer {
    const char* table;
    std::vector<std::string_view> required;
    // Called once with the header map, before the first record.
    std::function<void(const HeaderMap&)> prepare;
    std::function<RowOutcome(RowContext&, const Record&)> row;
};

// Parses the text, maps the header and runs every record through the rule
// inside one transaction. A row that fails is listed and the run goes on; a
// record past the reader's bounds fails before the rule sees it, and a quote
// left open at the end of the text is a warning of the report.
Result<ImportReport, AppError> run_import(Db& db, std::string_view text, const std::string& source, bool dry_run,
                                          const std::string& encoding, const Importer& importer);

// A statement prepared on first use and reused for every row.
class CachedStmt {
public:
    explicit CachedStmt(std::string_view sql) : sql_(sql) {}
    // Ready for binding (reset, bindings cleared).
    Result<Stmt*, SqlError> get(Db& db);

private:
    std::string_view sql_;
    std::optional<Stmt> stmt_;
};

// Binds the values, runs the statement and answers whether it changed a
// row (an insert that was ignored changed none).
template <class... A>
Result<bool, SqlError> run_changed(Db& db, CachedStmt& st, const A&... args) {
    auto s = st.get(db);
    if (!s) return err(s.error());
    (*s)->bind_all(args...);
    if (auto r = (*s)->run(); !r) return err(r.error());
    return db.changes() > 0;
}

// The first column of the first row as an integer, or none when no row.
template <class... A>
Result<std::optional<int64_t>, SqlError> lookup_id(Db& db, CachedStmt& st, const A&... args) {
    auto s = st.get(db);
    if (!s) return err(s.error());
    (*s)->bind_all(args...);
    auto row = (*s)->step();
    if (!row) return err(row.error());
    if (!*row) return std::optional<int64_t>();
    int64_t id = (*s)->int64(0);
    (void)(*s)->reset();
    return std::optional<int64_t>(id);
}

// The common ending of a row that passed its checks: a dry run accepts it;
// otherwise `write` (answering whether a row was added) decides between
// written and already present. A written or accepted row gets its preview.
template <class Write, class Preview>
RowOutcome accept_row(RowContext& ctx, Write&& write, Preview&& make_preview) {
    if (!ctx.dry_run) {
        Result<bool, SqlError> added = write();
        if (!added) return RowOutcome::refused("SQL: ", added.error());
        if (!*added) return RowOutcome::existing();
    }
    if (ctx.report.preview.size() < kPreviewLimit) ctx.preview(make_preview());
    return RowOutcome::inserted();
}

// The reason a row fails when the amount lies beyond the plausible size of
// one amount (kMaxAmount), "{subject}が大きすぎます（…）"; none when it is
// plausible. The subject names the column ("price の金額", "金額").
std::optional<std::string> implausible_amount(std::string_view subject, int64_t amount);

// An empty text is stored as NULL.
inline std::optional<std::string_view> nullable(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace quorvane::csv_import
