/*
 * Exercises the commands that keep a table from reader label to profile values, and the pass that
 * copies those values into customers. Apart from the last test, which calls the functions directly
 * on a damaged file, each test seeds a ShopDb by commands or plain SQL and then sends commands by
 * name. The pass is judged from two sides: the three counts it answers and the customer columns
 * read back afterwards. Where a run must write nothing, a trigger logs customer updates, because
 * unchanged columns alone could also come from rewriting the same values.
 */
#include "kokyaku/label_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kokyaku/xray.h"
#include "support/call_command.h"
#include "support/damaged_db.h"
#include "support/fixtures.h"

using namespace quorvane;
using namespace quorvane::kokyaku;
using quorvane::testing::ShopDb;
using quorvane::testing::call_command;
using json = nlohmann::json;

namespace {

// ordered_json keeps insertion order and lets it count in a comparison. Going through text gives a
// json whose objects are sorted by key, so an expected value may list its keys in any order.
json plain(const nlohmann::ordered_json& v) { return json::parse(v.dump()); }

// Hands the Answer back unjudged, so refusals are tested through this and ok is left for calls
// that have to succeed. The state is a local, so the pointer given to call_command is good only
// for the length of the call.
Answer invoke(ShopDb& shop, const std::string& name, json args = json::object()) {
    AppState st = shop.state();
    return call_command(name, std::move(args), &st, nullptr);
}

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failed
// command the test is marked failed but goes on, with the error value in place of the answer.
json ok(ShopDb& shop, const std::string& name, json args = json::object()) {
    Answer a = invoke(shop, name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
    return plain(a.value);
}

// Attaches the label by SQL, and the key needs no row in the map: tests below rely on that to
// attach keys the map does not hold. A failing ASSERT here leaves this helper, not the calling
// test.
void add_label(ShopDb& shop, int64_t customer, const std::string& key) {
    auto r = shop.db().run("INSERT INTO customer_reader_label (customer_id, label_key) VALUES (?1, ?2)", customer, key);
    ASSERT_TRUE(r.ok()) << r.error().message;
}

// layer|type|strength_slot of a customer, NULL written as "∅".
std::string filled(ShopDb& shop, int64_t id) {
    // Each column has its own COALESCE because || with one NULL operand makes the whole text NULL.
    // An empty text stays visible as nothing between the bars: "|エセ素直|∅" is an empty layer, a
    // filled type and a NULL slot.
    return shop.one_text("SELECT COALESCE(layer,'∅')||'|'||COALESCE(type,'∅')||'|'||COALESCE(strength_slot,'∅') "
                         "FROM customer WHERE id = " + std::to_string(id));
}

// From here on every UPDATE of a customer row, by any connection, adds a
// row to customer_update_log.
void count_customer_updates(ShopDb& shop) {
    // An ordinary trigger is stored in the database, so it also fires for updates made over a
    // command's own connection; a TEMP trigger would see only the connection that created it. The
    // log has no unique key, so updating one customer twice leaves two rows.
    shop.exec("CREATE TABLE customer_update_log (id INTEGER); "
              "CREATE TRIGGER customer_update_counted AFTER UPDATE ON customer "
              "BEGIN INSERT INTO customer_update_log VALUES (new.id); END;");
}

// The first two counts can include the same customer: one with a layer but no type that gains a
// type counts in both. The third counts (customer, label) rows, not distinct keys.
json counts(int64_t applied, int64_t already, int64_t without) {
    return {{"applied_customers", applied}, {"already_filled_layer_customers", already}, {"labels_without_map", without}};
}

}  // namespace

// ---- list, upsert, delete -----------------------------------------------------

TEST(LabelMap, BlankKeyIsRefusedAndChangesNothing) {
    ShopDb shop;
    ok(shop, "label_map_upsert", {{"labelKey", "keep"}, {"layer", "リーダー"}});
    const json before = ok(shop, "label_map_list");
    // A key is blank when nothing is left after trimming, and trimming covers the ideographic
    // space U+3000 as well as ASCII spaces, tabs and newlines. Both commands get the same
    // arguments, so the delete also receives a layer and still answers with the refusal of the
    // key.
    for (const char* key : {"", "   ", "\u3000", " \t\u3000\n"}) {
        for (const char* command : {"label_map_upsert", "label_map_delete"}) {
            Answer a = invoke(shop, command, {{"labelKey", key}, {"layer", "x"}});
            ASSERT_FALSE(a.ok) << command;
            EXPECT_EQ(plain(a.value), "ラベル（label_key）は必ず入れてください") << command << " [" << key << "]";
        }
    }
    EXPECT_EQ(ok(shop, "label_map_list"), before);
    EXPECT_FALSE(invoke(shop, "label_map_upsert", json::object()).ok);  // no key at all: the argument reader's text
}

TEST(LabelMap, UpsertReplacesEveryValueAndKeepsCreatedAt) {
    ShopDb shop;
    // Keys and values are stored trimmed, the ideographic space included, which is why the later
    // upsert with a bare "L1" meets this same row.
    json first = ok(shop, "label_map_upsert",
                    {{"labelKey", "\u3000L1 "}, {"labelName", " 講座A "}, {"layer", "リーダー"}, {"type", "素直"},
                     {"strengthSlot", "実行力"}, {"memo", "初回"}});
    ASSERT_EQ(first["count"], 1);
    json item = first["items"][0];
    EXPECT_EQ(item["label_key"], "L1");
    EXPECT_EQ(item["label_name"], "講座A");
    EXPECT_EQ(item["strength_slot"], "実行力");
    // The exact key list also shows that created_at is not part of an item, so it has to be read
    // by SQL further down.
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label_key", "label_name", "layer", "memo", "strength_slot", "type",
                                              "updated_at"}));

    // Backdating both stamps makes the next upsert's effect visible: without it, two upserts
    // within one second could leave equal times and prove nothing.
    shop.exec("UPDATE customer_label_map SET created_at='2020-01-01 00:00:00', updated_at='2020-01-01 00:00:00'");
    // An upsert replaces the whole row and does not merge: the type sent as blanks and the name,
    // slot and memo not sent at all end up null alike.
    json second = ok(shop, "label_map_upsert", {{"labelKey", "L1"}, {"layer", "ベーシック"}, {"type", "  "}});
    ASSERT_EQ(second["count"], 1);
    json again = second["items"][0];
    // The unchanged id shows that the row was updated in place; deleting and inserting again would
    // also have lost the old created_at.
    EXPECT_EQ(again["id"], item["id"]);
    EXPECT_EQ(again["layer"], "ベーシック");
    for (const char* gone : {"label_name", "type", "strength_slot", "memo"}) EXPECT_EQ(again[gone], nullptr) << gone;
    EXPECT_NE(again["updated_at"], "2020-01-01 00:00:00");
    EXPECT_EQ(shop.one_text("SELECT created_at FROM customer_label_map"), "2020-01-01 00:00:00");
}

