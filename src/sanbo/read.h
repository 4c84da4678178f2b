// The silent readers the advisor's context builders share: a value that
// cannot be read counts as 0 or as nothing, never as an error. Every text
// they give is on one line (one_line): names, dates and labels come from
// CSV files, the sales platforms and what buyers typed there, and one of
// them must never begin a line of the context of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sqlite.h"

namespace quorvane::sanbo {

// The first column of the first row as an integer, with the given values
// bound as ?1, ?2, …; 0 on any failure, no row or NULL.
template <class... A>
int64_t read_count(Db& db, std::string_view sql, const A&... args) {
    auto n = query_one<int64_t>(db, sql, args...);
    return n ? n->value_or(0) : 0;
}
// The first two columns as integers; each 0 when it cannot be read, both 0
// when the statement fails.
std::pair<int64_t, int64_t> read_pair(Db& db, std::string_view sql);
// The first column of the first row as text on one line; nothing on
// failure, no row or NULL.
std::optional<std::string> read_text(Db& db, std::string_view sql);
// A text column of a row (strict_text), masked and on one line
// (masked_line): names and labels come from outside.
std::optional<std::string> line_text(const Stmt& st, int col);

// Runs a list statement; `row` reads one row and answers false to skip it.
// A statement that cannot be prepared or run gives what was read so far.
template <class F>
void each_row(Db& db, std::string_view sql, F row) {
    auto st = db.prepare(sql);
    if (!st) return;
    for (;;) {
        auto more = st->step();
        if (!more || !*more) return;
        row(*st);
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace quorvane::sanbo
