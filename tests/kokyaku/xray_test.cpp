/*
 * Checks the customer record computed from stored dates and purchases, and the command that edits
 * the customer's profile columns. Reads mostly call kokyaku_xray_get directly with a fixed day, so
 * day counts and classes can be written as plain numbers; edits go through the command registry
 * and are checked both in the answer and in the stored column. The registry calls pass no day, so
 * their answers are compared with a direct call that leaves the day out as well. Labels and their
 * map rows are inserted by SQL, without going through the map's commands.
 */
#include "kokyaku/xray.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/call_command.h"
#include "support/fixtures.h"

using namespace quorvane;
using namespace quorvane::kokyaku;
using quorvane::testing::ShopDb;
using quorvane::testing::call_command;
using json = nlohmann::json;

namespace {

// Seed lines of a fresh database: amount 70000, lapse 240, stay_low 90, stay_hi 210.
constexpr const char* kAsOf = "2024-03-10";

// On failure this records the error and returns a null json. Indexing a null json with a key turns
// it into an object holding null, so the caller's checks fail one by one instead of throwing.
json xray(ShopDb& shop, int64_t id, const char* as_of = kAsOf) {
    auto r = kokyaku_xray_get(shop.state(), id, as_of);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? *r : json();
}

// An answer's value as a plain (sorted) JSON value, for comparing.
json plain(const nlohmann::ordered_json& v) { return json::parse(v.dump()); }

// Returns the Answer without judging it, since callers test refusals as well as successes.
Answer update(ShopDb& shop, json args) {
    AppState st = shop.state();
    return call_command("kokyaku_xray_update", std::move(args), &st, nullptr);
}

// The column as text, "NULL" for NULL.
std::string column(ShopDb& shop, const std::string& col, int64_t id) {
    // quote() puts text in single quotes, so an empty text reads as '' and cannot be mistaken for
    // NULL, nor can a stored word NULL.
    return shop.one_text("SELECT COALESCE(quote(" + col + "), 'NULL') FROM customer WHERE id = " + std::to_string(id));
}

void add_label(ShopDb& shop, int64_t customer, const std::string& key) {
    auto r = shop.db().run("INSERT INTO customer_reader_label (customer_id, label_key) VALUES (?1, ?2)", customer, key);
    ASSERT_TRUE(r.ok()) << r.error().message;
}

// An empty optional is stored as NULL, which is how a map row leaves a field without a value to
// give.
void add_map(ShopDb& shop, const std::string& key, std::optional<std::string> name, std::optional<std::string> layer,
             std::optional<std::string> type, std::optional<std::string> slot) {
    auto r = shop.db().run(
        "INSERT INTO customer_label_map (label_key, label_name, layer, type, strength_slot) VALUES (?1, ?2, ?3, ?4, ?5)",
        key, name, layer, type, slot);
    ASSERT_TRUE(r.ok()) << r.error().message;
}

}  // namespace

// ---- kokyaku_xray_get -------------------------------------------------------