TEST(LabelMap, ListOrderCaseAndDelete) {
    ShopDb shop;
    EXPECT_EQ(ok(shop, "label_map_list"), (json{{"count", 0}, {"items", json::array()}}));

    ok(shop, "label_map_upsert", {{"labelKey", "abc"}});
    ok(shop, "label_map_upsert", {{"labelKey", "Abc"}});  // another key: no case folding
    ok(shop, "label_map_upsert", {{"labelKey", "z"}, {"labelName", "B"}});
    json list = ok(shop, "label_map_list");
    ASSERT_EQ(list["count"], 3);
    // The sort values are "Abc", "B" (the name of z) and "abc". In bytes A is 0x41, B is 0x42 and
    // a is 0x61, so z lands between the two keys that differ only in case.
    std::vector<std::string> order;
    for (const json& i : list["items"]) order.push_back(i["label_key"]);
    EXPECT_EQ(order, (std::vector<std::string>{"Abc", "z", "abc"}));  // by name, else key, byte order

    struct Case {
        const char* key;
        int deleted;
    };
    // The cases run in order on one database. The first removes abc by its trimmed key, so the
    // second finds nothing; deleting a missing key is a success with 0, not an error. Only z is
    // left at the end.
    for (const Case& c : {Case{" abc ", 1}, Case{"abc", 0}, Case{"missing", 0}, Case{"Abc", 1}}) {
        EXPECT_EQ(ok(shop, "label_map_delete", {{"labelKey", c.key}}), (json{{"deleted", c.deleted}})) << c.key;
    }
    EXPECT_EQ(ok(shop, "label_map_list")["count"], 1);
}

// ---- label_map_apply ------------------------------------------------------------

TEST(LabelMapApply, EmptyTablesAnswerZerosAndWriteNothing) {
    ShopDb shop;
    int64_t a = shop.customer("甲");
    ok(shop, "label_map_upsert", {{"labelKey", "L"}, {"layer", "リーダー"}});
    count_customer_updates(shop);
    EXPECT_EQ(ok(shop, "label_map_apply"), counts(0, 0, 0));  // no reader label at all
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM customer_update_log"), "0");
    EXPECT_EQ(filled(shop, a), "∅|∅|∅");

    // Now the opposite case, labels but no map. The three rows a-L, a-M and b-L give 3 although
    // there are only two distinct keys.
    ok(shop, "label_map_delete", {{"labelKey", "L"}});
    int64_t b = shop.customer("乙");
    add_label(shop, a, "L");
    add_label(shop, a, "M");
    add_label(shop, b, "L");
    EXPECT_EQ(ok(shop, "label_map_apply"), counts(0, 0, 3));  // empty map: every (customer, label) row counts
    EXPECT_EQ(filled(shop, a), "∅|∅|∅");
    EXPECT_EQ(filled(shop, b), "∅|∅|∅");
}

