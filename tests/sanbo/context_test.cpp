/*
 * Checks the Japanese text blocks that are built from the database, the accounting figures, the
 * setup profile and a persona sheet. Each test fills a fresh ShopDb or a metrics struct, calls one
 * formatter and compares its text, often to the letter, so a changed word, separator or rounding
 * rule fails here. The helpers below insert payments, products and customers with the columns that
 * the formatters group by. A formatter with nothing to say returns an empty optional, and most
 * tests check that case beside the full text.
 */
#include "sanbo/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "settei/profile.h"
#include "support/fixtures.h"

namespace quorvane {
namespace {

using testing::ShopDb;

// Shared by all tests in the process and never reset, so each payment inserted through pay gets a
// transaction id of its own, whatever its source or database.
int g_txn = 1;

// The amount is bound once and fills both amount and amount_jpy through ?5, so a null amount
// leaves both null. The ASSERT ends only this helper, not the calling test.
void pay(ShopDb& shop, std::string_view source, std::optional<int64_t> amount, std::optional<std::string> txn_date,
         std::optional<std::string> customer_ref = std::nullopt, std::optional<std::string> product = std::nullopt) {
    auto r = shop.db().run(
        "INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount, product_ref, amount_jpy) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?5)",
        source, "t" + std::to_string(g_txn++), txn_date, customer_ref, amount, product);
    ASSERT_TRUE(r.ok()) << r.error().message;
}

// Returns the new row's id for use with bought. It uses EXPECT because gtest's ASSERT macros need
// a function returning void.
int64_t product(ShopDb& shop, std::string_view name, std::optional<int64_t> price, std::optional<std::string> layer,
                std::optional<std::string> quadrant = std::nullopt) {
    auto r = shop.db().run("INSERT INTO product (source, name, price, layer, ppm_quadrant) VALUES ('t', ?1, ?2, ?3, ?4)",
                           name, price, layer, quadrant);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return shop.db().last_insert_rowid();
}

// The plain customer helper takes no inflow source, so it is set afterwards; nullopt stores NULL,
// which the customer block shows as （未設定）.
int64_t customer_from(ShopDb& shop, std::string_view name, std::optional<std::string> inflow) {
    int64_t id = shop.customer(name);
    auto r = shop.db().run("UPDATE customer SET inflow_source = ?1 WHERE id = ?2", inflow, id);
    EXPECT_TRUE(r.ok());
    return id;
}

// The id that purchase returns is that of the customer_month row, which is then tied to a product;
// nullopt makes it a sale without one.
void bought(ShopDb& shop, int64_t customer, std::string_view date, int64_t amount, std::optional<int64_t> product_id) {
    int64_t line = shop.purchase(customer, date, amount);
    auto r = shop.db().run("UPDATE customer_month SET product_id = ?1 WHERE id = ?2", product_id, line);
    ASSERT_TRUE(r.ok());
}

TEST(SanboFormat, OneDecimalIsRoundedHalfAwayAndWrittenShortest) {
    struct Case {
        double v;
        const char* text;
    };
    // 0.25 is exact in binary, so it is a true tie: rounding away from zero gives 0.3, where
    // rounding to even would give 0.2. 12.04 rounds to 12.0 and loses its decimal.
    const Case cases[] = {{4.0, "4"}, {3.0, "3"}, {2.857142, "2.9"}, {0.25, "0.3"}, {1.75, "1.8"}, {12.04, "12"}};
    for (const Case& c : cases) EXPECT_EQ(sanbo::shortest_one_decimal(c.v), c.text) << c.v;
    EXPECT_EQ(one_decimal(4.26), "4.3");
    EXPECT_EQ(one_decimal(41.26), "41.3");
}

TEST(SanboContext, TheFixedBlockIsFiveLinesOf1387Bytes) {
    const std::string k = sanbo::format_kokoroe_prefix();
    EXPECT_EQ(k.size(), 1387u);
    // Four line breaks and none at the end make five lines: an opening line and the four numbered
    // rules.
    EXPECT_EQ(std::count(k.begin(), k.end(), '\n'), 4);
    EXPECT_NE(k.back(), '\n');
    for (const char* rule : {"\n1. ", "\n2. ", "\n3. ", "\n4. "}) EXPECT_NE(k.find(rule), std::string::npos) << rule;
}

TEST(SanboContext, PaymentBlockHeadMonthsAndRetiredRows) {
    ShopDb shop;
    EXPECT_FALSE(sanbo::format_payment_prefix(shop.db()));
    // Rows from this retired source are left out of the block, so having nothing else counts as
    // having no payments.
    pay(shop, "utage_kessai_deprecated_daily", 999, "2026-08-01");
    EXPECT_FALSE(sanbo::format_payment_prefix(shop.db())) << "only retired rows";
    // Twelve UTAGE rows of 25,000 make 300,000, split evenly into 150,000 for August and 150,000
    // for July.
    for (int i = 0; i < 12; ++i) pay(shop, "utage_kessai", 25000, i < 6 ? "2026-08-0" + std::to_string(i + 1) : "2026-07-10");
    // Four Stripe rows of 30,000 make 120,000: 60,000 in August, which brings that month to
    // 210,000, and 60,000 in May. June has no payments and is simply not listed.
    for (int i = 0; i < 4; ++i) pay(shop, "stripe", 30000, i < 2 ? "2026-08-15" : "2026-05-01");
    // A row without an amount is not counted, so Stripe stays at 4. The zero payment without a
    // date is counted, giving 12 + 4 + 1 = 17, but belongs to no month.
    pay(shop, "stripe", std::nullopt, "2026-08-20");
    pay(shop, "paypal_x", 0, std::nullopt);
    auto block = sanbo::format_payment_prefix(shop.db());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->rfind("（決済の口から入っている売上：UTAGE 300,000 円（12件）、Stripe 120,000 円（4件）、paypal_x 0 円（1件）／合計 "
                           "420,000 円・17 件／直近の月ごと：2026-08（合計 210,000 円）：Stripe 60,000 円、UTAGE 150,000 円 ／ "
                           "2026-07（合計 150,000 円）：UTAGE 150,000 円 ／ 2026-05（合計 60,000 円）：Stripe 60,000 円。",
                           0),
              0u)
        << *block;
    // The closing bracket takes three bytes in UTF-8, hence the three-byte tail.
    EXPECT_TRUE(block->size() > 3 && block->substr(block->size() - 3) == "）");
    EXPECT_EQ(block->find('\n'), std::string::npos);
}

TEST(SanboContext, CustomerBlockListsAndTheReachOfEachSource) {
    ShopDb shop;
    EXPECT_FALSE(sanbo::format_customer_prefix(shop.db()));
    const int64_t front = product(shop, "体験会", 5000, "front");
    const int64_t back = product(shop, "年間講座", 300000, "back");
    // A product with neither price nor layer nor sales still has to appear in the product master,
    // with 未設定 and question marks in the gaps.
    const int64_t bare = product(shop, "名前だけ", std::nullopt, std::nullopt);
    (void)bare;
    // Each of these two customers spends 305,000 over two months. With the 5,000 and 1,000 bought
    // below, the total is 616,000 from 6 purchases.
    for (int i = 0; i < 2; ++i) {
        int64_t c = customer_from(shop, "広告バック" + std::to_string(i), "広告");
        bought(shop, c, "2026-03-0" + std::to_string(i + 1), 300000, back);
        bought(shop, c, "2026-04-01", 5000, front);
    }
    for (int i = 0; i < 5; ++i) customer_from(shop, "広告なし" + std::to_string(i), "広告");
    int64_t friend_ = customer_from(shop, "紹介さん", "紹介");
    bought(shop, friend_, "2026-02-10", 5000, front);
    // This customer did buy, but without a product there is no layer to reach, so the source
    // summary counts them under 未購入.
    int64_t unknown = customer_from(shop, "経路なし", std::nullopt);
    bought(shop, unknown, "2026-02-11", 1000, std::nullopt);

    auto block = sanbo::format_customer_prefix(shop.db());
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("各流入経路の到達最上位層＝広告（バック2人・未購入5人）／紹介（フロント1人）／（未設定）（未購入1人）。"),
              std::string::npos)
        << *block;
    EXPECT_EQ(block->rfind("（参考・私のお客さま：合計 9人／取引 6件／取引合計 616,000円／取引日レンジ 2026-02-10〜2026-04-01／1回のみ購入 "
                           "2人・2回以上購入 2人。上位5人（Rhombix位置・層・流入経路つき）＝広告バック",
                           0),
              0u)
        << *block;
    EXPECT_NE(block->find("商品別（売上・件数・購入者数）＝年間講座600,000円・2件・2人／体験会15,000円・3件・3人／（商品なし）1,000円・1件・1人。"),
              std::string::npos);
    // Only a customer's first month counts: the two ad customers appear in March and not again for
    // their April purchases.
    EXPECT_NE(block->find("月別 新規獲得（各顧客の初回取引月）＝2026-02:2人／2026-03:2人。"), std::string::npos);
    EXPECT_NE(block->find("商品マスター＝年間講座（300,000円・PPM ?・back層）／体験会（5,000円・PPM ?・front層）／名前だけ（未設定円・PPM ?・?層））"),
              std::string::npos);
    EXPECT_NE(block->find("（305,000円・2件・Rhombix?・?層・広告）、広告バック"), std::string::npos);
    EXPECT_NE(block->find("流入経路別＝広告7人・"), std::string::npos);

