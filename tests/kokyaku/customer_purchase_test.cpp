// A customer list with lifetime totals and the purchase list of the same
// customers, imported both: every reader that sums purchases counts each
// customer's money once.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/amounts.h"
#include "base/db.h"
#include "csv_import/commands.h"
#include "kokyaku/kokyaku.h"
#include "kokyaku/xray.h"
#include "sanbo/context.h"
#include "sanbo/seigousei.h"
#include "support/fixtures.h"

using namespace quorvane;
using namespace quorvane::kokyaku;
using quorvane::testing::ShopDb;

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// 山田 has a total of 30,000 and the two purchases it sums; 佐藤 is known
// only by a total.
constexpr std::string_view kCustomers =
    "name,email,first_paid_at,total_paid_amount\n"
    "山田 花子,hanako@example.com,2026-04-01,30000\n"
    "佐藤 一郎,ichiro@example.com,2026-05-15,50000\n";
constexpr std::string_view kPurchases =
    "name,email,transacted_at,amount_incl,product_name,memo\n"
    "山田 花子,hanako@example.com,2026-05-01,10000,,\n"
    "山田 花子,hanako@example.com,2026-06-01,20000,,\n";

class TotalsAndPurchases : public ::testing::Test {
protected:
    TotalsAndPurchases() {
        auto c = csv_import::csv_import_customer_bytes(shop_.state(), "c.csv", bytes_of(kCustomers), std::nullopt, false);
        EXPECT_TRUE(c.ok() && c->inserted == 2) << (c.ok() ? "" : c.error().display());
        auto p = csv_import::csv_import_customer_month_bytes(shop_.state(), "p.csv", bytes_of(kPurchases), std::nullopt,
                                                             false);
        EXPECT_TRUE(p.ok() && p->inserted == 2) << (p.ok() ? "" : p.error().display());
        yamada_ = std::stoll(shop_.one_text("SELECT id FROM customer WHERE name = '山田 花子'"));
        sato_ = std::stoll(shop_.one_text("SELECT id FROM customer WHERE name = '佐藤 一郎'"));
    }

    ShopDb shop_;
    int64_t yamada_ = 0, sato_ = 0;
};

// The advisor's three blocks that read purchases: the customer block holds
// each of `customer_texts`, the range block `range` and the consistency block
// `consistency` (either left unchecked when empty).
void expect_advisor_blocks(Db& db, std::initializer_list<std::string_view> customer_texts, std::string_view range,
                           std::string_view consistency) {
    auto customers = sanbo::format_customer_prefix(db);
    ASSERT_TRUE(customers);
    for (std::string_view t : customer_texts) EXPECT_NE(customers->find(t), std::string::npos) << t << "\n" << *customers;
    if (!range.empty()) {
        auto block = sanbo::format_hani_prefix(db, mf::MoneyMetrics{});
        ASSERT_TRUE(block);
        EXPECT_NE(block->find(range), std::string::npos) << *block;
    }
    if (!consistency.empty()) {
        auto block = sanbo::format_seigousei_prefix(db);
        ASSERT_TRUE(block);
        EXPECT_NE(block->find(consistency), std::string::npos) << *block;
    }
}

std::string months(const KokyakuMonthlySeries& s) {
    std::string out;
    for (const auto& m : s.months)
        out += m.month + " " + std::to_string(m.amount) + "/" + std::to_string(m.purchases) + "/" +
               std::to_string(m.customers) + "\n";
    return out;
}

// The monthly series of all customers or of one, as months() writes it.
std::string series(const AppState& state, std::optional<int64_t> customer_id) {
    auto s = kokyaku_monthly_series(state, customer_id);
    if (!s) return "error: " + s.error().display();
    return months(*s);
}

}  // namespace