// Labels are taken in key order, not in the order they were attached: with k2 attached before k1,
// k1 still decides layer and type, and k2 supplies only the slot that k1 leaves NULL. Each field
// is settled by itself, so one customer can draw on several labels.
TEST(LabelMapApply, FillsOnlyNullColumnsFirstLabelWinning) {
    struct Case {
        const char* what;
        const char* set;                  // SQL assignments on the customer before the run, or ""
        std::vector<std::string> labels;  // attached to the customer
        std::string after;
        bool applied, already;
    };
    // Map: k1 gives layer and type; k2 gives all three; k3 only a strength slot; k0 gives nothing.
    const Case cases[] = {
        {"every column empty, one label", "", {"k2"}, "アンバサダー|頑固|共感力", true, false},
        {"layer already set", "layer='サポーター'", {"k2"}, "サポーター|頑固|共感力", true, true},
        {"an empty text is a value", "layer=''", {"k1"}, "|エセ素直|∅", true, true},
        {"the first key wins a field", "", {"k2", "k1"}, "リーダー|エセ素直|共感力", true, false},
        {"a NULL map value leaves the field to a later key", "", {"k3", "k1"}, "リーダー|エセ素直|実行力", true, false},
        {"nothing to fill", "layer='a', type='b', strength_slot='c'", {"k2"}, "a|b|c", false, true},
        {"mapped labels that give nothing", "", {"k0"}, "∅|∅|∅", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new database per case keeps the counts down to the one labelled customer; the
        // bystander has no label and must stay untouched.
        ShopDb shop;
        ok(shop, "label_map_upsert", {{"labelKey", "k0"}, {"labelName", "何もなし"}});
        ok(shop, "label_map_upsert", {{"labelKey", "k1"}, {"layer", "リーダー"}, {"type", "エセ素直"}});
        ok(shop, "label_map_upsert",
           {{"labelKey", "k2"}, {"layer", "アンバサダー"}, {"type", "頑固"}, {"strengthSlot", "共感力"}});
        ok(shop, "label_map_upsert", {{"labelKey", "k3"}, {"strengthSlot", "実行力"}});
        int64_t id = shop.customer("顧客");
        int64_t bystander = shop.customer("無関係");
        // With an empty assignment list the UPDATE would not be valid SQL, so that case skips it.
        if (*c.set) shop.exec(std::string("UPDATE customer SET ") + c.set + " WHERE id = " + std::to_string(id));
        for (const auto& l : c.labels) add_label(shop, id, l);

        // The flags turn into 0 or 1 here. The last count is 0 throughout because every label used
        // has a map row; k0 has one too, even though it gives no value.
        EXPECT_EQ(ok(shop, "label_map_apply"), counts(c.applied, c.already, 0));
        EXPECT_EQ(filled(shop, id), c.after);
        EXPECT_EQ(filled(shop, bystander), "∅|∅|∅");
    }
}

TEST(LabelMapApply, SecondRunWritesNothing) {
    ShopDb shop;
    ok(shop, "label_map_upsert", {{"labelKey", "L"}, {"layer", "リーダー"}, {"type", "素直"}});
    int64_t a = shop.customer("甲");
    int64_t b = shop.customer("乙");
    int64_t c = shop.customer("丙");
    shop.exec("UPDATE customer SET layer='ベーシック' WHERE id = " + std::to_string(c));
    for (int64_t id : {a, b, c}) add_label(shop, id, "L");
    add_label(shop, b, "unmapped");

    // All three customers gain something, c only its type, so 3 are applied. Only c had a layer
    // beforehand, and only b carries a label outside the map.
    EXPECT_EQ(ok(shop, "label_map_apply"), counts(3, 1, 1));
    EXPECT_EQ(filled(shop, a), "リーダー|素直|∅");
    EXPECT_EQ(filled(shop, c), "ベーシック|素直|∅");
    count_customer_updates(shop);
    // Now all three have a layer, so the second count rises from 1 to 3. The strength slot is
    // still NULL, but L has none to give, so no customer is applied.
    EXPECT_EQ(ok(shop, "label_map_apply"), counts(0, 3, 1));
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM customer_update_log"), "0");
    EXPECT_EQ(filled(shop, a), "リーダー|素直|∅");
    EXPECT_EQ(filled(shop, b), "リーダー|素直|∅");
}

TEST(LabelMapApply, FailingUpdateAnswersItsTextAndLeavesEveryCustomerAsItWas) {
    ShopDb shop;
    ok(shop, "label_map_upsert", {{"labelKey", "L"}, {"layer", "リーダー"}});
    int64_t a = shop.customer("甲");
    int64_t b = shop.customer("乙");
    int64_t c = shop.customer("丙");
    for (int64_t id : {a, b, c}) add_label(shop, id, "L");
    // RAISE(ABORT) undoes only the statement that hit it and leaves earlier changes of the
    // transaction in place. That a is NULL again afterwards therefore depends on the command
    // rolling back its whole pass.
    shop.exec("CREATE TRIGGER no_b BEFORE UPDATE ON customer WHEN old.id = " + std::to_string(b) +
              " BEGIN SELECT RAISE(ABORT, '乙は書けません'); END;");
    Answer r = invoke(shop, "label_map_apply");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(plain(r.value), "乙は書けません");
    // The pass rolled back: the customer filled before the failure is not.
    EXPECT_EQ(filled(shop, a), "∅|∅|∅");
    EXPECT_EQ(filled(shop, b), "∅|∅|∅");
    EXPECT_EQ(filled(shop, c), "∅|∅|∅");
}

// Customers of every set of NULL columns, one after another in one pass,
// each set met more than once: every customer gets its own values, whichever
// columns the customer before it had to fill.
TEST(LabelMapApply, EverySetOfColumnsInOnePassFillsEachCustomerAlone) {
    ShopDb shop;
    ok(shop, "label_map_upsert", {{"labelKey", "all"}, {"layer", "リーダー"}, {"type", "素直"}, {"strengthSlot", "実行力"}});
    ok(shop, "label_map_upsert", {{"labelKey", "other"}, {"layer", "サポーター"}, {"type", "頑固"}, {"strengthSlot", "共感力"}});
    struct Case {
        std::string set;  // the columns already set, as SQL assignments
        std::string label, after;
    };
    const std::vector<Case> cases = {
        {"", "all", "リーダー|素直|実行力"},
        {"layer='L'", "other", "L|頑固|共感力"},
        {"type='T'", "all", "リーダー|T|実行力"},
        {"strength_slot='S'", "other", "サポーター|頑固|S"},
        {"layer='L', type='T'", "all", "L|T|実行力"},
        {"layer='L', strength_slot='S'", "other", "L|頑固|S"},
        {"type='T', strength_slot='S'", "all", "リーダー|T|S"},
        {"layer='L', type='T', strength_slot='S'", "other", "L|T|S"},
    };
    std::vector<std::pair<int64_t, std::string>> want;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            int64_t id = shop.customer("客" + std::to_string(want.size()));
            if (!c.set.empty()) shop.exec("UPDATE customer SET " + c.set + " WHERE id = " + std::to_string(id));
            // For "all" the second label is "other", which is mapped but sorts later and so must
            // lose each field; for "other" it is "zz", which has no map row.
            add_label(shop, id, c.label);
            // a second label that would give other values comes later in key order
            add_label(shop, id, c.label == "all" ? "other" : "zz");
            want.emplace_back(id, c.after);
        }
    }
    // Two rounds of eight make 16 customers. The two with all three columns set gain nothing,
    // leaving 14 applied; four cases per round set a layer, giving 8; four per round carry the
    // unmapped "zz", giving 8.
    EXPECT_EQ(ok(shop, "label_map_apply"), counts(14, 8, 8));
    for (const auto& [id, after] : want) EXPECT_EQ(filled(shop, id), after) << id;
}

// ---- a damaged database file ------------------------------------------------------

// The map's commands and the profile edit answer the opener's text as they
// did, and the damaged file they met rides on the error up to the answer.
TEST(LabelMapDamagedFile, EachCommandCarriesTheFileItMet) {
    quorvane::testing::TempHome home;
    const std::string path = quorvane::testing::write_damaged_db(home);
    const AppState state{path};

    // The calls run while the array is built. The key "k" is not blank, so the refusal of a blank
    // key cannot answer before the file is opened, and even an edit that sets no field has to
    // report the file.
    const std::pair<const char*, Result<json, AppError>> cases[] = {
        {"label_map_list", label_map_list(state)},
        {"label_map_upsert", label_map_upsert(state, "k", LabelMapFields{})},
        {"label_map_delete", label_map_delete(state, "k")},
        {"label_map_apply", label_map_apply(state)},
        {"kokyaku_xray_update", kokyaku_xray_update(state, 1, KokyakuXrayEdit{})},
    };
    quorvane::testing::expect_each_tells_the_damaged_file(cases, path);
}
