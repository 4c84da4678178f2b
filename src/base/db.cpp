#include "base/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/app_paths.h"
#include "base/file_lock.h"
#include "base/log.h"
#include "base/text.h"

std::optional<std::string_view> quorvane_schema_file(std::string_view name);

namespace quorvane {

namespace {

Result<void, SqlError> run_text(Db& db, std::string_view name) { return db.exec(schema_text(name)); }

Result<void, SqlError> run_stripped(Db& db, std::string_view name) {
    return db.exec(strip_alter_lines(schema_text(name)));
}

// The first column of the first row of a query without parameters, as true
// or false; no row reads as false.
Result<bool, SqlError> ask(Db& db, std::string_view sql) {
    auto answer = query_one<int64_t>(db, sql);
    if (!answer) return err(std::move(answer).error());
    return answer->value_or(0) != 0;
}

// Texts that write rows run only when their question finds something to
// write. Left alone, such a text would take the write lock on every open even
// when it changes nothing, and wait behind any long import for it. The
// question is asked again under the write lock before the text runs.
Result<void, SqlError> run_when(Db& db, Writes writes, std::string_view question, std::string_view name,
                                bool stripped = false) {
    auto needed = [&]() -> Result<bool, SqlError> {
        if (writes == Writes::Always) return true;
        return ask(db, question);
    };
    return write_when_needed(db, PartWrite::Kept, needed,
                             [&] { return stripped ? run_stripped(db, name) : run_text(db, name); });
}

// The same rows as the WHERE clauses of the texts they guard. The two
// questions about payments read a partial index holding exactly those rows
// (texts 010a and 016a), so they cost nothing however many payments there
// are; their WHERE clauses must stay word for word those of the indexes.
constexpr const char* kCustomerSettingsReady =
    "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'customer_settings') = 1 "
    "AND (SELECT count(*) FROM sqlite_master WHERE type = 'index' "
    "AND name IN ('ix_customer_month_cid_date', 'ix_customer_email')) = 2";
constexpr const char* kSettingsSeedMissing = "SELECT NOT EXISTS (SELECT 1 FROM customer_settings WHERE id = 1)";
constexpr const char* kDeprecatedUtagePaths =
    "SELECT EXISTS (SELECT 1 FROM import_payment INDEXED BY ix_import_payment_deprecated_utage "
    "WHERE source = 'utage_kessai' AND (txn_id LIKE 'utage_event_%' OR txn_id LIKE 'utage_funnel_daily_%'))";
constexpr const char* kThresholdSeedIsOld =
    "SELECT EXISTS (SELECT 1 FROM customer_settings WHERE id = 1 AND industry_template = 'default_devadi' "
    "AND threshold_amount = 60000 AND threshold_stay_low = 87 AND threshold_stay_hi = 205)";
constexpr const char* kPaymentCurrencyMissing =
    "SELECT EXISTS (SELECT 1 FROM import_payment INDEXED BY ix_import_payment_currency_missing "
    "WHERE currency IS NULL OR (currency = 'jpy' AND amount_jpy IS NULL))";

// Text 008: its tables and indexes are created when missing and its seed row
// written when absent; with all of them present it has nothing to do.
Result<void, SqlError> apply_customer_meter(Db& db, Writes writes) {
    auto needed = [&]() -> Result<bool, SqlError> {
        auto ready = ask(db, kCustomerSettingsReady);
        if (!ready) return err(ready.error());
        if (!*ready || writes == Writes::Always) return true;
        return ask(db, kSettingsSeedMissing);
    };
    return write_when_needed(db, PartWrite::Kept, needed, [&] { return run_text(db, "008_customer_meter"); });
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Takes the word (any letter case) and the white space after it.
bool take_word(std::string_view& s, std::string_view word) {
    if (s.size() < word.size() || !ascii_iequals(s.substr(0, word.size()), word)) return false;
    if (s.size() > word.size() && !is_space(s[word.size()])) return false;
    s.remove_prefix(word.size());
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return true;
}

}  // namespace

std::string index_sql_form(std::string_view create) {
    std::string_view s = create;
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    // White space before the semicolon stays: SQLite keeps it.
    std::string_view body = s;
    while (!body.empty() && is_space(body.back())) body.remove_suffix(1);
    if (!body.empty() && body.back() == ';') s = body.substr(0, body.size() - 1);
    std::string_view rest = s;
    if (!take_word(rest, "CREATE")) return std::string(s);
    bool unique = take_word(rest, "UNIQUE");
    if (!take_word(rest, "INDEX")) return std::string(s);
    std::string_view after_if = rest;
    if (take_word(after_if, "IF") && take_word(after_if, "NOT") && take_word(after_if, "EXISTS")) rest = after_if;
    return std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + std::string(rest);
}

Result<bool, SqlError> index_is_current(Db& db, std::string_view name, std::string_view text) {
    // The text's CREATE statement that names the index.
    std::string want;
    for (size_t at = text.find("CREATE "); at != std::string_view::npos; at = text.find("CREATE ", at + 1)) {
        size_t end = text.find(';', at);
        std::string_view stmt = text.substr(at, end == std::string_view::npos ? end : end - at);
        if (stmt.find(name) != std::string_view::npos) {
            want = index_sql_form(stmt);
            break;
        }
    }
    if (want.empty()) return false;
    auto stored = query_one<std::string>(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1", name);
    if (!stored) return err(std::move(stored).error());
    return stored->has_value() && index_sql_form(**stored) == want;
}

std::string_view schema_text(std::string_view name) {
    auto t = quorvane_schema_file(std::string(name) + ".sql");
    assert(t && "schema text not embedded");
    return t ? *t : std::string_view();
}

Result<std::string, std::string> resolve_db_path() {
    auto dir = app_config_dir();
    if (!dir) return err("app_config_dir 解決失敗: " + dir.error());
    return (*dir / "quorvane.db").string();
}

namespace {

// The busy timeout of every connection.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

// The switch of a new file to WAL needs the file to itself, and SQLite
// answers busy at once while another connection reads or writes it: its busy
// handler is not asked for that lock. The switch is therefore tried again,
// with the pauses SQLite's own busy wait makes, until the busy timeout has
// passed, so that it waits like any other write.
Result<void, SqlError> switch_to_wal(Db& db) {
    using Clock = std::chrono::steady_clock;
    static constexpr int kPausesMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const Clock::time_point deadline = Clock::now() + kBusyTimeout;
    for (size_t attempt = 0;; ++attempt) {
        auto r = db.exec("PRAGMA journal_mode=WAL");  // the mode it answers is not compared with anything
        if (r || r.error().kind != SqlError::Kind::Busy) return r;
        const std::chrono::milliseconds pause{kPausesMs[std::min(attempt, std::size(kPausesMs) - 1)]};
        if (Clock::now() + pause > deadline) return r;
        sqlite3_sleep(static_cast<int>(pause.count()));  // through the connection's VFS, as SQLite's own wait
    }
}

}  // namespace

Result<Db, StoreError> open_db(const std::string& path) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        if (ec) return err(StoreError::io(ec));
    }
    keep_db_owner_only(p);
    auto db = Db::open(path);
    if (!db) return err(StoreError::db(db.error()));
    const std::string busy_timeout = "PRAGMA busy_timeout = " + std::to_string(kBusyTimeout.count()) + ";";
    if (auto r = db->exec(busy_timeout); !r) return err(StoreError::db(r.error()));
    // This SQLite leaves enforcement off unless asked; the schema relies on it.
    if (auto r = db->exec("PRAGMA foreign_keys = ON;"); !r) return err(StoreError::db(r.error()));
    if (auto r = switch_to_wal(*db); !r) return err(StoreError::db(r.error()));
    return std::move(*db);
}

Result<void, StoreError> apply_migrations(Db& db) {
    for (const char* name : {"001_init_quorvane_schema_v0_1", "002_add_mf_sync_log", "011_add_seiri_incident"}) {
        auto r = run_text(db, name);
        if (!r) return err(StoreError::db(r.error()));
    }
    return {};
}

Result<void, SqlError> ensure_customer_first_paid_at(Db& db) {
    return add_missing_columns(db, "customer", {{"first_paid_at", "TEXT"}});
}

Result<void, SqlError> apply_customer_ext_id(Db& db) {
    auto r = add_missing_columns(db, "customer", {{"ext_source", "TEXT"}, {"ext_id", "TEXT"}});
    if (!r) return r;
    return run_stripped(db, "012_add_customer_external_id");
}

Result<void, SqlError> apply_import_payment_currency(Db& db, Writes writes) {
    auto r = add_missing_columns(db, "import_payment",
                                 {{"currency", "TEXT"}, {"amount_jpy", "INTEGER"}, {"fx_rate", "REAL"}});
    if (!r) return r;
    if (auto ix = run_text(db, "016a_payment_currency_missing_index"); !ix) return ix;
    return run_when(db, writes, kPaymentCurrencyMissing, "016_import_payment_currency", true);
}

Result<void, SqlError> apply_import_payment_amount_original(Db& db, Writes writes) {
    if (auto r = add_missing_columns(db, "import_payment", {{"amount_original", "INTEGER"}}); !r) return r;
    std::string text = strip_alter_lines(schema_text("019_import_payment_amount_original"));
    auto stale = [&]() -> Result<bool, SqlError> {
        if (writes == Writes::Always) return true;
        auto current = index_is_current(db, "ix_import_payment_twin", text);
        if (!current) return err(current.error());
        return !*current;
    };
    return write_when_needed(db, PartWrite::RolledBack, stale, [&] { return db.exec(text); });
}

Result<void, SqlError> apply_kokyaku_no_sen(Db& db, Writes writes) {
    if (auto r = run_when(db, writes, kThresholdSeedIsOld, "013_devadi_genten_thresholds"); !r) return r;
    if (auto r = add_missing_columns(db, "customer_settings", {{"decided_at", "TEXT"}}); !r) return r;
    if (auto r = add_missing_columns(db, "customer_month", {{"txn_id", "TEXT"}}); !r) return r;
    // The natural key is built again only when it is missing or stands with
    // another definition: rebuilding costs time in proportion to the purchase
    // rows and takes the write lock. The check (asked again under the lock)
    // and the rebuild share one write transaction, so no other connection can
    // see the key missing and slip a duplicate purchase row into the gap, and
    // a failed rebuild leaves the key as it was.
    std::string text = strip_alter_lines(schema_text("015_customer_month_txn_id"));
    auto stale = [&]() -> Result<bool, SqlError> {
        if (writes == Writes::Always) return true;
        auto current = index_is_current(db, "ux_customer_month_natkey", text);
        if (!current) return err(current.error());
        return !*current;
    };
    return write_when_needed(db, PartWrite::RolledBack, stale, [&] { return db.exec(text); });
}

namespace {

// The purchase view as SQLite keeps its text: "CREATE VIEW " and the
// statement from the view's name up to its semicolon, white space at the end
// dropped.
std::string view_sql_form(std::string_view text, std::string_view name) {
    std::string head = "CREATE VIEW IF NOT EXISTS " + std::string(name);
    size_t at = text.find(head);
    if (at == std::string_view::npos) return {};
    std::string_view rest = text.substr(at + head.size() - name.size());
    rest = rest.substr(0, rest.find(';'));
    while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
    return "CREATE VIEW " + std::string(rest);
}

constexpr const char* kStoredViewText = "SELECT sql FROM sqlite_master WHERE type = 'view' AND name = ?1";

// Text 018: the view is made again only when it is missing or stands with
// another definition (one of an earlier version); an up-to-date file is only
// read. The drop and the new view share one transaction, so no reader sees
// the view missing.
Result<void, SqlError> apply_customer_purchase(Db& db, Writes writes) {
    constexpr std::string_view kName = "customer_purchase";
    std::string_view text = schema_text("018_customer_purchase");
    auto stale = [&]() -> Result<bool, SqlError> {
        if (writes == Writes::Always) return true;
        auto row = query_row(db, kStoredViewText, kName);
        if (!row) return err(std::move(row).error());
        return !(*row && !(*row)->is_null(0) && (*row)->text(0) == view_sql_form(text, kName));
    };
    return write_when_needed(db, PartWrite::RolledBack, stale, [&]() -> Result<void, SqlError> {
        if (auto r = db.exec("DROP VIEW IF EXISTS customer_purchase;"); !r) return r;
        return db.exec(text);
    });
}

}  // namespace

std::string strip_alter_lines(std::string_view text) {
    std::string out;
    bool first = true;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t' || line[lead] == '\v' ||
                                      line[lead] == '\f' || line[lead] == '\r'))
            ++lead;
        std::string_view rest = line.substr(lead);
        const std::string_view alter = "ALTER TABLE";
        const bool drop = rest.size() >= alter.size() && ascii_iequals(rest.substr(0, alter.size()), alter);
        if (!drop) {
            if (!first) out += '\n';
            out += line;
            first = false;
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

namespace {

// Set before the first open and only read after it. Never destroyed: when the
// window quits, the process's exit runs while commands the page called last
// may still be opening the database on other threads, and they must find the
// list as it was set, not an emptied one.
std::optional<std::vector<AreaSchemaStep>>& area_schema_steps() {
    static auto* steps = new std::optional<std::vector<AreaSchemaStep>>();
    return *steps;
}

}  // namespace

void set_area_schema_steps(std::optional<std::vector<AreaSchemaStep>> steps) { area_schema_steps() = std::move(steps); }

Result<void, StoreError> run_schema_steps(Db& db, Writes writes) {
    const auto& area_steps = area_schema_steps();
    if (!area_steps) return err(StoreError::plain(kNoAreaSchemaSteps));
    if (auto r = apply_migrations(db); !r) return err(std::move(r).error());
    for (AreaSchemaStep step : *area_steps) {
        if (auto r = step(db); !r) return err(StoreError::db(r.error()));
    }

    using Step = Result<void, SqlError> (*)(Db&, Writes);
    static const Step steps[] = {
        [](Db& d, Writes) { return run_text(d, "007_add_import_payment_source_txn_unique"); },
        [](Db& d, Writes) { return ensure_customer_first_paid_at(d); },
        apply_customer_meter,
        [](Db& d, Writes) { return run_text(d, "008b_customer_first_paid_at_index"); },
        [](Db& d, Writes) { return run_text(d, "009_customer_meter_ext"); },
        [](Db& d, Writes w) {
            if (auto ix = run_text(d, "010a_deprecated_utage_paths_index"); !ix) return ix;
            return run_when(d, w, kDeprecatedUtagePaths, "010_utage_kessai_reclassify_deprecated_paths");
        },
        [](Db& d, Writes) { return apply_customer_ext_id(d); },
        apply_import_payment_currency,
        apply_kokyaku_no_sen,
        apply_import_payment_amount_original,
        apply_customer_purchase,
    };
    for (Step step : steps) {
        // these answer SQLite's text as it is, without the lead of the others
        if (auto r = step(db, writes); !r)
            return err(StoreError{StoreError::Kind::Plain, r.error().message, r.error().damaged_file});
    }
    return {};
}

namespace {

// The lock file beside the database under which the openers of one file
// (this process's and every other's) run the schema steps in turn.
constexpr const char* kSchemaStepsLockSuffix = ".steps-lock";

// The openers of one file run the schema steps one after another: a step
// that rebuilds a key over many rows holds the write lock far longer than
// any other opener's busy wait, and those that found the same step to do
// would give up as busy behind it. The one that comes later waits, however
// long the steps of the one before take, and then finds nothing left to do
// (on a file already up to date its steps only read). Each step still asks
// again under the write lock, so a process of an earlier version, which
// knows no such lock, is no danger to the file. An in-memory database or a
// URI name has no place beside it for the lock.
std::optional<FileLock> take_schema_steps_lock(const std::string& db_path) {
    if (db_path.empty() || db_path == ":memory:" || db_path.rfind("file:", 0) == 0) return std::nullopt;
    static auto* in_process = new std::mutex();  // never destroyed, as the step list
    auto lock = FileLock::take(db_path + kSchemaStepsLockSuffix, *in_process);
    if (!lock) {
        log_warn("schema steps run without their lock (" + db_path + kSchemaStepsLockSuffix + ": " +
                 lock.error().message() + "); each still waits for the write lock as before");
        return std::nullopt;
    }
    return std::move(*lock);
}

}  // namespace

Result<Db, StoreError> open_app_db(const AppState& state) {
    auto opened = open_db(state.db_path);
    if (!opened) return err(std::move(opened).error());
    Db db = std::move(*opened);
    const std::optional<FileLock> steps_lock = take_schema_steps_lock(state.db_path);
    if (auto r = run_schema_steps(db, Writes::WhenNeeded); !r) return err(std::move(r).error());
    return db;
}

}  // namespace quorvane
