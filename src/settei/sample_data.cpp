#include "settei/sample_data.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/calendar.h"
#include "base/damaged_words.h"
#include "base/db.h"
#include "base/or_null.h"
#include "base/app_error.h"
#include "base/text.h"
#include "base/tx_failure.h"
#include "base/user_files.h"

namespace quorvane::settei {

namespace {

constexpr const char* kReadMarker = "SELECT value FROM app_meta WHERE key = 'sample_installed'";
constexpr const char* kWriteMarker = "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('sample_installed', ?1)";
constexpr const char* kDeleteMarker = "DELETE FROM app_meta WHERE key = 'sample_installed'";
// The tables where the owner can have rows before the sample goes in, each
// with the columns that make two rows the same entry (one product per name,
// one "@" figure per month, one kind per account, one setup or stance row
// per type, one settings row per id). A sample row goes in only where the
// owner has no such entry, under its own id where that is free and a new
// one where it is not; the ids it took are remembered under
// "sample_{table}_ids", so that removal takes exactly those rows.
struct KeptTable {
    const char* table;
    std::vector<const char*> key;
};
const std::array<KeptTable, 5> kKeptTables = {{
    {"product", {"name"}},
    {"expense_mapping", {"account_name", "sub_account_name"}},
    {"atmark", {"month"}},
    {"axis", {"axis_type"}},
    {"customer_settings", {"id"}},
}};
constexpr const char* kOwnerIds = "SELECT json_group_array(id) FROM main.";
// The settings row as the opener seeds it: thresholds nobody has chosen.
// Only this row gives way to the sample's row 1; removal puts the seed back
// unless the owner saved thresholds of their own meanwhile.
constexpr const char* kUnchosenSettings =
    " FROM main.customer_settings WHERE id = 1 AND industry_template = 'default_devadi' AND "
    "threshold_amount = 70000 AND threshold_lapse = 240 AND threshold_stay_low = 90 AND threshold_stay_hi = 210 "
    "AND fiscal_month = 12 AND decided_at IS NULL AND EXISTS (SELECT 1 FROM s.customer_settings WHERE id = 1)";
constexpr const char* kSettingsRowKey = "sample_settings_row";
// Settings row 1 as a JSON object by column: as it was before the sample
// replaced it, and as the sample wrote it.
constexpr const char* kSettingsBeforeKey = "sample_settings_before";
constexpr const char* kSettingsSampleKey = "sample_settings_sample";
// The columns of row 1 that the thresholds card saves together. When the
// owner saved the card while the sample was in, these stay on removal;
// every other column that still holds the sample's value goes back to what
// it was before the install (the fiscal month, the template, the day of
// decision), since the owner never chose it.
constexpr std::array<const char*, 4> kSavedLines = {"threshold_amount", "threshold_lapse", "threshold_stay_low",
                                                    "threshold_stay_hi"};
constexpr const char* kForgetSampleRows =
    "DELETE FROM app_meta WHERE key GLOB 'sample_*_ids' OR key GLOB 'sample_settings_*'";
constexpr const char* kOwnDataCount =
    "SELECT (SELECT COUNT(*) FROM import_accounting) + (SELECT COUNT(*) FROM customer) + "
    "(SELECT COUNT(*) FROM strac) + (SELECT COUNT(*) FROM customer_month)";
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
// How the answers name a sample sent as bytes (the page's file, which has no
// path here).
constexpr const char* kSentSampleName = "画面から送られたサンプル";
constexpr const char* kNotSqlite = "サンプルのファイルではありません（SQLite の形になっていません）";

// What a sample of the nine tables is, in the sample's own schema: the kind
// of each name (a table of rows, a view that runs a query whenever it is
// read, a virtual table that runs code of its module) and the rows of a table.
constexpr const char* kSampleKind =
    "SELECT type, sql LIKE 'CREATE VIRTUAL %' FROM s.sqlite_master WHERE name = ?1 COLLATE NOCASE "
    "AND type IN ('table', 'view')";

// The scratch copies' names begin with this and the process id; what a
// process that is gone left behind (killed part-way) is removed by the next
// install.
constexpr const char* kScratchStem = "quorvane_sample_";

bool is_sample_table(std::string_view name) {
    return std::any_of(kSampleTables.begin(), kSampleTables.end(),
                       [&](const char* t) { return ascii_iequals(name, t); });
}

// A read-only URI for ATTACH: every byte outside the unreserved set is
// percent-encoded, so no character of the path can add a URI parameter.
std::string read_only_uri(const std::filesystem::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char c : p.string()) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    return out + "?mode=ro";
}

// The sample attached as schema `s` while this lives. The sample's own
// schema is not trusted: functions with side effects may not run from its
// views or triggers.
class AttachedSample {
public:
    static Result<AttachedSample, SqlError> attach(Db& db, const std::filesystem::path& file) {
        auto setting = query_one<int64_t>(db, "PRAGMA trusted_schema");
        if (!setting) return err(std::move(setting).error());
        const bool trusted = setting->value_or(0) != 0;
        if (auto r = db.exec("PRAGMA trusted_schema = OFF"); !r) return err(std::move(r).error());
        if (auto r = db.run("ATTACH DATABASE ?1 AS s", read_only_uri(file)); !r) {
            if (trusted) (void)db.exec("PRAGMA trusted_schema = ON");
            return err(std::move(r).error());
        }
        return AttachedSample(&db, trusted);
    }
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

std::string too_large_text() {
    return "サンプルのファイルが大きすぎます（" + std::to_string(kMaxSampleBytes >> 20) +
           " MiB まで）。配られている sample.db を選んでください";
}

// The process id a scratch copy's name carries, or 0.
pid_t scratch_owner(std::string_view name) {
    std::string_view stem = kScratchStem;
    if (name.substr(0, stem.size()) != stem) return 0;
    name.remove_prefix(stem.size());
    size_t digits = 0;
    while (digits < name.size() && digits < 9 && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits == 0 || digits == name.size() || name[digits] != '_') return 0;
    if (name.find(".db", digits) == std::string_view::npos) return 0;
    return whole_decimal<pid_t>(name.substr(0, digits)).value_or(0);
}

// Removes the scratch copies (and their journal files) that processes of
// this user which no longer run left in `dir`. Files of running processes,
// of other users, and anything that is no regular file stay.
void remove_stale_scratch(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        pid_t pid = scratch_owner(name);
        if (pid <= 0 || pid == ::getpid()) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::filesystem::remove(entry.path(), ec);
    }
}

// An owner-only temporary file "…XXXXXX.db" in the system's temporary
// folder, removed with its journal siblings when this goes.
class TempSample {
public:
    static Result<TempSample, std::string> create(const std::string& stem) {
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
        if (ec) return err(ec.message());
        remove_stale_scratch(dir);
        std::string name = (dir / (stem + "_XXXXXX.db")).string();
        int fd = ::mkstemps(name.data(), 3);
        if (fd < 0) return err(std::string(std::strerror(errno)));
        return TempSample(std::move(name), fd);
    }
    TempSample(TempSample&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}
    TempSample& operator=(TempSample&&) = delete;
    ~TempSample() {
        close();
        if (path_.empty()) return;
        std::error_code ec;
        for (const char* tail : {"", "-shm", "-wal", "-journal"}) std::filesystem::remove(path_ + tail, ec);
    }

