#include "csv_import/reader.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/calendar.h"
#include "base/files.h"
#include "base/text.h"

namespace quorvane::csv_import {

namespace {

std::string utf16_lossy(std::string_view s, bool little_endian) {
    std::string out;
    out.reserve(s.size() * 3 / 2);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto unit = [&](size_t i) -> uint32_t {
        return little_endian ? (p[i] | (p[i + 1] << 8)) : ((p[i] << 8) | p[i + 1]);
    };
    size_t i = 0;
    const size_t pairs_end = s.size() & ~size_t{1};
    while (i < pairs_end) {
        uint32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i < pairs_end) {
                uint32_t v = unit(i);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    i += 2;
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    continue;
                }
            } else if (s.size() % 2 != 0) {
                // The stream ends inside a pair: the lead and the odd byte
                // after it are one broken character.
                out += kReplacementCharacter;
                return out;
            }
            out += kReplacementCharacter;
            continue;
        }
        if (u >= 0xDC00 && u <= 0xDFFF) {
            out += kReplacementCharacter;
            continue;
        }
        append_utf8(out, u);
    }
    if (s.size() % 2 != 0) out += kReplacementCharacter;
    return out;
}

bool sjis_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Shift_JIS as browsers decode it: the CP932 repertoire, with 0x80 as
// U+0080 and every malformed sequence as one U+FFFD. glibc's converter
// stops at the first byte it refuses; the byte is replaced here the way the
// browsers do and conversion resumes after it.
std::string sjis_lossy(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    // A single byte gives at most three UTF-8 bytes (katakana, U+FFFD).
    std::string out(n * 3 + 4, '\0');
    char* dst = out.data();
    size_t dst_left = out.size();
    auto put = [&](std::string_view t) {
        std::memcpy(dst, t.data(), t.size());
        dst += t.size();
        dst_left -= t.size();
    };

    iconv_t cd = iconv_open("UTF-8", "CP932");
    size_t i = 0;
    while (i < n) {
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            char* src = const_cast<char*>(s.data() + i);
            size_t src_left = n - i;
            size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
            i = n - src_left;
            if (rc != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) break;  // cannot happen with the bound above
        }
        // The byte at i was refused (or there is no converter at all).
        unsigned char b = p[i];
        if (b < 0x80) {
            put(std::string_view(reinterpret_cast<const char*>(p + i), 1));
            i += 1;
        } else if (b == 0x80) {
            put("\xC2\x80");
            i += 1;
        } else if (b >= 0xA1 && b <= 0xDF) {
            std::string katakana;
            append_utf8(katakana, 0xFF61 + (b - 0xA1));
            put(katakana);
            i += 1;
        } else if (sjis_lead(b) && i + 1 < n) {
            put(kReplacementCharacter);
            // An ASCII byte after a lead byte is read again on its own.
            i += p[i + 1] < 0x80 ? 1 : 2;
        } else {
            put(kReplacementCharacter);
            i += 1;
        }
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    out.resize(out.size() - dst_left);
    return out;
}

// Removes every occurrence of the given texts.
std::string without(std::string_view s, std::initializer_list<std::string_view> drop) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        bool dropped = false;
        for (std::string_view d : drop) {
            if (s.substr(i, d.size()) == d) {
                i += d.size();
                dropped = true;
                break;
            }
        }
        if (!dropped) out += s[i++];
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Roughly log10 of a number already checked by parse_real's grammar: the
// position of its first significant digit relative to the decimal point,
// plus its exponent.
long decimal_magnitude(std::string_view s) {
    size_t pos = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    long int_digits = 0;
    long first_significant = -1;  // index among all mantissa digits
    long index = 0;
    for (; pos < s.size() && (is_digit(s[pos]) || s[pos] == '.'); ++pos) {
        if (s[pos] == '.') continue;
        if (first_significant < 0 && s[pos] != '0') first_significant = index;
        ++index;
    }
    for (size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0; i < s.size() && is_digit(s[i]); ++i) ++int_digits;
    long exponent = 0;
    if (pos < s.size()) {  // 'e' or 'E'
        ++pos;
        bool negative = pos < s.size() && s[pos] == '-';
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
        for (; pos < s.size(); ++pos) exponent = std::min(exponent * 10 + (s[pos] - '0'), 1L << 40);
        if (negative) exponent = -exponent;
    }
    if (first_significant < 0) return 0;
    return int_digits - first_significant + exponent;
}

}  // namespace

Decoded decode_bytes(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return {lossy_utf8(bytes.substr(3)), "utf-8"};
    if (is_valid_utf8(bytes)) return {std::string(bytes), "utf-8"};
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return {utf16_lossy(bytes.substr(2), true), "shift_jis"};
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return {utf16_lossy(bytes.substr(2), false), "shift_jis"};
    return {sjis_lossy(bytes), "shift_jis"};
}

