/*
 * Drives the commands that save and list the expense mapping and checks what each save leaves
 * behind. Rows built by item go through set into mapping_set, while stored reads the
 * expense_mapping table with plain SQL, so the command's answer and the table's content are
 * checked apart from each other. The cases cover refused input, the shapes an item may have,
 * replacement of the whole table, a row that cannot be read, and the strac rows rebuilt after a
 * save.
 */
#include "mf/mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/db.h"
#include "mf/reports.h"
#include "support/call_command.h"
#include "support/fixtures.h"
#include "support/mf_reports.h"

using namespace quorvane;
using namespace quorvane::mf;
using quorvane::testing::call_command;
using quorvane::testing::json;
using quorvane::testing::ShopDb;

namespace {

// Both id keys are sent as null. Without sub the row stands for the whole account: its
// sub_account_name is null, which stored shows as "-".
json item(const std::string& name, const std::string& kind, json sub = nullptr) {
    return {{"account_id", nullptr}, {"account_name", name}, {"sub_account_id", nullptr}, {"sub_account_name", sub},
            {"kind", kind}};
}

Answer set(const AppState& st, json items) { return call_command("mapping_set", {{"items", items}}, &st, nullptr); }

// account_name|sub_account_name|kind of every stored row, by id.
std::vector<std::string> stored(ShopDb& shop) {
    std::vector<std::string> out;
    // In SQLite, joining text with NULL gives NULL, so COALESCE keeps a row without a sub-account
    // from losing its whole text. Sorting by id shows the rows in the order they were written.
    auto st = shop.db().prepare(
        "SELECT account_name || '|' || COALESCE(sub_account_name, '-') || '|' || kind FROM expense_mapping ORDER BY id");
    while (st && *st->step()) out.push_back(st->text(0));
    return out;
}

TEST(ExpenseMapping, RefusedItemsLeaveTheTableAsItWas) {
    ShopDb shop;
    AppState st = shop.state();
    // The table must hold rows before the refusals start; otherwise a save that cleared it and
    // then failed would go unnoticed.
    ASSERT_TRUE(set(st, json::array({item("地代家賃", "fixed"), item("給料賃金", "human")})).ok);
    const std::vector<std::string> before = stored(shop);

    struct Case {
        json items;
        std::string text;
    };
    // The kind is matched to the letter, so "Human" is refused like an unknown word, and the
    // message quotes what was received. A name made of blanks counts as empty, the full-width
    // space U+3000 included.
    const Case cases[] = {
        {json::array({item("給料賃金", "Human")}), "その他: kind は human/fixed/future/variable のいずれか（受信: Human）"},
        {json::array({item("給料賃金", "labor")}), "その他: kind は human/fixed/future/variable のいずれか（受信: labor）"},
        {json::array({item("  ", "fixed")}), "その他: account_name が空"},
        {json::array({item("\u3000", "fixed")}), "その他: account_name が空"},
        // The kind is checked first.
        {json::array({item(" ", "Fixed")}), "その他: kind は human/fixed/future/variable のいずれか（受信: Fixed）"},
        // A valid first row does not get stored when a later one is refused.
        {json::array({item("通信費", "future"), item("", "variable")}), "その他: account_name が空"},
    };
    for (const Case& c : cases) {
        Answer a = set(st, c.items);
        EXPECT_FALSE(a.ok) << c.items.dump();
        EXPECT_EQ(a.value, c.text) << c.items.dump();
        // The cases share one database, so the table is compared after each one and a change shows
        // up at the case that made it.
        EXPECT_EQ(stored(shop), before) << c.items.dump();
    }
}

TEST(ExpenseMapping, ArgumentShapesOfTheItems) {
    ShopDb shop;
    AppState st = shop.state();
    struct Case {
        json items;
        bool ok;
        std::string text;  // the rejection
    };
    // In the array form the five values stand for account_id, account_name, sub_account_id,
    // sub_account_name and kind, so the name is second and the kind last. A rejection names both
    // the argument and the command.
    const Case cases[] = {
        // Absent optional keys are null, unknown keys ignored, arrays taken in field order.
        {json::array({{{"account_name", "雑費"}, {"kind", "fixed"}, {"extra", 1}}}), true, ""},
        {json::array({json::array({"a1", "会議費", nullptr, nullptr, "fixed"})}), true, ""},
        {json::array({{{"account_name", "雑費"}}}), false,
         "invalid args `items` for command `mapping_set`: missing field `kind`"},
        {json::array({{{"account_name", 5}, {"kind", "fixed"}}}), false,
         "invalid args `items` for command `mapping_set`: invalid type: integer `5`, expected a string"},
        {json::array({"雑費"}), false,
         "invalid args `items` for command `mapping_set`: invalid type: string \"雑費\", expected struct MappingRow"},
    };
    for (const Case& c : cases) {
        Answer a = set(st, c.items);
        EXPECT_EQ(a.ok, c.ok) << c.items.dump() << " → " << a.value.dump();
        if (!c.ok) {
            EXPECT_EQ(a.value, c.text);
        }
    }
    // Two saves were accepted, first 雑費 and then 会議費. The second replaced the first, and the three
    // rejected calls after it changed nothing.
    EXPECT_EQ(stored(shop), (std::vector<std::string>{"会議費|-|fixed"}));
}

TEST(ExpenseMapping, SaveReplacesTheTableAndGetListsWholeAccountsFirst) {
    ShopDb shop;
    AppState st = shop.state();
    // The sub-account row comes first on purpose: the order of saving then differs from the order
    // mapping_get answers in, and the two cannot be confused.
    Answer a = set(st, json::array({item("通信費", "future", "月額課金"), item("地代家賃 ", "fixed"),
                                    item("通信費", "fixed"), item("通信費", "variable", "携帯電話")}));
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, 4);
    // Stored exactly as received, the trailing space included.
    EXPECT_EQ(stored(shop), (std::vector<std::string>{"通信費|月額課金|future", "地代家賃 |-|fixed", "通信費|-|fixed",
                                                      "通信費|携帯電話|variable"}));

