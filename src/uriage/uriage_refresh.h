// The month so far brought up to date in one call: UTAGE, then Stripe, each
// only when its key is stored, then the month's daily sales. A missing key
// or a failing service stays inside its own result line.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"

namespace quorvane::uriage {

// {daily, from, results, to}: `results` one line per service, UTAGE first.
// Error: only the daily figures' text.
Result<nlohmann::json, AppError> uriage_refresh(const AppState& state);

// The same for the month of `today` ("YYYY-MM-DD"), from its day 1 to it.
Result<nlohmann::json, AppError> uriage_refresh_on(const AppState& state, const std::string& today);

}  // namespace quorvane::uriage
