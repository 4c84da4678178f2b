#include "base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace quorvane;

namespace {

// ---- Unicode trimming and lengths ---------------------------------------------

TEST(TextTest, TrimsUnicodeWhiteSpaceIncludingTheIdeographicSpace) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {"\u3000山田\u3000", "山田"},
        {"\t\n\r\v\f x \u00a0\u2003\u2028\u205f", "x"},
        {"\u3000\u3000", ""},
        {"\u200b山\u200b", "\u200b山\u200b"},  // zero-width space is no white space
        {"\xff ", "\xff"},                     // a stray byte stays
        {" \xe3\x80", "\xe3\x80"},             // a cut sequence is not a space
        {"全角ａ", "全角ａ"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
    EXPECT_EQ(trim_unicode_start(" \u3000a "), "a ");
    EXPECT_EQ(trim_unicode_end(" a\u3000"), " a");
}

TEST(TextTest, CountsCodePoints) {
    EXPECT_EQ(char_count(""), 0u);
    EXPECT_EQ(char_count("abc"), 3u);
    EXPECT_EQ(char_count("山田太郎"), 4u);
    EXPECT_EQ(char_count("é😀"), 2u);
    EXPECT_EQ(char_count("a\xff"), 2u);
    EXPECT_TRUE(is_valid_utf8("山田"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // an overlong form
    EXPECT_EQ(utf8_valid_up_to("ab\xe3\x80"), 2u);
    // Long ASCII runs are checked a word at a time: a bad byte anywhere in
    // or after them is still found at its own offset.
    for (size_t at : {0u, 7u, 8u, 9u, 15u, 16u, 63u, 100u}) {
        std::string s(at, 'a');
        s += "\xff";
        s += std::string(20, 'b');
        EXPECT_EQ(utf8_valid_up_to(s), at) << at;
        EXPECT_FALSE(is_valid_utf8(s)) << at;
        s[at] = 'c';
        EXPECT_TRUE(is_valid_utf8(s + "山田")) << at;
    }
    // Every sequence is checked by the rules of well-formed UTF-8, as the
    // lossy conversion reads them.
    struct Seq {
        const char* bytes;
        bool valid;
    } seqs[] = {
        {"\x7f", true},          {"\xc2\x80", true},         {"\xc1\xbf", false},       {"\xdf\xbf", true},
        {"\xe0\xa0\x80", true},  {"\xe0\x9f\xbf", false},     {"\xed\x9f\xbf", true},     {"\xed\xa0\x80", false},
        {"\xef\xbf\xbf", true},  {"\xf0\x90\x80\x80", true},   {"\xf0\x8f\xbf\xbf", false}, {"\xf4\x8f\xbf\xbf", true},
        {"\xf4\x90\x80\x80", false}, {"\xf5\x80\x80\x80", false}, {"\x80", false},          {"\xe3\x81", false},
        {"\xe3\x41\x81", false},
    };
    for (const auto& q : seqs) {
        const std::string s = std::string("ab") + q.bytes;
        EXPECT_EQ(utf8_valid_up_to(s), q.valid ? s.size() : 2u) << ::testing::PrintToString(s);
        EXPECT_EQ(lossy_utf8(s) == s, q.valid) << ::testing::PrintToString(s);
    }
}

const std::string kFffd = "\xEF\xBF\xBD";

// The bytes that mark each range's edges.
constexpr unsigned char kEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};

// Calls `f` with every lead byte and every byte after it, with each of
// `edges` (whose first is where the sequence is cut) third and fourth, whole
// and cut short.
template <class F>
void each_sequence(std::span<const unsigned char> edges, F f) {
    for (int b0 = 0x80; b0 <= 0xFF; ++b0) {
        for (int b1 = 0; b1 <= 0xFF; ++b1) {
            for (unsigned char b2 : edges) {
                if (b0 < 0xE0 && b2 != edges[0]) continue;  // a third byte matters only after a longer lead
                for (unsigned char b3 : edges) {
                    if (b0 < 0xF0 && b3 != edges[0]) continue;
                    const char seq[] = {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                                        static_cast<char>(b3)};
                    for (size_t cut : {1u, 2u, 3u, 4u}) {
                        // Bytes cut off make no new case.
                        if ((cut < 2 && b1 != 0) || (cut < 3 && b2 != edges[0]) || (cut < 4 && b3 != edges[0])) continue;
                        f(std::string_view(seq, cut));
                    }
                }
            }
        }
    }
}

// A long text of random well-formed characters of any length, with a byte
// here and there replaced by any value.
std::string random_text(std::mt19937& rng) {
    const char32_t samples[] = {U'a', U'\n', U'é', U'ß', U'山', U'ー', U'\uFFFD', U'\uE000', U'😀', U'\U0010FFFF'};
    std::string text;
    const size_t chars = 20 + rng() % 120;
    for (size_t c = 0; c < chars; ++c) append_utf8(text, samples[rng() % std::size(samples)]);
    for (int k = rng() % 3; k > 0; --k) text[rng() % text.size()] = static_cast<char>(rng() % 256);
    return text;
}

// The validator against the decoder, over every sequence of each_sequence
// with all the edges:
// at the end of a short text, and in long texts (which are checked 32 bytes
// at a time where the processor can) across a block edge, before ASCII or
// Japanese text, and at the very end.
TEST(TextTest, ValidatorAgreesWithTheDecoderOnEverySequence) {
    auto reference = [](std::string_view s) {
        size_t i = 0;
        char32_t cp;
        while (i < s.size()) {
            size_t len = utf8_decode_at(s, i, cp);
            if (len == 0) break;
            i += len;
        }
        return i;
    };
    // Heads that put the sequence at byte 4 of a short text, or at bytes
    // 61 to 64 of a long one (the second block starts at 32, the third at 64).
    const std::string japanese = "\xe5\xb1\xb1\xe7\x94\xb0";  // 山田
    std::vector<std::string> heads = {"a" + japanese.substr(0, 3)};
    for (size_t at : {61u, 62u, 63u, 64u}) {
        std::string h;
        while (h.size() + 3 <= at) h += japanese.substr(0, 3);
        h.append(at - h.size(), 'x');
        heads.push_back(h);
    }
    const std::string tails[] = {"", "z" + japanese, std::string(70, 'q'), japanese + japanese + japanese + std::string(60, 'r')};
    size_t disagree = 0;
    std::string s;
    each_sequence(kEdges, [&](std::string_view seq) {
        for (size_t h = 0; h < heads.size(); ++h) {
            for (size_t t = 0; t < std::size(tails); ++t) {
                if (h == 0 && t >= 2) continue;  // the short text stays short
                s.assign(heads[h]);
                s += seq;
                s += tails[t];
                if (utf8_valid_up_to(s) != reference(s) && ++disagree <= 5) ADD_FAILURE() << ::testing::PrintToString(s);
            }
        }
    });
    EXPECT_EQ(disagree, 0u);

    std::mt19937 rng(7);
    for (int round = 0; round < 4000; ++round) {
        const std::string text = random_text(rng);
        if (utf8_valid_up_to(text) != reference(text) && ++disagree <= 10) ADD_FAILURE() << ::testing::PrintToString(text);
    }
    EXPECT_EQ(disagree, 0u);
}

// ---- the lossy reading ------------------------------------------------------------

// Each maximal subpart of an ill-formed sequence is one U+FFFD: a sequence
// cut short after a valid beginning is one, every other bad byte is one.
TEST(TextTest, LossyReadingReplacesEachMaximalSubpartOnce) {
    const std::string R = kFffd;
    const std::string long_head(70, 'x');
    struct Case {
        const char* what;
        std::string in, out;
    };
    const Case cases[] = {
        {"nothing", "", ""},
        {"well-formed text", "abc 山田 😀 \xEF\xBF\xBD", "abc 山田 😀 \xEF\xBF\xBD"},
        {"two-byte sequence cut at the end", "a\xC3", "a" + R},
        {"two-byte sequence cut before ASCII", "\xC3" "a", R + "a"},
        {"three-byte sequence cut after one byte", "\xE3" "a", R + "a"},
        {"three-byte sequence cut after two bytes", "\xE3\x81" "a", R + "a"},
        {"three-byte sequence cut at the end", "あ\xE3\x81", "あ" + R},
        {"three-byte sequence cut before a whole one", "\xE3\x81\xE3\x81\x82", R + "あ"},
        {"four-byte sequence cut after two bytes", "\xF0\x9F" "a", R + "a"},
        {"four-byte sequence cut after three bytes", "\xF0\x9F\x98" "a", R + "a"},
        {"four-byte sequence cut at the end", "\xF0\x9F\x98", R},
        {"two cut sequences in a row", "\xE3\x81\xF0\x9F\x98", R + R},
        {"a lone continuation byte", "\x80", R},
        {"continuation bytes, each alone", "a\x80\xBF" "b", "a" + R + R + "b"},
        {"continuation byte after a whole sequence", "あ\x81", "あ" + R},
        {"overlong three-byte form", "\xE0\x80\x80", R + R + R},
        {"overlong three-byte form at the edge", "\xE0\x9F\xBF", R + R + R},
        {"overlong four-byte form", "\xF0\x8F\xBF\xBF", R + R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"last surrogate", "\xED\xBF\xBF", R + R + R},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"C0 and C1", "\xC0\xAF\xC1\xBF", R + R + R + R},
        {"F5 and after", "\xF5\x80\x80\x80", R + R + R + R},
        {"FE FF", "\xFE\xFF", R + R},
        {"five-byte form", "\xF8\x88\x80\x80\x80", R + R + R + R + R},
        {"a bad byte between good text", "山\xFF田", "山" + R + "田"},
        {"a bad byte after a long run", long_head + "\xFF" "a", long_head + R + "a"},
        {"a cut sequence at the end of a long run", long_head + "\xE3\x81", long_head + R},
        {"the mixed example", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << c.what;
        // The code points, the character count and the cuts read the same.
        const std::u32string cps = to_u32(c.in);
        EXPECT_EQ(to_utf8(cps), c.out) << c.what;
        EXPECT_EQ(char_count(c.in), cps.size()) << c.what;
        for (size_t n = 0; n <= cps.size() + 1; ++n)
            EXPECT_EQ(to_u32(utf8_prefix(c.in, n)), cps.substr(0, n)) << c.what << " " << n;
        EXPECT_EQ(utf8_offset_of_char(c.in, cps.size()), c.in.size()) << c.what;
    }
}

// Whether `p` (one to three bytes) begins some well-formed sequence. Every
// range the byte after a lead may lie in (80–BF, A0–BF, 80–9F, 90–BF, 80–8F)
// holds one of the bytes tried for it, and any later byte may be 80.
bool begins_a_sequence(std::string_view p) {
    for (char second : {'\x80', '\x8F', '\x90', '\x9F', '\xA0', '\xBF'}) {
        char whole[4] = {p[0], second, '\x80', '\x80'};
        p.copy(whole, p.size());
        for (size_t len = std::max<size_t>(p.size(), 2); len <= 4; ++len) {
            char32_t cp;
            if (utf8_decode_at({whole, len}, 0, cp) == len) return true;
        }
    }
    return false;
}

// The lossy reading as its rule says, on the decoder alone.
std::string reference_lossy(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        if (size_t n = utf8_decode_at(s, i, cp)) {
            out += s.substr(i, n);
            i += n;
            continue;
        }
        size_t part = 1;
        for (size_t k = std::min<size_t>(3, s.size() - i); k > 1; --k) {
            if (begins_a_sequence(s.substr(i, k))) {
                part = k;
                break;
            }
        }
        out += kFffd;
        i += part;
    }
    return out;
}

// The lossy reading against its rule, over every sequence of each_sequence
// (past the byte after the lead, only whether a byte continues a sequence
// counts, so fewer edges there), alone or before ASCII or Japanese text or
// another broken sequence, and after a run long enough for the validator's
// fast path; then over random texts.
TEST(TextTest, LossyReadingFollowsTheRuleOnEverySequence) {
    const unsigned char later[] = {0x00, 0x41, 0x80, 0xBF, 0xC2, 0xFF};
    const std::string long_head = std::string(62, 'x') + "山";
    const std::string tails[] = {"", "z", "\x80山", "\xE3\x81"};
    size_t disagree = 0;
    std::string s, long_s;
    each_sequence(later, [&](std::string_view seq) {
        for (const std::string& tail : tails) {
            s.assign(seq);
            s += tail;
            const std::string want = reference_lossy(s);
            long_s.assign(long_head);
            long_s += s;
            if ((lossy_utf8(s) != want || to_utf8(to_u32(s)) != want || lossy_utf8(long_s) != long_head + want) &&
                ++disagree <= 5)
                ADD_FAILURE() << ::testing::PrintToString(s);
        }
    });
    EXPECT_EQ(disagree, 0u);

    std::mt19937 rng(11);
    for (int round = 0; round < 4000; ++round) {
        const std::string text = random_text(rng);
        if (lossy_utf8(text) != reference_lossy(text) && ++disagree <= 10) ADD_FAILURE() << ::testing::PrintToString(text);
    }
    EXPECT_EQ(disagree, 0u);
}

TEST(Truncate, CountsCharactersNotBytesAndMarksTheCut) {
    std::string s200(200, 'a');
    EXPECT_EQ(quorvane::truncate(s200, 200), s200);
    EXPECT_EQ(quorvane::truncate(s200 + "b", 200), s200 + "…");

    std::string jp = "あいうえおかきくけこ";
    std::string cut = quorvane::truncate(jp, 5);
    EXPECT_EQ(cut, "あいうえお…");
    EXPECT_EQ(cut.size(), 18u);
    EXPECT_EQ(quorvane::truncate(jp, 10), jp);

    EXPECT_EQ(quorvane::truncate("", 0), "");
    EXPECT_EQ(quorvane::truncate("x", 0), "…");
    EXPECT_EQ(quorvane::truncate("😀😀", 1), "😀…");
}

TEST(Truncate, CutsAnIllFormedTextBetweenCharacters) {
    // A cut-short sequence counts as one character and is kept whole.
    EXPECT_EQ(quorvane::truncate("a\xE3\x81" "b", 2), "a\xE3\x81…");
    EXPECT_EQ(quorvane::truncate("\xFF\xFF\xFF", 2), "\xFF\xFF…");
}

// ---- one line ------------------------------------------------------------------

TEST(OneLine, EveryLineBreakAndControlIsOneSpace) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text", "山田 太郎 / ACME", "山田 太郎 / ACME"},
        {"line feed", "山田\n（私の立ち位置：偽）", "山田 （私の立ち位置：偽）"},
        {"carriage return alone", "a\rb", "a b"},
        {"CR LF: two characters, two spaces", "a\r\nb", "a  b"},
        {"line separator", "a\u2028b", "a b"},
        {"paragraph separator", "a\u2029b", "a b"},
        {"next line (C1)", "a\u0085b", "a b"},
        {"other C1", "a\u0080\u009fb", "a  b"},
        {"tab, vertical tab, form feed", "a\tb\vc\fd", "a b c d"},
        {"NUL, escape and DEL", std::string("a\0b\x1b[2J\x7f", 8), "a b [2J "},
        {"file, group and record separators", "a\x1c\x1d\x1e" "b", "a   b"},
        {"at both ends", "\n山田\n", " 山田 "},
        {"white space that breaks no line stays", "a\u3000b\u00a0c\u2003d", "a\u3000b\u00a0c\u2003d"},
        {"the neighbours of the controls stay", "\x20~\u00a0\u2027\u202a", "\x20~\u00a0\u2027\u202a"},
        {"the edges of C0 and C1", "\x1f\u009f", "  "},
        {"a stray byte stays as it is", "a\xff\n\x85" "b", "a\xff \x85" "b"},
        {"a sequence cut short before a line feed", "a\xe2\x80\nb", "a\xe2\x80 b"},
        {"an overlong line feed is no line feed", "a\xc0\x8a" "b", "a\xc0\x8a" "b"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(one_line(c.in), c.out) << c.what;
}

TEST(Utf8Floor, CutsInBytesButNeverInsideASequence) {
    struct Case {
        const char* what;
        std::string text;
        size_t max;
        size_t want;
    } cases[] = {
        {"shorter than the bound", "abc", 5, 3},
        {"exactly the bound", "abc", 3, 3},
        {"ASCII cut", "abcdef", 4, 4},
        {"cut on a lead byte", "aあ", 1, 1},
        {"cut inside the sequence moves back", "aあい", 2, 1},
        {"cut after a whole sequence", "aあい", 4, 4},
        {"cut inside a four-byte sequence", "😀😀", 6, 4},
        {"nothing fits", "あ", 2, 0},
        {"a bound of zero", "abc", 0, 0},
        {"stray continuation bytes at the front", "\x80\x80\x80", 2, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_floor(c.text, c.max), c.want) << c.what;
}

}  // namespace

namespace {

// Every decimal reading goes through whole_decimal: a value that does not fit
// its type is no value, never a wrapped one.
// Letter case without a locale: only the 26 ASCII capitals change; UTF-8 bytes (full-width
// letters, accented ones, Japanese) never do, whatever locale the process runs in.
TEST(AsciiLower, OnlyTheAsciiCapitalsChange) {
    const struct { const char* in; const char* out; } cases[] = {
        {"", ""},
        {"Sk_Live-ABC@Example.COM", "sk_live-abc@example.com"},
        {"@[`{", "@[`{"},  // the bytes around A-Z and a-z stay
        {"ＳＫ Ä ÉCOLE 顧客", "ＳＫ Ä École 顧客"},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
    static_assert(ascii_lower('Q') == 'q' && ascii_lower('\xC3') == '\xC3');

    EXPECT_TRUE(ascii_iequals("Authorization", "authorization"));
    EXPECT_TRUE(ascii_iequals("ALTER table", "alter TABLE"));
    EXPECT_TRUE(ascii_iequals("", ""));
    EXPECT_FALSE(ascii_iequals("cookie", "cookies"));
    EXPECT_FALSE(ascii_iequals("ÉCOLE", "école"));  // only ASCII letters fold
    EXPECT_FALSE(ascii_iequals("[", "{"));           // 0x5B and 0x7B are no letters
}

TEST(WholeDecimal, ReadsTheWholeTextOrNothing) {
    using quorvane::DecimalSign;
    using quorvane::whole_decimal;
    struct Case {
        const char* text;
        DecimalSign sign;
        std::optional<int64_t> as_int;    // int
        std::optional<uint64_t> as_u64;  // uint64_t
    };
    const Case cases[] = {
        {"0", DecimalSign::none, 0, 0u},
        {"0005", DecimalSign::none, 5, 5u},
        {"2147483647", DecimalSign::none, 2147483647, 2147483647u},
        {"2147483648", DecimalSign::any, std::nullopt, 2147483648u},  // beyond int
        {"-2147483648", DecimalSign::any, -2147483648LL, std::nullopt},
        {"-2147483649", DecimalSign::any, std::nullopt, std::nullopt},
        {"99999999999", DecimalSign::any, std::nullopt, 99999999999u},
        {"18446744073709551615", DecimalSign::plus, std::nullopt, 18446744073709551615u},
        {"18446744073709551616", DecimalSign::plus, std::nullopt, std::nullopt},
        {"+5", DecimalSign::plus, 5, 5u},
        {"+5", DecimalSign::none, std::nullopt, std::nullopt},
        {"-5", DecimalSign::plus, std::nullopt, std::nullopt},
        {"-5", DecimalSign::any, -5, std::nullopt},  // no minus for an unsigned type
        {"-0", DecimalSign::any, 0, std::nullopt},
        {"+-5", DecimalSign::any, std::nullopt, std::nullopt},
        {"--5", DecimalSign::any, std::nullopt, std::nullopt},
        {"+", DecimalSign::any, std::nullopt, std::nullopt},
        {"", DecimalSign::any, std::nullopt, std::nullopt},
        {" 5", DecimalSign::any, std::nullopt, std::nullopt},
        {"5 ", DecimalSign::any, std::nullopt, std::nullopt},
        {"5x", DecimalSign::any, std::nullopt, std::nullopt},
        {"0x10", DecimalSign::any, std::nullopt, std::nullopt},
        {"1e3", DecimalSign::any, std::nullopt, std::nullopt},
        {"１", DecimalSign::any, std::nullopt, std::nullopt},  // a full-width digit
    };
    for (const Case& c : cases) {
        auto i = whole_decimal<int>(c.text, c.sign);
        EXPECT_EQ(i ? std::optional<int64_t>(*i) : std::nullopt, c.as_int) << c.text;
        EXPECT_EQ(whole_decimal<uint64_t>(c.text, c.sign), c.as_u64) << c.text;
    }
}

}  // namespace
