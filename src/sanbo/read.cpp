#include "sanbo/read.h"

#include "commands/strict_read.h"

namespace quorvane::sanbo {

namespace {

std::optional<Stmt> first_row(Db& db, std::string_view sql) {
    auto st = db.prepare(sql);
    if (!st) return std::nullopt;
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return std::move(*st);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

int64_t read_count(Db& db, std::string_view sql) {
    auto st = first_row(db, sql);
    if (!st) return 0;
    return strict_int64(*st, 0).value_or(0);
}

std::pair<int64_t, int64_t> read_pair(Db& db, std::string_view sql) {
    auto st = first_row(db, sql);
    if (!st) return {0, 0};
    return {strict_int64(*st, 0).value_or(0), strict_int64(*st, 1).value_or(0)};
}

std::optional<std::string> read_text(Db& db, std::string_view sql) {
    auto st = first_row(db, sql);
    if (!st) return std::nullopt;
    return strict_text(*st, 0);
}

std::optional<int64_t> strict_day(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto digits = [&](size_t from, size_t len) -> std::optional<int> {
        int v = 0;
        for (size_t i = from; i < from + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
    const int last = kDays[*m - 1] + (*m == 2 && leap ? 1 : 0);
    if (*d > last) return std::nullopt;
    return days_from_civil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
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