    // With customers but no purchases the block still appears; its lists stay empty after their
    // headings and the date range says there is none.
    ShopDb no_txn;
    customer_from(no_txn, "だれか", "紹介");
    block = sanbo::format_customer_prefix(no_txn.db());
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("取引 0件／取引合計 0円／取引日レンジ （取引日なし）／1回のみ購入 0人・2回以上購入 0人。上位5人（Rhombix位置・層・流入経路つき）＝。商品別（売上・件数・購入者数）＝。"),
              std::string::npos)
        << *block;
    EXPECT_NE(block->find("各流入経路の到達最上位層＝紹介（未購入1人）。"), std::string::npos);
}

TEST(SanboContext, HeadCountBlockSeparatesRowsMailsAndBuyers) {
    ShopDb shop;
    EXPECT_FALSE(sanbo::format_ninzu_prefix(shop.db()));
    // Rows 1 to 15 have no mail. Rows 16 to 815 have 800 different addresses with capitals and
    // outer spaces, and rows 816 to 1200 repeat user416 to user800 in plain form. The count of 800
    // therefore holds only if addresses are trimmed and compared without case.
    shop.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 1200) "
              "INSERT INTO customer (source, name, email) SELECT 'f', 'c' || i, "
              "CASE WHEN i <= 15 THEN NULL WHEN i <= 815 THEN ' User' || i || '@x.jp ' ELSE 'user' || (i - 400) || '@x.jp' END FROM n");
    // The remainder of i by 120 gives 120 different buyers over 300 payments, which is where 300 ÷
    // 120 = 2.5 purchases each comes from.
    shop.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 300) "
              "INSERT INTO import_payment (source, txn_id, customer_ref, amount) SELECT 'stripe', 'p' || i, "
              "CASE WHEN i % 2 = 0 THEN 'B' || (i % 120) ELSE ' b' || (i % 120) || ' ' END, 100 FROM n");
    // The retired row would add both a payment and a buyer if it were counted.
    pay(shop, "utage_kessai_deprecated_daily", 1, std::nullopt, "retired@x.jp");
    auto block = sanbo::format_ninzu_prefix(shop.db());
    ASSERT_TRUE(block);
    EXPECT_EQ(*block,
              "（人の数。**呼び分けてください。混ぜると別の話になります**）\n"
              "・名簿の行数：1200 行（UTAGE の読者はシナリオごとに行ができるので、**これは人数ではありません**）\n"
              "・メールで重複を除いた人数（メルマガリストの実数）：800 人\n"
              "・メールが入っていない行：15 行\n"
              "・決済の件数（延べ）：300 件\n"
              "・買った人（重複を除いた実数）：120 人\n"
              "・1人あたりの購入回数：2.5 回\n"
              "「顧客数」と言うときは、**どれを指すのかを自分で決めて名前を添えて**ください（名簿の行数／メルマガリストの実数／買った人の実数）。");
    ShopDb no_pay;
    no_pay.customer("a", "a@x.jp");
    block = sanbo::format_ninzu_prefix(no_pay.db());
    ASSERT_TRUE(block);
    // Without payments there is no average to give, and a count of zero missing mails is not
    // written out.
    EXPECT_EQ(block->find("1人あたり"), std::string::npos);
    EXPECT_EQ(block->find("メールが入っていない行"), std::string::npos);
}

