/*
 * Converts between calendar dates and day counts from 1970-01-01, and reads date texts in several
 * strict or lenient forms. The readers cut out digit fields, then check them either against the
 * real calendar or, for notes, only by is_month_and_day. Period bounds build on this: a text goes
 * through read_short_date and days_from_civil to become UTC seconds. Apart from the clock and time
 * zone behind the local time texts, nothing is kept or consulted between calls.
 */
#include "base/calendar.h"

#include <cstdio>
#include <ctime>

#include "base/text.h"

namespace quorvane {

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1–12, since it indexes the table unchecked.
int days_in_month(int64_t y, int64_t m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// The month tests must stay ahead of days_in_month, which would read outside its table for month 0
// or 13.
bool is_calendar_day(int64_t y, int64_t m, int64_t d) { return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m); }

// Counts years from March, so a leap day falls at the end of its year and January and February
// belong to the year before. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 *
// 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 gives
    // era -1 and yoe 399, never a negative yoe.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t days_from_civil(const CivilDate& date) { return days_from_civil(date.year, date.month, date.day); }

// Undoes days_from_civil by the same March-based steps. Day 0 gives doe 135080, yoe 369, doy 306
// and mp 10, which is January; the year then gains one, giving 1970-01-01.
CivilDate civil_from_days(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days gathered so far, so that dividing by 365 gives the year even on the
    // last day of a leap year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return CivilDate{yoe + era * 400 + (m <= 2), m, doy - (153 * mp + 2) / 5 + 1};
}

std::string iso_date_text(const CivilDate& date) {
    // Three 64-bit numbers of up to 20 characters, two dashes and the end mark need 63 bytes.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(date.year),
                  static_cast<long long>(date.month), static_cast<long long>(date.day));
    return buf;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `len` digits at `from`.
std::optional<int64_t> fixed_digits(std::string_view s, size_t from, size_t len) {
    // Callers check the length first, because substr throws when `from` lies past the end.
    return whole_decimal<int64_t>(s.substr(from, len));
}

// One to `max_digits` digits from the front of `s`.
Result<int64_t, DateFault> take_number(std::string_view& s, size_t max_digits) {
    if (s.empty()) return err(DateFault::too_short);
    if (!is_digit(s[0])) return err(DateFault::invalid);
    // Digits beyond the limit stay in `s` for the next step to refuse: "20245-1-1" yields 2024,
    // then the separator check meets "5".
    size_t i = 0;
    while (i < s.size() && i < max_digits && is_digit(s[i])) ++i;
    auto v = whole_decimal<int64_t>(s.substr(0, i));
    s.remove_prefix(i);
    return *v;
}

Result<void, DateFault> take_separator(std::string_view& s, char sep) {
    if (s.empty()) return err(DateFault::too_short);
    if (s[0] != sep) return err(DateFault::invalid);
    s.remove_prefix(1);
    return {};
}

// A UTF-8 continuation byte has the top bits 10, so an index on one lies inside a character; the
// end of the text counts as a boundary.
bool char_boundary(std::string_view s, size_t i) {
    return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

std::optional<CivilDate> parse_iso_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto y = fixed_digits(s, 0, 4), m = fixed_digits(s, 5, 2), d = fixed_digits(s, 8, 2);
    if (!y || !m || !d || !is_calendar_day(*y, *m, *d)) return std::nullopt;
    return CivilDate{*y, *m, *d};
}

std::string_view date_fault_text(DateFault fault) {
    switch (fault) {
        case DateFault::too_short: return "premature end of input";
        case DateFault::invalid: return "input contains invalid characters";
        case DateFault::out_of_range: return "input is out of range";
        case DateFault::trailing: return "trailing input";
    }
    return "input contains invalid characters";
}

Result<CivilDate, DateFault> read_short_date(std::string_view s, char sep) {
    auto y = take_number(s, 4);
    if (!y) return err(y.error());
    if (auto r = take_separator(s, sep); !r) return err(r.error());
    auto m = take_number(s, 2);
    if (!m) return err(m.error());
    if (auto r = take_separator(s, sep); !r) return err(r.error());
    auto d = take_number(s, 2);
    if (!d) return err(d.error());
    // Checked before the calendar, so "2024-2-30x" is reported as trailing input and "2024-2-30"
    // as out of range.
    if (!s.empty()) return err(DateFault::trailing);
    if (!is_calendar_day(*y, *m, *d)) return err(DateFault::out_of_range);
    return CivilDate{*y, *m, *d};
}

// "2024/05/01 10:30" gives 19844, the same as with dashes.
std::optional<int64_t> leading_date_day(std::string_view s) {
    auto y = stamp_field_at(s, 0, 4, true);
    auto m = stamp_field_at(s, 5, 2, false);
    auto d = stamp_field_at(s, 8, 2, false);
    if (!y || !m || !d || !is_calendar_day(*y, *m, *d)) return std::nullopt;
    return days_from_civil(*y, *m, *d);
}

bool is_month_and_day(int64_t m, int64_t d) { return m >= 1 && m <= 12 && d >= 1 && d <= 31; }

std::optional<int64_t> stamp_field(std::string_view f, bool minus_allowed) {
    return whole_decimal<int64_t>(f, minus_allowed ? DecimalSign::any : DecimalSign::plus);
}

std::optional<int64_t> stamp_field_at(std::string_view s, size_t from, size_t len, bool minus_allowed) {
    // Subtracting after the first test avoids the overflow that from + len could have.
    if (from > s.size() || s.size() - from < len) return std::nullopt;
    if (!char_boundary(s, from) || !char_boundary(s, from + len)) return std::nullopt;
    return stamp_field(s.substr(from, len), minus_allowed);
}

namespace {

std::string two_digits(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Four ASCII digits beginning with "20" at the front.
bool this_century_year_at(std::string_view s) {
    return s.size() >= 4 && s.starts_with("20") && fixed_digits(s, 0, 4).has_value();
}

}  // namespace

std::optional<std::string> dashed_date_at(std::string_view s) {
    if (s.size() < 10 || !this_century_year_at(s) || s[4] != '-' || s[7] != '-' || !fixed_digits(s, 5, 2) ||
        !fixed_digits(s, 8, 2))
        return std::nullopt;
    return std::string(s.substr(0, 10));
}

// What follows the eight digits is not looked at, and "20240231" becomes "2024-02-31", so the
// result may name no real day.
std::optional<std::string> compact_date_at(std::string_view s) {
    if (s.size() < 8 || !this_century_year_at(s)) return std::nullopt;
    auto m = fixed_digits(s, 4, 2), d = fixed_digits(s, 6, 2);
    if (!m || !d || !is_month_and_day(*m, *d)) return std::nullopt;
    return std::string(s.substr(0, 4)) + "-" + std::string(s.substr(4, 2)) + "-" + std::string(s.substr(6, 2));
}

std::optional<std::string> japanese_date_at(std::string_view s) {
    if (s.size() < 4 || !this_century_year_at(s)) return std::nullopt;
    std::string_view year = s.substr(0, 4);
    s.remove_prefix(4);
    // One or two digits and the mark after them.
    auto part = [&](std::string_view mark) -> std::optional<int64_t> {
        size_t n = 0;
        while (n < 2 && n < s.size() && is_digit(s[n])) ++n;
        if (n == 0 || !s.substr(n).starts_with(mark)) return std::nullopt;
        auto v = whole_decimal<int64_t>(s.substr(0, n));
        s.remove_prefix(n + mark.size());
        return v;
    };
    if (!s.starts_with("年")) return std::nullopt;
    s.remove_prefix(std::string_view("年").size());
    auto m = part("月");
    if (!m) return std::nullopt;
    auto d = part("日");
    if (!d || !is_month_and_day(*m, *d)) return std::nullopt;
    return std::string(year) + "-" + two_digits(*m) + "-" + two_digits(*d);
}

// localtime_r fills the caller's own struct, so threads do not share a result; the text follows
// the process's time zone, unlike the UTC bounds below.
std::string local_ymd_hms(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

std::string now_ymd_hms() { return local_ymd_hms(std::time(nullptr)); }

namespace {

// "YYYY-MM-DD" after trimming (short forms such as "2026-1-1" too) as its
// first second, or why not.
Result<int64_t, std::string> day_start(std::string_view ymd) {
    auto date = read_short_date(trim_unicode(ymd));
    // Quotes the input as given, before trimming.
    if (!date) return err("日付の形が違います（" + std::string(ymd) + "）：" + std::string(date_fault_text(date.error())));
    // "2026-1-1" is day 20454, so it starts at 1767225600.
    return days_from_civil(*date) * 86400;
}

}  // namespace

Result<int64_t, std::string> ymd_to_unix_start(std::string_view ymd) { return day_start(ymd); }

Result<int64_t, std::string> ymd_to_unix_end(std::string_view ymd) {
    auto start = day_start(ymd);
    if (!start) return start;
    // The end is inclusive: the next day starts one second later.
    return *start + 86399;
}

Result<UnixPeriod, std::string> ymd_period(std::string_view from_ymd, std::string_view to_ymd) {
    auto from = ymd_to_unix_start(from_ymd);
    if (!from) return err(std::move(from).error());
    auto to = ymd_to_unix_end(to_ymd);
    if (!to) return err(std::move(to).error());
    // Equal days pass, as the end lies 86399 seconds after the start; a last day just one earlier
    // ends a second before `from` and is refused.
    if (*to < *from) return err(std::string("期間の指定がおかしいです（「いつから」が「いつまで」より後になっています）"));
    return UnixPeriod{*from, *to};
}

}  // namespace quorvane
