// The setup profile ("最初の設定"): the few numbers the business decides at
// the start. Every save adds a dated row to `axis` (type 'setup'); the
// newest row is the profile. The money metrics take their head count from
// here and the advisor reads the whole record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::settei {

struct Setup {
    bool done = false;
    std::optional<double> headcount;
    std::optional<int64_t> target_atmark;
    std::optional<std::string> target_by;
    std::optional<std::string> since;
    std::optional<std::string> katachi;
    std::optional<int64_t> yakuin_hoshu_monthly;
    std::optional<std::string> decided_at;
};

// All eight keys in declared order; a missing value is null, `headcount`
// a floating-point number (3 staff as 3.0).
void to_json(nlohmann::ordered_json& j, const Setup& s);

// The JSON text stored in a setup row's `content`.
std::string setup_json_text(const Setup& s);

// Reads a row's `content`: one JSON object with a boolean `done`; every
// other known key missing, null or of its own type; unknown keys ignored;
// a key given twice makes it unreadable. No value when unreadable.
std::optional<Setup> parse_setup(std::string_view content);

// The newest setup row's profile (latest `decided_at`, then highest id),
// carrying that row's `decided_at`. No row, or unreadable content: the
// empty profile. Error: the database's, as `Db`.
Result<Setup, AppError> read_setup(Db& db);

// Adds a setup row dated `decided_at`; answers its id.
Result<int64_t, AppError> save_setup(Db& db, const Setup& s, std::string_view decided_at);

// The profile's head count when it lies within 0.1–10000, else 1.0 (also
// when the profile cannot be read). Never 0.
double headcount_from_setup(Db& db);

}  // namespace quorvane::settei