TEST(KokyakuXrayGet, FiguresAndClassOfEveryCustomerWithAFirstDate) {
    struct Line {
        const char* date;
        int64_t amount;
    };
    struct Case {
        const char* what;
        std::optional<std::string> first_paid_at;
        std::vector<Line> lines;
        json first, last;  // the first date used, the latest purchase
        int64_t total, purchases;
        json since_first, since_last, stay, klass, active;
    };
    // The first date is the earlier of the stored date and the first purchase, and an empty stored
    // text is ignored. Stay runs from there to the last purchase: 2024-02-01 to 2024-03-01 is 38 -
    // 9 = 29 days. Without a purchase, days since last equals days since first and the stay is 0.
    // Activity goes by the last purchase: 434 days since the first but 69 since the last is still
    // active under the lapse of 240. The last two cases share a stay of 365 and differ in class
    // only through the total, 80000 against 200.
    const Case cases[] = {
        {"nothing at all", std::nullopt, {}, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"a stored first date and no purchase", "2024-01-10", {}, "2024-01-10", nullptr, 0, 0, 60, 60, 0, 5, true},
        {"no purchase, past the lapse line", "2023-01-01", {}, "2023-01-01", nullptr, 0, 0, 434, 434, 0, 5, false},
        {"an empty stored first date is no date", "", {{"2024-02-01", 1000}, {"2024-03-01", 2000}},
         "2024-02-01", "2024-03-01", 3000, 2, 38, 9, 29, 4, true},
        {"an earlier purchase wins over the stored date", "2024-02-15", {{"2024-02-01", 500}},
         "2024-02-01", "2024-02-01", 500, 1, 38, 38, 0, 5, true},
        {"an earlier stored date wins over the purchases", "2024-01-10", {{"2024-02-01", 1000}},
         "2024-01-10", "2024-02-01", 1000, 1, 60, 38, 22, 4, true},
        {"long stay, large total", std::nullopt, {{"2023-01-01", 40000}, {"2024-01-01", 40000}},
         "2023-01-01", "2024-01-01", 80000, 2, 434, 69, 365, 1, true},
        {"long stay, small total", std::nullopt, {{"2023-01-01", 100}, {"2024-01-01", 100}},
         "2023-01-01", "2024-01-01", 200, 2, 434, 69, 365, 2, true},
    };
    // One database serves all cases, and the customers share name and mail, so a total that was
    // not kept apart by id would show up in a later case.
    ShopDb shop;
    for (const Case& c : cases) {
        int64_t id = shop.customer("顧客", "a@example.jp", c.first_paid_at);
        for (const Line& l : c.lines) shop.purchase(id, l.date, l.amount);
        json r = xray(shop, id);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r["first_paid_at"], c.first);
        EXPECT_EQ(r["last_paid_at"], c.last);
        EXPECT_EQ(r["total_paid"], c.total);
        EXPECT_EQ(r["purchases"], c.purchases);
        EXPECT_EQ(r["days_since_first"], c.since_first);
        EXPECT_EQ(r["days_since_last"], c.since_last);
        EXPECT_EQ(r["stay_days"], c.stay);
        EXPECT_EQ(r["class"], c.klass);
        EXPECT_EQ(r["active"], c.active);
    }
}