TEST_F(TotalsAndPurchases, TheAggregatedTotalStandsInOnlyForCustomersWithoutPurchases) {
    // Both rows of 山田's total are kept; readers choose.
    ASSERT_EQ(shop_.one_text("SELECT COUNT(*) FROM customer_month"), "4");

    auto bubble = kokyaku_bubble(shop_.state(), "2026-07-01");
    ASSERT_TRUE(bubble.ok()) << bubble.error();
    ASSERT_EQ(bubble->customers.size(), 2u);
    for (const auto& c : bubble->customers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.total_paid, c.id == yamada_ ? 30000 : 50000);
        EXPECT_EQ(c.purchases, c.id == yamada_ ? 2 : 1);
        EXPECT_EQ(c.last_paid_at, c.id == yamada_ ? "2026-06-01" : "2026-05-15");
    }
    auto list = kokyaku_xray_list(shop_.state(), "2026-07-01");
    ASSERT_TRUE(list.ok()) << list.error();
    for (const auto& c : list->customers) EXPECT_EQ(c.total_paid, c.id == yamada_ ? 30000 : 50000) << c.name;

    struct XrayCase {
        int64_t id;
        int64_t total_paid, purchases;
    };
    for (const XrayCase& c : {XrayCase{yamada_, 30000, 2}, XrayCase{sato_, 50000, 1}}) {
        auto x = kokyaku_xray_get(shop_.state(), c.id, "2026-07-01");
        ASSERT_TRUE(x.ok()) << x.error();
        EXPECT_EQ(x->at("total_paid"), c.total_paid) << c.id;
        EXPECT_EQ(x->at("purchases"), c.purchases) << c.id;
    }

    EXPECT_EQ(series(shop_.state(), std::nullopt), "2026-05 60000/2/2\n2026-06 20000/1/1\n");
    EXPECT_EQ(series(shop_.state(), yamada_), "2026-05 10000/1/1\n2026-06 20000/1/1\n");
}

TEST_F(TotalsAndPurchases, TheAdvisorsBlocksCountTheSameMoney) {
    expect_advisor_blocks(shop_.db(),
                          {"取引 3件／取引合計 80,000円／取引日レンジ 2026-05-01〜2026-06-01", "山田 花子（30,000円・2件",
                           "1回のみ購入 1人・2回以上購入 1人"},
                          "・お客さまごとの月別：2026-05-01 〜 2026-06-01", "・顧客月別購入：3件／80,000円");
}

TEST_F(TotalsAndPurchases, APurchaseLaterAddedLeavesTheListsTotal) {
    // 佐藤's total of 50,000 already holds the later purchase of 7,000: the
    // aggregated row keeps the 43,000 it does not reach, on its own day.
    shop_.purchase(sato_, "2026-06-10", 7000);
    auto x = kokyaku_xray_get(shop_.state(), sato_, "2026-07-01");
    ASSERT_TRUE(x.ok()) << x.error();
    EXPECT_EQ(x->at("total_paid"), 50000);
    EXPECT_EQ(x->at("purchases"), 2);
    EXPECT_EQ(x->at("first_paid_at"), "2026-05-15");
    EXPECT_EQ(x->at("last_paid_at"), "2026-06-10");
}

namespace {

// The two other shapes of a list total beside its purchases: 村上's total of
// 120,000 from before the sales tool with one purchase of 5,500 since, and
// 田中's total of 10,000 that two later purchases of 8,000 and 7,000 pass.
constexpr std::string_view kOlderCustomers =
    "name,email,first_paid_at,total_paid_amount\n"
    "村上 千尋,chihiro@example.com,2022-04-27,120000\n"
    "田中 次郎,jiro@example.com,2026-03-01,10000\n";
constexpr std::string_view kOlderPurchases =
    "name,email,transacted_at,amount_incl,product_name,memo\n"
    "村上 千尋,chihiro@example.com,2024-08-28,5500,,\n"
    "田中 次郎,jiro@example.com,2026-03-10,8000,,\n"
    "田中 次郎,jiro@example.com,2026-04-10,7000,,\n";

class TotalsBesideFewerOrMorePurchases : public ::testing::Test {
protected:
    TotalsBesideFewerOrMorePurchases() {
        auto c = csv_import::csv_import_customer_bytes(shop_.state(), "c.csv", bytes_of(kOlderCustomers), std::nullopt,
                                                       false);
        EXPECT_TRUE(c.ok() && c->inserted == 2) << (c.ok() ? "" : c.error().display());
        auto p = csv_import::csv_import_customer_month_bytes(shop_.state(), "p.csv", bytes_of(kOlderPurchases),
                                                             std::nullopt, false);
        EXPECT_TRUE(p.ok() && p->inserted == 3) << (p.ok() ? "" : p.error().display());
        murakami_ = std::stoll(shop_.one_text("SELECT id FROM customer WHERE name = '村上 千尋'"));
        tanaka_ = std::stoll(shop_.one_text("SELECT id FROM customer WHERE name = '田中 次郎'"));
    }

