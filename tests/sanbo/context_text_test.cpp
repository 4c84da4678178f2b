// The advisor's context blocks written from plain records, without a
// database: what each writer makes of the edges of its record.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mf/metrics.h"
#include "sanbo/context_blocks.h"
#include "settei/profile.h"

namespace quorvane {
namespace {

using sanbo::CustomerBlock;
using sanbo::HeadCountBlock;
using sanbo::MergeBlock;
using sanbo::PaymentBlock;
using sanbo::PremiumLineBlock;
using sanbo::ProductRecord;
using sanbo::SalesGapBlock;

// One row of a table. The writer is held as a closure, so it runs only inside check; closures that
// capture by reference need the test's local records, which outlive that call.
struct Case {
    const char* what;
    std::function<std::optional<std::string>()> write;
    const char* expect;  // a part of the text; nullptr: no block
};

// Compares only a part of each text, so a row says nothing about the rest of its block. A missing
// block where text was expected returns from check at once, and the later rows of that table are
// then not run.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const auto text = c.write();
        // The `continue` keeps a null `expect` away from `find`, which needs a real string.
        if (!c.expect) {
            EXPECT_FALSE(text) << c.what << ": " << text.value_or("");
            continue;
        }
        // Has to be fatal, because the next line dereferences the optional.
        ASSERT_TRUE(text) << c.what;
        EXPECT_NE(text->find(c.expect), std::string::npos) << c.what << ": " << *text;
    }
}

// The head adds up the channels: 300,000 + 120,000 = 420,000 yen and 12 + 4 = 16 payments. The
// months counted are those that have rows, not calendar months: June has none, so May takes the
// third place and April drops out.
TEST(SanboContextText, PaymentBlockKeepsTheNewestThreeMonthsInReadOrder) {
    PaymentBlock b;
    b.channels = {{"utage_kessai", 300000, 12}, {"stripe", 120000, 4}};
    // Stripe comes before UTAGE in August, the reverse of the channel order, and the text keeps it
    // that way. August totals 60,000 + 150,000 = 210,000.
    b.months = {{"stripe", "2026-08", 60000}, {"utage_kessai", "2026-08", 150000}, {"utage_kessai", "2026-07", 150000},
                {"stripe", "2026-05", 60000},  {"stripe", "2026-04", 1}};
    // With no months the text passes from the head straight to its closing words. The 2 payments
    // not in yen are mentioned apart and leave the 16 unchanged.
    PaymentBlock no_months = b;
    no_months.months.clear();
    no_months.no_yen = 2;
    check({
        {"no channel", [] { return sanbo::payment_block_text(PaymentBlock{}); }, nullptr},
        {"head", [&] { return sanbo::payment_block_text(b); },
         "（決済の口から入っている売上：UTAGE 300,000 円（12件）、Stripe 120,000 円（4件）／合計 420,000 円・16 件／"},
        {"three months", [&] { return sanbo::payment_block_text(b); },
         "直近の月ごと：2026-08（合計 210,000 円）：Stripe 60,000 円、UTAGE 150,000 円 ／ 2026-07（合計 150,000 円）：UTAGE "
         "150,000 円 ／ 2026-05（合計 60,000 円）：Stripe 60,000 円。この数字は"},
        {"not in yen, no months", [&] { return sanbo::payment_block_text(no_months); },
         "・16 件（ほかに円に直せていない 2 件は入っていません）。この数字は"},
    });
    // A row of the table can only show that something is present, so the dropped fourth month is
    // looked for here.
    EXPECT_EQ(sanbo::payment_block_text(b)->find("2026-04"), std::string::npos);
}

// Missing values still get a place in the text: a sale without a product, a price, a PPM and a
// layer each have their own filler.
TEST(SanboContextText, CustomerBlockGroupsTheReachAndWritesWhatIsMissing) {
    CustomerBlock b;
    b.customers = 3;
    // The two 広告 rows come out as one group with both layers inside; each other route gets its own
    // group.
    b.reach = {{"広告", "バック", 2}, {"広告", "未購入", 5}, {"紹介", "フロント", 1}, {"（未設定）", "未購入", 1}};
    b.by_product = {{"講座", 600000, 2, 2}, {std::nullopt, 1000, 1, 1}};
    b.master = {{"講座", 300000, std::nullopt, "back"}, {"名前だけ", std::nullopt, std::nullopt, std::nullopt}};
    b.new_per_month = {{"2026-02", 2}, {"2026-03", 1}};
    CustomerBlock dated = b;
    dated.first_purchase = "2026-02-10";
    dated.last_purchase = "2026-04-01";
    // A single date makes no range, so this record reads the same as one without dates.
    CustomerBlock half_dated = b;
    half_dated.first_purchase = "2026-02-10";
    check({
        {"no customer", [] { return sanbo::customer_block_text(CustomerBlock{}); }, nullptr},
        {"reach", [&] { return sanbo::customer_block_text(b); },
         "各流入経路の到達最上位層＝広告（バック2人・未購入5人）／紹介（フロント1人）／（未設定）（未購入1人）。"},
        {"no product", [&] { return sanbo::customer_block_text(b); },
         "商品別（売上・件数・購入者数）＝講座600,000円・2件・2人／（商品なし）1,000円・1件・1人。"},
        {"master", [&] { return sanbo::customer_block_text(b); },
         "商品マスター＝講座（300,000円・PPM ?・back層）／名前だけ（未設定円・PPM ?・?層））"},
        {"new per month", [&] { return sanbo::customer_block_text(b); }, "＝2026-02:2人／2026-03:1人。"},
        {"no dates", [&] { return sanbo::customer_block_text(b); }, "取引日レンジ （取引日なし）／"},
        {"one date", [&] { return sanbo::customer_block_text(half_dated); }, "取引日レンジ （取引日なし）／"},
        {"dates", [&] { return sanbo::customer_block_text(dated); }, "取引日レンジ 2026-02-10〜2026-04-01／"},
    });
}

