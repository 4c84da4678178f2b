// Products entered by hand, beside those the CSV intake brings in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"

namespace quorvane::settei {

// Adds one product (source 'manual'). The name is trimmed; the quadrant,
// when given, is one of star / problem_child / cash_cow / dog; the layer,
// when given and not empty, one of front / middle / back. Answers `id`, `ok`.
// Error: the refusal as it is, the opener's error, or SQLite's text as it
// stands, the last two with the damaged file they met.
Result<nlohmann::json, AppError> product_add_manual(const AppState& state, const std::string& name,
                                                    std::optional<int64_t> price,
                                                    const std::optional<std::string>& ppm_quadrant,
                                                    const std::optional<std::string>& layer);

// Every product of every source, newest id first: `id`, `layer`, `name`,
// `ppm_quadrant`, `price`.
Result<nlohmann::json, AppError> product_list_manual(const AppState& state);

}  // namespace quorvane::settei
