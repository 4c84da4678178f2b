#include "kokyaku/merge_candidates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/name_key.h"
#include "support/fixtures.h"

using namespace quorvane;
using namespace quorvane::kokyaku;
using quorvane::testing::ShopDb;

namespace {

struct Person {
    std::string name;
    std::optional<std::string> email;
};

// Stores the people in order, so that the n-th gets id n (1-based).
void store(ShopDb& shop, const std::vector<Person>& people) {
    for (const Person& p : people) shop.customer(p.name, p.email);
}

// The stored pairs as "left-right", in id order.
std::vector<std::string> pairs(ShopDb& shop) {
    std::vector<std::string> out;
    auto st = shop.db().prepare("SELECT left_id, right_id, state FROM customer_merge_candidate ORDER BY left_id, right_id");
    EXPECT_TRUE(st.ok());
    while (st.ok() && *st->step()) {
        EXPECT_EQ(st->text(2), "open");
        out.push_back(std::to_string(st->int64(0)) + "-" + std::to_string(st->int64(1)));
    }
    return out;
}

}  // namespace

TEST(ScanMergeCandidates, PairsEachLaterMailWithTheSmallestId) {
    struct Case {
        const char* what;
        std::vector<Person> people;
        std::vector<std::string> pairs;
    };
    const Case cases[] = {
        {"three mails under one name (spaces aside)",
         {{"他", "o1@x.jp"}, {"別", "o2@x.jp"}, {"山田 花子", "a@x.jp"}, {"他2", "o3@x.jp"},
          {"山田\u3000花子", "b@x.jp"}, {"他3", "o4@x.jp"}, {"他4", "o5@x.jp"}, {"他5", "o6@x.jp"},
          {" 山田花子\t", "c@x.jp"}},
         {"3-5", "3-9"}},
        {"two share the anchor's mail", {{"鈴木", "s@x.jp"}, {"鈴木", "s@x.jp"}, {"鈴木", "t@x.jp"}}, {"1-3"}},
        {"the anchor's mail is the odd one",
         {{"鈴木", "t@x.jp"}, {"鈴木", "s@x.jp"}, {"鈴木", "s@x.jp"}}, {"1-2", "1-3"}},
        {"mails differing in surrounding spaces only are one mail",
         {{"佐藤", "sato@x.jp"}, {"佐藤", "  sato@x.jp "}}, {}},
        // One address to a mail system, yet two customers: an older import
        // made the second. The owner decides; nothing joins them silently.
        {"mails differing in letter case are one address kept twice",
         {{"山田 久美子", "c456@salon-ex.jp"}, {"山田 久美子", " C456@SALON-EX.JP"}}, {"1-2"}},
        {"letter case of the name matters", {{"Ann Lee", "a@x.jp"}, {"ann lee", "b@x.jp"}}, {}},
        {"a name that is a mail address", {{"a@x.jp", "a@x.jp"}, {"a@x.jp", "b@x.jp"}}, {}},
        {"no mail, or a blank one", {{"田中", std::nullopt}, {"田中", "  "}, {"田中", "t@x.jp"}}, {}},
        {"a blank name", {{"\u3000", "a@x.jp"}, {"\u3000", "b@x.jp"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShopDb shop;
        store(shop, c.people);
        EXPECT_EQ(scan_merge_candidates(shop.db()), c.pairs.size());
        EXPECT_EQ(pairs(shop), c.pairs);
        EXPECT_EQ(scan_merge_candidates(shop.db()), 0u);  // a rerun adds none
        EXPECT_EQ(pairs(shop), c.pairs);
    }
}

TEST(ScanMergeCandidates, ReasonQuotesTheNameWithoutSpacesAndOnlyCustomersCount) {
    ShopDb shop;
    store(shop, {{"山田 花子", "a@x.jp"}, {"山田　花子", "b@x.jp"}, {"山田花子", "c@x.jp"}});
    shop.exec("UPDATE customer SET genre='lead' WHERE id = 2");
    EXPECT_EQ(scan_merge_candidates(shop.db()), 1u);
    EXPECT_EQ(pairs(shop), (std::vector<std::string>{"1-3"}));
    EXPECT_EQ(shop.one_text("SELECT reason FROM customer_merge_candidate"), "氏名が同じ（山田花子）でメールアドレスが違う");

    // A new customer of the same name adds only its own pair.
    shop.customer("山田花子", "d@x.jp");
    EXPECT_EQ(scan_merge_candidates(shop.db()), 1u);
    EXPECT_EQ(pairs(shop), (std::vector<std::string>{"1-3", "1-4"}));
}

TEST(ScanMergeCandidates, NeverFails) {
    ShopDb shop;
    store(shop, {{"X", "a@x.jp"}, {"X", "b@x.jp"}});
    shop.exec("DROP TABLE customer_merge_candidate");
    EXPECT_EQ(scan_merge_candidates(shop.db()), 0u);
}

TEST(MergeNameKey, RemovesEveryUnicodeSpaceOnly) {
    struct Case {
        const char* name;
        const char* key;
    };
    const Case cases[] = {
        {"山田 花子", "山田花子"},
        {"\t山田\u3000花\u00a0子\u2028\n", "山田花子"},
        {"ＡＢＣ　abc", "ＡＢＣabc"},  // full-width letters stay full-width
        {"ﾔﾏﾀﾞ ﾊﾅｺ", "ﾔﾏﾀﾞﾊﾅｺ"},
        {"a\u200Bb", "a\u200Bb"},  // a zero-width space is not white space
        {"\xff a", "\xff" "a"},    // a stray byte is kept as it is
    };
    for (const Case& c : cases) EXPECT_EQ(customer_name_key(c.name), c.key) << c.name;
}