TEST(SanboContext, SameNameBlockListsFivePairsAndCountsTheRest) {
    struct Case {
        int pairs;
        bool lose_a_mail;
        int lines;
        const char* rest;
    };
    // At most five pairs are listed, so seven leave 2 over. In the second case one of three pairs
    // cannot be listed, so two lines appear and 1 is left over.
    const Case cases[] = {{7, false, 5, "（ほかに 2 件）\n"}, {3, true, 2, "（ほかに 1 件）\n"}, {2, false, 2, nullptr}};
    for (const Case& c : cases) {
        ShopDb shop;
        EXPECT_FALSE(sanbo::format_nayose_prefix(shop.db()));
        for (int i = 0; i < c.pairs; ++i) {
            int64_t a = shop.customer("同名" + std::to_string(i), "a" + std::to_string(i) + "@x.jp");
            int64_t b = shop.customer("同名" + std::to_string(i), "b" + std::to_string(i) + "@x.jp");
            auto r = shop.db().run("INSERT INTO customer_merge_candidate (left_id, right_id, reason) VALUES (?1, ?2, 'name')", a, b);
            ASSERT_TRUE(r.ok());
        }
        // In a fresh database id 2 is the right side of the first pair. Losing its mail takes that
        // pair off the list, but the heading still counts it.
        if (c.lose_a_mail) shop.exec("UPDATE customer SET email = NULL WHERE id = 2");
        auto block = sanbo::format_nayose_prefix(shop.db());
        ASSERT_TRUE(block);
        size_t lines = 0;
        // Each listed pair starts a line with ・, so counting that sequence counts the pairs shown.
        for (size_t at = block->find("\n・"); at != std::string::npos; at = block->find("\n・", at + 1)) ++lines;
        EXPECT_EQ(lines, static_cast<size_t>(c.lines)) << *block;
        EXPECT_NE(block->find("組が " + std::to_string(c.pairs) + " 件あります。\n"), std::string::npos);
        if (c.rest) {
            EXPECT_NE(block->find(c.rest), std::string::npos) << *block;
        } else {
            EXPECT_EQ(block->find("ほかに"), std::string::npos);
        }
        EXPECT_TRUE(block->size() > 2 && block->substr(block->size() - 2) == "\n\n");
    }
    ShopDb shop;
    shop.customer("x", "x@x.jp");
    EXPECT_FALSE(sanbo::format_nayose_prefix(shop.db()));
}

