/*
 * Opens the SQLite file and replays the schema texts on it at each open. open_quorvane_db is the
 * whole path: open_db makes the connection, apply_migrations and the sanbo and kiroku schemas
 * follow, then the steps table runs in order, and the first failure ends the open. No step number
 * is kept here, so a step has to leave the same schema when it is repeated. Columns are therefore
 * looked up through table_columns before an ALTER TABLE, and strip_alter_lines takes the ALTER
 * lines out of texts that carry them.
 */
#include "commands/db.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "commands/app_paths.h"
#include "kiroku/schema.h"
#include "sanbo/schema.h"

// Declared ahead of namespace quorvane because it is a global function; inside the namespace the
// name would mean another symbol.
std::optional<std::string_view> quorvane_schema_file(std::string_view name);

namespace quorvane {

namespace {

// Both strings go into the ALTER TABLE text as they stand, so they have to be plain SQL words
// written in the code.
struct Column {
    const char* name;
    const char* type;
};

// Reads the column names of a table; rows that fail to read are skipped.
Result<std::vector<std::string>, SqlError> table_columns(Db& db, std::string_view table) {
    auto st = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
    if (!st) return err(st.error());
    std::vector<std::string> names;
    for (;;) {
        auto row = st->step();
        if (!row) return err(row.error());
        if (!*row) break;
        if (st->is_null(1)) continue;
        names.push_back(st->text(1));
    }
    return names;
}

// Adds each wanted column the table lacks; the list is read once, first.
Result<void, SqlError> add_missing_columns(Db& db, std::string_view table, const std::vector<Column>& wanted) {
    auto have = table_columns(db, table);
    if (!have) return err(have.error());
    for (const Column& c : wanted) {
        bool present = false;
        for (const auto& n : *have) present = present || n == c.name;
        if (present) continue;
        // For example "ALTER TABLE customer ADD COLUMN first_paid_at TEXT;". SQLite has no IF NOT
        // EXISTS for columns, and adding one twice fails, hence the check above. If a later column
        // fails, the next call finds the earlier ones present and goes on from there.
        std::string sql = "ALTER TABLE " + std::string(table) + " ADD COLUMN " + c.name + " " + c.type + ";";
        auto r = db.exec(sql);
        if (!r) return r;
    }
    return {};
}

Result<void, SqlError> run_text(Db& db, std::string_view name) { return db.exec(schema_text(name)); }

// For texts that still hold their ALTER TABLE lines: those would fail on the second open, so the
// caller adds the columns itself before calling this.
Result<void, SqlError> run_stripped(Db& db, std::string_view name) {
    return db.exec(strip_alter_lines(schema_text(name)));
}

}  // namespace

std::string_view schema_text(std::string_view name) {
    auto t = quorvane_schema_file(std::string(name) + ".sql");
    // With NDEBUG the assert is gone, and an unknown name gives an empty view instead of stopping
    // the program.
    assert(t && "schema text not embedded");
    return t ? *t : std::string_view();
}

Result<std::string, std::string> resolve_db_path() {
    auto dir = app_config_dir();
    if (!dir) return err("app_config_dir 解決失敗: " + dir.error());
    return (*dir / "quorvane.db").string();
}

Result<Db, MfError> open_db(const std::string& path) {
    std::filesystem::path p(path);
    // A bare file name has no parent, so there is no folder to create. A folder that already
    // exists is not an error.
    if (p.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        if (ec) return err(MfError::io(ec));
    }
    auto db = Db::open(path);
    if (!db) return err(MfError::db(db.error()));
    // Set first, so that the statements after it can wait up to 5000 ms for another connection's
    // lock instead of failing at once. Like foreign_keys it belongs to the connection, not to the
    // file, and has to be set at each open.
    if (auto r = db->exec("PRAGMA busy_timeout = 5000;"); !r) return err(MfError::db(r.error()));
    // This SQLite leaves enforcement off unless asked; the schema relies on it.
    if (auto r = db->exec("PRAGMA foreign_keys = ON;"); !r) return err(MfError::db(r.error()));
    auto st = db->prepare("PRAGMA journal_mode=WAL");
    if (!st) return err(MfError::db(st.error()));
    auto row = st->step();
    if (!row) return err(MfError::db(row.error()));
    (void)st->text(0);
    return std::move(*db);
}

Result<void, MfError> apply_migrations(Db& db) {
    // The names are given without ".sql", which schema_text adds. A failure stops the loop, so a
    // later text does not run on a schema its predecessor did not complete.
    for (const char* name : {"001_init_quorvane_schema_v0_1", "002_add_mf_sync_log", "011_add_seiri_incident"}) {
        auto r = run_text(db, name);
        if (!r) return err(MfError::db(r.error()));
    }
    return {};
}

Result<void, SqlError> ensure_customer_first_paid_at(Db& db) {
    return add_missing_columns(db, "customer", {{"first_paid_at", "TEXT"}});
}

Result<void, SqlError> apply_customer_ext_id(Db& db) {
    // The columns come before the text, so that its remaining statements can name them on a
    // database that lacked them.
    auto r = add_missing_columns(db, "customer", {{"ext_source", "TEXT"}, {"ext_id", "TEXT"}});
    if (!r) return r;
    return run_stripped(db, "012_add_customer_external_id");
}

Result<void, SqlError> apply_import_payment_currency(Db& db) {
    auto r = add_missing_columns(db, "import_payment",
                                 {{"currency", "TEXT"}, {"amount_jpy", "INTEGER"}, {"fx_rate", "REAL"}});
    if (!r) return r;
    return run_stripped(db, "016_import_payment_currency");
}

Result<void, SqlError> apply_kokyaku_no_sen(Db& db) {
    if (auto r = run_text(db, "013_devadi_genten_thresholds"); !r) return r;
    // The columns are checked one at a time, and outside the transaction below; one added here
    // stays even if a later step fails, and is then skipped on the next open.
    auto has_decided = hashira_aru(db, "customer_settings", "decided_at");
    if (!has_decided) return err(has_decided.error());
    if (!*has_decided) {
        if (auto r = db.exec("ALTER TABLE customer_settings ADD COLUMN decided_at TEXT;"); !r) return r;
    }
    auto has_txn = hashira_aru(db, "customer_month", "txn_id");
    if (!has_txn) return err(has_txn.error());
    if (!*has_txn) {
        if (auto r = db.exec("ALTER TABLE customer_month ADD COLUMN txn_id TEXT;"); !r) return r;
    }
    // The natural key is dropped and built again on every open. Inside one
    // write transaction no other connection can see it missing and slip a
    // duplicate purchase row into the gap.
    auto tx = Tx::begin(db);
    if (!tx) return err(tx.error());
    if (auto r = run_stripped(db, "015_customer_month_txn_id"); !r) return r;
    // The answer is the commit's own, so a failed commit counts as a failed step.
    return tx->commit();
}

Result<bool, SqlError> hashira_aru(Db& db, std::string_view table, std::string_view column) {
    auto names = table_columns(db, table);
    if (!names) return err(names.error());
    for (const auto& n : *names)
        if (n == column) return true;
    return false;
}

// Works line by line, not statement by statement: an ALTER TABLE spread over two lines would lose
// only its first, so such statements have to stand on one line. "ALTER TABLE t ADD x;\nCREATE
// y;\n" becomes "CREATE y;\n".
std::string strip_alter_lines(std::string_view text) {
    std::string out;
    bool first = true;
    size_t pos = 0;
    // The "<=" lets a text ending in "\n" give one last empty line, which puts the final line
    // break back.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t' || line[lead] == '\v' ||
                                      line[lead] == '\f' || line[lead] == '\r'))
            ++lead;
        std::string_view rest = line.substr(lead);
        bool drop = false;
        // "ALTER TABLE" has 11 characters; a shorter line cannot match and is kept. The two words
        // have to be parted by exactly one space.
        if (rest.size() >= 11) {
            std::string head(rest.substr(0, 11));
            for (char& c : head)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            drop = head == "ALTER TABLE";
        }
        if (!drop) {
            // The break goes in front of each kept line but the first, so a dropped line leaves no
            // blank line behind.
            if (!first) out += '\n';
            out += line;
            first = false;
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

Result<Db, std::string> open_quorvane_db(const AppState& state) {
    auto opened = open_db(state.db_path);
    if (!opened) return err(opened.error().display());
    Db db = std::move(*opened);

    if (auto r = apply_migrations(db); !r) return err(r.error().display());
    if (auto r = sanbo::ensure_schema(db); !r) return err(MfError::db(r.error()).display());
    if (auto r = kiroku::apply_kiroku_schema(db); !r) return err(MfError::db(r.error()).display());

    using Step = Result<void, SqlError> (*)(Db&);
    // Array order is run order. Lambdas without captures and plain functions both convert to Step,
    // so a step can work only on the connection it is given.
    static const Step steps[] = {
        [](Db& d) { return run_text(d, "007_add_import_payment_source_txn_unique"); },
        ensure_customer_first_paid_at,
        [](Db& d) { return run_text(d, "008_customer_meter"); },
        [](Db& d) { return run_text(d, "008b_customer_first_paid_at_index"); },
        [](Db& d) { return run_text(d, "009_customer_meter_ext"); },
        [](Db& d) { return run_text(d, "010_utage_kessai_reclassify_deprecated_paths"); },
        apply_customer_ext_id,
        apply_import_payment_currency,
        apply_kokyaku_no_sen,
        [](Db& d) { return run_text(d, "017_import_payment_twin_index"); },
    };
    for (Step step : steps) {
        // These errors answer SQLite's bare message, while the three calls above answer MfError's
        // display text.
        if (auto r = step(db); !r) return err(r.error().message);
    }
    return db;
}

}  // namespace quorvane
