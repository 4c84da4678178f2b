// How a JSON reader words what is wrong with a value: one wording for every
// area that reads JSON (the page's arguments, service answers, stored
// records), so that the same fault reads the same wherever it is found.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane {

// How the reader names a value it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string json_value_text(const nlohmann::json& v);

// "invalid type: {value}, expected {expected}", as in
// "invalid type: string \"5\", expected i64".
std::string invalid_type(const nlohmann::json& v, std::string_view expected);
// "invalid value: {value}, expected {expected}": the right type, out of
// range, as in "invalid value: integer `-5`, expected u64".
std::string invalid_value(const nlohmann::json& v, std::string_view expected);

// The detail of a nlohmann exception without its "[json.exception.…] " tag.
std::string json_error_detail(const nlohmann::json::exception& e);
// The same for the text of one (a SAX reader keeps what() of the first fault).
std::string json_error_detail(std::string what);

}  // namespace quorvane
