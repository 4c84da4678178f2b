#include "commands/helpers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "commands/text.h"
#include "commands/utf8.h"
#include "mf/mf_error.h"
#include "mf/secret_store.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

using namespace quorvane;
using quorvane::testing::read_file;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempHome;
using quorvane::testing::write_file;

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

// The validator against the decoder, over every lead byte and every byte
// after it, with the bytes that mark each range's edges third and fourth,
// whole and cut short: at the end of a short text, and in long texts (which
// are checked 32 bytes at a time where the processor can) across a block
// edge, before ASCII or Japanese text, and at the very end.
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
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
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
                        for (size_t h = 0; h < heads.size(); ++h) {
                            for (size_t t = 0; t < std::size(tails); ++t) {
                                if (h == 0 && t >= 2) continue;  // the short text stays short
                                s.assign(heads[h]);
                                s.append(seq, cut);
                                s += tails[t];
                                if (utf8_valid_up_to(s) != reference(s) && ++disagree <= 5)
                                    ADD_FAILURE() << ::testing::PrintToString(s);
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(disagree, 0u);

    // Long texts of random well-formed characters of every length, with a
    // byte here and there replaced by any value.
    std::mt19937 rng(7);
    const char32_t samples[] = {U'a', U'\n', U'é', U'ß', U'山', U'ー', U'\uFFFD', U'\uE000', U'😀', U'\U0010FFFF'};
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const size_t chars = 20 + rng() % 120;
        for (size_t c = 0; c < chars; ++c) append_utf8(text, samples[rng() % std::size(samples)]);
        for (int k = rng() % 3; k > 0; --k) text[rng() % text.size()] = static_cast<char>(rng() % 256);
        if (utf8_valid_up_to(text) != reference(text) && ++disagree <= 10) ADD_FAILURE() << ::testing::PrintToString(text);
    }
    EXPECT_EQ(disagree, 0u);
}

// ---- error texts ---------------------------------------------------------------

TEST(HelpersTest, ErrorTextsAreTheDisplayTexts) {
    EXPECT_EQ(err_to_string(MfError::cred_file("x")), "鍵ファイルエラー: x");
    EXPECT_EQ(err_to_string(MfError::crypto("y")), "暗号化エラー: y");
    EXPECT_EQ(err_to_string(StoreError::cred_file("x")), "鍵ファイルエラー: x");
    EXPECT_EQ(err_to_string(StoreError::crypto("y")), "暗号化エラー: y");
    EXPECT_EQ(err_to_string(StoreError::db("locked")), "DB エラー: locked");
    EXPECT_EQ(err_to_string(PersonaError::not_found("a.md")), "見つかりません：a.md");
    EXPECT_EQ(err_to_string(SqlError{1, "no such table: t"}), "no such table: t");
    EXPECT_EQ(err_to_string(std::string("署名が合いません")), "署名が合いません");
}

// ---- the browser opener ----------------------------------------------------------

class FakeApp : public AppHandle {
public:
    std::optional<std::string> failure;
    std::vector<std::string> opened;

    std::optional<std::string> open_url(const std::string& url) override {
        opened.push_back(url);
        return failure;
    }
    void emit(const std::string&, const nlohmann::json&) override {}
    std::string identifier() const override { return "com.orin.quorvane"; }
    std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
    void restart() override {}
};

TEST(HelpersTest, OpenInBrowserPassesTheAddressAndAnswersTheOpenersError) {
    FakeApp app;
    const std::string url = "https://example.com/a?b=c d";
    ASSERT_TRUE(open_in_browser(app, url).ok());
    ASSERT_TRUE(open_in_browser(app, std::string_view(url)).ok());
    EXPECT_EQ(app.opened, (std::vector<std::string>{url, url}));

    app.failure = "xdg-open を起動できません";
    auto r = open_in_browser(app, "https://example.com");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "xdg-open を起動できません");
    EXPECT_EQ(app.opened.size(), 3u);  // no retry
}

// ---- trash folder and time stamps ------------------------------------------------

TEST(HelpersTest, TrashRootFollowsHome) {
    ScopedEnv env;
    env.set("HOME", "/home/a");
    EXPECT_EQ(trash_root(), std::filesystem::path("/home/a/Desktop/AI作業ゴミ箱"));
    env.unset("HOME");
    EXPECT_EQ(trash_root(), std::filesystem::path("/tmp/Desktop/AI作業ゴミ箱"));
    env.set("HOME", "/home/\xff");
    EXPECT_EQ(trash_root(), std::filesystem::path("/tmp/Desktop/AI作業ゴミ箱"));
}

TEST(HelpersTest, NowIsLocalTimeInTwentyFourHourForm) {
    ScopedEnv env;
    env.set("TZ", "Asia/Tokyo");
    tzset();
    std::time_t before = std::time(nullptr);
    std::string now = now_ymd_hms();
    std::time_t after = std::time(nullptr);
    env.unset("TZ");
    tzset();

    ASSERT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << now;
    // The same instant formatted from UTC plus nine hours.
    auto expect = [](std::time_t t) {
        t += 9 * 3600;
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[32];
        strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(buf);
    };
    EXPECT_TRUE(now == expect(before) || now == expect(after)) << now;
}