TEST(SanboContext, PremiumLineBlockComparesTheLineWithSevenTimesTheAverage) {
    struct Case {
        int rows;
        int64_t each;
        int64_t threshold;
        const char* decided_at;  // nullptr: NULL
        const char* expect;      // nullptr: no block
    };
    // What decides is the threshold divided by the average payment. At 10,000 a payment, 70,000
    // and 100,000 (7 and 10 times) give no block, while 105,000 is too high and 40,000 is reached
    // in 4 purchases. 25,000 ÷ 8,750 = 2.857 is shown as 2.9. Nine payments are too few to judge
    // by, and a zero threshold gives nothing.
    const Case cases[] = {
        {9, 10000, 20000, nullptr, nullptr},
        {10, 10000, 70000, nullptr, nullptr},
        {10, 10000, 100000, nullptr, nullptr},
        {10, 10000, 105000, nullptr, "この線は高すぎて、優良客がほとんど出ません。\n"},
        {20, 10000, 40000, nullptr, "この線だと **4 回買っただけで優良客**に入ります。"},
        {20, 8750, 25000, "   ", "この線だと **2.9 回買っただけで優良客**に入ります。"},
        {20, 8750, 25000, "2026-08-01 10:00:00", nullptr},
        {20, 8750, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ShopDb shop;
        int64_t who = shop.customer("a");
        for (int i = 0; i < c.rows; ++i) shop.purchase(who, "2026-01-01", c.each);
        // A decided_at of NULL or only spaces means the line is still undecided; a real date means
        // the owner has chosen it, and then the block stays silent.
        auto r = shop.db().run("UPDATE customer_settings SET threshold_amount = ?1, decided_at = ?2 WHERE id = 1",
                               c.threshold, c.decided_at ? std::optional<std::string>(c.decided_at) : std::nullopt);
        ASSERT_TRUE(r.ok());
        auto block = sanbo::format_kokyaku_sen_prefix(shop.db());
        if (!c.expect) {
            EXPECT_FALSE(block) << c.rows << " " << c.threshold;
            continue;
        }
        ASSERT_TRUE(block) << c.rows << " " << c.threshold;
        EXPECT_NE(block->find(c.expect), std::string::npos) << *block;
        if (c.rows == 20 && c.each == 10000) {
            EXPECT_NE(block->find("平均客単価は 10,000 円（決済 20 件・合計 200,000 円）です。\n"), std::string::npos);
        }
    }
    ShopDb missing;
    int64_t who = missing.customer("a");
    for (int i = 0; i < 20; ++i) missing.purchase(who, "2026-01-01", 1000);
    // Losing the settings row must give no block, even with twenty payments to average.
    missing.exec("DELETE FROM customer_settings");
    EXPECT_FALSE(sanbo::format_kokyaku_sen_prefix(missing.db()));
}

TEST(SanboContext, RangeBlockNamesOnlySourcesWithBothDates) {
    ShopDb shop;
    mf::MoneyMetrics m;
    EXPECT_FALSE(sanbo::format_hani_prefix(shop.db(), m));
    int64_t c = shop.customer("a");
    shop.purchase(c, "2023-04-01", 1);
    shop.purchase(c, "2024-03-31", 1);
    // Dates alone are not enough: the accounting line appears only once has_data is set as well.
    m.period_start = "2025-01-01";
    m.period_end = "2025-12-31";  // has_data false: not named
    auto block = sanbo::format_hani_prefix(shop.db(), m);
    ASSERT_TRUE(block);
    EXPECT_EQ(*block,
              "（手元にある数字の範囲。**この外の期間の数字は持っていません**）\n・お客さまごとの月別：2023-04-01 〜 "
              "2024-03-31\nこの範囲より前を「大昔」「以前は」と語らないでください。持っていないものは持っていないと言います。");
    m.has_data = true;
    pay(shop, "stripe", 1, "2026-01-05");
    // As text, an empty date sorts before any real one and would become the start of the range, so
    // it has to be skipped. The retired 2020 row below would also pull the start back.
    pay(shop, "stripe", 1, "");
    pay(shop, "utage_kessai_deprecated_daily", 1, "2020-01-01");
    block = sanbo::format_hani_prefix(shop.db(), m);
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("）\n・会計（マネーフォワード）：2025-01-01 〜 2025-12-31\n・決済の明細：2026-01-05 〜 2026-01-05\n・お客さまごとの月別"),
              std::string::npos)
        << *block;
}

