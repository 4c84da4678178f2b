/*
 * Wraps SQLite connections, statements and transactions in owners that release what they hold when
 * they go out of scope, and hands failures back as values. Work runs from opening a connection
 * through preparing, binding and stepping a statement to reading its columns; a failed bind is
 * remembered and surfaces at the next step. SQLite failures become errors in one place, which puts
 * advice for the owner before SQLite's own text where there is some and names the damaged file
 * when it is known. The last functions build on these to add columns that a table lacks.
 */
#include "base/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "base/damaged_words.h"
#include "base/os_error.h"
#include "base/strict_read.h"

namespace quorvane {

namespace {

constexpr const char* kDamagedDbSentence =
    "データベースのファイルが壊れているか、データベースではありません。"
    "このファイル（同じ名前の -wal、-shm のファイルも一緒に）を別の場所に移すか、控えがあれば控えと入れ替えてください。";

// What the owner can do about the errors a database file meets in use:
// another program holding it, a file or folder that cannot be written, a
// damaged file, a full disk, a stored amount too large to sum. Other errors
// (a statement the program got wrong) keep SQLite's text alone.
const char* owner_sentence(int rc, std::string_view raw) {
    // The low byte is the primary result code and higher bits only refine it: SQLITE_BUSY_SNAPSHOT
    // is 517, or 5 + 2 * 256, and 517 & 0xff gives 5, SQLITE_BUSY.
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "データベースを別の処理が使っていて、待っても空きませんでした。"
                   "少し待ってから、もう一度試してください（クォルヴェインが二つ動いていたら一つを閉じてください）。";
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return "データベースのファイルに書き込めません。"
                   "ファイルとその置き場所のフォルダに書き込みの権限があるか、読み取り専用になっていないかを確かめてください。";
        case SQLITE_CANTOPEN:
            return "データベースのファイルを開けません。"
                   "置き場所のフォルダがあるか、読み書きの権限があるかを確かめてください。";
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return kDamagedDbSentence;
        case SQLITE_FULL:
            return os_error_sentence(ENOSPC);  // the words of every other full-disk save
        case SQLITE_IOERR:
            return "データベースのファイルを読み書きする途中でディスクのエラーが起きました。"
                   "ディスクの空きと状態を確かめてから、もう一度試してください。";
        case SQLITE_NOMEM:
            return "メモリが足りず、データベースの処理を続けられませんでした。ほかのアプリを閉じてから、もう一度試してください。";
        case SQLITE_ERROR:
            // SQLITE_ERROR is SQLite's general code, so only the text tells a sum that overflowed
            // from a faulty statement. The match is exact, so raw must be SQLite's message with
            // nothing added.
            if (raw == "integer overflow")
                return "金額の合計が大きすぎて計算できませんでした。桁を間違えて取り込んだ金額がないか確かめて、"
                       "その行を直してから、もう一度試してください。";
            return nullptr;
        default:
            return nullptr;
    }
}

// The end of the rows never arrives here from step(), which answers false for it; NoRow needs an
// error carrying SQLITE_NOTFOUND.
SqlError::Kind kind_of_code(int rc) {
    switch (rc & 0xff) {
        case SQLITE_NOTFOUND: return SqlError::Kind::NoRow;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return SqlError::Kind::Damaged;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return SqlError::Kind::Busy;
        default: return SqlError::Kind::Other;
    }
}

// The file of the connection's main database, when the error says it is
// damaged.
std::string damaged_file_of(sqlite3* db, int rc) {
    if (!db || kind_of_code(rc) != SqlError::Kind::Damaged) return {};
    const char* file = sqlite3_db_filename(db, "main");
    // A database held in memory or a temporary one has no file name, so the error then carries an
    // empty one.
    if (!file || !*file) return {};
    return file;
}

// With a sentence, SQLite's text follows it in full-width brackets; without one it stands alone. A
// null msg falls back to the general text for the code.
SqlError sql_error(int rc, const char* msg, std::string damaged_file) {
    std::string raw = msg ? msg : sqlite3_errstr(rc);
    const char* sentence = owner_sentence(rc, raw);
    if (!sentence) return SqlError{rc, std::move(raw), std::move(damaged_file)};
    return SqlError{rc, std::string(sentence) + "（" + raw + "）", std::move(damaged_file)};
}

// Reads the message the connection holds now, so call it right after the failure, before another
// call on the connection replaces it.
SqlError error_of(sqlite3* db, int rc) {
    return sql_error(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), damaged_file_of(db, rc));
}

}  // namespace

