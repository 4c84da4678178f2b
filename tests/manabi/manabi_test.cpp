/*
 * Checks the lesson, page, video and help tables and the commands that list or open their entries.
 * The table test walks the constant arrays directly, and the later tests lean on what it proves,
 * such as which rows lie at a given index. The list and opener tests send a command name and JSON
 * arguments through call_command with a FakeApp, whose opened() keeps the addresses it was asked
 * to open. Setting open_failure on that app makes an opening fail with the given text, which
 * should come back as the command's answer.
 */
#include "manabi/manabi.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/call_command.h"
#include "support/fake_app.h"

namespace quorvane::manabi {
namespace {

using nlohmann::json;
using testing::call_command;
using testing::FakeApp;

// The length counts bytes, and regex_match must cover the whole string, so one space, slash or
// Japanese character anywhere makes the id fail.
bool is_id(const std::string& s, size_t length) {
    return s.size() == length && std::regex_match(s, std::regex("[A-Za-z0-9_-]+"));
}

TEST(ManabiTablesTest, ShapesOfTheFourTables) {
    int undecided = 0;
    for (const ManabiRow& r : MANABI) {
        SCOPED_TRACE(r.head);
        if (*r.lesson == '\0')
            ++undecided;
        else
            EXPECT_TRUE(is_id(r.lesson, 12));
    }
    // An empty lesson marks a heading whose lesson is not decided. Filling that row in, or adding
    // another empty one, means changing this count and the one in the list test.
    EXPECT_EQ(undecided, 1);

    // Three groups of 5, 6 and 4 videos, each group's rows together.
    std::vector<std::pair<std::string, int>> groups;
    // Rows are counted as runs: only the last group is compared, so a group split in two is
    // entered twice. Rows A A B A would give A 2, B 1, A 1 and fail the size check below.
    for (const MoshikizuRow& r : MOSHIKIZU) {
        EXPECT_TRUE(is_id(r.id, 11)) << r.id;
        if (groups.empty() || groups.back().first != r.group)
            groups.push_back({r.group, 1});
        else
            ++groups.back().second;
    }
    // This must stop the test, as the lines below index three entries.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].second, 5);
    EXPECT_EQ(groups[1].second, 6);
    EXPECT_EQ(groups[2].second, 4);

    std::vector<std::pair<std::string, int>> sections;
    for (const ManabiPageRow& r : MANABI_PAGE) {
        const std::string code = r.code;
        // A page code takes one of three forms: empty while undecided, the word yt, or a
        // 12-character lesson id.
        EXPECT_TRUE(code.empty() || code == "yt" || is_id(code, 12)) << code;
        // The comparison works both ways: a row of this group without yt fails, and so does a yt
        // row in another group.
        EXPECT_EQ(std::string(r.group) == "リズム", code == "yt") << r.title;
        if (sections.empty() || sections.back().first != r.group)
            sections.push_back({r.group, 1});
        else
            ++sections.back().second;
    }
    // The order counts too: rows 0 to 5, then 6 to 9, then 10 and 11. The opener test relies on
    // this when it takes rows 6 and 9 as yt pages.
    EXPECT_EQ(sections, (std::vector<std::pair<std::string, int>>{{"戦略", 6}, {"リズム", 4}, {"仕事", 2}}));

    for (const HelpPageRow& r : HELP_PAGES) EXPECT_TRUE(is_id(r.page, 12)) << r.screen;
    // Help rows are addressed by position here and in the opener test, so inserting a row before
    // this one breaks both. Sharing the page of row 0 is why asking help for manabi gives the top
    // page.
    EXPECT_STREQ(HELP_PAGES[7].screen, "manabi");
    EXPECT_STREQ(HELP_PAGES[7].page, HELP_PAGES[0].page);
}

TEST(ManabiListsTest, ListsAsThePageReadsThem) {
    FakeApp app;
    Answer links = call_command("manabi_links", json::object(), nullptr, &app);
    ASSERT_TRUE(links.ok);
    ASSERT_EQ(links.value.size(), 10u);
    int undecided = 0;
    for (const auto& l : links.value) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : l.items()) keys.push_back(k);
        // The keys are compared in the order they are iterated, and this order is not
        // alphabetical, so an object that sorts its keys would fail.
        EXPECT_EQ(keys, (std::vector<std::string>{"head", "name", "decided"}));
        if (!l["decided"].get<bool>()) ++undecided;
    }
    EXPECT_EQ(undecided, 1);

