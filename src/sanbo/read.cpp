#include "sanbo/read.h"

#include <sqlite3.h>

namespace quorvane::sanbo {

namespace {

std::optional<Stmt> first_row(Db& db, std::string_view sql) {
    auto st = db.prepare(sql);
    if (!st) return std::nullopt;
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return std::move(*st);
}

}  // namespace

int64_t read_count(Db& db, std::string_view sql) {
    auto st = first_row(db, sql);
    if (!st) return 0;
    return int_col(*st, 0).value_or(0);
}

std::pair<int64_t, int64_t> read_pair(Db& db, std::string_view sql) {
    auto st = first_row(db, sql);
    if (!st) return {0, 0};
    return {int_col(*st, 0).value_or(0), int_col(*st, 1).value_or(0)};
}

std::optional<std::string> read_text(Db& db, std::string_view sql) {
    auto st = first_row(db, sql);
    if (!st) return std::nullopt;
    return text_col(*st, 0);
}

std::optional<int64_t> int_col(const Stmt& st, int col) {
    if (st.column_type(col) != SQLITE_INTEGER) return std::nullopt;
    return st.int64(col);
}

std::optional<std::string> text_col(const Stmt& st, int col) {
    if (st.column_type(col) != SQLITE_TEXT) return std::nullopt;
    return st.text(col);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out += parts[i];
    }
    return out;
}

}  // namespace quorvane::sanbo
