/*
 * Words JSON faults as text. invalid_type and invalid_value both build on json_value_text, while
 * member_i64_or_throw reports its fault as a nlohmann exception, whose tag json_error_detail can
 * later strip.
 */
#include "base/json_error.h"

#include "base/json_number.h"

namespace quorvane {

std::string json_value_text(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean `" + v.dump() + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::string:
            // dump throws on invalid UTF-8 by default; with the replace handler a broken string
            // can still be named in an error message.
            return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::binary: return "bytes";
        case nlohmann::json::value_t::discarded: break;
    }
    return "value";
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
    return "invalid type: " + json_value_text(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& v, std::string_view expected) {
    return "invalid value: " + json_value_text(v) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

int64_t member_i64_or_throw(const nlohmann::json& j, const char* key) {
    // For a missing key, at() throws its own exception, which passes through unchanged.
    const nlohmann::json& v = j.at(key);
    if (auto n = json_i64(v)) return *n;
    // Thrown as nlohmann's own type, so code catching a failed get() catches this as well.
    throw nlohmann::json::type_error::create(
        302, std::string("invalid type for key '") + key + "': " + v.dump() + ", expected i64", &v);
}

std::string json_error_detail(const nlohmann::json::exception& e) { return json_error_detail(std::string(e.what())); }

std::string json_error_detail(std::string what) {
    if (what.rfind("[json.exception.", 0) != 0) return what;
    // "[json.exception.type_error.302] type must be number" becomes "type must be number". Text
    // without the tag or its closing "] " comes back whole.
    size_t close = what.find("] ");
    return close == std::string::npos ? what : what.substr(close + 2);
}

}  // namespace quorvane