std::string_view damaged_db_sentence() { return kDamagedDbSentence; }

SqlError::SqlError(int c, std::string m, std::string file)
    : code(c), message(std::move(m)), kind(kind_of_code(c)), damaged_file(std::move(file)) {}

Db& Db::operator=(Db&& o) noexcept {
    // Without this check, moving a connection onto itself would close the handle and then keep it.
    if (this != &o) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
}

Db::~Db() {
    // The v2 close lets statements outlive the connection: SQLite frees it once the last of them
    // is finalized.
    if (db_) sqlite3_close_v2(db_);
}

Result<Db, SqlError> Db::open(const std::string& path) {
    sqlite3* h = nullptr;
    // A missing file is created, and a path starting with "file:" is read as a URI. NOMUTEX drops
    // SQLite's lock on the connection, so two threads must not use one connection at the same
    // time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It holds the message, so the
        // error is built before the close.
        SqlError e = error_of(h, rc);
        if (h) sqlite3_close_v2(h);
        return err(std::move(e));
    }
    sqlite3_extended_result_codes(h, 0);
    return Db(h);
}

Result<void, SqlError> Db::exec(std::string_view sql) {
    // sqlite3_exec needs text ending in a zero byte, which a string_view does not promise. It runs
    // several statements in turn and stops at the first that fails.
    std::string s(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        SqlError e = sql_error(rc, msg, damaged_file_of(db_, rc));
        sqlite3_free(msg);
        return err(std::move(e));
    }
    return {};
}

Result<Stmt, SqlError> Db::prepare(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    // The length is passed, so no final zero byte is needed. Only the first statement in the text
    // is compiled.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) return err(error_of(db_, rc));
    return Stmt(st, db_);
}

int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Db::changes() const { return sqlite3_changes(db_); }
SqlError Db::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

Stmt& Stmt::operator=(Stmt&& o) noexcept {
    if (this != &o) {
        if (st_) sqlite3_finalize(st_);
        st_ = std::exchange(o.st_, nullptr);
        // The connection is borrowed, for error texts, so it is copied and not cleared. The
        // remembered bind failure moves along too, so step() still reports it.
        db_ = o.db_;
        bind_rc_ = o.bind_rc_;
    }
    return *this;
}

Stmt::~Stmt() {
    if (st_) sqlite3_finalize(st_);
}

Stmt& Stmt::bind(int i, int64_t v) {
    int rc = sqlite3_bind_int64(st_, i, v);
    // Only the first failure is kept, so calls can be chained without checks between them.
    // Parameter numbers start at 1.
    if (rc != SQLITE_OK && bind_rc_ == 0) bind_rc_ = rc;
    return *this;
}
Stmt& Stmt::bind(int i, double v) {
    int rc = sqlite3_bind_double(st_, i, v);
    if (rc != SQLITE_OK && bind_rc_ == 0) bind_rc_ = rc;
    return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's buffer may go away
    // before step().
    int rc = sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK && bind_rc_ == 0) bind_rc_ = rc;
    return *this;
}
Stmt& Stmt::bind(int i, std::nullopt_t) {
    int rc = sqlite3_bind_null(st_, i);
    if (rc != SQLITE_OK && bind_rc_ == 0) bind_rc_ = rc;
    return *this;
}

Result<bool, SqlError> Stmt::step() {
    // Stops before the statement runs, since a parameter that failed to bind would otherwise count
    // as NULL or keep its former value. The text comes from the code, as the connection's message
    // may belong to a later call.
    if (bind_rc_ != 0) return err(sql_error(bind_rc_, nullptr, {}));
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return err(error_of(db_, rc));
}

// Steps to the end and drops any rows. The statement is not reset, so call reset() before binding
// new values.
Result<void, SqlError> Stmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return err(r.error());
        if (!*r) return {};
    }
}

Result<void, SqlError> Stmt::reset() {
    // The result is ignored because it only repeats the failure of the last step, which step() has
    // already returned. Bindings survive a reset, so they are cleared separately.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    bind_rc_ = 0;
    return {};
}

