// The commands of the setup profile: read it, and replace it as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/app_state.h"
#include "base/app_error.h"
#include "base/result.h"
#include "settei/profile.h"

namespace quorvane::settei {

// What `setup_set` receives; a field not given is stored as null.
struct SetupInput {
    std::optional<double> headcount = std::nullopt;
    std::optional<int64_t> target_atmark = std::nullopt;
    std::optional<std::string> target_by = std::nullopt;
    std::optional<std::string> since = std::nullopt;
    std::optional<std::string> katachi = std::nullopt;
    std::optional<int64_t> yakuin_hoshu_monthly = std::nullopt;
};

// The newest profile. Error: the opener's text, or "DB エラー: {}".
Result<Setup, AppError> setup_get(const AppState& state);

// Checks the input before anything is opened, stores a new profile dated
// today (`done` true, texts exactly as received) and answers `setup_get`.
Result<Setup, AppError> setup_set(const AppState& state, const SetupInput& in);

// A number in plain decimal, with the fewest digits that read back as the
// same double (5, 0.05, 10000.5; never an exponent).
std::string plain_decimal(double v);

}  // namespace quorvane::settei
