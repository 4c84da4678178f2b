/*
 * Checks the fixed lists of engines, agents and genres as the commands answer them, and the row
 * lookups behind them. The list tests go through call, which runs a command against a fresh home,
 * database and app, and then inspect the JSON. The lookup tests call genre_label, engine_row and
 * agent_row directly, with environment settings that replace a route id. Route ids may appear in
 * the rows but not in the answers.
 */
#include "sanbo/catalog.h"

#include <gtest/gtest.h>

#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quorvane {
namespace {

// The home, app and state last only for this one call; the Answer is returned by value and
// outlives them. The home is declared first because the state opens a database inside it.
Answer call(const std::string& name) {
    testing::TempHome home;
    testing::FakeApp app;
    AppState state{home.db_path()};
    return testing::call_command(name, nlohmann::json::object(), &state, &app);
}

TEST(SanboCatalog, EnginesComeInOrderACBWithTheDefaultOnlyOnA) {
    Answer a = call("sanbo_engines");
    ASSERT_TRUE(a.ok);
    const auto& list = a.value;
    ASSERT_EQ(list.size(), 3u);
    const char* codes[] = {"A", "C", "B"};
    const char* names[] = {"FAST", "NORMAL", "DEEP"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]["code"], codes[i]);
        EXPECT_EQ(list[i]["name"], names[i]);
        // Only index 0, engine A, may be the default.
        EXPECT_EQ(list[i]["is_default"], i == 0);
        EXPECT_EQ(list[i]["ready"], true);
    }
    EXPECT_EQ(list[0]["sub"], "速い・汎用AIが回答（既定）");
    // Keys of a built object in ascending order.
    std::string keys;
    // Joining the keys in iteration order checks both their order and the exact set, so an added
    // or dropped field fails here too.
    for (auto it = list[0].begin(); it != list[0].end(); ++it) keys += it.key() + ",";
    EXPECT_EQ(keys, "code,is_default,name,note,ready,sub,");
}

TEST(SanboCatalog, OnlyOrinIsReadyAndEveryAgentCarriesItsGreeting) {
    Answer a = call("sanbo_agents");
    ASSERT_TRUE(a.ok);
    const auto& list = a.value;
    ASSERT_EQ(list.size(), 4u);
    const char* codes[] = {"orin", "sensei", "rireki", "gasshuku"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i]["code"], codes[i]);
        EXPECT_EQ(list[i]["ready"], i == 0) << codes[i];
        EXPECT_FALSE(list[i]["hello"].get<std::string>().empty());
    }
    EXPECT_EQ(list[1]["name"], "AI先生");
    EXPECT_EQ(list[0]["placeholder"], "今、ビジネスでひとりで考えると堂々巡りになるあれやこれ");
    std::string keys;
    for (auto it = list[0].begin(); it != list[0].end(); ++it) keys += it.key() + ",";
    EXPECT_EQ(keys, "code,hello,lead,name,placeholder,ready,role,");
}

TEST(SanboCatalog, NoListGivesOutARouteId) {
    testing::ScopedEnv env;
    env.set("QUORVANE_RELAY_ROUTE_A", "0123abcd");
    for (const char* name : {"sanbo_agents", "sanbo_engines", "sanbo_genres"}) {
        // Searching the whole answer as text catches an id in whatever field it might turn up. The
        // list includes 0123abcd, the override set above, as well as built-in ids.
        std::string text = answer_text(call(name));
        for (const char* route : {"c07e95b2", "e96b0a3c", "5f2c7e08", "0123abcd"})
            EXPECT_EQ(text.find(route), std::string::npos) << name << " shows " << route;
    }
}

TEST(SanboCatalog, GenresAndTheirLabels) {
    Answer a = call("sanbo_genres");
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(a.value.size(), 8u);
    EXPECT_EQ(a.value[0]["code"], "keiei");
    EXPECT_EQ(a.value[7]["label"], "その他");
    struct Case {
        const char* code;
        const char* label;
    };
    // Codes match exactly: HITO in capitals is unknown and falls back to その他, as the empty code
    // does.
    const Case cases[] = {{"hito", "人（顧客・スタッフ・外注先）"}, {"HITO", "その他"}, {"", "その他"},
                          {"okane", "お金（資金繰り・経費）"},       {"sonota", "その他"}};
    for (const Case& c : cases) EXPECT_EQ(sanbo::genre_label(c.code), c.label) << c.code;
}

TEST(SanboCatalog, RouteSettingsReplaceTheBuiltInIdsOnlyWithEightLowercaseHex) {
    struct Case {
        const char* value;
        const char* route;
    };
    // Only the first value is accepted. Capitals, seven or nine characters, a path of eight
    // characters and an empty setting all leave engine A on its built-in c07e95b2.
    const Case cases[] = {{"0123abcd", "0123abcd"}, {"0123ABCD", "c07e95b2"}, {"0123abc", "c07e95b2"},
                          {"0123abcde", "c07e95b2"}, {"../x/y/z", "c07e95b2"}, {"", "c07e95b2"}};
    for (const Case& c : cases) {
        testing::ScopedEnv env;
        env.set("QUORVANE_RELAY_ROUTE_A", c.value);
        EXPECT_EQ(sanbo::engine_row("A").route, c.route) << c.value;
    }
    testing::ScopedEnv env;
    env.set("QUORVANE_RELAY_ROUTE_B", "ffffffff");
    EXPECT_EQ(sanbo::engine_row("B").route, "ffffffff");
    // Setting B's route also moves the agent orin, so the two must keep sharing one setting.
    EXPECT_EQ(sanbo::agent_row("orin").route, "ffffffff") << "the default agent's own route is the DEEP engine's";
    struct Row {
        const char* code;
        const char* name;
    };
    // Lookup is by exact code, and an unknown one gives the FAST row rather than an error: "c" and
    // "AB" do not reach C or A's neighbours.
    const Row rows[] = {{"B", "DEEP"}, {"C", "NORMAL"}, {"A", "FAST"}, {"c", "FAST"}, {"AB", "FAST"}, {"", "FAST"}};
    for (const Row& r : rows) EXPECT_EQ(sanbo::engine_row(r.code).name, r.name) << r.code;
    // An unknown agent likewise falls back to orin.
    EXPECT_EQ(sanbo::agent_row("nobody").code, "orin");
    EXPECT_EQ(sanbo::agent_row("rireki").name, "AI作業履歴");
}

}  // namespace
}  // namespace quorvane
