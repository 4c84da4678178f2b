// A customer list with lifetime totals and the purchase list of the same
// customers, imported both: every reader that sums purchases counts each
// customer's money once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/db.h"
#include "commands/kokyaku.h"
#include "commands/xray.h"
#include "csv_import/commands.h"
#include "sanbo/context.h"
#include "sanbo/seigousei.h"
#include "support/fixtures.h"

using namespace quorvane;
using quorvane::testing::ShopDb;

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// 山田 has a total of 30,000 and the two purchases it sums; 佐藤 is known
// only by a total.
constexpr std::string_view kCustomers =
    "name,email,first_paid_at,total_paid_amount\n"
    "山田 花子,hanako@example.com,2026-04-01,30000\n"
    "佐藤 一郎,ichiro@example.com,2026-05-15,50000\n";
// The name and email match 山田's row in kCustomers, and the amounts add up to that row's total:
// 10,000 + 20,000 = 30,000. The last two cells of each row, the product name and the memo, are
// left empty.
constexpr std::string_view kPurchases =
    "name,email,transacted_at,amount_incl,product_name,memo\n"
    "山田 花子,hanako@example.com,2026-05-01,10000,,\n"
    "山田 花子,hanako@example.com,2026-06-01,20000,,\n";

// GoogleTest builds a new fixture object for each test, and the constructor has already run both
// imports by the time a test body starts. A test may therefore add purchases of its own, as the
// last one does.
class TotalsAndPurchases : public ::testing::Test {
protected:
    // The checks here are EXPECT because a constructor cannot use GoogleTest's ASSERT macros,
    // which return on failure. A failed import is reported and the constructor carries on.
    TotalsAndPurchases() {
        auto c = csv_import::csv_import_customer_bytes(shop_.state(), "c.csv", bytes_of(kCustomers), std::nullopt, false);
        EXPECT_TRUE(c.ok() && c->inserted == 2) << (c.ok() ? "" : c.error());
        // Runs after the customer list, so 山田 already exists when the purchases arrive. Both rows
        // belong to one customer and inserted is still 2, so it counts purchases here, not people.
        auto p = csv_import::csv_import_customer_month_bytes(shop_.state(), "p.csv", bytes_of(kPurchases), std::nullopt,
                                                             false);
        EXPECT_TRUE(p.ok() && p->inserted == 2) << (p.ok() ? "" : p.error());
        yamada_ = std::stoll(shop_.one_text("SELECT id FROM customer WHERE name = '山田 花子'"));
        sato_ = std::stoll(shop_.one_text("SELECT id FROM customer WHERE name = '佐藤 一郎'"));
    }

    ShopDb shop_;
    int64_t yamada_ = 0, sato_ = 0;
};

// One line per month, as "month amount/purchases/customers", so a single string comparison also
// catches a missing month, an extra one or a wrong order.
std::string months(const KokyakuMonthlySeries& s) {
    std::string out;
    for (const auto& m : s.months)
        out += m.month + " " + std::to_string(m.amount) + "/" + std::to_string(m.purchases) + "/" +
               std::to_string(m.customers) + "\n";
    return out;
}

}  // namespace

TEST_F(TotalsAndPurchases, TheAggregatedTotalStandsInOnlyForCustomersWithoutPurchases) {
    // Both rows of 山田's total are kept; readers choose.
    ASSERT_EQ(shop_.one_text("SELECT COUNT(*) FROM customer_month"), "4");

    auto bubble = kokyaku_bubble(shop_.state(), "2026-07-01");
    ASSERT_TRUE(bubble.ok()) << bubble.error();
    // With exactly two customers, the loop can take an id other than yamada_ to be 佐藤.
    ASSERT_EQ(bubble->customers.size(), 2u);
    for (const auto& c : bubble->customers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.total_paid, c.id == yamada_ ? 30000 : 50000);
        // 佐藤's total counts as one purchase, made on its first_paid_at. If 山田's total were added
        // to the purchases, that customer would show 60,000 and three purchases.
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

    auto all = kokyaku_monthly_series(shop_.state(), std::nullopt);
    ASSERT_TRUE(all.ok()) << all.error();
    // May holds 山田's 10,000 and 佐藤's 50,000. 山田's total is dated 2026-04-01, so counting it would
    // add a 2026-04 line.
    EXPECT_EQ(months(*all), "2026-05 60000/2/2\n2026-06 20000/1/1\n");
    auto one = kokyaku_monthly_series(shop_.state(), yamada_);
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(months(*one), "2026-05 10000/1/1\n2026-06 20000/1/1\n");
}

TEST_F(TotalsAndPurchases, TheAdvisorsBlocksCountTheSameMoney) {
    auto customers = sanbo::format_customer_prefix(shop_.db());
    ASSERT_TRUE(customers);
    // Two purchases and one total: 10,000 + 20,000 + 50,000 = 80,000. The range opens on
    // 2026-05-01 because 山田's total of 2026-04-01 is left out.
    EXPECT_NE(customers->find("取引 3件／取引合計 80,000円／取引日レンジ 2026-05-01〜2026-06-01"), std::string::npos)
        << *customers;
    EXPECT_NE(customers->find("山田 花子（30,000円・2件"), std::string::npos) << *customers;
    EXPECT_NE(customers->find("1回のみ購入 1人・2回以上購入 1人"), std::string::npos) << *customers;

    auto range = sanbo::format_hani_prefix(shop_.db(), mf::MoneyMetrics{});
    ASSERT_TRUE(range);
    EXPECT_NE(range->find("・お客さまごとの月別：2026-05-01 〜 2026-06-01"), std::string::npos) << *range;

    auto consistency = sanbo::format_seigousei_prefix(shop_.db());
    ASSERT_TRUE(consistency);
    EXPECT_NE(consistency->find("・顧客月別購入：3件／80,000円"), std::string::npos) << *consistency;
}

TEST_F(TotalsAndPurchases, APurchaseLaterAddedRetiresTheTotalOfThatCustomer) {
    // 佐藤's total stands until a purchase of theirs arrives.
    shop_.purchase(sato_, "2026-06-10", 7000);
    auto x = kokyaku_xray_get(shop_.state(), sato_, "2026-07-01");
    ASSERT_TRUE(x.ok()) << x.error();
    // The total gives way even to a smaller purchase: 7,000 rather than 57,000, and one purchase
    // rather than two.
    EXPECT_EQ(x->at("total_paid"), 7000);
    EXPECT_EQ(x->at("purchases"), 1);
}
