// Reading JSON that comes from outside the program: service answers, the
// relay, the release manifest, files in the user's folders.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/http.h"
#include "base/result.h"

namespace quorvane {

// How deeply outside JSON may nest. The deepest answer any service we talk to
// sends is about ten levels (a Stripe charge with its card details); 64 leaves
// room for every honest answer, while writing a value back out, comparing or
// copying it recurses once per level and a hostile answer of 100,000 nested
// arrays would run the stack out.
inline constexpr std::size_t kMaxOutsideJsonDepth = 64;

// True when no array or object in `text` nests deeper than `max_depth`
// (brackets inside strings are not counted). Linear, no recursion.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxOutsideJsonDepth);

// As nlohmann::json::parse(text, nullptr, false): a discarded value for text
// that is not JSON, and also for JSON nesting deeper than `max_depth`.
nlohmann::json parse_outside_json(std::string_view text, std::size_t max_depth = kMaxOutsideJsonDepth);
nlohmann::ordered_json parse_outside_ordered_json(std::string_view text,
                                                  std::size_t max_depth = kMaxOutsideJsonDepth);

// The JSON reader refuses a whole text for one number that no double holds
// (1e999), wherever it stands. For an answer of which only some members of
// the top object are read: the text with each such number written as null,
// except where it is the very value of a member named in `read` (that one
// is still refused, as a value the reader wanted). Nothing when the text
// holds no number to rewrite. Linear; strings are passed over whole.
std::optional<std::string> null_unreadable_numbers(std::string_view text, const std::set<std::string>& read);

// The JSON of a service's answer, or why it is none (Unreadable): nesting
// past the bound (outside_json_too_deep_text) or the reader's own
// description (json_error_detail).
Result<nlohmann::json, ServiceError> read_json_answer(std::string_view body);

// Why JSON nesting past the bound was not read: the detail that follows a
// site's own lead text, as in "Stripe の返事が読めません：…".
std::string outside_json_too_deep_text(std::size_t max_depth = kMaxOutsideJsonDepth);

}  // namespace quorvane