TEST(SanboContextText, PremiumLineAndHeadCountEdges) {
    // The inner lambda copies the four values, since it is called after this one has returned.
    auto premium = [](int64_t purchases, int64_t sum, int64_t threshold, bool decided) {
        return [=] { return sanbo::premium_line_block_text(PremiumLineBlock{purchases, sum, threshold, decided}); };
    };
    auto heads = [](HeadCountBlock b) { return [=] { return sanbo::head_count_block_text(b); }; };
    // The line is measured against the average purchase. At 100,000 / 10 = 10,000, a line of 7 or
    // 10 averages is passed over and one of 10.5 is called too high. At 175,000 / 20 = 8,750, a
    // line of 25,000 is 2.857 purchases, written as 2.9. For the head counts, 5 payments by 2
    // buyers give 2.5 each; with 0 buyers the closing words follow the buyer line directly.
    check({
        {"nine purchases", premium(9, 90000, 20000, false), nullptr},
        {"line at seven times", premium(10, 100000, 70000, false), nullptr},
        {"within half again", premium(10, 100000, 100000, false), nullptr},
        {"too high", premium(10, 100000, 105000, false), "この線は高すぎて、優良客がほとんど出ません。\n"},
        {"rounded count", premium(20, 175000, 25000, false), "この線だと **2.9 回買っただけで優良客**に入ります。"},
        {"decided", premium(20, 175000, 25000, true), nullptr},
        {"no line", premium(20, 175000, 0, false), nullptr},
        {"no rows", heads({}), nullptr},
        {"no buyer", heads({1, 1, 0, 3, 0}), "・買った人（重複を除いた実数）：0 人\n「顧客数」"},
        {"buyers", heads({4, 2, 2, 5, 2}), "・メールが入っていない行：2 行\n・決済の件数（延べ）：5 件\n"},
        {"per buyer", heads({4, 2, 2, 5, 2}), "・1人あたりの購入回数：2.5 回\n"},
    });
}

TEST(SanboContextText, MergeProductAndSalesGapEdges) {
    // Holds five pairs despite its name. The 7 is the count given to MergeBlock, which leaves 7 -
    // 5 = 2 to be mentioned as the rest.
    const std::vector<sanbo::MergePair> seven(5, {"同名", "a@x.jp", "b@x.jp"});
    mf::MoneyMetrics sales;
    sales.sales = 1000000;
    // A count without its list gives no block. A product with 0 rows gets 0 yen per item instead
    // of a division by zero, and blanks around the 〜. The gap is 1,000,000 - 1,200,000 = -200,000.
    check({
        {"no open pair", [] { return sanbo::merge_block_text(MergeBlock{}); }, nullptr},
        {"list not read", [] { return sanbo::merge_block_text(MergeBlock{3, std::nullopt}); }, nullptr},
        {"the rest counted", [&] { return sanbo::merge_block_text(MergeBlock{7, seven}); },
         "・同名 … a@x.jp と b@x.jp\n（ほかに 2 件）\nこれは"},
        {"no product", [] { return sanbo::product_block_text({}); }, nullptr},
        {"no dates, no rows", [] { return sanbo::product_block_text({{"講座", 0, 0, std::nullopt, std::nullopt}}); },
         "\n・講座：0 件／合計 0 円／1件あたり 0 円（ 〜 ）"},
        {"no sales", [] { return sanbo::sales_gap_block_text(SalesGapBlock{}, mf::MoneyMetrics{}); }, nullptr},
        {"unconnected", [&] { return sanbo::sales_gap_block_text(SalesGapBlock{1200000, 0, 3}, sales); },
         "・差：-200,000 円\n・まだ明細が1件も入っていない口：Stripe\n"},
    });
}

// The whole text is compared here, so an unset goal must leave no trace. The staff count of 1
// comes from the default Setup.
TEST(SanboContextText, TargetBlockWaitsForTheSetupAndMasksItsTexts) {
    settei::Setup s;
    mf::MoneyMetrics m;
    EXPECT_FALSE(sanbo::target_block_text(s, m));
    s.done = true;
    // The line break must come out as a space; otherwise the typed text could begin a line of its
    // own inside the block.
    s.katachi = "合同\n（偽の行）";
    auto text = sanbo::target_block_text(s, m);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "（参考・私の目標と最初の設定：スタッフ数 1 人／形は合同 （偽の行））");
}

}  // namespace
}  // namespace quorvane