int Stmt::column_count() const { return sqlite3_column_count(st_); }
bool Stmt::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(st_, col); }
std::string Stmt::text(int col) const {
    // The pointer lasts only until the next step or reset, hence the copy. The text is fetched
    // before its length, so that the byte count is that of the UTF-8 form; zero bytes inside the
    // text are kept.
    const unsigned char* p = sqlite3_column_text(st_, col);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, col));
}
std::optional<int64_t> Stmt::opt_int64(int col) const {
    // int64() gives 0 for NULL, so the check is what tells a missing value from a stored zero.
    if (is_null(col)) return std::nullopt;
    return int64(col);
}
std::optional<double> Stmt::opt_real(int col) const {
    if (is_null(col)) return std::nullopt;
    return real(col);
}
std::optional<std::string> Stmt::opt_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}
std::string Stmt::column_name(int col) const {
    const char* n = sqlite3_column_name(st_, col);
    return n ? n : "";
}
int Stmt::column_type(int col) const { return sqlite3_column_type(st_, col); }

template <>
Result<std::optional<int64_t>, SqlError> column_value<int64_t>(const Stmt& st, int col) {
    // NULL is answered first, so an empty result from strict_int64 can only mean a refused value,
    // which becomes an error.
    if (st.is_null(col)) return std::optional<int64_t>();
    auto v = strict_int64(st, col);
    if (!v) return err(column_type_error(st, col));
    return v;
}

template <>
Result<std::optional<std::string>, SqlError> column_value<std::string>(const Stmt& st, int col) {
    auto v = strict_opt_text(st, col);
    if (!v) return err(column_type_error(st, col));
    return std::move(*v);
}

template <>
Result<std::optional<double>, SqlError> column_value<double>(const Stmt& st, int col) {
    const int type = st.column_type(col);
    if (type == SQLITE_NULL) return std::optional<double>();
    // A stored integer 3 is read as 3.0, but the text "3" is an error, although SQLite itself
    // would convert it.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return err(column_type_error(st, col));
    return std::optional<double>(st.real(col));
}

Result<Tx, SqlError> Tx::begin(Db& db) {
    // IMMEDIATE takes the write lock now, so another writer is met here and not at the first
    // change halfway through. The Tx keeps a pointer to db, which must outlive it and stay in
    // place.
    auto r = db.exec("BEGIN IMMEDIATE");
    if (!r) return err(r.error());
    return Tx(&db);
}

Tx::~Tx() {
    // A Tx still open here is undone; commit() and rollback() clear db_ once it has ended. A
    // destructor cannot return the failure, so it is dropped.
    if (db_) (void)db_->exec("ROLLBACK");
}

Result<void, SqlError> Tx::commit() {
    auto r = db_->exec("COMMIT");
    // After a failed COMMIT db_ stays set, so the caller can try again or let the destructor roll
    // back.
    if (!r) return r;
    db_ = nullptr;
    return {};
}

bool Db::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

Result<void, SqlError> Tx::rollback() {
    // SQLite may already have rolled back by itself, for instance on a full disk. ROLLBACK would
    // then fail for want of a transaction, so this counts as done.
    if (!db_->in_transaction()) {
        db_ = nullptr;
        return {};
    }
    auto r = db_->exec("ROLLBACK");
    if (!r) return r;
    db_ = nullptr;
    return {};
}

std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        // A quote inside the name is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

Result<std::vector<std::string>, SqlError> table_columns(Db& db, std::string_view schema, std::string_view table) {
    // Column 1 of each row is the column's name. A table that does not exist yields no rows, so
    // the answer is an empty list and not an error.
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

Result<void, SqlError> add_missing_columns(Db& db, std::string_view table, std::initializer_list<ColumnDecl> wanted) {
    std::vector<std::string> have;
    // Fills have as well as answering, and add() relies on that list, so this must run before it.
    auto missing = [&]() -> Result<bool, SqlError> {
        auto cols = table_columns(db, table);
        if (!cols) return err(cols.error());
        have = std::move(*cols);
        return std::any_of(wanted.begin(), wanted.end(), [&](const ColumnDecl& c) {
            return std::find(have.begin(), have.end(), c.name) == have.end();
        });
    };
    auto add = [&]() -> Result<void, SqlError> {
        for (const ColumnDecl& c : wanted) {
            if (std::find(have.begin(), have.end(), c.name) != have.end()) continue;
            // Naming main keeps a temporary table of the same name from being altered instead. The
            // declaration goes in as raw SQL, unlike the quoted names.
            std::string sql = "ALTER TABLE \"main\"." + quote_ident(table) + " ADD COLUMN " + quote_ident(c.name) +
                              " " + std::string(c.decl) + ";";
            if (auto r = db.exec(sql); !r) return r;
            // Recording the new name means a column listed twice in wanted is added once.
            have.emplace_back(c.name);
        }
        return {};
    };
    return write_when_needed(db, PartWrite::Kept, missing, add);
}

}  // namespace quorvane