    ShopDb shop_;
    int64_t murakami_ = 0, tanaka_ = 0;
};

}  // namespace

TEST_F(TotalsBesideFewerOrMorePurchases, TheListsTotalStandsAndPurchasesBeyondItCountInFull) {
    struct Case {
        int64_t id;
        int64_t total_paid, purchases;
        const char* first_paid_at;
        const char* last_paid_at;
        int64_t stay_days;
        int klass;
    };
    // Seed lines 70,000 / 240 / 90 / 210: 村上 bought much over 854 days.
    const Case cases[] = {
        {murakami_, 120000, 2, "2022-04-27", "2024-08-28", 854, 1},
        {tanaka_, 15000, 2, "2026-03-01", "2026-04-10", 40, 4},
    };
    auto bubble = kokyaku_bubble(shop_.state(), "2026-07-01");
    ASSERT_TRUE(bubble.ok()) << bubble.error();
    ASSERT_EQ(bubble->customers.size(), 2u);
    EXPECT_EQ(bubble->unfilled, 0);
    auto list = kokyaku_xray_list(shop_.state(), "2026-07-01");
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->customers.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const KokyakuCustomer* b = nullptr;
        for (const auto& k : bubble->customers)
            if (k.id == c.id) b = &k;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->total_paid, c.total_paid);
        EXPECT_EQ(b->purchases, c.purchases);
        EXPECT_EQ(b->first_paid_at, c.first_paid_at);
        EXPECT_EQ(b->last_paid_at, c.last_paid_at);
        EXPECT_EQ(b->stay_days, c.stay_days);
        EXPECT_EQ(b->klass, c.klass);
        for (const auto& e : list->customers) {
            if (e.id != c.id) continue;
            EXPECT_EQ(e.total_paid, c.total_paid);
            EXPECT_EQ(e.purchases, c.purchases);
            EXPECT_EQ(e.klass, c.klass);
        }
        auto x = kokyaku_xray_get(shop_.state(), c.id, "2026-07-01");
        ASSERT_TRUE(x.ok()) << x.error();
        EXPECT_EQ(x->at("total_paid"), c.total_paid);
        EXPECT_EQ(x->at("purchases"), c.purchases);
        EXPECT_EQ(x->at("first_paid_at"), c.first_paid_at);
        EXPECT_EQ(x->at("stay_days"), c.stay_days);
        EXPECT_EQ(x->at("class"), c.klass);
    }
    auto status = kokyaku_status10(shop_.state(), "2026-07-01");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->rows[0].total, 1);  // 1 優良: 村上
    EXPECT_EQ(status->rows[3].total, 1);  // 4 ヨチヨチ: 田中

    // The series starts with the list's year: 村上's 114,500 not reached by
    // the purchase sits on the list's day.
    EXPECT_EQ(series(shop_.state(), std::nullopt),
              "2022-04 114500/1/1\n2024-08 5500/1/1\n2026-03 8000/1/1\n2026-04 7000/1/1\n");
    EXPECT_EQ(series(shop_.state(), murakami_), "2022-04 114500/1/1\n2024-08 5500/1/1\n");
}

TEST_F(TotalsBesideFewerOrMorePurchases, TheAdvisorsBlocksCountTheSameMoney) {
    expect_advisor_blocks(shop_.db(),
                          {"取引 4件／取引合計 135,000円／取引日レンジ 2022-04-27〜2026-04-10", "村上 千尋（120,000円・2件",
                           "田中 次郎（15,000円・2件", "1回のみ購入 0人・2回以上購入 2人"},
                          "・お客さまごとの月別：2022-04-27 〜 2026-04-10", "・顧客月別購入：4件／135,000円");
}

