/*
 * Copies a sample database into the user's own and takes it out again. An install puts the sample
 * in a temporary file, attaches that read-only as schema s, and copies the shared columns table by
 * table in one transaction. The marker in app_meta says whether a sample is in, and the remembered
 * axis ids say which of those rows came from it; both are written and removed in the same
 * transaction as the rows. An install is refused when the marker exists or the counted tables hold
 * rows.
 */
#include "commands/sample_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "commands/db.h"
#include "commands/helpers.h"

namespace quorvane {

namespace {

constexpr const char* kCreateAppMeta = "CREATE TABLE IF NOT EXISTS app_meta (key TEXT PRIMARY KEY, value TEXT)";
// The row's presence is what counts as installed; its value is only the time stamp.
constexpr const char* kReadMarker = "SELECT value FROM app_meta WHERE key = 'sample_installed'";
constexpr const char* kWriteMarker = "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('sample_installed', ?1)";
constexpr const char* kDeleteMarker = "DELETE FROM app_meta WHERE key = 'sample_installed'";
// The owner's own `axis` rows (setup profile, stance) stay as they are: the
// sample adds its rows under new ids, only of the types the owner has not
// decided yet, and remembers those ids so that removal takes exactly them.
constexpr const char* kLastAxisId = "SELECT COALESCE(MAX(id), 0) FROM main.axis";
// With ?1 = 7 and new rows 8 and 9 this stores "[8,9]". An aggregate answers a row even over
// nothing, so "[]" is stored when no row was added, and removal then deletes no axis row instead
// of falling back to kDeleteAllAxis.
constexpr const char* kRememberSampleAxis =
    "INSERT OR REPLACE INTO app_meta (key, value) SELECT 'sample_axis_ids', json_group_array(id) "
    "FROM (SELECT id FROM main.axis WHERE id > ?1 ORDER BY id)";
constexpr const char* kSampleAxisRemembered = "SELECT COUNT(*) FROM app_meta WHERE key = 'sample_axis_ids'";
// json_each turns the stored list back into one row per id.
constexpr const char* kDeleteSampleAxis =
    "DELETE FROM axis WHERE id IN (SELECT j.value FROM app_meta AS m, json_each(m.value) AS j "
    "WHERE m.key = 'sample_axis_ids')";
// An install made before the sample's rows were remembered replaced the
// owner's rows of the same id; all of `axis` goes, as it did then.
constexpr const char* kDeleteAllAxis = "DELETE FROM axis";
constexpr const char* kForgetSampleAxis = "DELETE FROM app_meta WHERE key = 'sample_axis_ids'";
// Rows of customer_settings and axis are left out of the sum, so settings or a profile alone do
// not block an install.
constexpr const char* kOwnDataCount =
    "SELECT (SELECT COUNT(*) FROM import_accounting) + (SELECT COUNT(*) FROM customer) + "
    "(SELECT COUNT(*) FROM strac) + (SELECT COUNT(*) FROM customer_month)";
// Does nothing when the row with id 1 is there, so existing settings are never overwritten by
// these defaults.
constexpr const char* kSeedSettings =
    "INSERT INTO customer_settings (id, industry_template, threshold_amount, threshold_lapse, threshold_stay_low, "
    "threshold_stay_hi, fiscal_month) SELECT 1, 'default_devadi', 70000, 240, 90, 210, 12 WHERE NOT EXISTS "
    "(SELECT 1 FROM customer_settings WHERE id=1);";
// Every foreign key of a main table: child table, its column, the parent
// table, and whether the column is NOT NULL.
constexpr const char* kForeignKeys =
    "SELECT m.name, f.\"from\", f.\"table\", COALESCE((SELECT c.\"notnull\" FROM pragma_table_info(m.name) AS c "
    "WHERE c.name = f.\"from\"), 0) FROM sqlite_master AS m, pragma_foreign_key_list(m.name) AS f "
    "WHERE m.type = 'table'";

constexpr const char* kAlreadyInstalled = "サンプルデータはもう入っています";
constexpr const char* kOwnDataPresent = "すでにデータが入っているので、サンプルは入れません（自社のデータの上には重ねません）";
constexpr const char* kNotInstalled = "サンプルデータは入っていません";
constexpr const char* kNotSqlite = "サンプルのファイルではありません（SQLite の形になっていません）";

// Doubles inner quotes, so that a name such as a"b becomes "a""b" and stays one identifier.
std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Letter case is ignored because SQLite ignores it in table names, and a foreign key names its
// parent as its declaration spells it. Only the given name is lowered, so the entries of
// kSampleTables have to be in lower case.
bool is_sample_table(std::string_view name) {
    return std::any_of(kSampleTables.begin(), kSampleTables.end(), [&](const char* t) {
        return name.size() == std::strlen(t) && std::equal(name.begin(), name.end(), t, [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    });
}

// A read-only URI for ATTACH: every byte outside the unreserved set is
// percent-encoded, so no character of the path can add a URI parameter.
std::string read_only_uri(const std::filesystem::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file:";
    // Read as unsigned char so that the shift below gives 0 to 15 for bytes from 0x80 up as well.
    for (unsigned char c : p.string()) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
            continue;
        }
        // A "?" is 0x3F and becomes "%3F"; a space becomes "%20".
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    // With mode=ro SQLite neither writes to the file nor creates a missing one. The "file:" form
    // is understood only where URI names are enabled for the connection.
    return out + "?mode=ro";
}

// The sample attached as schema `s` while this lives. The sample's own
// schema is not trusted: functions with side effects may not run from its
// views or triggers.
class AttachedSample {
public:
    static Result<AttachedSample, std::string> attach(Db& db, const std::filesystem::path& file) {
        bool trusted = false;
        {
            // The present setting is read first, so that the connection can be given back as it
            // was. No row counts as off, and then nothing is restored.
            auto st = db.prepare("PRAGMA trusted_schema");
            if (!st) return err(st.error().message);
            auto row = st->step();
            if (!row) return err(row.error().message);
            trusted = *row && st->int64(0) != 0;
        }
        if (auto r = db.exec("PRAGMA trusted_schema = OFF"); !r) return err(r.error().message);
        if (auto r = db.run("ATTACH DATABASE ?1 AS s", read_only_uri(file)); !r) {
            // No object exists yet on this path, so the destructor cannot restore the setting.
            if (trusted) (void)db.exec("PRAGMA trusted_schema = ON");
            return err(r.error().message);
        }
        return AttachedSample(&db, trusted);
    }
    // The moved-from object keeps a null db_, so its destructor does nothing and the detach
    // happens once.
    AttachedSample(AttachedSample&& o) noexcept : db_(std::exchange(o.db_, nullptr)), trusted_(o.trusted_) {}
    AttachedSample& operator=(AttachedSample&&) = delete;
    ~AttachedSample() {
        if (!db_) return;
        // The data is committed or rolled back by now; a failed detach
        // changes neither, and the connection is closed after the command.
        (void)db_->exec("DETACH DATABASE s");
        if (trusted_) (void)db_->exec("PRAGMA trusted_schema = ON");
    }

private:
    AttachedSample(Db* db, bool trusted) : db_(db), trusted_(trusted) {}
    Db* db_;
    bool trusted_;
};

// An owner-only temporary file "…XXXXXX.db" in the system's temporary
// folder, removed with its journal siblings when this goes.
class TempSample {
public:
    static Result<TempSample, std::string> create(const std::string& stem) {
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
        if (ec) return err(ec.message());
        std::string name = (dir / (stem + "_XXXXXX.db")).string();
        // mkstemps replaces the six X in place, and 3 is the length of ".db" behind them. It
        // creates the file itself, with access for the owner only, so an existing file is never
        // reused.
        int fd = ::mkstemps(name.data(), 3);
        if (fd < 0) return err(std::string(std::strerror(errno)));
        return TempSample(std::move(name), fd);
    }
    // The source is left with -1, so that the descriptor has one owner and is closed once.
    TempSample(TempSample&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}
    TempSample& operator=(TempSample&&) = delete;
    ~TempSample() {
        close();
        if (path_.empty()) return;
        std::error_code ec;
        // SQLite names its side files by adding these tails to the database path. Files that do
        // not exist, and failures, are passed over.
        for (const char* tail : {"", "-shm", "-wal", "-journal"}) std::filesystem::remove(path_ + tail, ec);
    }

    const std::string& path() const { return path_; }

    // Writes the bytes and closes the file. Error: the system's text.
    Result<void, std::string> write_and_close(std::string_view bytes) {
        if (auto r = write_some(bytes); !r) return r;
        // An error of an earlier write may be reported only by close, so its result counts as part
        // of the writing.
        if (!close()) return err(std::string(std::strerror(errno)));
        return {};
    }

    // Copies a whole file into this one and closes it.
    Result<void, std::string> copy_from(const std::filesystem::path& src) {
        int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return err(std::string(std::strerror(errno)));
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            // EINTR means a signal came before any byte was read; the same read is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Saved first because the close below may change errno.
                int e = errno;
                ::close(in);
                return err(std::string(std::strerror(e)));
            }
            if (n == 0) break;
            if (auto r = write_some(std::string_view(buf, static_cast<size_t>(n))); !r) {
                ::close(in);
                return r;
            }
        }
        ::close(in);
        if (!close()) return err(std::string(std::strerror(errno)));
        return {};
    }

private:
    TempSample(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    // write may take less than it was given: of 65536 bytes with 40000 taken, 25536 remain for the
    // next round. On an error the descriptor stays open for the destructor to close.
    Result<void, std::string> write_some(std::string_view chunk) {
        while (!chunk.empty()) {
            ssize_t n = ::write(fd_, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return err(std::string(std::strerror(errno)));
            chunk.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

    // Can be called again without harm: the destructor calls it after write_and_close or copy_from
    // has done so. fd_ is cleared even when close fails, since the number may already belong to
    // another file.
    bool close() {
        if (fd_ < 0) return true;
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

    std::string path_;
    int fd_ = -1;
};

int64_t millis_since_epoch() {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives 0 instead of a minus sign in the file name.
    return std::max<int64_t>(0, ms.count());
}

// The tables and columns every install and removal works on.
Result<void, std::string> prepare_tables(Db& db) {
    // Has to come before sample_installed_at, whose query fails when app_meta does not exist.
    if (auto r = db.exec(kCreateAppMeta); !r) return err(r.error().message);
    // The accounting code creates this table on first use; a fresh
    // database may not have it yet.
    if (auto r = db.exec(schema_text("expense_mapping")); !r) return err(r.error().message);
    return {};
}

// Rows outside the nine tables that point into them would stop the
// emptying half-way: a NOT NULL reference goes with its row, a nullable one
// is cleared.
Result<void, std::string> unlink_references(Db& db) {
    struct Ref {
        std::string child, column;
        bool not_null;
    };
    // Collected first and changed afterwards, so that no table is altered while the schema query
    // is still being stepped.
    std::vector<Ref> refs;
    {
        auto st = db.prepare(kForeignKeys);
        if (!st) return err(st.error().message);
        for (;;) {
            auto row = st->step();
            if (!row) return err(row.error().message);
            if (!*row) break;
            std::string child = st->text(0), parent = st->text(2);
            // A child that is itself a sample table needs no unlinking, as the removal deals with
            // it; a parent outside the list loses no rows.
            if (is_sample_table(child) || !is_sample_table(parent)) continue;
            refs.push_back({child, st->text(1), st->int64(3) != 0});
        }
    }
    for (const Ref& r : refs) {
        std::string col = quote_ident(r.column);
        // For a NOT NULL column the condition is true of every row, so the child table is emptied
        // whole. For a nullable one the rows stay and lose only the link.
        std::string sql = r.not_null ? "DELETE FROM " + quote_ident(r.child) + " WHERE " + col + " IS NOT NULL"
                                     : "UPDATE " + quote_ident(r.child) + " SET " + col + " = NULL WHERE " + col +
                                           " IS NOT NULL";
        if (auto e = db.exec(sql); !e) return err(r.child + ": " + e.error().message);
    }
    return {};
}

// The first column of the one row a query without parameters answers.
Result<int64_t, SqlError> first_number(Db& db, const char* sql) {
    auto st = db.prepare(sql);
    if (!st) return err(st.error());
    auto row = st->step();
    if (!row) return err(row.error());
    // No row is answered as 0, the same as a stored zero.
    return *row ? st->int64(0) : 0;
}

}  // namespace

// Three answers: an error, no value when the marker is absent, and the stamp. A marker whose value
// is NULL gives "", so it still counts as installed.
Result<std::optional<std::string>, SqlError> sample_installed_at(Db& db) {
    auto st = db.prepare(kReadMarker);
    if (!st) return err(st.error());
    auto row = st->step();
    if (!row) return err(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(st->opt_text(0).value_or(""));
}

// Sample rows are counted too once they are in, so the number means the owner's own data only
// while the marker is absent.
Result<int64_t, SqlError> own_data_count(Db& db) { return first_number(db, kOwnDataCount); }

// The schema name tells the sample's table from the owner's table of the same name. A table that
// does not exist gives an empty list, which the install tests for.
Result<std::vector<std::string>, SqlError> table_columns(Db& db, std::string_view schema, std::string_view table) {
    auto st = db.prepare("PRAGMA " + quote_ident(schema) + ".table_info(" + quote_ident(table) + ")");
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

// Expects a connection with the schema in place and no open transaction. Both refusals come before
// the attach, so a refused install does not touch the sample file.
Result<nlohmann::json, std::string> sample_install_into(Db& db, const std::filesystem::path& sample,
                                                        const std::string& stamp) {
    if (auto r = prepare_tables(db); !r) return err(r.error());
    auto at = sample_installed_at(db);
    if (!at) return err(at.error().message);
    if (*at) return err(std::string(kAlreadyInstalled));
    auto own = own_data_count(db);
    if (!own) return err(own.error().message);
    if (*own > 0) return err(std::string(kOwnDataPresent));

    // Declared before tx on purpose: locals go in reverse order, so the transaction has ended when
    // the destructor runs DETACH, which SQLite refuses inside a transaction.
    auto attached = AttachedSample::attach(db, sample);
    if (!attached) return err(attached.error());
    auto tx = Tx::begin(db);
    if (!tx) return err(tx.error().message);

    nlohmann::json copied = nlohmann::json::object();
    int64_t last_axis_id = 0;
    // Foreign keys are enforced, so the list has to name a parent table before its children;
    // removal walks it backwards.
    for (const char* table : kSampleTables) {
        auto theirs = table_columns(db, "s", table);
        if (!theirs) return err(theirs.error().message);
        auto ours = table_columns(db, "main", table);
        if (!ours) return err(ours.error().message);
        if (ours->empty()) return err(std::string(table) + ": 表が見つかりません（migration 未適用）");

        const bool axis = std::string_view(table) == "axis";
        auto shared = [&](std::string_view c) { return std::find(ours->begin(), ours->end(), c) != ours->end(); };
        std::string cols;
        // Only columns both sides have are copied, which lets the two schemas differ. With id, a,
        // x in the sample and id, a, b here, the list is "id", "a"; x is dropped and b gets its
        // default. For axis the id is left out as well, so that new ones are given.
        for (const auto& c : *theirs) {
            if (!shared(c) || (axis && c == "id")) continue;
            if (!cols.empty()) cols += ", ";
            cols += quote_ident(c);
        }
        // Also reached when the sample lacks the table altogether, since its column list is then
        // empty.
        if (cols.empty()) return err(std::string(table) + ": 共通の列がありません");

        std::string sql;
        if (axis) {
            // Read inside the write transaction, so no other connection can add an axis row
            // between this and the insert. The ids above it are later remembered as the sample's.
            auto last = first_number(db, kLastAxisId);
            if (!last) return err(std::string(table) + ": " + last.error().message);
            last_axis_id = *last;
            auto has = [&](std::string_view c) { return std::find(theirs->begin(), theirs->end(), c) != theirs->end(); };
            sql = "INSERT INTO main.axis (" + cols + ") SELECT " + cols + " FROM s.axis";
            // Both clauses name columns of the sample's table, so each is added only if the sample
            // has that column.
            if (has("axis_type")) sql += " WHERE axis_type NOT IN (SELECT m.axis_type FROM main.axis AS m)";
            // Keeps the sample's order in the new ids: with a last id of 10, sample rows 3 and 8
            // become 11 and 12.
            if (has("id")) sql += " ORDER BY id";
        } else {
            // A row with the same key is replaced, not reported as a conflict.
            sql = "INSERT OR REPLACE INTO main." + quote_ident(table) + " (" + cols + ") SELECT " + cols + " FROM s." +
                  quote_ident(table);
        }
        if (auto r = db.exec(sql); !r) return err(std::string(table) + ": " + r.error().message);
        // Has to follow the insert directly, as changes() speaks of the latest statement. Rows
        // pushed out by a REPLACE are not in the number.
        copied[table] = db.changes();
    }
    // Ids and marker are written before the commit, so rows without a marker, or a marker without
    // rows, cannot be left behind.
    if (auto r = db.run(kRememberSampleAxis, last_axis_id); !r) return err(r.error().message);
    if (auto r = db.run(kWriteMarker, stamp); !r) return err(r.error().message);
    if (auto r = tx->commit(); !r) return err(r.error().message);
    return nlohmann::json{{"copied", std::move(copied)}, {"ok", true}};
}

// SQLite opens only the temporary copy, never the shipped file. The copy outlives the call to
// sample_install_into, so it is detached before it is deleted.
Result<nlohmann::json, std::string> sample_install_via_temp(Db& db, const std::filesystem::path& shipped,
                                                            const std::string& stamp) {
    std::string stem =
        "quorvane_sample_" + std::to_string(::getpid()) + "_" + std::to_string(millis_since_epoch());
    auto cannot_copy = [&](const std::string& to, const std::string& why) {
        return "サンプルを一時フォルダに写せません（" + shipped.string() + " → " + to + "）: " + why;
    };
    auto tmp = TempSample::create(stem);
    if (!tmp) {
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec);
        // No file exists at this point, so the message shows the name pattern that was tried.
        return err(cannot_copy((dir / (stem + "_XXXXXX.db")).string(), tmp.error()));
    }
    if (auto r = tmp->copy_from(shipped); !r) return err(cannot_copy(tmp->path(), r.error()));
    return sample_install_into(db, tmp->path(), stamp);
}

// Tables other than axis are emptied without a condition, so rows entered after the install go
// with the sample's. An error before the commit returns without committing any of it.
Result<nlohmann::json, std::string> sample_remove_from(Db& db) {
    if (auto r = prepare_tables(db); !r) return err(r.error());
    auto at = sample_installed_at(db);
    if (!at) return err(at.error().message);
    if (!*at) return err(std::string(kNotInstalled));

    auto tx = Tx::begin(db);
    if (!tx) return err(tx.error().message);
    // Must precede the deletes: with foreign keys on, a row still pointing into these tables could
    // make a delete fail.
    if (auto r = unlink_references(db); !r) return err(r.error());
    // Answers 1 or 0, key being the primary key, and has to be read before kForgetSampleAxis
    // removes the row.
    auto remembered = first_number(db, kSampleAxisRemembered);
    if (!remembered) return err(remembered.error().message);
    // Backwards, children before their parents, the reverse of the install.
    for (auto it = kSampleTables.rbegin(); it != kSampleTables.rend(); ++it) {
        std::string sql = "DELETE FROM " + quote_ident(*it);
        if (std::string_view(*it) == "axis") sql = *remembered > 0 ? kDeleteSampleAxis : kDeleteAllAxis;
        if (auto r = db.exec(sql); !r) return err(std::string(*it) + ": " + r.error().message);
    }
    // Runs after the emptying, so that a settings row with id 1 exists again if the loop removed
    // it.
    if (auto r = db.exec(kSeedSettings); !r) return err(r.error().message);
    if (auto r = db.exec(kForgetSampleAxis); !r) return err(r.error().message);
    if (auto r = db.exec(kDeleteMarker); !r) return err(r.error().message);
    if (auto r = tx->commit(); !r) return err(r.error().message);
    return nlohmann::json{{"ok", true}};
}

// Not a pure read: it opens the database through the schema steps and creates app_meta if needed.
// "has_data" follows the row count alone, so it is true with only sample rows present.
Result<nlohmann::json, std::string> sample_data_status(const AppState& state) {
    auto db = open_quorvane_db(state);
    if (!db) return err(db.error());
    if (auto r = db->exec(kCreateAppMeta); !r) return err(r.error().message);
    auto at = sample_installed_at(*db);
    if (!at) return err(at.error().message);
    auto rows = own_data_count(*db);
    if (!rows) return err(rows.error().message);
    return nlohmann::json{
        {"has_data", *rows > 0},
        {"installed", at->has_value()},
        {"installed_at", *at ? nlohmann::json(**at) : nlohmann::json(nullptr)},
        {"rows", *rows},
    };
}

Result<nlohmann::json, std::string> sample_data_install(AppHandle& app, const AppState& state) {
    auto dir = app.resource_dir();
    if (!dir) return err(std::string("サンプルの置き場所が分かりません: リソースのフォルダがありません"));
    std::filesystem::path file = *dir / kSampleFileName;
    std::error_code ec;
    // With an error code passed, exists does not throw; a path that cannot be examined is answered
    // as not found, before the database is opened.
    if (!std::filesystem::exists(file, ec)) return err("サンプルのファイルが見つかりません: " + file.string());
    auto db = open_quorvane_db(state);
    if (!db) return err(db.error());
    return sample_install_via_temp(*db, file, now_ymd_hms());
}

Result<nlohmann::json, std::string> sample_data_install_bytes(const AppState& state,
                                                              const std::vector<uint8_t>& bytes) {
    static const char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    // An SQLite file starts with a 100-byte header whose first 16 bytes are this text with its
    // zero. The size is tested first, so memcmp never reads past the end. Damage further in shows
    // only when SQLite reads the file.
    if (bytes.size() < 100 || std::memcmp(bytes.data(), kHeader, sizeof kHeader) != 0)
        return err(std::string(kNotSqlite));
    // Declared before db, so the connection is closed by the time the temporary file is removed.
    auto tmp = TempSample::create("quorvane_sample_" + std::to_string(::getpid()));
    if (!tmp) return err("一時ファイルに書けません: " + tmp.error());
    if (auto r = tmp->write_and_close(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); !r)
        return err("一時ファイルに書けません: " + r.error());
    auto db = open_quorvane_db(state);
    if (!db) return err(db.error());
    return sample_install_into(*db, tmp->path(), now_ymd_hms());
}

// Opening applies the schema steps first, so the tables that the removal names are in place.
Result<nlohmann::json, std::string> sample_data_remove(const AppState& state) {
    auto db = open_quorvane_db(state);
    if (!db) return err(db.error());
    return sample_remove_from(*db);
}

}  // namespace quorvane
