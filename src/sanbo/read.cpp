/*
 * Reads single figures and texts from the database in two ways. The free functions turn a failed
 * read into zeros or nothing, so their callers cannot tell it from an absent value. The
 * FigureReads methods return none instead and record the figure's key through note. Once the reads
 * are done, the gathered keys can go to answer_unread, which marks those figures in the JSON
 * answer.
 */
#include "sanbo/read.h"

#include "base/credential_mask.h"
#include "base/strict_read.h"
#include "base/text.h"

namespace quorvane::sanbo {

std::pair<int64_t, int64_t> read_pair(Db& db, std::string_view sql) {
    auto st = first_row(db, sql);
    if (!st) return {0, 0};
    return {strict_int64(*st, 0).value_or(0), strict_int64(*st, 1).value_or(0)};
}

std::optional<std::string> read_text(Db& db, std::string_view sql) {
    auto t = query_one<std::string>(db, sql);
    if (!t || !*t) return std::nullopt;
    return masked_line(**t);
}

std::optional<std::string> line_text(const Stmt& st, int col) {
    auto text = strict_text(st, col);
    if (!text) return std::nullopt;
    return masked_line(*text);
}

void FigureReads::note(std::string_view key, const SqlError& e) {
    // Repeats are kept: a key noted twice stands twice in the list.
    unread_.emplace_back(key);
    if (!damage_ && e.kind == SqlError::Kind::Damaged) damage_ = e;
}

bool FigureReads::is_unread(std::string_view key) const {
    for (const auto& k : unread_)
        if (k == key) return true;
    return false;
}

std::optional<std::pair<int64_t, int64_t>> FigureReads::pair(std::string_view count_key, std::string_view sum_key,
                                                             std::string_view sql) {
    auto failed = [&](const SqlError& e) -> std::optional<std::pair<int64_t, int64_t>> {
        // Both keys are noted whichever column failed, since neither number is returned without
        // the other.
        note(count_key, e);
        note(sum_key, e);
        return std::nullopt;
    };
    auto row = query_row(db_, sql);
    if (!row) return failed(row.error());
    // No row is a true zero, not a failure, so nothing is noted.
    if (!*row) return std::pair<int64_t, int64_t>{0, 0};
    auto n = column_value<int64_t>(**row, 0);
    if (!n) return failed(n.error());
    auto sum = column_value<int64_t>(**row, 1);
    if (!sum) return failed(sum.error());
    return std::pair<int64_t, int64_t>{n->value_or(0), sum->value_or(0)};
}

std::optional<std::string> FigureReads::text(std::string_view key, std::string_view sql) {
    auto t = query_one<std::string>(db_, sql);
    if (!t) {
        note(key, t.error());
        return std::nullopt;
    }
    if (!*t) return std::nullopt;
    return masked_line(**t);
}

void answer_unread(nlohmann::ordered_json& j, const std::vector<std::string>& unread) {
    if (unread.empty()) return;
    // A key the answer lacks gains no null member, yet is still listed under "unread".
    for (const auto& key : unread)
        if (j.contains(key)) j[key] = nullptr;
    j["unread"] = unread;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Separators go only between parts: "a" and "b" with ", " give "a, b".
        if (i) out.append(sep);
        out += parts[i];
    }
    return out;
}

}  // namespace quorvane::sanbo
