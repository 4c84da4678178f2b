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

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out += parts[i];
    }
    return out;
}

}  // namespace quorvane::sanbo