TEST(SanboContext, SalesGapBlockAndItsUnconnectedChannels) {
    ShopDb shop;
    mf::MoneyMetrics m;
    // With no accounting sales there is nothing to compare the payments with.
    m.sales = 0;
    EXPECT_FALSE(sanbo::format_uriage_gap_prefix(shop.db(), m));
    m.sales = 1000000;
    m.source_label = "MF 試算表";
    auto empty = sanbo::format_uriage_gap_prefix(shop.db(), m);
    ASSERT_TRUE(empty);
    // No payments are in yet, so the whole 1,000,000 is the gap and both channels are named as
    // unconnected.
    EXPECT_NE(empty->find("・差：1,000,000 円\n・まだ明細が1件も入っていない口：Stripe・UTAGE\n"), std::string::npos) << *empty;
    pay(shop, "utage_kessai", 1200000, "2026-01-01");
    // A Stripe row takes Stripe off the unconnected list even without an amount, and adds nothing
    // to the explained sum. The gap is 1,000,000 - 1,200,000 and keeps its minus sign.
    pay(shop, "stripe", std::nullopt, "2026-01-01");
    m.cash_breakdown = {{"普通預金A", 500000}, {"普通預金B", 20000}};
    auto block = sanbo::format_uriage_gap_prefix(shop.db(), m);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->rfind("（売上の道すじ ── 会計と決済は別のものを数えています。合わないのが普通です）\n・会計の売上：1,000,000 円（MF "
                           "試算表）\n・決済の明細で説明できる分：1,200,000 円\n・差：-200,000 円\n・会計にある入金の口座：普通預金A（今の残 500,000 "
                           "円）・普通預金B（今の残 20,000 円）\n差が大きいときは",
                           0),
              0u)
        << *block;
}

