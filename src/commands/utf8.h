// Code-point level helpers for UTF-8 text: decoding to and from code
// points, cutting by characters, and the lossy form of bytes that may not
// be UTF-8 (paths, names read from the file system).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// Bytes that are not well-formed UTF-8 become U+FFFD, one per bad sequence
// start, as a lossy conversion does.
std::string lossy_utf8(std::string_view bytes);

// The code points of `text`; a byte that starts no valid sequence becomes
// U+FFFD.
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);

// The byte offset of the `n`-th character (the end when the text is shorter).
size_t utf8_offset_of_char(std::string_view text, size_t n);
// The first `n` characters.
std::string_view utf8_prefix(std::string_view text, size_t n);

}  // namespace quorvane
