/*
 * Parses JSON text only after a plain scan has shown that its nesting stays within a limit. Text
 * that is too deep and text that is malformed both come back as a discarded value, without an
 * exception.
 */
#include "commands/outside_json.h"

namespace quorvane {

// Brackets inside strings do not count, which is why quotes and backslashes are followed. With
// max_depth 2, "[[1]]" passes and "[[[" fails at its third bracket.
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
            if (++depth > max_depth) return false;
            break;
        case ']':
        case '}':
            // A stray closing bracket must not wrap the unsigned count below zero; the parser
            // rejects such text later.
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

nlohmann::json parse_outside_json(std::string_view text, std::size_t max_depth) {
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

}  // namespace quorvane
