#include "sanbo/stance.h"

#include <gtest/gtest.h>

#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/fixtures.h"

namespace quorvane {
namespace {

using nlohmann::json;

TEST(SanboStance, AutomaticDirectionFollowsTheAtmark) {
    struct Case {
        std::optional<int64_t> atmark;
        const char* direction;  // nullptr: none
        const char* man;
    };
    const Case cases[] = {{9999999, "yoko", "999"},    {10000000, "tate", "1000"}, {19999999, "tate", "1999"},
                          {20000000, "katsu", "2000"}, {-5000, "yoko", "0"},       {std::nullopt, nullptr, ""}};
    testing::ShopDb shop;
    for (const Case& c : cases) {
        auto s = sanbo::read_stance(shop.db(), c.atmark);
        ASSERT_TRUE(s.ok());
        if (!c.direction) {
            EXPECT_FALSE(s->move_effective);
            EXPECT_FALSE(s->move_reason);
            continue;
        }
        EXPECT_EQ(s->move_effective, c.direction);
        EXPECT_EQ(s->move_reason->rfind(std::string("＠") + c.man + "万で", 0), 0u) << *s->move_reason;
    }
    EXPECT_EQ(sanbo::format_stance_prefix(*sanbo::read_stance(shop.db(), std::nullopt)),
              "（私の立ち位置：TALVO はまだ決めていません／打ち手の向きはまだ決まっていません（＠が取れていないため自動で置けません））");
}

TEST(SanboStance, SetStoresEachValueOnItsOwnAndTheLatestRowWins) {
    testing::ShopDb shop;
    testing::FakeApp app;
    AppState st = shop.state();
    auto call = [&](json args) { return testing::call_command("stance_set", std::move(args), &st, &app); };

    Answer empty = testing::call_command("stance_get", json::object(), &st, &app);
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(answer_text(empty), R"({"atmark":null,"move_at":null,"move_effective":null,"move_label":null,)"
                                  R"("move_mode":"auto","move_reason":null,"talvo":null,"talvo_at":null,"talvo_label":null})");

    for (const char* bad : {"c", "CF", " C"}) {
        Answer a = call({{"talvo", bad}});
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.value, std::string("TALVO は C / F / P のどれか（受け取った値：") + bad + "）");
    }
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM axis WHERE axis_type IN ('talvo','rhombix')"), "0");

    Answer half = call({{"talvo", "F"}, {"move", "up"}});
    ASSERT_FALSE(half.ok);
    EXPECT_EQ(half.value, "打ち手の向きは auto / yoko / tate / katsu のどれか（受け取った値：up）");
    EXPECT_EQ(shop.one_text("SELECT content FROM axis WHERE axis_type='talvo'"), "F");

    Answer set = call({{"talvo", "P"}, {"move", "tate"}});
    ASSERT_TRUE(set.ok) << answer_text(set);
    EXPECT_EQ(set.value["talvo"], "P") << "the later insert of the same day wins";
    EXPECT_EQ(set.value["talvo_label"], "P プロ（職人・商品／単価アップが一番）");
    EXPECT_EQ(set.value["move_mode"], "tate");
    EXPECT_EQ(set.value["move_reason"], "設定で手で選んだ向き");
    EXPECT_EQ(set.value["talvo_at"].get<std::string>().size(), 10u);

    auto s = sanbo::read_stance(shop.db(), 25000000);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(sanbo::format_stance_prefix(*s),
              "（私の立ち位置：我が社は TALVO の P プロ（職人・商品／単価アップが一番）／打ち手の向きは "
              "縦移動（単価を上げる・客を選ぶ）（自分で選択・設定で手で選んだ向き））");

    Answer nothing = call(json::object());
    ASSERT_TRUE(nothing.ok);
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM axis WHERE axis_type IN ('talvo','rhombix')"), "3");

    // Outside data with an empty position reads as undecided.
    shop.exec("INSERT INTO axis (source, axis_type, decided_at, content) VALUES ('x', 'talvo', '9999-12-31', '')");
    Answer odd = testing::call_command("stance_get", json::object(), &st, &app);
    EXPECT_EQ(odd.value["talvo_label"], "未設定");
    s = sanbo::read_stance(shop.db(), std::nullopt);
    EXPECT_NE(sanbo::format_stance_prefix(*s).find("TALVO はまだ決めていません"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