TEST(KokyakuXrayGet, RecordKeysProfileColumnsAndThresholds) {
    ShopDb shop;
    int64_t id = shop.customer("山田 花子", "h@example.jp");
    shop.exec("UPDATE customer SET name_kana='ヤマダ', layer='', kuchiguse='やってみます' WHERE id=" + std::to_string(id));
    json r = xray(shop, id);

    // Comparing the full key list catches both a missing and an extra key. Reading r["type"] could
    // not do that, because indexing a missing key also yields null.
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> want = {
        "active", "as_of", "assignee", "class", "days_since_first", "days_since_last", "email", "first_paid_at",
        "id", "inflow_source", "kuchiguse", "labels", "last_paid_at", "layer", "name", "name_kana", "purchases",
        "rhombix_position", "stay_days", "strength_slot", "suggest", "thresholds", "total_paid", "type"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(r["id"], id);
    EXPECT_EQ(r["name"], "山田 花子");
    EXPECT_EQ(r["name_kana"], "ヤマダ");
    EXPECT_EQ(r["layer"], "");  // an empty text stays an empty text
    EXPECT_EQ(r["kuchiguse"], "やってみます");
    EXPECT_EQ(r["type"], nullptr);
    EXPECT_EQ(r["as_of"], kAsOf);
    EXPECT_EQ(r["thresholds"], (json{{"amount", 70000}, {"lapse", 240}, {"stay_hi", 210}, {"stay_low", 90}}));

    // The answer through the registry is the same record, key order included.
    AppState st = shop.state();
    Answer a = call_command("kokyaku_xray_get", {{"customerId", id}}, &st, nullptr);
    ASSERT_TRUE(a.ok) << a.value.dump();
    // The registry call names no day, so the expected record is fetched without one too; kAsOf
    // would give a different as_of. Comparing the dumps, not the values, makes key order count.
    auto today = kokyaku_xray_get(st, id);
    ASSERT_TRUE(today.ok());
    EXPECT_EQ(a.value.dump(), today->dump());
}

TEST(KokyakuXrayGet, UnknownIdAndBadArguments) {
    ShopDb shop;
    auto r = kokyaku_xray_get(shop.state(), 424242, kAsOf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "該当する行がありません");

    AppState st = shop.state();
    // A missing id, a number sent as text and a null are each refused; "7" is not converted to 7.
    for (json args : {json::object(), json{{"customerId", "7"}}, json{{"customerId", nullptr}}}) {
        Answer a = call_command("kokyaku_xray_get", args, &st, nullptr);
        EXPECT_FALSE(a.ok) << args.dump();
    }
}

TEST(KokyakuXrayGet, LabelsAndSuggestionFollowTheMapInKeyOrder) {
    ShopDb shop;
    int64_t id = shop.customer("読者");
    int64_t other = shop.customer("ほか");

    // With no labels the suggestion is still a complete object with nulls and an empty list, so a
    // reader of the record need not check whether it exists.
    json empty = xray(shop, id);
    EXPECT_EQ(empty["labels"], json::array());
    EXPECT_EQ(empty["suggest"],
              (json{{"from_labels", json::array()}, {"layer", nullptr}, {"strength_slot", nullptr}, {"type", nullptr}}));

    add_map(shop, "a", "A名", "リーダー", std::nullopt, std::nullopt);
    add_map(shop, "b", std::nullopt, "ベーシック", "素直", std::nullopt);
    add_map(shop, "n", "名だけ", std::nullopt, std::nullopt, std::nullopt);  // names, gives nothing
    // Attached out of order on purpose, so that the sorted result has to come from the query and
    // not from insertion. The key c has no map row, and x belongs to the other customer and must
    // not appear.
    for (const char* key : {"c", "b", "a", "n"}) add_label(shop, id, key);
    add_label(shop, other, "x");

    // a comes first and gives the layer, so b's layer loses, but b still supplies the type that a
    // lacks. from_labels holds only A名: b has no name in the map, and n has a name but gives
    // nothing.
    json r = xray(shop, id);
    EXPECT_EQ(r["suggest"],
              (json{{"from_labels", {"A名"}}, {"layer", "リーダー"}, {"strength_slot", nullptr}, {"type", "素直"}}));
    // A label without a name, or without any map row, shows its key as the name. It stays in the
    // list with null values, unlike in from_labels.
    const json want_labels = {
        {{"label_key", "a"}, {"label_name", "A名"}, {"layer", "リーダー"}, {"strength_slot", nullptr}, {"type", nullptr}},
        {{"label_key", "b"}, {"label_name", "b"}, {"layer", "ベーシック"}, {"strength_slot", nullptr}, {"type", "素直"}},
        {{"label_key", "c"}, {"label_name", "c"}, {"layer", nullptr}, {"strength_slot", nullptr}, {"type", nullptr}},
        {{"label_key", "n"}, {"label_name", "名だけ"}, {"layer", nullptr}, {"strength_slot", nullptr}, {"type", nullptr}},
    };
    EXPECT_EQ(r["labels"], want_labels);
    // The suggestion ignores the customer's own columns.
    shop.exec("UPDATE customer SET layer='サポーター' WHERE id=" + std::to_string(id));
    EXPECT_EQ(xray(shop, id)["suggest"]["layer"], "リーダー");
}

// ---- kokyaku_xray_update ------------------------------------------------------

TEST(KokyakuXrayUpdate, LayerValuesAreTrimmedAndBlankClears) {
    struct Case {
        json layer;
        bool given;          // false: no layer key at all
        std::string stored;  // quote(layer) afterwards
    };
    const Case cases[] = {
        {"\u3000リーダー ", true, "'リーダー'"},
        {"", true, "NULL"},
        {" \t\u3000 ", true, "NULL"},
        {"ベーシック", true, "'ベーシック'"},
        {nullptr, true, "'before'"},  // null is the same as absent
        {nullptr, false, "'before'"},
    };
    ShopDb shop;
    for (const Case& c : cases) {
        // Each case gets its own customer with a layer already set, so "left alone" ('before') and
        // "cleared" (NULL) can be told apart.
        int64_t id = shop.customer("顧客");
        shop.exec("UPDATE customer SET layer='before' WHERE id=" + std::to_string(id));
        json args = {{"customerId", id}};
        if (c.given) args["layer"] = c.layer;
        Answer a = update(shop, args);
        ASSERT_TRUE(a.ok) << a.value.dump();
        EXPECT_EQ(column(shop, "layer", id), c.stored) << args.dump();
        // The stored form carries the quotes from quote(), so substr drops the first and last
        // character: 'リーダー' becomes リーダー. A cleared column is answered as null, not as an empty
        // text.
        EXPECT_EQ(plain(a.value["layer"]), c.stored == "NULL" ? json(nullptr) : json(c.stored.substr(1, c.stored.size() - 2)));
    }
}

TEST(KokyakuXrayUpdate, EachKeyWritesItsOwnColumnAndNothingElse) {
    struct Case {
        const char* key;
        const char* column;
    };
    const Case cases[] = {
        {"nameKana", "name_kana"},       {"email", "email"},   {"inflowSource", "inflow_source"},
        {"assignee", "assignee"},        {"rhombixPosition", "rhombix_position"},
        {"layer", "layer"},              {"type", "type"},     {"strengthSlot", "strength_slot"},
        {"kuchiguse", "kuchiguse"},
    };
    // Includes name and first_paid_at, which no key in the table above writes, so that a change to
    // them is noticed as well.
    const char* all_columns[] = {"name", "name_kana", "email", "inflow_source", "assignee", "rhombix_position",
                                 "layer", "type", "strength_slot", "kuchiguse", "first_paid_at"};
    ShopDb shop;
    for (const Case& c : cases) {
        int64_t id = shop.customer("顧客", "old@example.jp", "2024-01-01");
        std::vector<std::string> before;
        // The values are read before the update because they differ by column: some are set when
        // the customer is made and others are NULL.
        for (const char* col : all_columns) before.push_back(column(shop, col, id));
        // Keys that are not profile columns are not read at all.
        Answer a = update(shop, {{"customerId", id}, {c.key, " 新しい値 "}, {"name", "x"}, {"first_paid_at", "x"}});
        ASSERT_TRUE(a.ok) << a.value.dump();
        for (size_t i = 0; i < std::size(all_columns); ++i) {
            std::string want = std::string(all_columns[i]) == c.column ? "'新しい値'" : before[i];
            EXPECT_EQ(column(shop, all_columns[i], id), want) << c.key << " → " << all_columns[i];
        }
        EXPECT_EQ(plain(a.value[c.column]), "新しい値");
    }
}

TEST(KokyakuXrayUpdate, UnknownIdWritesNothing) {
    ShopDb shop;
    int64_t id = shop.customer("顧客");
    // quote() turns NULL into the text NULL, so the customer contributes "NULLNULL"; bare NULLs
    // would be skipped by group_concat. Running over the whole table also catches a row added for
    // the unknown id.
    std::string before = shop.one_text("SELECT group_concat(quote(layer)||quote(type), ',') FROM customer");
    Answer a = update(shop, {{"customerId", 999}, {"layer", "リーダー"}, {"type", "頑固"}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(plain(a.value), "customer.id=999 が居ません");
    EXPECT_EQ(shop.one_text("SELECT group_concat(quote(layer)||quote(type), ',') FROM customer"), before);
    EXPECT_EQ(column(shop, "layer", id), "NULL");
}

TEST(KokyakuXrayUpdate, AnswersTheFreshRecord) {
    ShopDb shop;
    int64_t id = shop.customer("顧客", "k@example.jp", "2024-01-10");
    shop.purchase(id, "2024-02-01", 3000);
    shop.exec("UPDATE customer SET assignee='佐藤' WHERE id=" + std::to_string(id));

    // Only the id: nothing written, the current record answered.
    Answer same = update(shop, {{"customerId", id}});
    ASSERT_TRUE(same.ok) << same.value.dump();
    EXPECT_EQ(plain(same.value["assignee"]), "佐藤");
    EXPECT_EQ(plain(same.value["total_paid"]), 3000);

    // An empty assignee clears the 佐藤 set above, and the answer already shows null: the record is
    // read after the writes, not put together from the arguments.
    Answer typed = update(shop, {{"customerId", id}, {"type", "頑固"}, {"assignee", ""}});
    ASSERT_TRUE(typed.ok) << typed.value.dump();
    EXPECT_EQ(plain(typed.value["type"]), "頑固");
    EXPECT_EQ(plain(typed.value["assignee"]), nullptr);
    auto fresh = kokyaku_xray_get(shop.state(), id);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(typed.value.dump(), fresh->dump());
}

TEST(KokyakuXrayUpdate, FailingColumnStopsTheRestAndKeepsTheEarlierOnes) {
    ShopDb shop;
    int64_t id = shop.customer("顧客");
    // UPDATE OF type fires only for a statement that sets type, so the write of layer gets
    // through. If the columns were written in one statement, the abort would undo layer as well.
    shop.exec("CREATE TRIGGER no_type BEFORE UPDATE OF type ON customer BEGIN SELECT RAISE(ABORT, 'type は書けません'); END;");
    // The columns are written one after another in a fixed order, whatever the order of the
    // arguments, and without a common rollback. A failure therefore leaves a partly edited
    // customer: layer is kept, type failed, and kuchiguse was never reached.
    Answer a = update(shop, {{"customerId", id}, {"kuchiguse", "わかりました"}, {"type", "頑固"}, {"layer", "リーダー"}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(plain(a.value), "type は書けません");
    EXPECT_EQ(column(shop, "layer", id), "'リーダー'");  // before type in the fixed order
    EXPECT_EQ(column(shop, "type", id), "NULL");
    EXPECT_EQ(column(shop, "kuchiguse", id), "NULL");  // after it
}
