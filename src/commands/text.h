// Text helpers every area shares: trimming of Unicode white space (the
// ideographic space U+3000 included) and lengths in code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// True for the code points of Unicode's White_Space property.
bool is_unicode_space(char32_t cp);

// The text without Unicode white space at either end. Bytes that are not
// UTF-8 count as ordinary characters.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// The text with every Unicode white-space character removed, wherever it
// stands; everything else is kept byte for byte.
std::string remove_unicode_spaces(std::string_view text);

// The number of code points (a byte that starts no valid sequence counts as one).
size_t char_count(std::string_view text);

// The length in bytes of the longest well-formed UTF-8 prefix.
size_t utf8_valid_up_to(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace quorvane
