// An outside service's error answer as a few words the owner can read: an
// HTML page (a proxy's or a server's error page) becomes its title, or its
// text without the markup; character references are read; white space runs
// become one space; the whole is cut to a bound. Never markup.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// Bytes of the body read at most: an error page's title and first words lie
// at its start.
inline constexpr size_t kReplyReadBytes = 64 * 1024;

// The body's words, at most `max_chars` characters ("…" after a cut).
// A body that is not HTML keeps its text (white space folded).
std::string plain_reply_text(std::string_view body, size_t max_chars);

// Whether the body is an HTML page or fragment: after white space it opens
// with "<" followed by a letter, "!" or "?".
bool looks_like_html(std::string_view body);

}  // namespace quorvane
