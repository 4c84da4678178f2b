#include "base/request_json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/outside_json.h"

namespace quorvane {

namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(std::string_view s, size_t& i) {
    while (i < s.size() && json_space(s[i])) ++i;
}

constexpr size_t kNone = std::string_view::npos;

// The index after the string that opens at s[i], or kNone.
size_t string_end(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return kNone;
}

// The index after the value that starts at s[i], or kNone. Only finds the
// extent; the value itself is checked by whoever reads it.
size_t value_end(std::string_view s, size_t i) {
    if (i >= s.size()) return kNone;
    if (s[i] == '"') return string_end(s, i);
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        for (; i < s.size(); ++i) {
            char c = s[i];
            if (c == '"') {
                size_t e = string_end(s, i);
                if (e == kNone) return kNone;
                i = e - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return kNone;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !json_space(s[i])) ++i;
    return i;
}

// "[1, 2, 255]" as bytes: decimal integers 0 to 255 without sign, fraction,
// exponent or leading zero. Anything else answers no value, and the caller
// reads the array the usual way (which also words any error as before).
std::optional<std::vector<uint8_t>> plain_byte_array(std::string_view s) {
    std::vector<uint8_t> out;
    out.reserve(s.size() / 3);
    size_t i = 1;
    skip_space(s, i);
    if (i < s.size() && s[i] == ']') return i + 1 == s.size() ? std::optional(std::move(out)) : std::nullopt;
    const char* p = s.data();
    const size_t n = s.size();
    for (;;) {
        if (i >= n || p[i] < '0' || p[i] > '9') return std::nullopt;
        unsigned v = static_cast<unsigned>(p[i++] - '0');
        if (v == 0 && i < n && p[i] >= '0' && p[i] <= '9') return std::nullopt;
        while (i < n && p[i] >= '0' && p[i] <= '9') {
            v = v * 10 + static_cast<unsigned>(p[i++] - '0');
            if (v > 255) return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(v));
        skip_space(s, i);
        if (i >= n) return std::nullopt;
        if (p[i] == ']') return i + 1 == n ? std::optional(std::move(out)) : std::nullopt;
        if (p[i] != ',') return std::nullopt;
        ++i;
        skip_space(s, i);
    }
}

// One object, member by member; no value when the text is not a plain
// object as expected (the caller then parses it the usual way).
std::optional<nlohmann::json> read_request_object(std::string_view s, std::string_view args_key,
                                                  std::string_view raw_key) {
    size_t i = 0;
    skip_space(s, i);
    if (i >= s.size() || s[i] != '{') return std::nullopt;
    ++i;
    nlohmann::json obj = nlohmann::json::object();
    skip_space(s, i);
    if (i < s.size() && s[i] == '}') {
        ++i;
    } else {
        for (;;) {
            if (i >= s.size() || s[i] != '"') return std::nullopt;
            size_t key_end = string_end(s, i);
            if (key_end == kNone) return std::nullopt;
            nlohmann::json key = nlohmann::json::parse(s.substr(i, key_end - i), nullptr, false);
            if (!key.is_string()) return std::nullopt;
            i = key_end;
            skip_space(s, i);
            if (i >= s.size() || s[i] != ':') return std::nullopt;
            ++i;
            skip_space(s, i);
            size_t end = value_end(s, i);
            if (end == kNone) return std::nullopt;
            std::string_view slice = s.substr(i, end - i);
            const std::string& name = key.get_ref<const std::string&>();
            std::optional<nlohmann::json> value;
            if ((name == "bytes" || (!raw_key.empty() && name == raw_key)) && slice.front() == '[') {
                if (auto b = plain_byte_array(slice)) value = nlohmann::json::binary(std::move(*b));
            } else if (!args_key.empty() && name == args_key && slice.front() == '{') {
                value = read_request_object(slice, {}, {});
                if (!value) return std::nullopt;
            }
            if (!value) {
                value = nlohmann::json::parse(slice, nullptr, false);
                if (value->is_discarded()) return std::nullopt;
            }
            obj[name] = std::move(*value);
            i = end;
            skip_space(s, i);
            if (i < s.size() && s[i] == ',') {
                ++i;
                skip_space(s, i);
                continue;
            }
            if (i < s.size() && s[i] == '}') {
                ++i;
                break;
            }
            return std::nullopt;
        }
    }
    skip_space(s, i);
    if (i != s.size()) return std::nullopt;
    return obj;
}

}  // namespace

nlohmann::json parse_request_json(std::string_view text, std::string_view args_key, std::string_view raw_key) {
    // No screen sends arguments nested more than a few levels; deeper would
    // run the stack out when a command copies or writes them back.
    if (!json_depth_within(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    if (auto obj = read_request_object(text, args_key, raw_key)) return std::move(*obj);
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace quorvane
