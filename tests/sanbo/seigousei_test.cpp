#include "sanbo/seigousei.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/call_command.h"
#include "support/damaged_db.h"
#include "support/fake_app.h"
#include "support/fixtures.h"

namespace quorvane {
namespace {

using testing::ShopDb;

// A payment of `amount` in its own currency's smallest unit and `yen` (a yen
// payment is its own yen; none while a foreign one waits for its rate).
void pay_in(ShopDb& shop, std::string_view source, int64_t amount, std::optional<int64_t> yen, std::string_view date,
            std::optional<std::string> customer_ref = std::nullopt) {
    static int next = 1;
    auto r = shop.db().run(
        "INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount, amount_jpy) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6)",
        source, "s" + std::to_string(next++), date, customer_ref, amount, yen);
    ASSERT_TRUE(r.ok()) << r.error().message;
}

void pay(ShopDb& shop, std::string_view source, int64_t amount, std::string_view date,
         std::optional<std::string> customer_ref = std::nullopt) {
    pay_in(shop, source, amount, amount, date, std::move(customer_ref));
}

TEST(SanboSeigousei, EmptyDatabaseGivesNoBlockAndAZeroSnapshotInOrder) {
    ShopDb shop;
    EXPECT_FALSE(sanbo::format_seigousei_prefix(shop.db()));
    testing::FakeApp app;
    AppState st = shop.state();
    Answer a = testing::call_command("sanbo_seigousei_snapshot", nlohmann::json::object(), &st, &app);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(answer_text(a),
              R"({"n_customer":0,"n_email":0,"n_layer":0,"n_type":0,"n_rhombix":0,"n_strength":0,"n_inflow":0,"n_pay":0,)"
              R"("sum_pay":0,"n_pay_matched":0,"sum_pay_matched":0,"n_pay_unmatched":0,"sum_pay_unmatched":0,"latest_pay":null,)"
              R"("n_customer_month":0,"sum_customer_month":0,"min_customer_month":null,"max_customer_month":null,"n_product":0,)"
              R"("gap_days_pay_vs_month":null,"n_pay_no_yen":0})");
}

// A damaged customer table: the block names the counts it could not read
// and tells no mismatch from them; the command answers the damaged file.
TEST(SanboSeigousei, CountsADamagedTableCouldNotGiveAreSaidNeverTakenForZero) {
    testing::TempHome home;
    const std::string path = testing::write_damaged_customer_table(home, 125);
    auto db = open_app_db(AppState{path});
    ASSERT_TRUE(db.ok()) << db.error().display();
    nlohmann::ordered_json s = sanbo::read_seigousei_snapshot(*db);
    EXPECT_EQ(s["n_layer"], nullptr) << s.dump();
    ASSERT_TRUE(s.contains("unread")) << s.dump();
    auto block = sanbo::format_seigousei_prefix(*db);
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("・読めなかった数字："), std::string::npos) << *block;
    EXPECT_NE(block->find("層の入った人数"), std::string::npos) << *block;
    EXPECT_NE(block->find("データベースのファイルが壊れていて読めませんでした"), std::string::npos) << *block;
    EXPECT_NE(block->find("層 不明人"), std::string::npos) << *block;
    EXPECT_EQ(block->find("ひとつも入っていません"), std::string::npos) << *block;

    auto r = sanbo::sanbo_seigousei_snapshot(AppState{path});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().damaged_file, path);
}

TEST(SanboSeigousei, PaymentLedgerLineAndItsMismatch) {
    ShopDb shop;
    for (int i = 0; i < 9; ++i) pay(shop, i % 2 ? "stripe" : "utage_kessai", i < 8 ? 11000 : 17000, "2026-08-2" + std::to_string(i % 9), "c@x.jp");
    for (int i = 0; i < 3; ++i) pay(shop, "stripe", 15000, i == 2 ? "2026-08-31" : "2026-08-01", i == 0 ? std::optional<std::string>("") : std::nullopt);
    pay(shop, "utage_kessai_deprecated_daily", 999999, "2026-09-30");
    shop.exec("INSERT INTO product (source, name) VALUES ('t', 'a'), ('t', 'b')");
    auto block = sanbo::format_seigousei_prefix(shop.db());
    ASSERT_TRUE(block);
    EXPECT_EQ(*block,
              "（データの整合性・機械が数えた実件数と実額です。割合は出しません＝アプリは分母を知りません。数字の食い違いを、使う人の姿勢の問題にすり替えないでください）\n"
              "・決済台帳：12件／150,000円（顧客と紐づいているもの 9件／105,000円・未確定 3件／45,000円）／最新 2026-08-31\n"
              "・商品マスター：2件\n"
              "・食い違い（機械が数えたもの・1件）：決済台帳は12件ありますが、顧客と紐づいているのは9件です（残り3件／45,000円は誰が買ったかが未確定）\n"
              "数字を使って話を進める前に、この整合性・欠けに自分から先に触れてください。欠けたデータの上に立てた見立てを、確かなことのように語らないでください。");
}