    const std::string& path() const { return path_; }

    // Writes the bytes and closes the file. Error: the system's text.
    Result<void, std::string> write_and_close(std::string_view bytes) {
        if (auto r = write_some(bytes); !r) return r;
        if (!close()) return err(std::string(std::strerror(errno)));
        return {};
    }

    // Copies a whole regular file of at most kMaxSampleBytes into this one
    // and closes it. A pipe or a device is refused, never waited on.
    Result<void, std::string> copy_from(const std::filesystem::path& src) {
        RegularFile in(src.c_str(), /*follow_link=*/true);
        if (in.not_regular()) {
            if (S_ISDIR(in.status().st_mode)) return err(std::string(std::strerror(EISDIR)));
            return err(std::string("普通のファイルではありません（名前付きパイプ・装置などは読みません）"));
        }
        if (!in) return err(in.error().message());
        uint64_t copied = 0;
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(in.fd(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return err(std::string(std::strerror(errno)));
            if (n == 0) break;
            copied += static_cast<uint64_t>(n);
            if (copied > kMaxSampleBytes) return err(too_large_text());
            if (auto r = write_some(std::string_view(buf, static_cast<size_t>(n))); !r) return r;
        }
        if (!close()) return err(std::string(std::strerror(errno)));
        return {};
    }

private:
    TempSample(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    Result<void, std::string> write_some(std::string_view chunk) {
        while (!chunk.empty()) {
            ssize_t n = ::write(fd_, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return err(std::string(std::strerror(errno)));
            chunk.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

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
    return std::max<int64_t>(0, ms.count());
}

// Rows outside the nine tables that point into them would stop the
// emptying half-way: a NOT NULL reference goes with its row, a nullable one
// is cleared.
Result<void, AppError> unlink_references(Db& db) {
    struct Ref {
        std::string child, column;
        bool not_null;
    };
    std::vector<Ref> refs;
    {
        auto st = db.prepare(kForeignKeys);
        if (!st) return err(AppError::sql_text(st.error()));
        for (;;) {
            auto row = st->step();
            if (!row) return err(AppError::sql_text(row.error()));
            if (!*row) break;
            std::string child = st->text(0), parent = st->text(2);
            if (is_sample_table(child) || !is_sample_table(parent)) continue;
            refs.push_back({child, st->text(1), st->int64(3) != 0});
        }
    }
    for (const Ref& r : refs) {
        std::string col = quote_ident(r.column);
        std::string sql = r.not_null ? "DELETE FROM " + quote_ident(r.child) + " WHERE " + col + " IS NOT NULL"
                                     : "UPDATE " + quote_ident(r.child) + " SET " + col + " = NULL WHERE " + col +
                                           " IS NOT NULL";
        if (auto e = db.exec(sql); !e) return err(sql_text_after(r.child + ": ", e.error()));
    }
    return {};
}

bool has_column(const std::vector<std::string>& cols, std::string_view name) {
    return std::find(cols.begin(), cols.end(), name) != cols.end();
}

const KeptTable* kept_table(std::string_view name) {
    for (const KeptTable& k : kKeptTables)
        if (name == k.table) return &k;
    return nullptr;
}

std::string sample_ids_key(std::string_view table) { return "sample_" + std::string(table) + "_ids"; }

// The columns joined by ", ", each through `expr` (its quoted name by default).
std::string column_list(const std::vector<std::string>& cols,
                        const std::function<std::string(const std::string&)>& expr) {
    std::string out;
    for (const auto& c : cols) {
        if (!out.empty()) out += ", ";
        out += expr(c);
    }
    return out;
}

// Settings row 1 as one JSON text, to tell at removal whether it still
// holds what the sample wrote.
std::string settings_row_image(const std::vector<std::string>& cols) {
    return "json_array(" + column_list(cols, quote_ident) + ")";
}

// The same row as a JSON object of column name → value (the names are the
// application's own columns, each a text literal with its quotes doubled).
std::string settings_row_object(const std::vector<std::string>& cols) {
    auto pair = [](const std::string& c) {
        std::string lit = "'";
        for (char ch : c) lit += ch == '\'' ? std::string("''") : std::string(1, ch);
        return lit + "', " + quote_ident(c);
    };
    return "json_object(" + column_list(cols, pair) + ")";
}

// Remembers row 1 as a JSON object under `key`, when `from` (a FROM clause
// of main.customer_settings) answers it.
Result<void, SqlError> remember_settings(Db& db, const char* key, const std::vector<std::string>& cols,
                                         const std::string& from) {
    std::string sql = "INSERT OR REPLACE INTO app_meta (key, value) SELECT ?1, " + settings_row_object(cols) + from;
    if (auto r = db.run(sql, key); !r) return err(r.error());
    return {};
}

// The remembered value of `key`, parsed; null when absent or unreadable.
Result<nlohmann::json, SqlError> remembered_json(Db& db, const char* key) {
    auto row = query_row(db, "SELECT value FROM app_meta WHERE key = ?1", key);
    if (!row) return err(row.error());
    if (!*row) return nlohmann::json();
    return nlohmann::json::parse((*row)->opt_text(0).value_or(""), nullptr, /*allow_exceptions=*/false);
}

// Row 1 outlived the removal because the owner saved thresholds while the
// sample was in: every column other than the saved lines that still holds
// the sample's value gets back its value from before the install.
Result<void, SqlError> restore_unchosen_settings(Db& db) {
    auto before = remembered_json(db, kSettingsBeforeKey);
    if (!before) return err(before.error());
    auto sample = remembered_json(db, kSettingsSampleKey);
    if (!sample) return err(sample.error());
    if (!before->is_object() || !sample->is_object()) return {};
    auto cols = table_columns(db, "main", "customer_settings");
    if (!cols) return err(cols.error());
    nlohmann::json now;
    {
        auto row = query_row(db, "SELECT " + settings_row_object(*cols) + " FROM main.customer_settings WHERE id = 1");
        if (!row) return err(row.error());
        if (!*row) return {};
        now = nlohmann::json::parse((*row)->opt_text(0).value_or(""), nullptr, false);
    }
    if (!now.is_object()) return {};
    for (const std::string& c : *cols) {
        bool line = std::any_of(kSavedLines.begin(), kSavedLines.end(), [&](const char* l) { return c == l; });
        if (line || c == "id" || c == "updated_at") continue;
        if (!before->contains(c) || !sample->contains(c) || !now.contains(c)) continue;
        if (now[c] != (*sample)[c] || now[c] == (*before)[c]) continue;
        std::string sql = "UPDATE main.customer_settings SET " + quote_ident(c) +
                          " = (SELECT value FROM json_each(?1) WHERE key = ?2) WHERE id = 1";
        if (auto r = db.run(sql, before->dump(), c); !r) return err(r.error());
    }
    return {};
}

// Copies the sample's rows of a kept table beside the owner's and
// remembers the ids they took. Answers the number of rows inserted.
Result<int64_t, SqlError> copy_beside_owner(Db& db, const KeptTable& kept, const std::vector<std::string>& theirs,
                                            const std::vector<std::string>& ours,
                                            const std::vector<std::string>& shared) {
    const std::string t = quote_ident(kept.table);
    std::string owner_ids;
    {
        auto row = query_row(db, std::string(kOwnerIds) + t);
        if (!row) return err(row.error());
        if (*row) owner_ids = (*row)->text(0);
    }
    std::string same;
    for (const char* k : kept.key) {
        if (!has_column(ours, k)) continue;
        std::string c = quote_ident(k);
        same += " AND m." + c + " IS " + (has_column(theirs, k) ? "x." + c : std::string("NULL"));
    }
    std::string where =
        same.empty() ? "1" : "NOT EXISTS (SELECT 1 FROM main." + t + " AS m WHERE 1" + same + ")";
    auto from_sample = [](const std::string& c) { return "x." + quote_ident(c); };
    auto insert = [&](const std::vector<std::string>& cols, const std::string& cond) {
        return "INSERT INTO main." + t + " (" + column_list(cols, quote_ident) + ") SELECT " +
               column_list(cols, from_sample) + " FROM s." + t + " AS x WHERE " + cond;
    };

    int64_t inserted = 0;
    if (has_column(shared, "id")) {
        // First under the sample's own ids where those are free, then the
        // rest under new ids after every id in the table.
        std::vector<std::string> without_id;
        std::copy_if(shared.begin(), shared.end(), std::back_inserter(without_id),
                     [](const std::string& c) { return c != "id"; });
        auto free_ids = insert(shared, where + " AND NOT EXISTS (SELECT 1 FROM main." + t +
                                           " AS o WHERE o.id = x.id) ORDER BY x.id");
        if (auto r = db.exec(free_ids); !r) return err(r.error());
        inserted += db.changes();
        if (!without_id.empty()) {
            auto taken_ids = insert(without_id, where + " AND x.id IN (SELECT value FROM json_each(?1)) ORDER BY x.id");
            if (auto r = db.run(taken_ids, owner_ids); !r) return err(r.error());
            inserted += db.changes();
        }
    } else {
        if (auto r = db.exec(insert(shared, where)); !r) return err(r.error());
        inserted += db.changes();
    }
    std::string remember = "INSERT OR REPLACE INTO app_meta (key, value) SELECT ?1, json_group_array(id) FROM (SELECT id "
                           "FROM main." + t + " WHERE id NOT IN (SELECT value FROM json_each(?2)) ORDER BY id)";
    if (auto r = db.run(remember, sample_ids_key(kept.table), owner_ids); !r) return err(r.error());
    return inserted;
}

// What the sample's purchase rows put in `product_id`: the product of the
// same name in the application's table (the sample's, under whatever id it
// took, or the owner's where the owner has that product already).
std::string purchase_product(const std::vector<std::string>& sample_product) {
    if (!has_column(sample_product, "id") || !has_column(sample_product, "name")) return "NULL";
    return "(SELECT m.id FROM main.product AS m, s.product AS p WHERE p.id = x.product_id AND m.name = p.name "
           "ORDER BY m.id LIMIT 1)";
}

// Copies the sample's rows of a table only the sample and imports fill,
// as they are.
Result<int64_t, SqlError> copy_as_is(Db& db, std::string_view table, const std::vector<std::string>& shared) {
    std::string product;
    if (table == "customer_month" && has_column(shared, "product_id")) {
        auto theirs = table_columns(db, "s", "product");
        if (!theirs) return err(theirs.error());
        product = purchase_product(*theirs);
    }
    auto expr = [&](const std::string& c) {
        return !product.empty() && c == "product_id" ? product : "x." + quote_ident(c);
    };
    const std::string t = quote_ident(table);
    std::string sql = "INSERT OR REPLACE INTO main." + t + " (" + column_list(shared, quote_ident) + ") SELECT " +
                      column_list(shared, expr) + " FROM s." + t + " AS x";
    if (auto r = db.exec(sql); !r) return err(r.error());
    return static_cast<int64_t>(db.changes());
}

// Every one of the nine names the sample has must be a table of rows, of at
// most kMaxSampleRows: the copy reads them on the window's thread, and a view
// (a recursive query, say) or a virtual table would run whatever it holds
// for as long as it likes. A name the sample lacks is left to the copy,
// which finds no columns to share.
Result<void, AppError> check_sample_tables(Db& db) {
    for (const char* table : kSampleTables) {
        auto kind = query_row(db, kSampleKind, table);
        if (!kind) return err(sql_text_after(std::string(table) + ": ", kind.error()));
        if (!*kind) continue;
        if ((*kind)->text(0) != "table" || (*kind)->int64(1) != 0)
            return err(AppError::plain(std::string(table) + ": サンプルの " + table +
                                       " が表ではありません（ビューや仮想表は読みません）。配られている sample.db を選び直してください"));
        auto rows = query_one<int64_t>(db, "SELECT COUNT(*) FROM s." + quote_ident(table));
        if (!rows) return err(sql_text_after(std::string(table) + ": ", rows.error()));
        const int64_t count = rows->value_or(0);
        if (count > kMaxSampleRows)
            return err(AppError::plain(std::string(table) + ": サンプルの行が多すぎます（" + std::to_string(count) +
                                       " 行。" + std::to_string(kMaxSampleRows) +
                                       " 行まで）。配られている sample.db を選び直してください"));
    }
    return {};
}

}  // namespace

Result<std::optional<std::string>, SqlError> sample_installed_at(Db& db) {
    auto row = query_row(db, kReadMarker);
    if (!row) return err(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>((*row)->opt_text(0).value_or(""));
}

Result<int64_t, SqlError> own_data_count(Db& db) {
    auto rows = query_one<int64_t>(db, kOwnDataCount);
    if (!rows) return err(rows.error());
    return rows->value_or(0);
}

namespace {

// Whether a sample may go in now: none is in, and the owner has no data of
// their own. Asked once before the sample is attached, and again under the
// write lock, where the copy is made.
Result<void, AppError> may_install(Db& db) {
    auto at = sample_installed_at(db);
    if (!at) return err(AppError::sql_text(at.error()));
    if (*at) return err(AppError::plain(kAlreadyInstalled));
    auto own = own_data_count(db);
    if (!own) return err(AppError::sql_text(own.error()));
    if (*own > 0) return err(AppError::plain(kOwnDataPresent));
    return {};
}

// Whether a sample is in to remove.
Result<void, AppError> may_remove(Db& db) {
    auto at = sample_installed_at(db);
    if (!at) return err(AppError::sql_text(at.error()));
    if (!*at) return err(AppError::plain(kNotInstalled));
    return {};
}

// SQLite names no file in the damage it meets, and the file it is told by is
// the owner's database. Once the owner's database has been read, damage met
// at the sample's attach is the sample's; while it is attached, the damage
// is the sample's when the sample fails its own check. The owner is not told
// to move a sound database aside for a broken sample.
AppError sample_damage(AppError e, const std::filesystem::path& sample) {
    if (!e.damaged_file.empty()) e.damaged_file = sample.string();
    return e;
}
AppError whose_damage(Db& db, const std::filesystem::path& sample, AppError e) {
    if (e.damaged_file.empty()) return e;
    auto check = query_one<std::string>(db, "PRAGMA s.quick_check(1)");
    if (!check || check->value_or("") != "ok") return sample_damage(std::move(e), sample);
    return e;
}

// Copies the attached sample's tables in one transaction, beside what the
// owner keeps.
Result<nlohmann::json, AppError> copy_attached_sample(Db& db, const std::string& stamp) {
    if (auto r = check_sample_tables(db); !r) return err(std::move(r).error());
    auto tx = Tx::begin(db);
    if (!tx) return err(AppError::sql_text(tx.error()));
    // A failure undoes the copy before it is answered.
    auto undone = [&](AppError e) { return rolled_back(*tx, "sample_data: the install", std::move(e)); };
    // Another install (or an import) may have written between the first
    // look and this lock: asked again where nobody else can write.
    if (auto r = may_install(db); !r) return undone(std::move(r).error());
    auto in_table = [](const char* table, const SqlError& e) { return sql_text_after(std::string(table) + ": ", e); };

    nlohmann::json copied = nlohmann::json::object();
    for (const char* table : kSampleTables) {
        auto theirs = table_columns(db, "s", table);
        if (!theirs) return undone(AppError::sql_text(theirs.error()));
        auto ours = table_columns(db, "main", table);
        if (!ours) return undone(AppError::sql_text(ours.error()));
        if (ours->empty()) return undone(AppError::plain(std::string(table) + ": 表が見つかりません（migration 未適用）"));

        std::vector<std::string> shared;
        std::copy_if(theirs->begin(), theirs->end(), std::back_inserter(shared),
                     [&](const std::string& c) { return has_column(*ours, c); });
        if (shared.empty()) return undone(AppError::plain(std::string(table) + ": 共通の列がありません"));

        const KeptTable* kept = kept_table(table);
        const bool settings = std::string_view(table) == "customer_settings";
        if (settings && has_column(*theirs, "id")) {
            if (auto r = remember_settings(db, kSettingsBeforeKey, *ours, kUnchosenSettings); !r)
                return undone(in_table(table, r.error()));
            if (auto r = db.exec(std::string("DELETE") + kUnchosenSettings); !r)
                return undone(in_table(table, r.error()));
        }
        auto n = kept ? copy_beside_owner(db, *kept, *theirs, *ours, shared) : copy_as_is(db, table, shared);
        if (!n) return undone(in_table(table, n.error()));
        copied[table] = *n;
        if (settings) {
            std::string keep = "INSERT OR REPLACE INTO app_meta (key, value) SELECT ?1, " + settings_row_image(*ours) +
                               " FROM main.customer_settings WHERE id = 1 AND 1 IN (SELECT j.value FROM app_meta AS m, "
                               "json_each(m.value) AS j WHERE m.key = ?2)";
            if (auto r = db.run(keep, kSettingsRowKey, sample_ids_key(table)); !r) return undone(AppError::sql_text(r.error()));
            std::string taken = " FROM main.customer_settings WHERE id = 1 AND EXISTS (SELECT 1 FROM app_meta WHERE "
                                "key = '" + std::string(kSettingsBeforeKey) + "')";
            if (auto r = remember_settings(db, kSettingsSampleKey, *ours, taken); !r) return undone(AppError::sql_text(r.error()));
        }
    }
    if (auto r = db.run(kWriteMarker, stamp); !r) return undone(AppError::sql_text(r.error()));
    if (auto r = tx->commit(); !r) return err(AppError::sql_text(r.error()));
    return nlohmann::json{{"copied", std::move(copied)}, {"ok", true}};
}

}  // namespace

Result<nlohmann::json, AppError> sample_install_into(Db& db, const std::filesystem::path& sample,
                                                     const std::string& stamp) {
    if (auto r = may_install(db); !r) return err(std::move(r).error());
    auto attached = AttachedSample::attach(db, sample);
    if (!attached) return err(sample_damage(AppError::sql_text(attached.error()), sample));
    auto copied = copy_attached_sample(db, stamp);
    if (!copied) return err(whose_damage(db, sample, std::move(copied).error()));
    return copied;
}

Result<nlohmann::json, AppError> sample_install_via_temp(Db& db, const std::filesystem::path& shipped,
                                                         const std::string& stamp) {
    std::string stem =
        "quorvane_sample_" + std::to_string(::getpid()) + "_" + std::to_string(millis_since_epoch());
    auto cannot_copy = [&](const std::string& to, const std::string& why) {
        return AppError::plain("サンプルを一時フォルダに写せません（" + shipped.string() + " → " + to + "）: " + why);
    };
    auto tmp = TempSample::create(stem);
    if (!tmp) {
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec);
        return err(cannot_copy((dir / (stem + "_XXXXXX.db")).string(), tmp.error()));
    }
    if (auto r = tmp->copy_from(shipped); !r) return err(cannot_copy(tmp->path(), r.error()));
    return sample_install_into(db, tmp->path(), stamp);
}

Result<nlohmann::json, AppError> sample_remove_from(Db& db) {
    if (auto r = may_remove(db); !r) return err(std::move(r).error());

    auto tx = Tx::begin(db);
    if (!tx) return err(AppError::sql_text(tx.error()));
    // A failure puts every row back before it is answered.
    auto undone = [&](AppError e) { return rolled_back(*tx, "sample_data: the removal", std::move(e)); };
    // A removal that ran between the first look and this lock took the
    // sample's remembered ids with it; emptying the tables now would take the
    // owner's rows.
    if (auto r = may_remove(db); !r) return undone(std::move(r).error());
    if (auto r = unlink_references(db); !r) return undone(r.error());
    for (auto it = kSampleTables.rbegin(); it != kSampleTables.rend(); ++it) {
        const std::string table = *it;
        std::string sql = "DELETE FROM " + quote_ident(table);
        std::string key = sample_ids_key(table);
        auto remembered = query_one<int64_t>(db, "SELECT COUNT(*) FROM app_meta WHERE key = ?1", key);
        if (!remembered) return undone(AppError::sql_text(remembered.error()));
        // An install made before the sample's rows were remembered replaced
        // the owner's rows of the same id; the whole table goes, as it did then.
        if (kept_table(table) && remembered->value_or(0) > 0) {
            sql += " WHERE id IN (SELECT j.value FROM app_meta AS m, json_each(m.value) AS j WHERE m.key = ?1)";
            if (table == "customer_settings") {
                // Thresholds the owner saved while the sample was in are theirs.
                auto cols = table_columns(db, "main", table);
                if (!cols) return undone(sql_text_after(table + ": ", cols.error()));
                sql += " AND (id <> 1 OR " + settings_row_image(*cols) +
                       " IS (SELECT value FROM app_meta WHERE key = '" + kSettingsRowKey + "'))";
            }
        }
        auto r = sql.find("?1") == std::string::npos ? db.exec(sql) : db.run(sql, key);
        if (!r) return undone(sql_text_after(table + ": ", r.error()));
        if (table == "customer_settings") {
            if (auto u = restore_unchosen_settings(db); !u) return undone(sql_text_after(table + ": ", u.error()));
        }
    }
    if (auto r = db.exec(kSeedSettings); !r) return undone(AppError::sql_text(r.error()));
    if (auto r = db.exec(kForgetSampleRows); !r) return undone(AppError::sql_text(r.error()));
    if (auto r = db.exec(kDeleteMarker); !r) return undone(AppError::sql_text(r.error()));
    if (auto r = tx->commit(); !r) return err(AppError::sql_text(r.error()));
    return nlohmann::json{{"ok", true}};
}

namespace {

// Damage met in the sample, not in the owner's database: the answer names
// the sample and says the owner's data is as it was, in place of the words
// that tell the owner to move their database aside.
Result<nlohmann::json, AppError> told_as_sample(Result<nlohmann::json, AppError> r, const AppState& state,
                                                const std::string& sample_name) {
    if (r || r.error().damaged_file.empty()) return r;
    std::error_code ec;
    if (std::filesystem::equivalent(r.error().damaged_file, state.db_path, ec) && !ec) return r;
    AppError e = std::move(r).error();
    const std::string said = "サンプルのファイル（" + sample_name +
                             "）が壊れているか、データベースではありません。あなたのデータには何も書き込んでいません。";
    const std::string_view owner = damaged_db_sentence();
    if (size_t at = e.text.find(owner); at != std::string::npos) e.text.replace(at, owner.size(), said);
    else e.text = said + "（" + e.text + "）";
    return err(std::move(e));
}

}  // namespace

Result<nlohmann::json, AppError> sample_data_status(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    auto at = sample_installed_at(*db);
    if (!at) return err(AppError::sql_text(at.error()));
    auto rows = own_data_count(*db);
    if (!rows) return err(AppError::sql_text(rows.error()));
    return nlohmann::json{
        {"has_data", *rows > 0},
        {"installed", at->has_value()},
        {"installed_at", or_null<nlohmann::json>(*at)},
        {"rows", *rows},
    };
}

Result<nlohmann::json, AppError> sample_data_install(AppHandle& app, const AppState& state) {
    auto dir = app.resource_dir();
    if (!dir) return err(AppError::plain("サンプルの置き場所が分かりません: リソースのフォルダがありません"));
    std::filesystem::path file = *dir / kSampleFileName;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return err(AppError::plain("サンプルのファイルが見つかりません: " + file.string()));
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return told_as_sample(sample_install_via_temp(*db, file, now_ymd_hms()), state, file.string());
}

Result<nlohmann::json, AppError> sample_data_install_bytes(const AppState& state,
                                                           const std::vector<uint8_t>& bytes) {
    static const char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    if (bytes.size() < 100 || std::memcmp(bytes.data(), kHeader, sizeof kHeader) != 0)
        return err(AppError::plain(kNotSqlite));
    if (bytes.size() > kMaxSampleBytes) return err(AppError::plain(too_large_text()));
    auto tmp = TempSample::create("quorvane_sample_" + std::to_string(::getpid()));
    if (!tmp) return err(AppError::plain("一時ファイルに書けません: " + tmp.error()));
    if (auto r = tmp->write_and_close(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); !r)
        return err(AppError::plain("一時ファイルに書けません: " + r.error()));
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return told_as_sample(sample_install_into(*db, tmp->path(), now_ymd_hms()), state, kSentSampleName);
}

Result<nlohmann::json, AppError> sample_data_remove(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return sample_remove_from(*db);
}

}  // namespace quorvane::settei
