// Proleptic Gregorian calendar arithmetic on plain year, month, day numbers
// (any year sign), and the readings of date texts. Shared by every area that
// reads a date or turns dates into day counts.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvane {

// A day of the calendar.
struct CivilDate {
    int64_t year = 0;
    int64_t month = 0;  // 1–12
    int64_t day = 0;    // 1 to the length of the month
    auto operator<=>(const CivilDate&) const = default;
};

bool is_leap_year(int64_t y);

// Days of month `m` (1–12) of year `y`.
int days_in_month(int64_t y, int64_t m);

// True when month `m` and day `d` name a day of year `y`.
bool is_calendar_day(int64_t y, int64_t m, int64_t d);

// Days from 1970-01-01 to the date (negative before it).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d);
int64_t days_from_civil(const CivilDate& date);
// The date `days` days after 1970-01-01 (before it when negative).
CivilDate civil_from_days(int64_t days);

// "YYYY-MM-DD" (at least four digits of year, a minus sign before it if any).
std::string iso_date_text(const CivilDate& date);

// ---- reading date texts ---------------------------------------------------------

// "YYYY-MM-DD" exactly: four digits, two and two, with dashes between,
// naming a day of the calendar; nothing before or after it.
std::optional<CivilDate> parse_iso_date(std::string_view text);

// Why a date in the short form was refused.
enum class DateFault { too_short, invalid, out_of_range, trailing };

// The reason as the date messages name it.
std::string_view date_fault_text(DateFault fault);

// A date as people type it: a year of one to four digits, a month and a day
// of one or two, `sep` between them ("2024-2-3", "2024/02/03" with '/'),
// naming a day of the calendar; nothing else.
Result<CivilDate, DateFault> read_short_date(std::string_view text, char sep = '-');

// The day number of the date in the first ten bytes of a time stamp stored
// from outside ("2024-05-01 10:30:00", "2024/05/01", "2024-05-01T10:30").
// Only the places of the fields count: the bytes between them and whatever
// follows are not looked at (a character split there reads as nothing); a
// field may carry a plus sign, the year a minus sign. Nothing unless the
// fields name a day of the calendar.
std::optional<int64_t> leading_date_day(std::string_view stamp);

// ---- readings that keep the day as written -----------------------------------
// Some readings take a day of month up to 31 in any month: the records keep
// a note's date as its author wrote it, and a time stamp's day carries over
// into the next month. They share these rules.

// Month 1–12 and day 1–31, whatever the length of that month.
bool is_month_and_day(int64_t m, int64_t d);

// A field of a date or time written at fixed places: ASCII digits only,
// after an optional "+" (and "-" where `minus_allowed`, for a year). Nothing
// for a field without a digit.
std::optional<int64_t> stamp_field(std::string_view field, bool minus_allowed);
// The field of `len` bytes at byte `from` of a text written at fixed places,
// read by stamp_field; nothing when the text ends before the field does or a
// character is split at either end of it.
std::optional<int64_t> stamp_field_at(std::string_view text, size_t from, size_t len, bool minus_allowed);

// At the front of `text`, a date of this century as people write it in
// notes, as "YYYY-MM-DD"; nothing when the front holds none. Each form's
// year is four ASCII digits beginning with "20":
// "YYYY-MM-DD": the ten characters as they stand, month and day unchecked.
std::optional<std::string> dashed_date_at(std::string_view text);
// "YYYYMMDD": month and day by is_month_and_day.
std::optional<std::string> compact_date_at(std::string_view text);
// "YYYY年M月D日": month and day of one or two digits, nothing between the
// parts, month and day by is_month_and_day; padded to two digits.
std::optional<std::string> japanese_date_at(std::string_view text);

// The local date and time of a moment, "%Y-%m-%d %H:%M:%S".
std::string local_ymd_hms(std::time_t t);
// The same of now.
std::string now_ymd_hms();

// The first and last second (UTC) of a "YYYY-MM-DD" day (short forms such as
// "2026-1-1" too, after trimming). Error:
// "日付の形が違います（{input}）：{reason}".
Result<int64_t, std::string> ymd_to_unix_start(std::string_view ymd);
Result<int64_t, std::string> ymd_to_unix_end(std::string_view ymd);

// A period of whole days asked for from outside: the first second of its
// first day and the last second of its last. Errors: a day that cannot be
// read, as above, or "期間の指定がおかしいです（「いつから」が「いつまで」より後
// になっています）" when the last day lies before the first.
struct UnixPeriod {
    int64_t from = 0;
    int64_t to = 0;
};
Result<UnixPeriod, std::string> ymd_period(std::string_view from_ymd, std::string_view to_ymd);

}  // namespace quorvane
