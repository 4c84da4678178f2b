// Reading result columns with their exact SQLite type: an integer column
// must hold an INTEGER, a text column TEXT in valid UTF-8 (or NULL where the
// value is optional). Rows that fail these readers are the caller's to skip
// or to report; nothing here converts between types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_error.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane {

std::optional<int64_t> strict_int64(const Stmt& st, int col);
std::optional<std::string> strict_text(const Stmt& st, int col);
// The outer none: the column could not be read; the inner none: NULL.
std::optional<std::optional<std::string>> strict_opt_text(const Stmt& st, int col);

// The fault of a column that could not be read with its expected type.
SqlError column_type_error(const Stmt& st, int col);
// The fault of a single-row read that found no row.
SqlError no_row_error();

// The readers above for a row read as a whole: each read answers the value,
// or a blank placeholder while the row's fault (column_type_error of the
// first column that could not be read) is kept; a row with a fault is the
// caller's to drop.
class RowReader {
public:
    explicit RowReader(const Stmt& st) : st_(st) {}

    int64_t integer(int col);
    std::string text(int col);
    // NULL is none; any other value must be text.
    std::optional<std::string> opt_text(int col);
    // NULL is none; any other value must be an integer.
    std::optional<int64_t> opt_integer(int col);

    const std::optional<SqlError>& fault() const { return fault_; }

private:
    void fail(int col);
    const Stmt& st_;
    std::optional<SqlError> fault_;
};

// Every row of the statement read through `read` (RowReader& → T) and handed
// to `use` (T&&), in order, without holding them all. A failing step or the
// first row that does not fit its record ends it with that fault: no row is
// left out.
template <class Read, class Use>
Result<void, SqlError> for_each_row(Stmt& st, Read read, Use use) {
    for (;;) {
        auto row = st.step();
        if (!row) return err(row.error());
        if (!*row) return {};
        RowReader r(st);
        auto item = read(r);
        if (r.fault()) return err(*r.fault());
        use(std::move(item));
    }
}

// Every row of the statement read as for_each_row reads them, the fault as a
// database error.
template <class T, class Read>
Result<std::vector<T>, AppError> read_rows(Stmt& st, Read read) {
    std::vector<T> out;
    auto all = for_each_row(st, read, [&](T&& item) { out.push_back(std::move(item)); });
    if (!all) return err(AppError::db(all.error()));
    return out;
}

}  // namespace quorvane
