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
// "missing field `{name}`": a required member that is not there.
std::string missing_field(std::string_view name);

// The member `key` of the object `j` as a signed 64-bit integer, for a
// reader that nlohmann's get() runs (from_json): a missing member throws as
// at() does, any other value nlohmann's type error worded "invalid type for
// key '{key}': {the value as JSON}, expected i64".
int64_t member_i64_or_throw(const nlohmann::json& j, const char* key);

// The detail of a nlohmann exception without its "[json.exception.…] " tag.
std::string json_error_detail(const nlohmann::json::exception& e);
// The same for the text of one (a SAX reader keeps what() of the first fault).
std::string json_error_detail(std::string what);

}  // namespace quorvane
