/*
 * Exercises small helpers that commands share: error texts, opening a browser, the trash folder,
 * time stamps, day bounds and the stored call name. The browser test goes through a fake AppHandle
 * that records addresses, while the trash and clock tests change HOME and TZ, which belong to the
 * whole process. The call name tests share a fixture that points the credential store at a file in
 * a temporary home. They work through set_call_name and call_name, and go beneath them with
 * read_secret, store_secret or a hand-written file to check or upset what is stored.
 */
#include "commands/helpers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "base/secret_store.h"
#include "mf/mf_error.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

using namespace quorvane;
using quorvane::testing::read_file;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempHome;
using quorvane::testing::write_file;

namespace {

// ---- error texts ---------------------------------------------------------------

TEST(HelpersTest, ErrorTextsAreTheDisplayTexts) {
    EXPECT_EQ(err_to_string(MfError::cred_file("x")), "鍵ファイルエラー: x");
    EXPECT_EQ(err_to_string(MfError::crypto("y")), "暗号化エラー: y");
    // The same text as for MfError above, so the message does not tell which of the two error
    // types it came from.
    EXPECT_EQ(err_to_string(StoreError::cred_file("x")), "鍵ファイルエラー: x");
    EXPECT_EQ(err_to_string(StoreError::crypto("y")), "暗号化エラー: y");
    EXPECT_EQ(err_to_string(StoreError::db("locked")), "DB エラー: locked");
    EXPECT_EQ(err_to_string(PersonaError::not_found("a.md")), "見つかりません：a.md");
    // The code 1 is dropped and the message stands without a prefix, unlike StoreError::db.
    EXPECT_EQ(err_to_string(SqlError{1, "no such table: t"}), "no such table: t");
    EXPECT_EQ(err_to_string(std::string("署名が合いません")), "署名が合いません");
}

// ---- the browser opener ----------------------------------------------------------

class FakeApp : public AppHandle {
public:
    // Empty means success; a text set here is what open_url answers from then on.
    std::optional<std::string> failure;
    std::vector<std::string> opened;

    std::optional<std::string> open_url(const std::string& url) override {
        // Recorded before the answer is given, so failed attempts are counted too. The check for
        // no retry depends on this.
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
    // The query and the bare space show that the address is handed on as it stands, without
    // escaping.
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
    // The byte 0xff never occurs in valid UTF-8, so this HOME is treated like a missing one and
    // /tmp takes its place.
    env.set("HOME", "/home/\xff");
    EXPECT_EQ(trash_root(), std::filesystem::path("/tmp/Desktop/AI作業ゴミ箱"));
}

TEST(HelpersTest, NowIsLocalTimeInTwentyFourHourForm) {
    ScopedEnv env;
    env.set("TZ", "Asia/Tokyo");
    // A changed TZ is sure to reach the C library's local time functions only after tzset, hence
    // the second call once TZ is unset again.
    tzset();
    // The clock may tick over during the call, so it is read on both sides and a match with either
    // reading passes.
    std::time_t before = std::time(nullptr);
    std::string now = now_ymd_hms();
    std::time_t after = std::time(nullptr);
    env.unset("TZ");
    tzset();

    ASSERT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << now;
    // The same instant formatted from UTC plus nine hours.
    auto expect = [](std::time_t t) {
        // Japan keeps no summer time, so a fixed nine hours added before gmtime_r gives its wall
        // clock without using TZ.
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
    // Days start at midnight UTC, as 1970-01-01 giving 0 shows, and dates before that are
    // negative. Surrounding white space is accepted, the full-width space included, and so are
    // months and days of one digit.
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
        // The end is the last second of the day itself, not the next midnight: 1970-01-01 runs
        // from 0 to 86399.
        EXPECT_EQ(*e, c.start + 86399) << c.in;
    }
}

TEST(HelpersTest, DateErrorsNameTheUntrimmedInputAndTheReason) {
    struct Case {
        const char* in;
        const char* reason;
    };
    // A well-formed date that the calendar lacks is out of range, such as 2025-02-29 in a common
    // year. Blank input counts as ending too early. In 2026-05-011 the day takes two digits and
    // the last 1 is trailing input.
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
        // The input is quoted with its spaces, so " 2026/05/01 " keeps both of them in the
        // message.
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
        // A name sealed under one USER does not open under another, so the value is fixed here and
        // the last test changes it on purpose.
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
    // Read beneath call_name to show that the trimming happens before storing, not on reading.
    EXPECT_EQ(*read_secret(kSecretCallName).value(), "山田");

    std::string eighty = repeat("あ", 80);
    // Each あ takes three bytes in UTF-8, so 80 characters are 240 bytes. The limit therefore
    // counts characters, not bytes.
    ASSERT_EQ(eighty.size(), 240u);
    ASSERT_TRUE(set_call_name(eighty).ok());
    EXPECT_EQ(call_name(), eighty);

    auto r = set_call_name(repeat("い", 81));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "呼び名は80文字までにしてください");
    // A refused name leaves the stored one as it was.
    EXPECT_EQ(call_name(), eighty);

    // Surrounding spaces do not count towards the limit.
    ASSERT_TRUE(set_call_name("  " + repeat("う", 80) + "\u3000").ok());
    EXPECT_EQ(call_name(), repeat("う", 80));
}

TEST_F(CallNameTest, SpacesOnlyDeleteTheName) {
    for (const char* blank : {"\u3000\u3000", "   ", ""}) {
        // A name is stored again in each round so that the blank one has something to delete.
        ASSERT_TRUE(set_call_name("山田").ok());
        ASSERT_TRUE(set_call_name(blank).ok());
        EXPECT_FALSE(call_name().has_value()) << blank;
        // The read succeeds and finds nothing: the entry is gone, not kept as an empty text.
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
    // The old value cannot be opened under this USER, yet it is replaced without an error.
    ASSERT_TRUE(set_call_name("佐藤").ok());
    EXPECT_EQ(call_name(), "佐藤");

    // A stored value of white space only is no name either.
    ASSERT_TRUE(store_secret(kSecretCallName, "\u3000 ").ok());
    EXPECT_FALSE(call_name().has_value());

    // Valid JSON, but the entry does not have the expected shape. Reading still gives no name,
    // while storing now fails, unlike with the entry sealed under another USER above.
    write_file(path(), "{\"auth.name\": {\"nonce\": 1}}");
    EXPECT_FALSE(call_name().has_value());
    auto r = set_call_name("佐藤");
    ASSERT_FALSE(r.ok());
    // rfind with position 0 tests for a prefix, which leaves the parser's own wording after it
    // open.
    EXPECT_EQ(r.error().rfind("鍵ファイルエラー: parse ", 0), 0u) << r.error();
}

}  // namespace
