#include "base/text.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvane {

namespace {

// What a lead byte allows, by the ranges of well-formed UTF-8 (no overlong
// form, no surrogate, nothing past U+10FFFF): the length of its sequence (0
// when it starts none) and the range of the byte after it; any further
// bytes are plain continuation bytes.
struct Lead {
    uint8_t len, lo, hi;
};

constexpr std::array<Lead, 256> kLeads = [] {
    std::array<Lead, 256> t{};
    for (Lead& l : t) l = Lead{0, 0x80, 0xBF};
    for (int b = 0xC2; b <= 0xDF; ++b) t[b].len = 2;
    for (int b = 0xE0; b <= 0xEF; ++b) t[b].len = 3;
    for (int b = 0xF0; b <= 0xF4; ++b) t[b].len = 4;
    t[0xE0].lo = 0xA0;
    t[0xED].hi = 0x9F;
    t[0xF0].lo = 0x90;
    t[0xF4].hi = 0x8F;
    return t;
}();

}  // namespace

size_t utf8_decode_at(std::string_view s, size_t i, char32_t& cp) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b0 = byte(i);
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
        uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

size_t utf8_maximal_subpart(std::string_view s, size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const Lead lead = kLeads[p[i]];
    if (lead.len == 0 || i + 1 >= s.size() || p[i + 1] < lead.lo || p[i + 1] > lead.hi) return 1;
    size_t k = 2;
    while (k < lead.len && i + k < s.size() && (p[i + k] & 0xC0) == 0x80) ++k;
    return k;
}

namespace {

// One character of the lossy reading at `i`: its length, and its code point
// in `cp` (U+FFFD for a maximal subpart of an ill-formed sequence).
size_t lossy_decode_at(std::string_view s, size_t i, char32_t& cp) {
    if (size_t n = utf8_decode_at(s, i, cp)) return n;
    cp = U'\uFFFD';
    return utf8_maximal_subpart(s, i);
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    for (;;) {
        // Well-formed runs are copied whole, checked as fast as the
        // validator can.
        const size_t good = utf8_valid_up_to(bytes.substr(i));
        out.append(bytes.substr(i, good));
        i += good;
        if (i >= bytes.size()) return out;
        out += kReplacementCharacter;
        i += utf8_maximal_subpart(bytes, i);
    }
}

std::u32string to_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        i += lossy_decode_at(text, i, cp);
        out += cp;
    }
    return out;
}

size_t char_count(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        char32_t cp;
        i += lossy_decode_at(text, i, cp);
    }
    return count;
}

size_t utf8_offset_of_char(std::string_view text, size_t n) {
    size_t i = 0;
    for (; i < text.size() && n > 0; --n) {
        char32_t cp;
        i += lossy_decode_at(text, i, cp);
    }
    return i;
}

std::string_view utf8_prefix(std::string_view text, size_t n) { return text.substr(0, utf8_offset_of_char(text, n)); }

