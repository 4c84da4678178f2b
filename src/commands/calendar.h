// Proleptic Gregorian calendar arithmetic on plain year, month, day numbers
// (any year sign). Shared by every area that turns dates into day counts.
#pragma once

#include <cstdint>

namespace quorvane {

bool is_leap_year(int64_t y);

// Days of month `m` (1–12) of year `y`.
int days_in_month(int64_t y, int64_t m);

// Days from 1970-01-01 to the date (negative before it).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d);

}  // namespace quorvane