Result<Decoded, std::string> read_csv_file(const std::string& path) {
    // A pipe or a device is refused without waiting on it.
    auto bytes = read_whole_file(path, kMaxCsvFileBytes, FollowLink::Yes);
    if (bytes) return decode_bytes(*bytes);
    const FileError& e = bytes.error();
    std::string why = e.cause.message();
    if (e.kind == FileError::Kind::NotRegular) why = "通常のファイルではありません";
    if (e.kind == FileError::Kind::TooLarge)
        why = "大きすぎます（" + std::to_string(kMaxCsvFileBytes >> 20) + " MiB まで）";
    return err(path + " を読めません: " + why);
}

void CsvReader::add(std::string_view piece) {
    size_t before = field_bytes_;
    field_bytes_ += piece.size();
    if (field_bytes_ <= kMaxCellBytes) {
        field_.append(piece);
        return;
    }
    if (before > kMaxCellBytes) return;
    // The piece that crosses the bound: what fits, up to the last whole
    // character (the text is UTF-8, and so must every field be).
    field_.append(piece.substr(0, utf8_floor(piece, kMaxCellBytes - before)));
}

void CsvReader::end_field(Record& record) {
    if (field_bytes_ > kMaxCellBytes && !notes_.long_cell) {
        notes_.long_cell = notes_.fields;
        notes_.long_cell_bytes = field_bytes_;
    }
    ++notes_.fields;
    if (record.size() < kMaxFields) record.push_back(std::move(field_));
    field_.clear();
    field_bytes_ = 0;
}

bool CsvReader::next(Record& record) {
    const std::string_view text = text_;
    const size_t n = text.size();
    for (;;) {
        record.clear();
        notes_ = RecordNotes{};
        field_.clear();
        field_bytes_ = 0;
        if (pos_ >= n) return false;
        bool quoted = false;
        size_t quote_at = 0;  // where the latest quoted stretch began
        bool ended = false;   // a line end closed the record
        size_t i = pos_;
        while (i < n) {
            if (quoted) {
                size_t q = text.find('"', i);
                if (q == std::string_view::npos) {
                    add(text.substr(i));
                    i = n;
                    break;
                }
                add(text.substr(i, q - i));
                if (q + 1 < n && text[q + 1] == '"') {
                    add("\"");
                    i = q + 2;
                    continue;
                }
                quoted = false;
                i = q + 1;
                continue;
            }
            size_t stop = text.find_first_of(",\"\r\n", i);
            if (stop == std::string_view::npos) {
                add(text.substr(i));
                i = n;
                break;
            }
            add(text.substr(i, stop - i));
            char c = text[stop];
            i = stop + 1;
            if (c == '"') {
                quoted = true;
                quote_at = i;
            } else if (c == ',') {
                end_field(record);
            } else {
                if (c == '\r' && i < n && text[i] == '\n') ++i;
                ended = true;
                break;
            }
        }
        pos_ = i;
        // At the end of the text an empty pending field with no record
        // before it is no record at all.
        if (!ended && field_bytes_ == 0 && notes_.fields == 0) return false;
        end_field(record);
        if (record.size() == 1 && record[0].empty()) continue;
        ++records_;
        if (quoted) {
            // The lines that began after the quote's own line; a line end
            // that closes the text begins none.
            uint64_t lines = 0;
            std::string_view rest = text.substr(quote_at);
            for (size_t k = 0; k + 1 < rest.size(); ++k) {
                if (rest[k] == '\n' || (rest[k] == '\r' && rest[k + 1] != '\n')) ++lines;
            }
            open_quote_ = OpenQuote{records_, lines};
        }
        return true;
    }
}

std::vector<Record> parse_csv(std::string_view text) {
    std::vector<Record> records;
    CsvReader reader(text);
    Record record;
    while (reader.next(record)) records.push_back(std::move(record));
    return records;
}

