/*
 * Converts between UTF-8 bytes and code points, and finds byte positions by character count. The
 * functions that read bytes go through decode and move on by one byte when it answers 0, so bad
 * input cannot stall their loops. Encoding goes the other way, one code point at a time, through
 * append_utf8.
 */
#include "commands/utf8.h"

#include <cstdint>

namespace quorvane {

namespace {

// The length of the well-formed sequence at `i` and its code point; 0 when
// the bytes there start none.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b0 = b(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 would give 0, below 0x80), values past U+10FFFF and
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

// Expects a code point up to U+10FFFF that is no surrogate; the value is not checked here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+3042 becomes E3 81 82: the top four bits, then six and six.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp;
        size_t n = decode(bytes, i, cp);
        if (n == 0) {
            // The three bytes of U+FFFD stand in for one bad byte, so a trailing E3 80 yields two
            // of them and the output can outgrow the reserved size.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::u32string to_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        size_t n = decode(text, i, cp);
        if (n == 0) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += n;
    }
    return out;
}

std::string to_utf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) append_utf8(out, cp);
    return out;
}

// Stops at a character boundary: for "あb" and n = 1 the answer is 3. A bad byte counts as one
// character, as in to_u32.
size_t utf8_offset_of_char(std::string_view text, size_t n) {
    size_t i = 0;
    while (i < text.size() && n > 0) {
        char32_t cp;
        size_t len = decode(text, i, cp);
        i += len == 0 ? 1 : len;
        --n;
    }
    return i;
}

std::string_view utf8_prefix(std::string_view text, size_t n) { return text.substr(0, utf8_offset_of_char(text, n)); }

}  // namespace quorvane