TEST(SanboContext, ProductBlockFromThePaymentLedger) {
    ShopDb shop;
    EXPECT_FALSE(sanbo::format_shohin_prefix(shop.db()));
    // The last digit picks the day: 10000 falls on 2026-02-01 and 10001 on 2026-02-02. The average
    // of 30,001 ÷ 3 is written as 10,000.
    for (int64_t a : {10000, 10000, 10001}) pay(shop, "stripe", a, "2026-02-0" + std::to_string(a % 10 + 1), std::nullopt, "講座");
    pay(shop, "stripe", 500, std::nullopt);
    // A product whose only payment has no amount is left out altogether.
    pay(shop, "stripe", std::nullopt, "2026-01-01", std::nullopt, "無料");
    // With 講座 and the nameless sale, these sixteen make eighteen products, more than the block
    // lists. 小物0 has the smallest total, 100 yen, and must be among those dropped.
    for (int i = 0; i < 16; ++i) pay(shop, "stripe", 100 + i, std::nullopt, std::nullopt, "小物" + std::to_string(i));
    auto block = sanbo::format_shohin_prefix(shop.db());
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("\n・講座：3 件／合計 30,001 円／1件あたり 10,000 円（2026-02-01 〜 2026-02-02）"), std::string::npos) << *block;
    EXPECT_NE(block->find("\n・(商品名なし)：1 件／合計 500 円／1件あたり 500 円（ 〜 ）"), std::string::npos);
    EXPECT_EQ(block->find("無料"), std::string::npos);
    EXPECT_EQ(std::count(block->begin(), block->end(), '\n'), 15);
    EXPECT_EQ(block->find("小物0："), std::string::npos) << "the smallest total is left out";
}

