/*
 * Narrows JSON integers to int64_t, testing unsigned values first because is_number_integer is
 * true for them too and would skip the range check.
 */
#include "base/json_number.h"

#include <limits>

namespace quorvane {

std::optional<int64_t> json_i64(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::nullopt;
}

}  // namespace quorvane
