/*
 * Checks how the setup profile is validated, saved and read back. A profile is a row of the axis
 * table: its fields are JSON text in content, its date the decided_at column. Tests reach it by
 * direct calls to setup_set and setup_get, by read_setup and headcount_from_setup on the open
 * database, and by dispatch with JSON arguments. ShopDb gives tests a database with the axis
 * table, while TempHome gives a path with no database file yet, so a refused save can be shown to
 * have created nothing.
 */
#include "settei/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/registry.h"
#include "base/calendar.h"
#include "base/db.h"
#include "base/error_text.h"
#include "settei/profile.h"
#include "support/fixtures.h"
#include "support/temp_home.h"

using namespace quorvane;
using namespace quorvane::settei;
using quorvane::testing::ShopDb;
using quorvane::testing::TempHome;

namespace {

// ordered_json keeps insertion order, so comparing this text also pins the key order and the
// number format, such as 3.0 for a double.
std::string dump(const Setup& s) { return nlohmann::ordered_json(s).dump(); }

std::string today() { return now_ymd_hms().substr(0, 10); }

// Unset fields are written as null, not left out, so all eight keys are expected even with no row.
constexpr const char* kEmpty =
    R"({"done":false,"headcount":null,"target_atmark":null,"target_by":null,"since":null,"katachi":null,)"
    R"("yakuin_hoshu_monthly":null,"decided_at":null})";

// Adds a setup row as other parts of the system (the sample, a snapshot) do.
void put_row(ShopDb& shop, const std::string& decided_at, const std::string& content) {
    // The source here is 'test' while setup_set writes 'quorvane_setup'; the tests below still
    // read these rows back, so a profile counts whatever its source.
    auto r = shop.db().run(
        "INSERT INTO axis (source, genre, axis_type, decided_at, content) VALUES ('test', 'operation', 'setup', ?1, ?2)",
        decided_at, content);
    // A fatal assertion needs a void function and leaves only this helper, so the calling test
    // runs on after a failed insert.
    ASSERT_TRUE(r.ok());
}

// Calls a command as the page does and answers the answer's JSON text.
std::pair<bool, std::string> call(const std::string& name, const nlohmann::json& args, const AppState& state) {
    // Stays false with empty text if the callback never runs. The lambda holds this local by
    // reference, so dispatch has to answer before it returns. The value is dumped as JSON, so
    // error texts arrive inside quotes.
    std::pair<bool, std::string> out;
    bool handled = dispatch(name, args, &state, nullptr, [&](const Answer& a) { out = {a.ok, a.value.dump()}; });
    EXPECT_TRUE(handled) << name;
    return out;
}

}  // namespace

TEST(Setup, FreshDatabaseHasTheEmptyProfile) {
    ShopDb shop;
    auto s = setup_get(shop.state());
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(dump(*s), kEmpty);
    EXPECT_EQ(headcount_from_setup(shop.db()), 1.0);
}

TEST(Setup, RefusalsComeBeforeAnythingIsOpened) {
    struct Case {
        SetupInput in;
        const char* text;
    };
    const Case cases[] = {
        {{.headcount = 0.09}, "スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：0.09）"},
        {{.headcount = 10000.5}, "スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：10000.5）"},
        {{.headcount = 0.05}, "スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：0.05）"},
        {{.headcount = -5}, "スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：-5）"},
        {{.headcount = 0}, "スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：0）"},
        {{.headcount = 1e21}, "スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：1000000000000000000000）"},
        // The head count is checked first.
        {{.headcount = 0.09, .target_atmark = -1, .yakuin_hoshu_monthly = -1}, "スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：0.09）"},
        {{.headcount = 3, .target_atmark = -1, .yakuin_hoshu_monthly = -1}, "目標の＠に負の数は入れられません"},
        {{.target_atmark = 0, .yakuin_hoshu_monthly = -1}, "役員相当額に負の数は入れられません"},
    };
    // A new home for each case keeps a file created by one case from failing the next.
    for (const Case& c : cases) {
        TempHome home;
        AppState state{home.db_path()};
        auto r = setup_set(state, c.in);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
        EXPECT_FALSE(std::filesystem::exists(home.db_path())) << c.text;
    }
}

