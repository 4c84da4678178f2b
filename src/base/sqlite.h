// A thin RAII layer over the SQLite C API: a connection, a prepared
// statement with ?N binding, and a transaction guard. Errors are values.
// Beside it, the few statements that name a table or column in their text
// (PRAGMA table_info, ALTER TABLE … ADD COLUMN), always through quote_ident.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane {

// An error reported by SQLite: its result code, its message and its kind.
// A damaged file carries the path of the database file that met the damage,
// so that whoever answers the error can tell the owner about that file.
struct SqlError {
    enum class Kind {
        NoRow,    // a row the caller needs is not there
        Damaged,  // the file is damaged or no database
        Busy,     // another connection holds the database past the wait
        Other,
    };

    int code = 0;
    std::string message;
    Kind kind = Kind::Other;
    std::string damaged_file;  // Damaged only; empty for a file without a name

    SqlError() = default;
    SqlError(int c, std::string m, std::string file = {});

    // The text a command answers: the message, which leads with what the
    // owner can do about the errors a database file meets in use.
    std::string display() const { return message; }
};

class Stmt;

// One connection. Not shared between threads; closed by its destructor.
class Db {
public:
    Db() = default;
    explicit Db(sqlite3* handle) : db_(handle) {}
    Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Db& operator=(Db&& o) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    // Opens read-write, creating the file, with URI names and no mutex.
    static Result<Db, SqlError> open(const std::string& path);

    sqlite3* handle() const { return db_; }
    bool is_open() const { return db_ != nullptr; }
    // Inside a transaction. Some failures (a trigger's ROLLBACK, a full disk)
    // end the transaction themselves; the writes after them would each stand
    // on their own, so a long write asks after each failure.
    bool in_transaction() const;

    // Runs a batch of statements (no parameters).
    Result<void, SqlError> exec(std::string_view sql);
    Result<Stmt, SqlError> prepare(std::string_view sql);
    // Prepares, binds the given values as ?1, ?2, … and runs to the end.
    template <class... A>
    Result<void, SqlError> run(std::string_view sql, const A&... args);

    int64_t last_insert_rowid() const;
    int changes() const;
    SqlError last_error() const;

private:
    sqlite3* db_ = nullptr;
};

// A value read from or bound to a statement.
using SqlNull = std::nullopt_t;

// One prepared statement. `step()` answers true while a row is ready.
class Stmt {
public:
    Stmt() = default;
    Stmt(sqlite3_stmt* s, sqlite3* db) : st_(s), db_(db) {}
    Stmt(Stmt&& o) noexcept : st_(std::exchange(o.st_, nullptr)), db_(o.db_) {}
    Stmt& operator=(Stmt&& o) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt();