    Answer screens = call_command("help_screens", json::object(), nullptr, &app);
    // Comparing the text pins the order of the screens as well as their names.
    EXPECT_EQ(answer_text(screens),
              R"(["top","bunseki","kokyaku","sanbo","getsuji","settings","jisha","manabi","aikoza","yobo"])");

    Answer pages = call_command("manabi_page_list", json::object(), nullptr, &app);
    ASSERT_EQ(pages.value.size(), 12u);
    for (size_t i = 0; i < pages.value.size(); ++i) {
        const auto& p = pages.value[i];
        std::vector<std::string> keys;
        for (const auto& [k, v] : p.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"decided", "group", "sub", "title", "yt"}));
        EXPECT_EQ(p["title"], MANABI_PAGE[i].title);
        EXPECT_EQ(p["sub"], MANABI_PAGE[i].sub);
        // The page receives two flags in place of the code itself: an empty code gives decided
        // false, and a yt row gives decided true and yt true.
        EXPECT_EQ(p["decided"], *MANABI_PAGE[i].code != '\0');
        EXPECT_EQ(p["yt"], std::string(MANABI_PAGE[i].code) == "yt");
    }

    Answer videos = call_command("moshikizu_list", json::object(), nullptr, &app);
    ASSERT_EQ(videos.value.size(), 15u);
    EXPECT_EQ(videos.value[0], ordered_json({{"group", MOSHIKIZU[0].group}, {"id", MOSHIKIZU[0].id},
                                             {"title", MOSHIKIZU[0].title}}));
    // The app was handed to all four list commands, and none of them may open anything.
    EXPECT_TRUE(app.opened().empty());
}

TEST(ManabiOpenersTest, EachCommandOpensItsAddress) {
    const ManabiRow& decided = MANABI[0];
    // The rows without a code are searched for, not indexed, so the test holds when another row
    // becomes the undecided one. If several match, the last is used.
    const ManabiRow* undecided = nullptr;
    for (const ManabiRow& r : MANABI)
        if (*r.lesson == '\0') undecided = &r;
    ASSERT_NE(undecided, nullptr);
    const ManabiPageRow* undecided_page = nullptr;
    for (const ManabiPageRow& r : MANABI_PAGE)
        if (*r.code == '\0') undecided_page = &r;
    ASSERT_NE(undecided_page, nullptr);
    const std::string top_help = member_page_url(HELP_PAGES[0].page);
    const std::string course_top(kCourseTop);
    const std::string front(kManabiFront);

    struct Case {
        const char* command;
        json args;
        std::string url;
    };
    // Lookups are exact: a trailing space on a heading or capitals in a screen name count as
    // unknown. Unknown and undecided names still succeed, falling back to the front page, the
    // course top or the top help page, depending on the command.
    const Case cases[] = {
        {"open_manabi", {{"head", decided.head}}, lesson_url(decided.lesson)},
        {"open_manabi", {{"head", undecided->head}}, front},
        {"open_manabi", {{"head", std::string(decided.head) + " "}}, front},
        {"open_manabi", {{"head", "知らない見出し"}}, front},
        {"open_manabi_page", {{"title", MANABI_PAGE[0].title}}, lesson_url(MANABI_PAGE[0].code)},
        {"open_manabi_page", {{"title", MANABI_PAGE[6].title}}, calendar_lesson_url()},
        {"open_manabi_page", {{"title", MANABI_PAGE[9].title}}, calendar_lesson_url()},
        {"open_manabi_page", {{"title", "ない題"}}, course_top},
        {"open_manabi_page", {{"title", undecided_page->title}}, course_top},
        {"open_moshikizu", {{"id", MOSHIKIZU[14].id}}, video_url(MOSHIKIZU[14].id)},
        {"open_help", json::object(), top_help},
        {"open_help", {{"screen", nullptr}}, top_help},
        {"open_help", {{"screen", "manabi"}}, top_help},
        {"open_help", {{"screen", "tenken"}}, top_help},
        {"open_help", {{"screen", "KOKYAKU"}}, top_help},
        {"open_help", {{"screen", "kokyaku"}}, member_page_url(HELP_PAGES[2].page)},
        {"open_getsuji_kiso", json::object(), getsuji_kiso_url()},
        {"open_getsuji_tsuika", json::object(), getsuji_tsuika_url()},
        {"open_calendar_lesson", json::object(), calendar_lesson_url()},
        {"open_core_lesson", json::object(), core_lesson_url()},
        {"open_moshikizu_lesson", json::object(), moshikizu_lesson_url()},
        {"open_request_page", json::object(), request_page_url()},
        {"open_ai_koza", json::object(), ai_koza_url()},
        {"open_settei_plugin", json::object(), settei_plugin_url()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.command) + " " + k.args.dump());
        // A new app for each case keeps opened() down to that case's address, so the comparison
        // below also catches a second opening.
        FakeApp app;
        Answer a = call_command(k.command, k.args, nullptr, &app);
        EXPECT_TRUE(a.ok) << answer_text(a);
        EXPECT_EQ(a.value, nullptr);
        EXPECT_EQ(app.opened(), std::vector<std::string>{k.url});
    }

    // The cases above build their expected addresses with the same helpers as the commands may
    // use, so a wrong helper could agree with itself. These lines check the shape against
    // literals.
    EXPECT_EQ(lesson_url("abc"), course_top + "/lesson/abc");
    EXPECT_EQ(getsuji_kiso_url().rfind("https://youtu.be/", 0), 0u);
    EXPECT_NE(getsuji_kiso_url(), getsuji_tsuika_url());
}

