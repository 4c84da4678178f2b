// Where the business stands: its TALVO position and the direction of its
// next moves, kept as dated `axis` rows (the latest row of a type wins).
// With the move mode "auto" the direction follows the latest "@".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "base/app_error.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::sanbo {

struct Stance {
    std::optional<std::string> talvo;
    std::optional<std::string> talvo_at;
    std::string move_mode = "auto";
    std::optional<std::string> move_at;
    std::optional<std::string> move_effective;
    std::optional<std::string> move_reason;
};

// `atmark`: gross profit per head in whole yen, when known.
Result<Stance, AppError> read_stance(Db& db, std::optional<int64_t> atmark);

// "（私の立ち位置：…）"; always a block.
std::string format_stance_prefix(const Stance& s);

// The answer of both commands (keys in ascending order).
nlohmann::json stance_json(const Stance& s, std::optional<int64_t> atmark);

Result<nlohmann::json, AppError> stance_get(const AppState& st);
// Each given value is checked and stored on its own, talvo first, dated
// today (local); no transaction.
Result<nlohmann::json, AppError> stance_set(const AppState& st, const std::optional<std::string>& talvo,
                                               const std::optional<std::string>& move);

}  // namespace quorvane::sanbo
