// An optional value as an answer field: the value, or JSON null when there is
// none.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace quorvane {

// Answers are ordered JSON unless the caller names another JSON type
// (or_null<nlohmann::json>(v)).
template <class Json = nlohmann::ordered_json, class T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace quorvane