TEST(Setup, SaveReadsBackWithTodaysDate) {
    ShopDb shop;
    // Text fields are kept exactly as given: the spaces around 2027-03 survive, and an empty since
    // comes back as "" and not as null.
    SetupInput in{.headcount = 3,
                  .target_atmark = 1'200'000,
                  .target_by = " 2027-03 ",
                  .since = "",
                  .katachi = "hojin"};
    auto s = setup_set(shop.state(), in);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(dump(*s), R"({"done":true,"headcount":3.0,"target_atmark":1200000,"target_by":" 2027-03 ","since":"",)"
                        R"("katachi":"hojin","yakuin_hoshu_monthly":null,"decided_at":")" +
                            today() + "\"}");
    // The stored row: its date, memo and the record with decided_at null.
    EXPECT_EQ(shop.one_text("SELECT source || '|' || genre || '|' || decided_at || '|' || memo FROM axis"),
              "quorvane_setup|operation|" + today() + "|最初の設定（スタッフ数・目標の＠）");
    EXPECT_EQ(shop.one_text("SELECT content FROM axis"),
              R"({"done":true,"headcount":3.0,"target_atmark":1200000,"target_by":" 2027-03 ","since":"",)"
              R"("katachi":"hojin","yakuin_hoshu_monthly":null,"decided_at":null})");
    EXPECT_EQ(headcount_from_setup(shop.db()), 3.0);
}

TEST(Setup, BoundsAreAllowedAndEachSaveReplacesTheWholeProfile) {
    ShopDb shop;
    // Both ends of the range are inclusive, and a target of 0 passes because only negative amounts
    // are refused.
    for (double h : {0.1, 10000.0}) {
        auto s = setup_set(shop.state(), SetupInput{.headcount = h, .target_atmark = 0});
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(s->headcount, h);
        EXPECT_EQ(s->target_atmark, 0);
    }
    // Only the officer pay: everything else is null, not merged.
    auto s = setup_set(shop.state(), SetupInput{.yakuin_hoshu_monthly = 300000});
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(s->done);
    // These are tests for presence, not value: an optional holding 0 would still count as set.
    EXPECT_FALSE(s->headcount || s->target_atmark || s->target_by || s->since || s->katachi);
    EXPECT_EQ(s->yakuin_hoshu_monthly, 300000);
    EXPECT_EQ(headcount_from_setup(shop.db()), 1.0);
    // Each save inserts a row and leaves the older ones in place. The three share a date, so the
    // highest id decides which is current.
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM axis WHERE axis_type = 'setup'"), "3");
}

TEST(Setup, ContentThatCannotBeReadIsTheEmptyProfileWithTheRowsDate) {
    struct Case {
        const char* content;
        bool readable;
    };
    // To be readable, content must be one JSON object with a boolean done, correctly typed known
    // fields and no known key twice. Unknown keys are skipped, even with duplicates inside them.
    // 9223372036854775808 is one more than a signed 64-bit integer can hold, so that row is
    // unreadable too.
    const Case cases[] = {
        {R"({"done":true,"headcount":2})", true},
        {R"(  {"done":true,"unknown":{"x":1,"x":2},"headcount":null}  )", true},
        {R"({"headcount":2})", false},
        {"not json", false},
        {R"({"done":"yes"})", false},
        {R"({"done":true,"done":true})", false},
        {R"({"done":true,"headcount":2,"headcount":3})", false},
        {R"({"done":true,"headcount":"2"})", false},
        {R"({"done":true,"target_atmark":3.5})", false},
        {R"({"done":true,"target_atmark":9223372036854775808})", false},
        {R"({"done":true,"katachi":1})", false},
        {R"({"done":true}{"done":true})", false},
        {R"([{"done":true}])", false},
    };
    for (const Case& c : cases) {
        ShopDb shop;
        put_row(shop, "2026-01-05", c.content);
        auto s = read_setup(shop.db());
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(s->done, c.readable) << c.content;
        // The date comes from the column, so it survives even when the content is rejected.
        EXPECT_EQ(s->decided_at, "2026-01-05") << c.content;
        if (!c.readable) {
            EXPECT_FALSE(s->headcount) << c.content;
            EXPECT_EQ(headcount_from_setup(shop.db()), 1.0) << c.content;
        }
    }
}

