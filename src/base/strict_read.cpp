/*
 * Checks a column's storage class before fetching it, because SQLite's own accessors convert
 * silently. The free readers answer none on a mismatch; RowReader returns a placeholder instead
 * and keeps the fault, so fault() must be checked before the values are used.
 */
#include "base/strict_read.h"

#include <sqlite3.h>

#include "base/text.h"

namespace quorvane {

std::optional<int64_t> strict_int64(const Stmt& st, int col) {
    if (st.column_type(col) != SQLITE_INTEGER) return std::nullopt;
    return st.int64(col);
}

std::optional<std::string> strict_text(const Stmt& st, int col) {
    if (st.column_type(col) != SQLITE_TEXT) return std::nullopt;
    std::string v = st.text(col);
    // SQLite does not verify the encoding of TEXT, so the type alone is not enough.
    if (!is_valid_utf8(v)) return std::nullopt;
    return v;
}

std::optional<std::optional<std::string>> strict_opt_text(const Stmt& st, int col) {
    // NULL is a successful read here and must be caught first, since strict_text refuses it.
    if (st.is_null(col)) return std::optional<std::string>();
    auto v = strict_text(st, col);
    if (!v) return std::nullopt;
    return std::optional<std::string>(std::move(*v));
}

SqlError column_type_error(const Stmt& st, int col) {
    const char* type = "?";
    switch (st.column_type(col)) {
        case SQLITE_INTEGER: type = "INTEGER"; break;
        case SQLITE_FLOAT: type = "REAL"; break;
        case SQLITE_TEXT: type = "TEXT"; break;
        case SQLITE_BLOB: type = "BLOB"; break;
        case SQLITE_NULL: type = "NULL"; break;
    }
    return SqlError{SQLITE_MISMATCH, "列の型が違います（" + st.column_name(col) + "：" + type + "）"};
}

SqlError no_row_error() { return SqlError{SQLITE_NOTFOUND, "該当する行がありません"}; }

int64_t RowReader::integer(int col) {
    auto v = strict_int64(st_, col);
    if (!v) fail(col);
    return v.value_or(0);
}

std::string RowReader::text(int col) {
    auto v = strict_text(st_, col);
    if (!v) fail(col);
    return v ? std::move(*v) : std::string();
}

std::optional<std::string> RowReader::opt_text(int col) {
    auto v = strict_opt_text(st_, col);
    if (!v) fail(col);
    // NULL and an unreadable column both come out as none; only the fault tells them apart.
    return v ? std::move(*v) : std::nullopt;
}

std::optional<int64_t> RowReader::opt_integer(int col) {
    if (st_.is_null(col)) return std::nullopt;
    auto v = strict_int64(st_, col);
    if (!v) fail(col);
    return v;
}

void RowReader::fail(int col) {
    // The first fault stays: if column 1 fails and then column 3, the error names column 1.
    if (!fault_) fault_ = column_type_error(st_, col);
}

}  // namespace quorvane
