/*
 * Classifies, trims, counts and checks UTF-8 text held as plain bytes. The trimming, removing and
 * counting functions walk the text through utf8_decode_at and each handle its answer of 0: the
 * trims stop there, the others step over one byte. The validity check has its own scan, built for
 * long input. The trims return views into the caller's buffer, so that buffer must outlive them.
 */
#include "commands/text.h"
#include "commands/utf8.h"

#include <cstdint>
#include <cstring>

namespace quorvane {

// Decodes one well-formed UTF-8 sequence at `i`. Answers its length, or 0
// when the bytes there start no valid sequence.
size_t utf8_decode_at(std::string_view s, size_t i, char32_t& cp) {
    // Reads through uint8_t because char may be signed, which would break the comparisons. `i`
    // must be below s.size(): the first byte is read unchecked.
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // `min` is the smallest code point that needs `len` bytes; anything below it was written in
    // too long a form.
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
    // Keeps the loop below within the text when the last sequence is cut short.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E3 80 80 goes 0x3, 0xC0, 0x3000.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_start(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        size_t n = utf8_decode_at(text, i, cp);
        // `n` is tested first, since `cp` may be unset when it is 0.
        if (n == 0 || !is_unicode_space(cp)) break;
        i += n;
    }
    return text.substr(i);
}

std::string_view trim_unicode_end(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last sequence (at most four bytes).
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        size_t n = utf8_decode_at(text, start, cp);
        // The sequence must end exactly at `end`: with a space followed by a stray 0x80, n is 1
        // but the span is 2, so nothing is trimmed.
        if (n != end - start || !is_unicode_space(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

std::string remove_unicode_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        size_t n = utf8_decode_at(text, i, cp);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        if (!is_unicode_space(cp)) out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

size_t char_count(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        char32_t cp;
        size_t n = utf8_decode_at(text, i, cp);
        i += n == 0 ? 1 : n;
    }
    return count;
}

size_t utf8_valid_up_to(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    auto tail = [&](size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
    size_t i = 0;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            // Runs of ASCII, 32 bytes at a time: log lines are mostly ASCII
            // and can be megabytes long.
            ++i;
            while (i + 32 <= n) {
                uint64_t w[4];
                // memcpy reads the words without needing aligned input.
                std::memcpy(w, s + i, sizeof w);
                // One high bit among the 32 bytes ends the fast path; `i` stays at the block's
                // start and the byte loop finds the exact place.
                if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
                i += 32;
            }
            while (i < n && s[i] < 0x80) ++i;
            continue;
        }
        // One sequence, by the ranges of well-formed UTF-8: no overlong
        // form, no surrogate, nothing past U+10FFFF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            // Breaking before `i` moves leaves out the whole sequence: "ab" followed by E3 80
            // gives 2.
            if (!tail(i + 1)) break;
            i += 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (!tail(i + 1) || !tail(i + 2)) break;
            const unsigned char b1 = s[i + 1];
            // After E0 a low second byte would be overlong; after ED a high one would give a
            // surrogate, as ED A0 80 gives U+D800.
            if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) break;
            i += 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            if (!tail(i + 1) || !tail(i + 2) || !tail(i + 3)) break;
            const unsigned char b1 = s[i + 1];
            if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F)) break;
            i += 4;
        } else {
            break;
        }
    }
    return i;
}

bool is_valid_utf8(std::string_view text) { return utf8_valid_up_to(text) == text.size(); }

}  // namespace quorvane