TEST(Setup, NewestDateWinsThenHighestId) {
    ShopDb shop;
    put_row(shop, "2099-12-31", R"({"done":true,"headcount":7,"decided_at":"1999-01-01"})");
    put_row(shop, "2020-01-01", R"({"done":true,"headcount":9})");
    // A profile dated later than today stays the profile after a save today.
    ASSERT_TRUE(setup_set(shop.state(), SetupInput{.headcount = 2}).ok());
    auto s = setup_get(shop.state());
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->headcount, 7.0);
    EXPECT_EQ(s->decided_at, "2099-12-31");  // the row's date, not the JSON's

    // Same date as the first row but a higher id, so this one now wins the tie.
    put_row(shop, "2099-12-31", R"({"done":true,"headcount":20000})");
    s = setup_get(shop.state());
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->headcount, 20000.0);  // answered as stored
    // 20000 is above the limit of 10000, so headcount_from_setup falls back to 1.0 although
    // setup_get still answers the stored number.
    EXPECT_EQ(headcount_from_setup(shop.db()), 1.0);
}

TEST(Setup, DatabaseErrorsAreTheAccountingLinksText) {
    ShopDb shop;
    shop.exec("DROP TABLE axis");
    auto s = read_setup(shop.db());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(err_to_string(s.error()), "DB エラー: no such table: axis");
    // The head count has no error path: a failed read gives the same 1.0 as a missing profile.
    EXPECT_EQ(headcount_from_setup(shop.db()), 1.0);
}

TEST(Setup, PlainDecimalHasNoExponent) {
    struct Case {
        double v;
        const char* text;
    };
    // Digits are the shortest that read back to the same double, hence the long tail for 0.1 +
    // 0.2, and negative zero keeps its sign.
    const Case cases[] = {{5, "5"}, {0.05, "0.05"}, {10000.5, "10000.5"}, {1e-7, "0.0000001"},
                          {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "-0"}, {123456789012.0, "123456789012"}};
    for (const Case& c : cases) EXPECT_EQ(plain_decimal(c.v), c.text);
}

TEST(Setup, CommandRowsReadTheirArguments) {
    TempHome home;
    AppState state{home.db_path()};
    auto bad = call("setup_set", {{"headcount", 0.09}}, state);
    EXPECT_FALSE(bad.first);
    EXPECT_EQ(bad.second, "\"スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：0.09）\"");
    EXPECT_FALSE(std::filesystem::exists(home.db_path()));

    // A number too long to read is told in words.
    struct Shown {
        double headcount;
        const char* text;
    };
    // Only extreme values turn into words: 1e308 has 309 digits before the point. The 21-digit
    // case is still written out, showing the nearest double and not the literal typed here.
    const Shown shown[] = {
        {1e308, "309 桁の数"},
        {-1e300, "マイナスの 301 桁の数"},
        {1e-300, "0 にごく近い数"},
        {123456789012345678901.0, "123456789012345683968"},
        {-0.000001, "-0.000001"},
    };
    for (const auto& c : shown) {
        auto refused = call("setup_set", {{"headcount", c.headcount}}, state);
        EXPECT_FALSE(refused.first);
        EXPECT_EQ(refused.second, std::string("\"スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：") + c.text + "）\"")
            << c.headcount;
    }
    EXPECT_FALSE(std::filesystem::exists(home.db_path()));

    // A number in quotes is not converted; the refusal names the argument and the command.
    auto typed = call("setup_set", {{"headcount", "3"}}, state);
    EXPECT_FALSE(typed.first);
    EXPECT_EQ(typed.second,
              "\"invalid args `headcount` for command `setup_set`: invalid type: string \\\"3\\\", expected f64\"");

    // Arguments use camelCase keys while the answer uses snake_case. An explicit null (since) and
    // an omitted argument (katachi) both end up as null, and the integer 3 is accepted as a
    // double.
    auto ok = call("setup_set",
                   {{"headcount", 3}, {"targetAtmark", 500000}, {"targetBy", "2027-03"}, {"since", nullptr}}, state);
    ASSERT_TRUE(ok.first) << ok.second;
    EXPECT_EQ(ok.second, R"({"done":true,"headcount":3.0,"target_atmark":500000,"target_by":"2027-03","since":null,)"
                         R"("katachi":null,"yakuin_hoshu_monthly":null,"decided_at":")" +
                             today() + "\"}");
    auto got = call("setup_get", nlohmann::json::object(), state);
    EXPECT_EQ(got, ok);
}