TEST(ManabiOpenersTest, UnknownVideoOpensNothing) {
    // Unlike an unknown heading, an unknown video has no page to fall back on: the command fails
    // and the app is not asked to open anything. An empty id is treated the same way.
    for (const std::string id : {"", "whzt6-okJdK", "XXXXXXXXXXX", " whzt6-okJdk"}) {
        SCOPED_TRACE(id);
        FakeApp app;
        Answer a = call_command("open_moshikizu", {{"id", id}}, nullptr, &app);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, "その動画は一覧にありません");
        EXPECT_TRUE(app.opened().empty());
    }
}

TEST(ManabiOpenersTest, TheOpenersErrorIsTheAnswer) {
    FakeApp app;
    app.open_failure = "ブラウザを起動できません";
    Answer a = call_command("open_help", {{"screen", "top"}}, nullptr, &app);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "ブラウザを起動できません");

    Answer missing = call_command("open_manabi", json::object(), nullptr, &app);
    // The app is still set to fail, so this text shows that the arguments were checked before the
    // opener was reached.
    EXPECT_EQ(missing.value,
              "invalid args `head` for command `open_manabi`: command open_manabi missing required key head");
    // The one entry is the failed opening from open_help: FakeApp records an attempt even when it
    // answers with an error.
    EXPECT_EQ(app.opened().size(), 1u);
}

TEST(ManabiOpenersTest, OpenInBrowserPassesTheAddressAndAnswersTheOpenersError) {
    FakeApp app;
    // The space is left unescaped on purpose of the check: the address must reach the app byte for
    // byte, whether given as a string or a string_view.
    const std::string url = "https://example.com/a?b=c d";
    ASSERT_TRUE(open_in_browser(app, url).ok());
    ASSERT_TRUE(open_in_browser(app, std::string_view(url)).ok());
    EXPECT_EQ(app.opened(), (std::vector<std::string>{url, url}));

    app.open_failure = "xdg-open を起動できません";
    auto r = open_in_browser(app, "https://example.com");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "xdg-open を起動できません");
    EXPECT_EQ(app.opened().size(), 3u);  // no retry
}

}  // namespace
}  // namespace quorvane::manabi
