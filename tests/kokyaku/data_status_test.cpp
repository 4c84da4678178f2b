/*
 * Checks that the data status counts the rows of a fixed set of eight tables and answers them as
 * one JSON object keyed by table name. The tests enter at three levels: the registered command
 * with its exact text, data_status with an AppState that it opens itself, and count_data_tables on
 * a database that is already open. A table that can't be counted yields 0, while a database that
 * can't be opened yields an error.
 */
#include "kokyaku/data_status.h"

#include <gtest/gtest.h>

#include "base/db.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/fixtures.h"
#include "support/temp_home.h"

namespace quorvane::kokyaku {
namespace {

using nlohmann::json;

TEST(DataStatusTest, FreshDatabaseCountsZeroForTheEightTablesInOrder) {
    testing::TempHome home;
    testing::FakeApp app;
    AppState state{home.db_path()};
    Answer a = testing::call_command("data_status", json::object(), &state, &app);
    ASSERT_TRUE(a.ok) << answer_text(a);
    EXPECT_EQ(answer_text(a),
              R"({"customer":0,"customer_month":0,"import_accounting":0,"import_marketing":0,)"
              R"("import_payment":0,"pocket":0,"product":0,"strac":0})");
}

TEST(DataStatusTest, CountsTheRowsOfEachTable) {
    testing::ShopDb shop;
    int64_t a = shop.customer("青木");
    shop.customer("井上");
    shop.purchase(a, "2026-01-05", 1000);
    shop.exec("INSERT INTO product (source, name) VALUES ('t', '講座');");
    shop.exec("INSERT INTO import_payment (source, txn_id) VALUES ('stripe', 'ch_1'), ('stripe', 'ch_2');");

    auto r = data_status(shop.state());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, json({{"customer", 2}, {"customer_month", 1}, {"import_accounting", 0}, {"import_marketing", 0},
                        {"import_payment", 2}, {"pocket", 0}, {"product", 1}, {"strac", 0}}));
}

// Only customer exists in this file, so the other seven counts fail inside SQLite, yet their keys
// stay in the answer with 0.
TEST(DataStatusTest, ATableThatCannotBeCountedCountsZero) {
    testing::TempHome home;
    auto db = open_db(home.db_path());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("CREATE TABLE customer (id INTEGER); INSERT INTO customer VALUES (1), (2), (3);").ok());
    json counts = count_data_tables(*db);
    EXPECT_EQ(counts.size(), 8u);
    EXPECT_EQ(counts["customer"], 3);
    EXPECT_EQ(counts["strac"], 0);
}

TEST(DataStatusTest, AnOpenerFailureIsTheAnswer) {
    testing::TempHome home;
    // A regular file stands where the path needs a directory, so the open must fail.
    testing::write_file(home.root() / "plain-file", "x");
    AppState state{(home.root() / "plain-file" / "quorvane.db").string()};
    auto r = data_status(state);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 matches only at the start, making this a prefix test.
    EXPECT_EQ(r.error().display().rfind("その他: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace quorvane::kokyaku