    // Binding: index is 1-based, as in ?1.
    Stmt& bind(int i, int64_t v);
    Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
    Stmt& bind(int i, double v);
    Stmt& bind(int i, std::string_view v);
    Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
    Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
    Stmt& bind(int i, std::nullopt_t);
    template <class T>
    Stmt& bind(int i, const std::optional<T>& v) {
        if (!v) return bind(i, std::nullopt);
        return bind(i, *v);
    }
    template <class... A>
    Stmt& bind_all(const A&... args) {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Next row: true when a row is ready, false at the end.
    Result<bool, SqlError> step();
    // Runs to the end, ignoring rows.
    Result<void, SqlError> run();
    Result<void, SqlError> reset();

    int column_count() const;
    bool is_null(int col) const;
    int64_t int64(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    std::optional<int64_t> opt_int64(int col) const;
    std::optional<double> opt_real(int col) const;
    std::optional<std::string> opt_text(int col) const;
    std::string column_name(int col) const;
    int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_TEXT, …

private:
    Result<void, SqlError> check_bind(int rc);
    sqlite3_stmt* st_ = nullptr;
    sqlite3* db_ = nullptr;
    int bind_rc_ = 0;
};

// A write transaction, begun with BEGIN IMMEDIATE so that the busy timeout
// applies to taking the write lock. Rolls back unless committed.
class Tx {
public:
    static Result<Tx, SqlError> begin(Db& db);
    Tx(Tx&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Tx& operator=(Tx&&) = delete;
    Tx(const Tx&) = delete;
    ~Tx();
    Result<void, SqlError> commit();
    // Rolls back now, where a failure ends the work and the caller goes on to
    // say so: the writes are gone and the write lock is let go before the
    // answer leaves, and the guard holds nothing after it. A transaction that
    // SQLite already ended itself (a trigger's ROLLBACK, a full disk) counts
    // as rolled back. When SQLite refuses, the guard still holds it and its
    // destructor tries again.
    Result<void, SqlError> rollback();

private:
    explicit Tx(Db* db) : db_(db) {}
    Db* db_ = nullptr;
};

// What a write that fails part-way leaves: the statements before the failing
// one, as each would have stood had it run alone, or nothing, for a rebuild
// that no reader may see half done.
enum class PartWrite { Kept, RolledBack };

// A write a schema step makes only when `needed` finds it has something to
// do. Asked first without a lock, so that a file already up to date is only
// read; when needed, asked again under the write lock (BEGIN IMMEDIATE, which
// waits the busy timeout for it) and written in that same transaction, so
// that two connections bringing one file up to date at once cannot both find
// the work undone and both do it. `needed` answers Result<bool, SqlError>,
// `write` Result<void, SqlError>; either may run twice or once.
template <class Needed, class Write>
Result<void, SqlError> write_when_needed(Db& db, PartWrite part, Needed needed, Write write) {
    auto first = needed();
    if (!first) return err(first.error());
    if (!*first) return {};
    auto tx = Tx::begin(db);
    if (!tx) return err(tx.error());
    // A failure lets the write lock go before it is answered: what was
    // written is kept or rolled back, as `part` says.
    auto still = needed();
    if (!still) {
        (void)tx->rollback();
        return err(still.error());
    }
    if (!*still) return tx->commit();
    Result<void, SqlError> wrote = write();
    if (!wrote) {
        if (part == PartWrite::Kept) (void)tx->commit();
        else (void)tx->rollback();
        return wrote;
    }
    return tx->commit();
}

template <class... A>
Result<void, SqlError> Db::run(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return err(st.error());
    st->bind_all(args...);
    return st->run();
}

// A single-row query: the statement standing on its first row, with the
// given values bound as ?1, ?2, …; none when it answers no row, the error
// when it cannot be prepared or run. Its columns are read as each caller
// reads them (the strict readers for values from outside the program).
template <class... A>
Result<std::optional<Stmt>, SqlError> query_row(Db& db, std::string_view sql, const A&... args) {
    auto st = db.prepare(sql);
    if (!st) return err(st.error());
    st->bind_all(args...);
    auto row = st->step();
    if (!row) return err(row.error());
    if (!*row) return std::optional<Stmt>();
    return std::optional<Stmt>(std::move(*st));
}

// The same for a caller that has no use for the error: nothing when the
// query cannot be prepared or run, too.
template <class... A>
std::optional<Stmt> first_row(Db& db, std::string_view sql, const A&... args) {
    auto row = query_row(db, sql, args...);
    if (!row) return std::nullopt;
    return std::move(*row);
}

// Column `col` of the row `st` stands on, with its exact type: an INTEGER
// for int64_t, TEXT in valid UTF-8 for std::string, a number for double. NULL is none; a value of
// another type is the column's error (column_type_error).
template <class T>
Result<std::optional<T>, SqlError> column_value(const Stmt& st, int col);
template <>
Result<std::optional<int64_t>, SqlError> column_value<int64_t>(const Stmt& st, int col);
template <>
Result<std::optional<std::string>, SqlError> column_value<std::string>(const Stmt& st, int col);
// A number for double: REAL, or an INTEGER read as a real.
template <>
Result<std::optional<double>, SqlError> column_value<double>(const Stmt& st, int col);

// One value of a query: the first column of its first row, read as
// column_value reads it; none when the query answers no row or NULL; the
// error when it cannot be prepared or run or the value has another type.
// What none or an error count as is the caller's to say.
template <class T, class... A>
Result<std::optional<T>, SqlError> query_one(Db& db, std::string_view sql, const A&... args) {
    auto row = query_row(db, sql, args...);
    if (!row) return err(std::move(row).error());
    if (!*row) return std::optional<T>();
    return column_value<T>(**row, 0);
}

// ---- names in statement text ------------------------------------------------
// A value is bound; a table, column or schema name cannot be, and goes into
// the text only through quote_ident.

// `name` as an SQL identifier: in double quotes, each double quote doubled.
std::string quote_ident(std::string_view name);

// The column names of `table` in schema `schema` ("main", or the name of an
// attached database), in table order; an absent table has none. A row
// without a name is skipped; an error while reading the rows is returned.
Result<std::vector<std::string>, SqlError> table_columns(Db& db, std::string_view schema, std::string_view table);
inline Result<std::vector<std::string>, SqlError> table_columns(Db& db, std::string_view table) {
    return table_columns(db, "main", table);
}

// A column a table gains when it lacks it: its name, and the rest of its
// definition (type, constraints, default) as SQL text of the program's own.
struct ColumnDecl {
    std::string_view name;
    std::string_view decl;
};

// Adds to `table` (in "main") each column of `wanted` it does not list, in
// the order given. The table's columns are read, and the columns added,
// under the write lock when one is missing (write_when_needed): another
// connection adding the same column at the same moment waits, then finds it.
// The first failure ends it; the columns added before it stay.
Result<void, SqlError> add_missing_columns(Db& db, std::string_view table, std::initializer_list<ColumnDecl> wanted);

}  // namespace quorvane
