/*
 * Screens JSON text with linear scans before the nlohmann reader sees it. json_depth_within counts
 * open brackets, and both parse functions and read_json_answer call it first, so the recursive
 * work on a parsed value stays bounded. null_unreadable_numbers is a separate step that a caller
 * runs on the text before parsing. Neither scan checks the grammar: malformed text passes through,
 * and the parser judges it.
 */
#include "base/outside_json.h"

#include "base/json_error.h"

#include <cmath>
#include <cstdlib>

namespace quorvane {

namespace {

// The end of the string token that starts (with its quote) at `at`.
std::size_t string_end(std::string_view text, std::size_t at) {
    // A backslash skips the byte after it, so an escaped quote does not end the string.
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    // An unclosed string reaches to the end of the text, which also ends the caller's loop.
    return text.size();
}

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// A number token that the reader reads as a double and finds no room for.
bool overflows(std::string_view token) {
    // strtod needs a terminating NUL, which a view into the middle of the text does not have.
    const std::string copy(token);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    // The whole token must be consumed: 1e999 gives infinity and counts, 1e-999 gives a finite
    // value and does not, and a malformed 1-2 is left for the parser to refuse.
    return end == copy.c_str() + copy.size() && !std::isfinite(v);
}

}  // namespace

std::optional<std::string> null_unreadable_numbers(std::string_view text, const std::set<std::string>& read) {
    std::string out;
    std::size_t copied = 0;  // text[0, copied) is in `out` already
    std::size_t depth = 0;
    bool top_is_object = false;
    // The key of the top object's member whose value comes next, when the
    // value is the member's own (not inside an array or object of it).
    std::optional<std::string> key, last_string;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = string_end(text, i);
            // Only strings directly in the top object can be its keys. String values land here
            // too, but do no harm: just a following colon turns last_string into the key.
            if (depth == 1 && top_is_object) {
                std::string_view raw = text.substr(i, end - i);
                if (raw.find('\\') == std::string_view::npos && raw.size() >= 2) {
                    last_string = std::string(raw.substr(1, raw.size() - 2));
                } else {
                    auto decoded = nlohmann::json::parse(raw, nullptr, false);
                    last_string = decoded.is_string() ? decoded.get<std::string>() : std::string();
                }
            }
            i = end;
            continue;
        }
        if (c == ':' && depth == 1) {
            key = std::move(last_string);
            last_string.reset();
        } else if (c == ',' && depth == 1) {
            key.reset();
        } else if (c == '{' || c == '[') {
            if (depth == 0) top_is_object = c == '{';
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth > 0) --depth;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < text.size() && is_number_char(text[end])) ++end;
            const std::string_view token = text.substr(i, end - i);
            // The depth test matters because key stays set while the scan is inside the member's
            // value. With amount in `read`, a top-level amount of 1e999 is kept, but one inside a
            // nested object is at depth 2 and becomes null.
            const bool read_here = depth == 1 && key && read.count(*key) > 0;
            if (!read_here && overflows(token)) {
                // For {"x":1e999,"y":2} the token spans 5 to 10: the five bytes before it are
                // copied, null is added, and copied becomes 10 so the tail follows later.
                out.append(text.substr(copied, i - copied));
                out += "null";
                copied = end;
            }
            i = end;
            continue;
        }
        ++i;
    }
    // A rewritten token ends past index 0, so zero here means that nothing was replaced.
    if (copied == 0) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            // Counted before the comparison: with a bound of 64, the 65th open bracket is refused.
            if (++depth > max_depth) return false;
            break;
        case ']':
        case '}':
            // A stray closing bracket must not take the unsigned count below zero, where it would
            // wrap to a huge depth.
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

nlohmann::json parse_outside_json(std::string_view text, std::size_t max_depth) {
    // The caller sees the same discarded value for too deep and for malformed text, and tests it
    // with is_discarded.
    if (!json_depth_within(text, max_depth)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

nlohmann::ordered_json parse_outside_ordered_json(std::string_view text, std::size_t max_depth) {
    if (!json_depth_within(text, max_depth))
        return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    return nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
}

std::string outside_json_too_deep_text(std::size_t max_depth) {
    return "JSON の入れ子が " + std::to_string(max_depth) + " 段を超えていたので読みませんでした";
}

Result<nlohmann::json, ServiceError> read_json_answer(std::string_view body) {
    if (!json_depth_within(body)) return err(ServiceError::unreadable(outside_json_too_deep_text()));
    // The throwing form of parse is used here because the exception carries the description that
    // goes into the error; it is caught at once and travels on as a value.
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return err(ServiceError::unreadable(json_error_detail(e)));
    }
}

}  // namespace quorvane