TEST(SanboContext, MetricsAndMonthlyBlocks) {
    mf::MoneyMetrics m;
    m.has_data = true;
    // has_data alone gives no block while no figure is filled in.
    EXPECT_FALSE(sanbo::format_metrics_prefix_for("sonota", m));
    m.cash = 3000000;
    m.yoyudo_months = 4.26;
    // 4.26 months are rounded to 4.3, and with no source label set yet the text ends in MF 実データ.
    EXPECT_EQ(sanbo::format_metrics_prefix_for("okane", m), "（参考・私の今の数字：現預金 3,000,000 円／余裕度 4.3 ヶ月／MF 実データ）");
    m.gross_profit = 4126;
    m.gross_margin_pct = 41.26;
    m.atmark = 12345678;
    // A share of 0.0 is not printed, so 家賃 shows only its amount. When this list is filled, the
    // plain expense_breakdown below is ignored.
    m.expense_breakdown_pct = {{"家賃", 1000, 0.0}, {"通信費", 500, 2.5}};
    m.expense_breakdown = {{"使われない", 1}};
    m.source_label = "MF 試算表";
    auto block = sanbo::format_metrics_prefix_for("sonota", m);
    ASSERT_TRUE(block);
    // 12,345,678 is cut down to 1234 万円, not rounded up to 1235, whereas the margin of 41.26 is
    // rounded to 41.3.
    EXPECT_EQ(*block, "（参考・私の今の数字：1人当たり粗利 1234 万円／今期粗利 4,126 円（粗利率 41.3%）／経費の中身（多い順）家賃 1,000 "
                      "円・通信費 500 円（2.5%）／現預金 3,000,000 円／余裕度 4.3 ヶ月／MF 試算表）");
    m.has_data = false;
    EXPECT_FALSE(sanbo::format_metrics_prefix_for("sonota", m));

    mf::MonthlySeries s;
    s.has_data = true;
    s.months = {"2026-01", "2026-02", "2026-03", "2026-04"};
    s.sales = {0, 120000, 0, 90000};
    // Some series are shorter than months on purpose. April has no gross entry and shows 粗利0,
    // while its missing pretax entry is left out; February's pretax entry of 0 is shown as 利益0.
    // Zero expense and zero cost of sales are not printed.
    s.gross = {0, 60000};
    s.expense = {0, 0, 0, 5000};
    s.pretax = {0, 0};
    s.cost_of_sales = {0, 1000, 0, 0};
    s.source_label = "MF 推移表";
    // January and March hold no figures other than zero and drop out, so the smallest month is
    // April with 90,000 rather than a month of 0.
    EXPECT_EQ(sanbo::format_monthly_prefix(s),
              "（参考・私の月ごとの数字：2026-02 売上120,000／粗利60,000／原価1,000／利益0、2026-04 売上90,000／粗利0／経費5,000／一番大きい月は "
              "2026-02 の 120,000 円、一番小さい月は 2026-04 の 90,000 円／MF 推移表）");
    // On a tie the largest month is the later one and the smallest the earlier one.
    s.sales = {50, 50, 0, 0};
    block = sanbo::format_monthly_prefix(s);
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("一番大きい月は 2026-02 の 50 円、一番小さい月は 2026-01 の 50 円"), std::string::npos) << *block;
    // Without any sales there is no block, even though April still has an expense.
    s.sales = {0, 0, 0, 0};
    EXPECT_FALSE(sanbo::format_monthly_prefix(s));
}

TEST(SanboContext, TargetsBlockFromTheSetupProfile) {
    ShopDb shop;
    mf::MoneyMetrics m;
    m.monthly_expense = 600001;
    EXPECT_FALSE(sanbo::format_target_prefix(shop.db(), m)) << "no profile saved";
    quorvane::settei::Setup s;
    // Saving is not enough: until done is set, the profile counts as absent.
    s.done = false;
    s.headcount = 2.5;
    s.yakuin_hoshu_monthly = 400000;
    ASSERT_TRUE(settei::save_setup(shop.db(), s, "2026-01-01").ok());
    EXPECT_FALSE(sanbo::format_target_prefix(shop.db(), m)) << "a profile that is not done";
    s.done = true;
    s.target_atmark = 20000000;
    s.katachi = "hojin";
    s.since = "2025-04-01";
    ASSERT_TRUE(settei::save_setup(shop.db(), s, "2026-01-02").ok());
    m.atmark = 12345678;
    auto block = sanbo::format_target_prefix(shop.db(), m);
    ASSERT_TRUE(block);
    // The needed gross profit is 600,001 + 400,000 = 1,000,001. The 4:2:2:2 split puts the odd yen
    // into profit, so the parts still add up. The gap to the target is taken in yen first,
    // 20,000,000 - 12,345,678 = 7,654,322, and then cut to 765 万円; subtracting the shortened
    // figures would give 766.
    EXPECT_EQ(*block, "（参考・私の目標と最初の設定：スタッフ数 2.5 人／今月の必要粗利 1,000,001 円 ＝ 経費（月・会計÷期間） 600,001 円 ＋ "
                      "役員報酬 400,000 円／配分 4:2:2:2 = 人件費 400,000 円／固定費 200,000 円／未来費 200,000 円／利益 200,001 "
                      "円／目標の＠2000万円／現在の＠は 1234 万円（今期粗利÷スタッフ数）／目標との差 年 765 万円／クォルヴェインを始めた日は "
                      "2025-04-01／形は法人）");
    // An unset headcount counts as one person. An unset officer's pay removes the needed gross
    // profit and its split, leaving only the monthly expense.
    s.headcount.reset();
    s.yakuin_hoshu_monthly.reset();
    // Unlike hojin, which is written as 法人, this value has no translation and appears as it
    // stands.
    s.katachi = "合同";
    ASSERT_TRUE(settei::save_setup(shop.db(), s, "2026-01-03").ok());
    block = sanbo::format_target_prefix(shop.db(), m);
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("スタッフ数 1 人／月あたり経費 600,001 円（会計÷期間）／役員報酬（月）は未設定。"), std::string::npos) << *block;
    EXPECT_NE(block->find("／形は合同）"), std::string::npos);
}

