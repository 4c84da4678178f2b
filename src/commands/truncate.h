// Cutting a text for an error message or a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// Cuts a text to at most `max_chars` code points, adding "…" when cut.
std::string truncate(std::string_view text, size_t max_chars);

}  // namespace quorvane
