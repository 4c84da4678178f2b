/*
 * Exercises adding a product by hand and reading the product list back, comparing exact error
 * texts and JSON. Refusal cases get a temporary home with no database in it, so they can also show
 * that nothing was created, while the other tests write through the product functions and look at
 * the rows with SQL. The JSON is compared as text, which works because nlohmann::json keeps object
 * keys in alphabetical order.
 */
#include "settei/product.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/db.h"
#include "support/fixtures.h"
#include "support/temp_home.h"

using namespace quorvane;
using namespace quorvane::settei;
using quorvane::testing::ShopDb;
using quorvane::testing::TempHome;

TEST(ManualProduct, RefusalsInOrderNameQuadrantLayer) {
    struct Case {
        std::string name;
        std::optional<std::string> quadrant, layer;
        const char* text;
    };
    // The name is judged first, then the quadrant, then the layer: the third row has all three
    // wrong and gets the name's text, and cow with x gets the quadrant's. Matching is exact, so
    // Star and a layer with a leading space are refused, and an empty quadrant is refused too.
    const Case cases[] = {
        {"", {}, {}, "商品名を入れてください"},
        {" \t\u3000 ", {}, {}, "商品名を入れてください"},
        {"\u3000", std::string("bad"), std::string("bad"), "商品名を入れてください"},
        {"講座", std::string("Star"), {}, "PPM 4象限は star / problem_child / cash_cow / dog のどれか（受け取った値：Star）"},
        {"講座", std::string(""), {}, "PPM 4象限は star / problem_child / cash_cow / dog のどれか（受け取った値：）"},
        {"講座", std::string("cow"), std::string("x"), "PPM 4象限は star / problem_child / cash_cow / dog のどれか（受け取った値：cow）"},
        {"講座", std::string("dog"), std::string("Front"), "段は front / middle / back のどれか（受け取った値：Front）"},
        {"講座", {}, std::string(" back"), "段は front / middle / back のどれか（受け取った値： back）"},
    };
    for (const Case& c : cases) {
        TempHome home;
        auto r = product_add_manual(AppState{home.db_path()}, c.name, 1000, c.quadrant, c.layer);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.text);
        // A refusal has to come before the database is opened, so no file may appear.
        EXPECT_FALSE(std::filesystem::exists(home.db_path())) << c.text;
    }
}

TEST(ManualProduct, AddsTrimmedAndListsNewestFirst) {
    ShopDb shop;
    auto a = product_add_manual(shop.state(), "\u3000 入門講座 ", 30000, std::string("star"), std::string("front"));
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->dump(), R"({"id":1,"ok":true})");
    // An empty layer counts as not given; no price is NULL.
    auto b = product_add_manual(shop.state(), "個別相談", std::nullopt, std::nullopt, std::string(""));
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(shop.one_text("SELECT source || '|' || genre || '|' || name FROM product WHERE id = 1"),
              "manual|product|入門講座");
    // Products of every source are listed.
    shop.exec("INSERT INTO product (source, name, price, ppm_quadrant, layer) VALUES ('csv', '教材', 5000, 'dog', 'back')");

    auto list = product_list_manual(shop.state());
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(list->dump(),
              R"([{"id":3,"layer":"back","name":"教材","ppm_quadrant":"dog","price":5000},)"
              R"({"id":2,"layer":null,"name":"個別相談","ppm_quadrant":null,"price":null},)"
              R"({"id":1,"layer":"front","name":"入門講座","ppm_quadrant":"star","price":30000}])");
}

TEST(ManualProduct, SameNameFollowsTheNameIndex) {
    ShopDb shop;
    ASSERT_TRUE(product_add_manual(shop.state(), "講座", 1, {}, {}).ok());
    ASSERT_TRUE(product_add_manual(shop.state(), "講座", 2, {}, {}).ok());
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM product"), "2");

    // SQLite will not build a unique index over two equal names, so the rows go first.
    shop.exec("DELETE FROM product");
    shop.exec("CREATE UNIQUE INDEX ux_product_name ON product(name)");
    ASSERT_TRUE(product_add_manual(shop.state(), "講座", 1, {}, {}).ok());
    // The leading space is trimmed before the insert, so this name meets the stored one in the
    // index.
    auto again = product_add_manual(shop.state(), " 講座", 2, {}, {});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "UNIQUE constraint failed: product.name");
}

TEST(ManualProduct, EmptyListIsAnEmptyArray) {
    ShopDb shop;
    auto list = product_list_manual(shop.state());
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->dump(), "[]");
}