Result<HeaderMap, std::string> build_header_map(const Record& header, const std::vector<std::string_view>& required) {
    HeaderMap map;
    for (size_t i = 0; i < header.size(); ++i) map[std::string(trim_unicode(header[i]))] = i;
    std::string missing;
    for (std::string_view name : required) {
        if (map.count(std::string(name))) continue;
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    if (missing.empty()) return map;
    std::string found;
    for (size_t i = 0; i < header.size() && found.size() <= kMaxHeaderEcho * 4; ++i) {
        if (i > 0) found += ", ";
        found += header[i];
    }
    return err("ヘッダに必須列がありません：" + missing + "（見つかった：" + truncate(found, kMaxHeaderEcho) + "）");
}

std::optional<size_t> column(const HeaderMap& header, std::string_view name) {
    auto it = header.find(std::string(name));
    if (it == header.end()) return std::nullopt;
    return it->second;
}

std::string_view cell(const Record& record, std::optional<size_t> column) {
    if (!column || *column >= record.size()) return {};
    return record[*column];
}

Result<std::string, std::string> parse_date(std::string_view raw) {
    std::string_view t = trim_unicode(raw);
    if (t.empty()) return err(std::string("日付が空です"));
    auto d = read_short_date(t, '-');
    if (!d) d = read_short_date(t, '/');
    if (!d) return err("日付として読めません（" + std::string(t) + "・期待は YYYY-MM-DD か YYYY/MM/DD）");
    return iso_date_text(*d);
}

Result<std::string, std::string> parse_month(std::string_view raw) {
    std::string_view t = trim_unicode(raw);
    if (t.empty()) return err(std::string("月が空です"));
    std::string s(t);
    const std::pair<std::string, char> forms[] = {{s + "-01", '-'}, {s + "/01", '/'}, {s, '-'}, {s, '/'}};
    for (const auto& [text, sep] : forms)
        if (auto d = read_short_date(text, sep)) return iso_date_text(*d).substr(0, 7);
    return err("月として読めません（" + s + "・期待は YYYY-MM）");
}

Result<int64_t, std::string> parse_amount(std::string_view raw) {
    std::string_view t = trim_unicode(raw);
    if (t.empty()) return err(std::string("金額が空です"));
    auto fail = [&](const char* why) { return err("金額として読めません（" + std::string(t) + "）: " + why); };
    std::string s = without(t, {" ", ",", "\xC2\xA5", "\xEF\xBF\xA5", "円", "\xE3\x80\x80"});
    if (s.empty()) return fail("数字が残りません");
    const bool negative = s[0] == '-';
    const size_t sign = s[0] == '+' || negative ? 1 : 0;
    // The digits up to the first other character, read on the negative side,
    // which holds one more value: digits already beyond it are told so before
    // the character is.
    const size_t digits_end = std::min(s.find_first_not_of("0123456789", sign), s.size());
    if (digits_end == sign) return fail("数字でない文字が入っています");
    auto v = whole_decimal<int64_t>("-" + s.substr(sign, digits_end - sign), DecimalSign::any);
    if (!v) return fail(negative ? "小さすぎます（64 ビットの範囲外）" : "大きすぎます（64 ビットの範囲外）");
    if (digits_end != s.size()) return fail("数字でない文字が入っています");
    if (negative) return *v;
    if (*v == INT64_MIN) return fail("大きすぎます（64 ビットの範囲外）");
    return -*v;
}

Result<double, std::string> parse_real(std::string_view raw) {
    std::string_view t = trim_unicode(raw);
    if (t.empty()) return err(std::string("数値が空です"));
    auto fail = [&](const char* why) { return err("数値として読めません（" + std::string(t) + "）: " + why); };
    std::string s = without(t, {" ", ",", "\xE3\x80\x80"});
    if (s.empty()) return fail("数字が残りません");
    // Sign, digits with an optional fraction, optional exponent; nothing else.
    size_t pos = 0;
    if (s[pos] == '+' || s[pos] == '-') ++pos;
    size_t int_digits = 0, frac_digits = 0;
    while (pos < s.size() && is_digit(s[pos])) ++pos, ++int_digits;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && is_digit(s[pos])) ++pos, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return fail("数値の形ではありません");
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
        size_t exp_digits = 0;
        while (pos < s.size() && is_digit(s[pos])) ++pos, ++exp_digits;
        if (exp_digits == 0) return fail("数値の形ではありません");
    }
    if (pos != s.size()) return fail("数値の形ではありません");
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    double v = 0;
    auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Too small to represent is zero; too large has no value.
        if (decimal_magnitude(s) > 0) return fail("大きすぎます");
        return s[0] == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc() || end != s.data() + s.size()) return fail("数値の形ではありません");
    return v;
}

std::string trunc(std::string_view text) { return truncate(text, 200); }

std::string derive_source(std::string_view path_or_name, const std::optional<std::string>& source) {
    if (source) {
        std::string_view t = trim_unicode(*source);
        if (!t.empty()) return std::string(t);
    }
    std::string_view p = path_or_name;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return "csv:unknown";
    return "csv:" + std::string(last);
}

std::string join_fields(const Record& record) {
    std::string out;
    for (size_t i = 0; i < record.size(); ++i) {
        if (i > 0) out += ',';
        out += record[i];
    }
    return out;
}

}  // namespace quorvane::csv_import
