// Text helpers every area shares: UTF-8 decoding and encoding, the lossy
// reading of bytes that may not be UTF-8 (paths, names read from the file
// system, files from outside), lengths and cuts in characters, and trimming
// of Unicode white space (the ideographic space U+3000 included).
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvane {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// ---- decoding ---------------------------------------------------------------

// The length of the well-formed sequence at byte `i` and its code point in
// `cp`; 0 when the bytes there start none.
size_t utf8_decode_at(std::string_view s, size_t i, char32_t& cp);

// Where no well-formed sequence starts at byte `i`: the length of the
// maximal subpart there, which the lossy reading replaces by one U+FFFD. That
// is a lead byte with the bytes after it that could still have made it
// whole (a sequence cut short), else the one byte.
size_t utf8_maximal_subpart(std::string_view s, size_t i);

// The length in bytes of the longest well-formed UTF-8 prefix.
size_t utf8_valid_up_to(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// ---- escapes ------------------------------------------------------------------

// The value of one hexadecimal digit (either case), or -1.
int hex_value(char c);

// %XX escapes (either case) read as the bytes they stand for; a malformed
// escape is kept as it stands. The bytes need not be UTF-8.
std::string percent_decode(std::string_view text);

// ---- the lossy reading ----------------------------------------------------------
// Bytes that are not well-formed UTF-8 read as U+FFFD, one for each maximal
// subpart of an ill-formed sequence; each one counts as one character.

// The text with every maximal subpart of an ill-formed sequence replaced by
// U+FFFD; well-formed text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// The code points of `text`, read as above.
std::u32string to_u32(std::string_view text);

// The number of characters, read as above.
size_t char_count(std::string_view text);

// The byte offset of the `n`-th character (the end when the text is shorter).
size_t utf8_offset_of_char(std::string_view text, size_t n);
// The first `n` characters.
std::string_view utf8_prefix(std::string_view text, size_t n);
// The length of the longest prefix of at most `max_bytes` bytes that does
// not end inside a sequence: a cut that would fall on a continuation byte
// moves back to the byte that leads it. For names and cells bounded in bytes.
size_t utf8_floor(std::string_view text, size_t max_bytes);
// Cuts a text for an error message or a log line: at most `max_chars`
// characters, with "…" added when cut.
std::string truncate(std::string_view text, size_t max_chars);

// ---- encoding -------------------------------------------------------------------

void append_utf8(std::string& out, char32_t cp);
std::string to_utf8(std::u32string_view cps);

// ---- decimal numbers ------------------------------------------------------------

// Whether a decimal text may carry a sign before its digits.
enum class DecimalSign { none, plus, any };

// A decimal number that fills the whole text: ASCII digits only, after one
// sign where `sign` allows it ("+" for `plus`; "+" or "-" for `any`, and "-"
// only when T is signed). Nothing for an empty text, anything else in it, or
// a value that does not fit in T.
template <class T>
std::optional<T> whole_decimal(std::string_view text, DecimalSign sign = DecimalSign::none) {
    static_assert(std::is_integral_v<T>);
    bool negative = false;
    if (!text.empty() && sign != DecimalSign::none && (text[0] == '+' || (sign == DecimalSign::any && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    if constexpr (std::is_unsigned_v<T>) {
        if (negative) return std::nullopt;
    }
    T v{};
    const char* begin = text.data() - (negative ? 1 : 0);
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || stop != end) return std::nullopt;
    return v;
}

// ---- letter case ----------------------------------------------------------------

// ASCII capitals made small; every other byte as it is (no locale: UTF-8
// sequences never change).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
// The same bytes but for the letter case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// ---- white space ----------------------------------------------------------------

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

// ---- one line -------------------------------------------------------------------

// True for a character that ends a line or steers a terminal: the C0
// controls (tab, line feed and carriage return among them), DEL, the C1
// controls (U+0085 NEXT LINE among them) and the line and paragraph
// separators U+2028 and U+2029.
bool is_control_character(char32_t cp);

// The text as one line: every such character becomes one space, so that a
// value from outside (a name from a CSV file, a topic from a coding tool's
// log) placed inside a line of a text cannot begin a line of its own.
// Everything else is kept byte for byte, bytes that are not UTF-8 too (the
// lossy reading makes each a U+FFFD, never a line break).
std::string one_line(std::string_view text);

}  // namespace quorvane