// ---- day bounds --------------------------------------------------------------------

TEST(HelpersTest, DayBoundsOfADate) {
    struct Case {
        const char* in;
        int64_t start;
    };
    const Case cases[] = {
        {"2026-01-01", 1767225600},
        {"1970-01-01", 0},
        {"2024-02-29", 1709164800},
        {"  2026-01-01\n", 1767225600},
        {"\u30002026-01-01\t", 1767225600},
        {"2026-1-1", 1767225600},
        {"1969-12-31", -86400},
    };
    for (const Case& c : cases) {
        auto s = ymd_to_unix_start(c.in);
        auto e = ymd_to_unix_end(c.in);
        ASSERT_TRUE(s.ok() && e.ok()) << c.in << (s.ok() ? "" : s.error());
        EXPECT_EQ(*s, c.start) << c.in;
        EXPECT_EQ(*e, c.start + 86399) << c.in;
    }
}

TEST(HelpersTest, DateErrorsNameTheUntrimmedInputAndTheReason) {
    struct Case {
        const char* in;
        const char* reason;
    };
    const Case cases[] = {
        {"2026-02-30", "input is out of range"},
        {"2025-02-29", "input is out of range"},
        {"2026-13-01", "input is out of range"},
        {"2026-00-10", "input is out of range"},
        {"2026-04-31", "input is out of range"},
        {"2026/05/01", "input contains invalid characters"},
        {"x2026-05-01", "input contains invalid characters"},
        {"2026-05", "premature end of input"},
        {"2026-05-", "premature end of input"},
        {"", "premature end of input"},
        {"   ", "premature end of input"},
        {"2026-05-01 10:00", "trailing input"},
        {"2026-05-011", "trailing input"},
        {" 2026/05/01 ", "input contains invalid characters"},
    };
    for (const Case& c : cases) {
        std::string want = std::string("日付の形が違います（") + c.in + "）：" + c.reason;
        auto s = ymd_to_unix_start(c.in);
        auto e = ymd_to_unix_end(c.in);
        ASSERT_FALSE(s.ok()) << c.in;
        ASSERT_FALSE(e.ok()) << c.in;
        EXPECT_EQ(s.error(), want);
        EXPECT_EQ(e.error(), want);
    }
}

// ---- the call name ---------------------------------------------------------------------

class CallNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("USER", "tester").unset("QUORVANE_SEAL_SALT");
        init_cred_path(path().string());
    }
    std::filesystem::path path() const { return home_.config_dir() / "credentials.json"; }

    TempHome home_;
    ScopedEnv env_;
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(CallNameTest, StoresTrimmedNamesUpToEightyCharacters) {
    EXPECT_FALSE(call_name().has_value());

    ASSERT_TRUE(set_call_name("\u3000山田\u3000").ok());
    EXPECT_EQ(call_name(), "山田");
    EXPECT_EQ(*read_secret(kSecretCallName).value(), "山田");

    std::string eighty = repeat("あ", 80);
    ASSERT_EQ(eighty.size(), 240u);
    ASSERT_TRUE(set_call_name(eighty).ok());
    EXPECT_EQ(call_name(), eighty);

    auto r = set_call_name(repeat("い", 81));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "呼び名は80文字までにしてください");
    EXPECT_EQ(call_name(), eighty);

    // Surrounding spaces do not count towards the limit.
    ASSERT_TRUE(set_call_name("  " + repeat("う", 80) + "\u3000").ok());
    EXPECT_EQ(call_name(), repeat("う", 80));
}

TEST_F(CallNameTest, SpacesOnlyDeleteTheName) {
    for (const char* blank : {"\u3000\u3000", "   ", ""}) {
        ASSERT_TRUE(set_call_name("山田").ok());
        ASSERT_TRUE(set_call_name(blank).ok());
        EXPECT_FALSE(call_name().has_value()) << blank;
        EXPECT_FALSE(read_secret(kSecretCallName)->has_value());
    }
    // An empty name succeeds even when the store cannot be read.
    write_file(path(), "not json");
    EXPECT_TRUE(set_call_name("\u3000").ok());
}

TEST_F(CallNameTest, AnUnusableStoreGivesNoNameButANewNameStillSeals) {
    env_.set("USER", "someone-else");
    ASSERT_TRUE(set_call_name("山田").ok());
    env_.set("USER", "tester");
    EXPECT_FALSE(call_name().has_value());
    ASSERT_TRUE(set_call_name("佐藤").ok());
    EXPECT_EQ(call_name(), "佐藤");

    // A stored value of white space only is no name either.
    ASSERT_TRUE(store_secret(kSecretCallName, "\u3000 ").ok());
    EXPECT_FALSE(call_name().has_value());

    write_file(path(), "{\"auth.name\": {\"nonce\": 1}}");
    EXPECT_FALSE(call_name().has_value());
    auto r = set_call_name("佐藤");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("鍵ファイルエラー: parse ", 0), 0u) << r.error();
}

}  // namespace