size_t utf8_floor(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

std::string truncate(std::string_view text, size_t max_chars) {
    const size_t end = utf8_offset_of_char(text, max_chars);
    if (end >= text.size()) return std::string(text);
    return std::string(text.substr(0, end)) + "…";
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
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

std::string to_utf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) append_utf8(out, cp);
    return out;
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
        if (n != end - start || !is_unicode_space(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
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

bool is_control_character(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += b < 0x20 || b == 0x7F ? ' ' : text[i];
            ++i;
            continue;
        }
        char32_t cp;
        const size_t n = utf8_decode_at(text, i, cp);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        if (is_control_character(cp)) {
            out += ' ';
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

namespace {

#if defined(__x86_64__)

// Checks 32 bytes at a time with AVX2 (when the processor has it), by the
// well-known look-up method of Keiser and Lemire: three 16-entry tables, on
// the high and low half of each byte and the high half of the byte after it,
// flag every malformed pair (a byte that must be followed by a continuation
// byte and is not, one that must not and is, an overlong form, a surrogate,
// a code point past U+10FFFF); the third and fourth bytes of longer
// sequences are checked against the lead byte two or three places before.
// Answers a position before which the text is well-formed and at which a
// sequence starts; the byte-wise check takes over from there, so that it
// finds the exact place of a fault and checks the last, partial block.
namespace avx2 {

template <int N>
__attribute__((target("avx2"))) inline __m256i before(__m256i in, __m256i prev) {
    // The 32 bytes that start N bytes before `in`.
    return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - N);
}

__attribute__((target("avx2"))) inline __m256i high_nibble(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

__attribute__((target("avx2"))) size_t valid_prefix(const unsigned char* s, size_t n) {
    constexpr char kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3,
                   kSurrogate = 1 << 4, kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6, kOverlong4 = 1 << 6;
    constexpr char kTwoConts = static_cast<char>(1 << 7);
    constexpr char kCarry = kTooShort | kTooLong | kTwoConts;
#define QV_TABLE(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)
    const __m256i byte1_high = QV_TABLE(
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0_______
        kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 10______
        kTooShort | kOverlong2,                                                          // 1100____
        kTooShort,                                                                       // 1101____
        kTooShort | kOverlong3 | kSurrogate,                                             // 1110____
        kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);                             // 1111____
    const __m256i byte1_low = QV_TABLE(
        kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
        kCarry | kOverlong2,                            // ____0001
        kCarry, kCarry,                                 // ____001_
        kCarry | kTooLarge,                             // ____0100
        kCarry | kTooLarge | kTooLarge1000,             // ____0101
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,  // ____011_
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,  // ____1___
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // ____1101
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000);
    const __m256i byte2_high = QV_TABLE(
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // 0_______
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,              // 1000____
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                               // 1001____
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                               // 101_____
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooShort, kTooShort, kTooShort, kTooShort);  // 11______
#undef QV_TABLE
    const __m256i low_nibble_mask = _mm256_set1_epi8(0x0F);
    const __m256i third_lead = _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80));
    const __m256i fourth_lead = _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80));
    const __m256i high_bit = _mm256_set1_epi8(static_cast<char>(0x80));
    __m256i prev = _mm256_setzero_si256();
    size_t good = 0;
    for (size_t i = 0; i + 32 <= n; i += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        if (_mm256_movemask_epi8(in) == 0) {
            // All ASCII: well-formed unless the block before ended inside a
            // sequence, which `good` then still points at.
            if (good != i) break;
        } else {
            const __m256i prev1 = before<1>(in, prev);
            const __m256i special =
                _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(byte1_high, high_nibble(prev1)),
                                                  _mm256_shuffle_epi8(byte1_low, _mm256_and_si256(prev1, low_nibble_mask))),
                                 _mm256_shuffle_epi8(byte2_high, high_nibble(in)));
            const __m256i must_continue =
                _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(before<2>(in, prev), third_lead),
                                                 _mm256_subs_epu8(before<3>(in, prev), fourth_lead)),
                                 high_bit);
            const __m256i fault = _mm256_xor_si256(must_continue, special);
            if (!_mm256_testz_si256(fault, fault)) break;
        }
        prev = in;
        // Where the last complete sequence of the block ends.
        const size_t end = i + 32;
        if (s[end - 1] >= 0xC0) {
            good = end - 1;
        } else if (s[end - 2] >= 0xE0) {
            good = end - 2;
        } else if (s[end - 3] >= 0xF0) {
            good = end - 3;
        } else {
            good = end;
        }
    }
    return good;
}

bool available() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace avx2

#endif

}  // namespace

size_t utf8_valid_up_to(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
#if defined(__x86_64__)
    if (n >= 64 && avx2::available()) i = avx2::valid_prefix(s, n);
#endif
    while (i < n) {
        if (s[i] < 0x80) {
            // Runs of ASCII, 32 bytes at a time: log lines are mostly ASCII
            // and can be megabytes long.
            ++i;
            while (i + 32 <= n) {
                uint64_t w[4];
                std::memcpy(w, s + i, sizeof w);
                if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
                i += 32;
            }
            while (i < n && s[i] < 0x80) ++i;
            continue;
        }
        // A run of multi-byte sequences (Japanese text), one table look-up
        // each.
        do {
            const Lead lead = kLeads[s[i]];
            if (lead.len == 0 || lead.len > n - i) return i;
            const unsigned char b1 = s[i + 1];
            if (b1 < lead.lo || b1 > lead.hi) return i;
            if (lead.len >= 3 && (s[i + 2] & 0xC0) != 0x80) return i;
            if (lead.len == 4 && (s[i + 3] & 0xC0) != 0x80) return i;
            i += lead.len;
        } while (i < n && s[i] >= 0x80);
    }
    return i;
}

bool is_valid_utf8(std::string_view text) { return utf8_valid_up_to(text) == text.size(); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace quorvane
