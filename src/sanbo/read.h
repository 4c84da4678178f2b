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

#include <nlohmann/json.hpp>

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

// The readers of the figures the owner and the advisor are shown as counts
// (the data-health and consistency snapshots): a figure whose query fails
// is no 0 but unknown. Each failure notes the figure's key, and the first
// one that met a damaged file is kept, so that the command can answer it.
class FigureReads {
public:
    explicit FigureReads(Db& db) : db_(db) {}

    // One integer; 0 for no row or NULL; none when it cannot be read.
    template <class... A>
    std::optional<int64_t> count(std::string_view key, std::string_view sql, const A&... args) {
        auto n = query_one<int64_t>(db_, sql, args...);
        if (!n) {
            note(key, n.error());
            return std::nullopt;
        }
        return n->value_or(0);
    }
    // A count and its sum; both none when either cannot be read.
    std::optional<std::pair<int64_t, int64_t>> pair(std::string_view count_key, std::string_view sum_key,
                                                    std::string_view sql);
    // One text on one line; none for no row or NULL, and when it cannot be
    // read (then noted).
    std::optional<std::string> text(std::string_view key, std::string_view sql);

    // The keys of the figures that could not be read, in the order read.
    const std::vector<std::string>& unread() const { return unread_; }
    bool is_unread(std::string_view key) const;
    // The first failure that met a damaged database file.
    const std::optional<SqlError>& damage() const { return damage_; }

private:
    void note(std::string_view key, const SqlError& e);
    Db& db_;
    std::vector<std::string> unread_;
    std::optional<SqlError> damage_;
};

// A snapshot's answer with what could not be read: each of those figures
// null, and their keys under "unread" (left out when all were read).
void answer_unread(nlohmann::ordered_json& j, const std::vector<std::string>& unread);

std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace quorvane::sanbo