    Answer got = call_command("mapping_get", json::object(), &st, nullptr);
    ASSERT_TRUE(got.ok) << got.value.dump();
    ASSERT_EQ(got.value.size(), 4u);
    // Comparing the dumped text also fixes the order of the keys and shows that null fields are
    // written out.
    EXPECT_EQ(got.value[0].dump(), R"({"account_id":null,"account_name":"地代家賃 ","sub_account_id":null,"sub_account_name":null,"kind":"fixed"})");
    EXPECT_EQ(got.value[1]["sub_account_name"], nullptr);
    EXPECT_EQ(got.value[1]["account_name"], "通信費");
    // 携帯電話 was saved last yet comes before 月額課金, so rows with a sub-account are not listed by id
    // either.
    EXPECT_EQ(got.value[2]["sub_account_name"], "携帯電話");
    EXPECT_EQ(got.value[3]["sub_account_name"], "月額課金");

    // An empty list is a valid save: it clears the table and answers 0.
    Answer emptied = set(st, json::array());
    ASSERT_TRUE(emptied.ok);
    EXPECT_EQ(emptied.value, 0);
    EXPECT_TRUE(stored(shop).empty());
}

TEST(ExpenseMapping, ReadFailsOnARowWrittenWithoutAKind) {
    ShopDb shop;
    // Written by other means: the same columns without the NOT NULL rules.
    shop.exec("DROP TABLE expense_mapping;"
              "CREATE TABLE expense_mapping (id INTEGER PRIMARY KEY, source TEXT, genre TEXT, account_id TEXT,"
              " account_name TEXT, sub_account_id TEXT, sub_account_name TEXT, kind TEXT, created_at TEXT);"
              "INSERT INTO expense_mapping (account_name, kind) VALUES ('雑費', NULL)");
    AppState st = shop.state();
    Answer got = call_command("mapping_get", json::object(), &st, nullptr);
    EXPECT_FALSE(got.ok);
    // rfind with position 0 can match only at the very start, so this tests the prefix and leaves
    // the database's own wording open.
    EXPECT_EQ(got.value.get<std::string>().rfind("DB エラー: ", 0), 0u) << got.value.dump();
}

TEST(ExpenseMapping, SetRebuildsTheRurezRowsAndAFailedRebuildStillAnswersTheCount) {
    ShopDb shop;
    // One month of sales with its total after it. This gives the rebuild that follows a save one
    // moneyforward row to write, which is counted below.
    quorvane::testing::store_report(shop.db(), kTransitionPl,
                          quorvane::testing::transition(2024, "2024-04-01", 1, {quorvane::testing::tr_row("売上高合計", {500, 500})}));
    AppState st = shop.state();
    ASSERT_TRUE(set(st, json::array({item("地代家賃", "fixed")})).ok);
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM strac WHERE source='moneyforward'"), "1");

    // The trigger aborts each insert into strac and leaves expense_mapping writable, so the save
    // succeeds and the rebuild after it fails.
    shop.exec("CREATE TRIGGER no_strac BEFORE INSERT ON strac BEGIN SELECT RAISE(ABORT, 'strac は書けません'); END");
    Answer a = set(st, json::array({item("地代家賃", "fixed"), item("雑費", "fixed")}));
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, 2);
    // The new mapping stays although the rebuild failed, so the two must not be undone together.
    EXPECT_EQ(stored(shop), (std::vector<std::string>{"地代家賃|-|fixed", "雑費|-|fixed"}));
    // The failed rebuild left its previous output whole.
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM strac WHERE source='moneyforward'"), "1");
}

}  // namespace
