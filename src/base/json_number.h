// Reading numbers out of outside services' JSON answers.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace quorvane {

// A JSON value as a signed 64-bit integer; nothing for anything else (a
// fraction, a text, a number beyond the range).
std::optional<int64_t> json_i64(const nlohmann::json& v);

}  // namespace quorvane