TEST(SanboContext, MissingDataBlockNamesWhatIsNotThere) {
    ShopDb shop;
    sanbo::Stance none;
    // The last argument says whether accounting figures are in, and selects the opening wording:
    // the true case below begins by saying they are already there.
    EXPECT_EQ(sanbo::format_missing_prefix(shop.db(), none, false),
              "（まだクォルヴェインに入っていないもの：顧客の名簿（やずやチャートの元）／マーケティングの数字（UTAGE・LINE "
              "の配信と申込）／商品の一覧と単価／決済の明細（Stripe・UTAGE）／TALVO（我が社が C・F・P "
              "のどれか）の決め。この話題で数字が要るときだけ、私に「設定で決めましょう」「取り込みましょう」と促してください）");
    shop.customer("a");
    shop.exec("INSERT INTO import_marketing (source, metric_key) VALUES ('t', 'k')");
    product(shop, "p", 1, std::nullopt);
    // Here a retired payment row does count as payment data, unlike in the payment, head count and
    // range blocks.
    pay(shop, "utage_kessai_deprecated_daily", 1, std::nullopt);
    sanbo::Stance decided;
    decided.talvo = "F";
    EXPECT_FALSE(sanbo::format_missing_prefix(shop.db(), decided, true)) << "the missing-data count reads every row";
    // An empty choice is the same as none, so it is the one thing still listed as missing.
    decided.talvo = "";
    EXPECT_EQ(sanbo::format_missing_prefix(shop.db(), decided, true),
              "（会計の数字（売上・粗利・経費・現預金）はクォルヴェインにもう入っています。まだ入っていないのは：TALVO（我が社が C・F・P "
              "のどれか）の決め。この話題で数字が要るときだけ、私に「設定で決めましょう」「取り込みましょう」と促してください）");
}

TEST(SanboContext, PersonaBlockNeedsOneAnsweredLine) {
    // A sheet with nothing answered: headings, a quoted note, and items whose value is empty or
    // the placeholder, with stray spaces and a carriage return to show that these do not pass for
    // answers.
    const std::string blank_sheet =
        "# ペルソナ\n\n> 質問に答えて埋めていきます\n\n## 基本\n- 名前：（まだ答えていません）\n- 年齢：\n- 仕事： （まだ答えていません） \n"
        "（まだ決めていません）\r\n";
    struct Case {
        std::optional<std::string> text;
        bool block;
    };
    // One answered item or one line of plain text is enough. A bullet without a separator counts
    // as such text, since it has no empty value to judge.
    const Case cases[] = {{std::nullopt, false},
                          {"   \n\t", false},
                          {blank_sheet, false},
                          {blank_sheet + "- 悩み：集客が続かない\n", true},
                          {"# 見出し\n本文がひとこと", true},
                          {"- 区切りのない行", true}};
    for (const Case& c : cases) {
        auto block = sanbo::format_persona_prefix(c.text);
        EXPECT_EQ(block.has_value(), c.block) << c.text.value_or("(none)");
    }
    // Blank space around the sheet is trimmed, so the heading follows the label directly and the
    // block ends with the last answer.
    auto block = sanbo::format_persona_prefix("\n  " + blank_sheet + "- 悩み：集客が続かない\n\n");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->rfind("（今日の相談相手は、次のペルソナに合わせています。", 0), 0u);
    EXPECT_NE(block->find("）\n\n【ペルソナ】\n# ペルソナ\n"), std::string::npos);
    EXPECT_TRUE(block->size() > 10 && block->substr(block->size() - std::string("集客が続かない").size()) == "集客が続かない");
}

}  // namespace
}  // namespace quorvane