// Rows that an older version stored from garbage input: two amounts that fit
// 64 bits each but not their sum, and the bound on either side. No reader
// fails on them, none counts them, and the rows stay where they are.
TEST(CustomerPurchase, AmountsBeyondThePlausibleBoundAreLeftOutOfEverySum) {
    ShopDb shop;
    const int64_t huge = shop.customer("巨額 太郎", "huge@example.com");
    shop.purchase(huge, "2026-05-01", 9111111111111111111);
    shop.purchase(huge, "2026-05-02", 5111111111111111111);
    shop.purchase(huge, "2026-05-03", 3000);
    const int64_t edge = shop.customer("境目 花子", "edge@example.com");
    shop.purchase(edge, "2026-06-01", kMaxAmount);
    shop.purchase(edge, "2026-06-02", kMaxAmount + 1);
    shop.purchase(edge, "2026-06-03", -kMaxAmount - 1);
    shop.purchase(edge, "2026-06-04", -1000);

    struct Case {
        int64_t id;
        int64_t total_paid, purchases;
        const char* last_paid_at;
    };
    const Case cases[] = {{huge, 3000, 1, "2026-05-03"}, {edge, kMaxAmount - 1000, 2, "2026-06-04"}};

    auto bubble = kokyaku_bubble(shop.state(), "2026-07-01");
    ASSERT_TRUE(bubble.ok()) << bubble.error();
    ASSERT_EQ(bubble->customers.size(), 2u);
    auto list = kokyaku_xray_list(shop.state(), "2026-07-01");
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->customers.size(), 2u);
    auto status = kokyaku_status10(shop.state(), "2026-07-01");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->totals.total, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (const auto& k : bubble->customers) {
            if (k.id != c.id) continue;
            EXPECT_EQ(k.total_paid, c.total_paid);
            EXPECT_EQ(k.purchases, c.purchases);
            EXPECT_EQ(k.last_paid_at, c.last_paid_at);
        }
        for (const auto& e : list->customers)
            if (e.id == c.id) {
                EXPECT_EQ(e.total_paid, c.total_paid);
            }
        auto x = kokyaku_xray_get(shop.state(), c.id, "2026-07-01");
        ASSERT_TRUE(x.ok()) << x.error();
        EXPECT_EQ(x->at("total_paid"), c.total_paid);
        EXPECT_EQ(x->at("purchases"), c.purchases);
    }

    EXPECT_EQ(series(shop.state(), std::nullopt),
              "2026-05 3000/1/1\n2026-06 " + std::to_string(kMaxAmount - 1000) + "/2/1\n");

    expect_advisor_blocks(shop.db(), {"取引 3件／取引合計 1,000,000,001,999円"}, "",
                          "・顧客月別購入：3件／1,000,000,001,999円");

    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM customer_month"), "7");
}

// A file of the earlier version holds the view that dropped a list total as
// soon as one purchase was there; the next open puts the current view in its
// place, and the open after that only reads.
TEST(CustomerPurchase, TheOpenerReplacesTheViewOfAnEarlierVersion) {
    ShopDb shop;
    shop.exec(
        "DROP VIEW customer_purchase;"
        "CREATE VIEW customer_purchase AS SELECT cm.* FROM customer_month AS cm "
        "WHERE cm.memo IS NOT 'csv:累計購入額（合計を初回日に集約）' OR NOT EXISTS (SELECT 1 FROM customer_month AS "
        "other WHERE other.customer_id = cm.customer_id AND other.memo IS NOT 'csv:累計購入額（合計を初回日に集約）');");
    const int64_t id = shop.customer("村上 千尋", "chihiro@example.com", "2022-04-27");
    shop.exec("INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, memo) VALUES ('csv', " +
              std::to_string(id) + ", '2022-04-27', 120000, 'csv:累計購入額（合計を初回日に集約）')");
    shop.purchase(id, "2024-08-28", 5500);
    ASSERT_EQ(shop.one_text("SELECT SUM(amount_incl) FROM customer_purchase"), "5500");

    auto x = kokyaku_xray_get(shop.state(), id, "2026-07-01");
    ASSERT_TRUE(x.ok()) << x.error();
    EXPECT_EQ(x->at("total_paid"), 120000);
    EXPECT_EQ(x->at("purchases"), 2);

    const std::string version = shop.one_text("PRAGMA schema_version");
    {
        auto again = open_app_db(shop.state());
        ASSERT_TRUE(again.ok()) << again.error();
    }
    EXPECT_EQ(shop.one_text("PRAGMA schema_version"), version);
    EXPECT_EQ(shop.one_text("SELECT SUM(amount_incl) FROM customer_purchase"), "120000");
}