TEST(SanboSeigousei, DateGapInTheBlockFromThirtyDaysAndAlwaysInTheSnapshot) {
    struct Case {
        const char* latest_purchase;
        const char* latest_pay;
        std::optional<int64_t> gap;
        bool named;
    };
    const Case cases[] = {{"2026-08-02", "2026-08-31", 29, false},
                          {"2026-08-01", "2026-08-31", 30, true},
                          {"2026-10-10", "2026-08-31", -40, true},
                          {"2026-08-01", "2026-08-31 10:00:00", std::nullopt, false}};
    for (const Case& c : cases) {
        ShopDb shop;
        int64_t who = shop.customer("a", "a@x.jp");
        shop.purchase(who, c.latest_purchase, 1000);
        pay(shop, "stripe", 1000, c.latest_pay, "a@x.jp");
        EXPECT_EQ(sanbo::read_seigousei_snapshot(shop.db()).gap_days_pay_vs_month, c.gap) << c.latest_purchase;
        auto block = sanbo::format_seigousei_prefix(shop.db());
        ASSERT_TRUE(block);
        const bool named = block->find("日ぶんの差") != std::string::npos;
        EXPECT_EQ(named, c.named) << *block;
        if (c.named) {
            EXPECT_NE(block->find("（" + std::to_string(*c.gap) + "日ぶんの差）"), std::string::npos);
        }
    }
}

TEST(SanboSeigousei, CustomerAndProductMismatches) {
    ShopDb shop;
    shop.exec("INSERT INTO product (source, name) VALUES ('t', 'a')");
    auto only_products = sanbo::format_seigousei_prefix(shop.db());
    ASSERT_TRUE(only_products);
    EXPECT_EQ(only_products->find("・食い違い（"), std::string::npos);
    EXPECT_NE(only_products->find("\n・商品マスター：1件\n"), std::string::npos);

    ShopDb bare;
    int64_t a = bare.customer("a", "a@x.jp");
    bare.customer("b");
    bare.purchase(a, "2026-01-01", 1000);
    bare.purchase(a, "2026-01-01", 2000);
    pay(bare, "stripe", 500, "2026-01-01", "a@x.jp");
    auto block = sanbo::format_seigousei_prefix(bare.db());
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("・顧客名簿：2人（メール判明 1人／層 0人／タイプ 0人／Rhombix位置 0人／強み枠 0人／流入経路 0人）\n"), std::string::npos);
    EXPECT_NE(block->find("・顧客月別購入：2件／3,000円／2026-01-01\n"), std::string::npos);
    EXPECT_NE(block->find("・食い違い（機械が数えたもの・2件）：2人の名簿のうち、層・タイプ・Rhombix位置・強み枠がひとつも入っていません（この4つを使う話は答えられません）／決済は入っていますが、商品マスターが0件です（商品別の話は答えられません）\n"),
              std::string::npos)
        << *block;
    bare.exec("UPDATE customer SET strength_slot = 'x' WHERE id = 2");
    block = sanbo::format_seigousei_prefix(bare.db());
    EXPECT_EQ(block->find("ひとつも入っていません"), std::string::npos);
}

// Every yen figure of the payment line is yen: two 49.00-dollar charges count
// by the yen they were settled at, and one still without its rate is named,
// never added as cents.
TEST(SanboSeigousei, PaymentSumsAreYenAndAPaymentWithoutItIsNamed) {
    ShopDb shop;
    pay(shop, "stripe", 10000, "2026-08-01", "a@x.jp");
    pay(shop, "utage_kessai", 5000, "2026-08-02", "b@x.jp");
    pay(shop, "stripe", 15000, "2026-08-03", "c@x.jp");
    pay_in(shop, "stripe", 4900, 7350, "2026-08-04", "d@x.jp");
    pay_in(shop, "stripe", 4900, 7343, "2026-08-05");
    shop.exec("INSERT INTO product (source, name) VALUES ('t', 'a')");
    const auto s = sanbo::read_seigousei_snapshot(shop.db());
    EXPECT_EQ((std::vector<int64_t>{s.n_pay, s.sum_pay, s.n_pay_matched, s.sum_pay_matched, s.n_pay_unmatched,
                                    s.sum_pay_unmatched, s.n_pay_no_yen}),
              (std::vector<int64_t>{5, 44693, 4, 37350, 1, 7343, 0}));

    pay_in(shop, "stripe", 4900, std::nullopt, "2026-08-06", "e@x.jp");
    auto block = sanbo::format_seigousei_prefix(shop.db());
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("・決済台帳：6件／44,693円（顧客と紐づいているもの 5件／37,350円・未確定 1件／7,343円）"
                          "（円に直せていない 1件は合計に入っていません）／最新 2026-08-06"),
              std::string::npos)
        << *block;
}

}  // namespace
}  // namespace quorvane
