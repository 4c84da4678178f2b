// Which of the advisor's twelve context sources hold something right now,
// with the counts behind them and one status row per data channel, for the
// own-data screen's list of what the advisor reads. Reads only and stores
// nothing; every object is keyed in ascending byte order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"

namespace quorvane::sanbo {

// `config_dir`: the configuration folder holding the persona folder and the
// AI-tool folder list; without it those sources count as empty. A database
// that cannot be opened, or whose row counts and payment sums cannot be
// read, fails it (with that text and the damaged file it met); every other
// source that fails counts as empty.
Result<nlohmann::json, AppError> read_torikomi_ichiran(const AppState& state,
                                                       const std::optional<std::filesystem::path>& config_dir);

// torikomi_ichiran_status: the same with this installation's configuration
// folder, when it can be found.
Result<nlohmann::json, AppError> torikomi_ichiran_status(const AppState& state);

}  // namespace quorvane::sanbo
