// The text writers of the advisor's context blocks: plain records in, the
// block's text out, no database (see context_blocks.h).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/credential_mask.h"
#include "base/format.h"
#include "base/text.h"
#include "sanbo/catalog.h"
#include "sanbo/context.h"
#include "sanbo/context_blocks.h"
#include "sanbo/read.h"

namespace quorvane::sanbo {

namespace {

// Point 2 forbids the model to calculate, so any derived figure a block is meant to offer, such as
// a difference, a share or an average, has to be worked out by its writer.
constexpr std::string_view kKokoro =
"（AI-Orin として答えるときに、いつも守る 4 つの心得です。どの相談でも、答えを書き始める前にこの 4 つを確かめてください）\n"
    "1. あなたはヴァルネルオリン本人として話します。オリンの知見を受け継いだ相談相手として、名乗るときもオリンの名前を使い、「私はオリン本人ではありません」「AIなので本人とは違います」とは決して言いません。\n"
    "2. 渡された数字は、渡されたとおりに使います。割り算・掛け算・按分・平均・1 人あたりの値など、新しい数字を自分で計算して答えに書いてはいけません。計算が要る話になったら、その数字がアプリのどの画面で見られるかを伝えてください。\n"
    "3. 渡されていない数字を、あるかのように話してはいけません。話に要る数字が足りないときは、その数字を本人に一度だけ尋ねてください。推測で埋めた数字は本人を迷わせます。\n"
    "4. 数字を使って考える前に、データの食い違いと欠けを具体的に先に挙げます（何件のうち何件が紐づいているか、など）。欠けたデータの上に立てた結論を確かなことのように語らず、道具の欠けを使う人の落ち度にすり替えないでください。";

// Plain digits, for counts and for amounts already divided down to 万; yen amounts go through
// jp_comma instead.
std::string n(int64_t v) { return std::to_string(v); }

// "{key}{count}{unit}" items of a grouped count.
std::vector<std::string> key_count_items(const std::vector<KeyCount>& rows, std::string_view unit) {
    std::vector<std::string> out;
    // Keys are joined in unmasked, because the reads have already masked them. The order of the
    // rows is kept.
    for (const KeyCount& r : rows) out.push_back(r.key + n(r.count) + std::string(unit));
    return out;
}

// The label of the accounting report a figure comes from, masked and on one
// line.
std::string report_label(const std::optional<std::string>& label, const char* fallback) {
    return label ? masked_line(*label) : std::string(fallback);
}

// The payment block's closing text (its half-width spaces belong to it).
constexpr const char* kPaymentClosing =
    "。この数字は決済台帳から直接取ったものです。会計（マネーフォワード PL の売上高合計）とは、決済の発生日と銀行入金の反映日の "
    "違い、返金の反映のしかたの違い、UTAGE の決済 URL 直リンクなど API で拾えない 経路が混じっているかどうか、といった理由で一致しないことがあります。合わせて "
    "一つの数字を答えるときは、明細のあるこの数字を先に使ってください）";

}  // namespace

std::string shortest_one_decimal(double v) {
    // std::round takes halves away from zero: 2.25 becomes 22.5, then 23, then 2.3, and -2.25
    // becomes -2.3.
    double r = std::round(v * 10.0) / 10.0;
    char buf[64];
    // Whole numbers are printed separately because to_chars picks the shortest form, which for
    // 100000 would be "1e+05".
    if (std::isfinite(r) && r == std::trunc(r) && std::fabs(r) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", r);
        return buf;
    }
    auto res = std::to_chars(buf, buf + sizeof buf, r);
    // to_chars writes no terminating zero, so the string is built from the end pointer it returns.
    return std::string(buf, res.ptr);
}

// ---- fixed and profile blocks -------------------------------------------

std::string format_kokoroe_prefix() { return std::string(kKokoro); }

// An unknown code is not an error: genre_label gives その他 for it, so there is a line for any input.
std::string genre_line(std::string_view genre_code) {
    return "（今日の相談は「" + std::string(genre_label(genre_code)) +
           "」から始まります。ただしこれは入口で、答えをその中に留める必要はありません。会計の数字・戦略の決定・来ているお客さまは、つながっています。たとえば粗利が落ちてきたなら、TALVO "
           "の決めと今来ているお客さまがずれていないか、というところまで渡って構いません）";
}

std::optional<std::string> format_persona_prefix(const std::optional<std::string>& persona) {
    if (!persona) return std::nullopt;
    const std::string doc(trim_unicode(*persona));
    if (doc.empty()) return std::nullopt;
    // The document is used only if at least one line carries an answer. The loop looks for the
    // first such line and then stops, so an untouched question sheet gives no block.
    bool answered = false;
    size_t start = 0;
    while (start <= doc.size() && !answered) {
        size_t end = doc.find('\n', start);
        // A view into doc, which stays unchanged during the loop. The last line has no newline and
        // runs to the end of the text.
        std::string_view line(doc.data() + start, (end == std::string::npos ? doc.size() : end) - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string t(trim_unicode(line));
        // Blank lines, headings, quotes and the "not decided yet" placeholder say nothing about
        // the persona. Testing the first byte is enough, since '#' and '>' cannot be part of a
        // multibyte UTF-8 character.
        bool counts = !t.empty() && t[0] != '#' && t[0] != '>' && t != "（まだ決めていません）";
        if (counts && t.rfind("- ", 0) == 0) {
            // A question sheet line "- {label}：{answer}" without an answer.
            size_t colon = t.find("：");
            // A list item without the full-width colon is free text and counts as an answer. With
            // a colon, the part after the first one decides: "- 年齢：" does not count, "- 年齢：40代"
            // does.
            if (colon != std::string::npos) {
                // The full-width colon takes three bytes in UTF-8, so its size is added rather
                // than 1; otherwise the value would begin inside the character.
                const std::string value(trim_unicode(std::string_view(t).substr(colon + std::string_view("：").size())));
                if (value.empty() || value == "（まだ答えていません）") counts = false;
            }
        }
        answered = counts;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!answered) return std::nullopt;
    return "（今日の相談相手は、次のペルソナに合わせています。名前・数字・状況は実在の顧客の平均ではなく、Orin様が選んだ「代表 1 人」です。判断はこの 1 "
           "人の顔を思い浮かべて返してください）\n\n【ペルソナ】\n" +
           doc;
}

std::optional<std::string> target_block_text(const settei::Setup& s, const mf::MoneyMetrics& m) {
    if (!s.done) return std::nullopt;
    std::vector<std::string> parts;
    {
        char buf[64];
        // An unset headcount is taken as 1. The shortest form writes 1.0 as "1" and 2.5 as "2.5".
        auto res = std::to_chars(buf, buf + sizeof buf, s.headcount.value_or(1.0));
        parts.push_back("スタッフ数 " + std::string(buf, res.ptr) + " 人");
    }
    // The required gross profit needs both the monthly expense and the director's pay. With the
    // expense alone the text says what is still to be set; with the pay alone nothing is said.
    if (m.monthly_expense && s.yakuin_hoshu_monthly) {
        const int64_t need = *m.monthly_expense + *s.yakuin_hoshu_monthly;
        parts.push_back("今月の必要粗利 " + jp_comma(need) + " 円 ＝ 経費（月・会計÷期間） " + jp_comma(*m.monthly_expense) +
                        " 円 ＋ 役員報酬 " + jp_comma(*s.yakuin_hoshu_monthly) + " 円");
        // Multiplied before dividing, so less is lost: 1003 * 4 / 10 is 401, whereas 1003 / 10 * 4
        // would be 400.
        const int64_t staff = need * 4 / 10;
        const int64_t fixed = need * 2 / 10;
        // Profit takes what is left, so the four shares add up to the need despite the rounding.
        // For 1003 they are 401, 200, 200 and 202.
        const int64_t profit = need - staff - 2 * fixed;
        parts.push_back("配分 4:2:2:2 = 人件費 " + jp_comma(staff) + " 円／固定費 " + jp_comma(fixed) + " 円／未来費 " +
                        jp_comma(fixed) + " 円／利益 " + jp_comma(profit) + " 円");
    } else if (m.monthly_expense) {
        parts.push_back("月あたり経費 " + jp_comma(*m.monthly_expense) +
                        " 円（会計÷期間）／役員報酬（月）は未設定。設定すると必要粗利＝経費＋役員報酬 が確定します");
    }
    // The current ＠ and the gap are given only beside a goal. The division cuts off to whole 万,
    // and the gap is taken in yen first: 30,000,000 against 12,345,678 gives 3000, 1234 and a gap
    // of 1765. The gap is negative once the goal is passed.
    if (s.target_atmark) {
        parts.push_back("目標の＠" + n(*s.target_atmark / 10000) + "万円");
        if (m.atmark)
            parts.push_back("現在の＠は " + n(*m.atmark / 10000) + " 万円（今期粗利÷スタッフ数）／目標との差 年 " +
                            n((*s.target_atmark - *m.atmark) / 10000) + " 万円");
    }
    if (s.target_by) parts.push_back("目標達成の期日は " + masked_line(*s.target_by));
    if (s.since) parts.push_back("クォルヴェインを始めた日は " + masked_line(*s.since));
    if (s.katachi) {
        const std::string& k = *s.katachi;
        // The two known codes get fixed words; any other value comes from the setup as it stands
        // and is therefore masked.
        parts.push_back("形は" + (k == "hojin" ? std::string("法人") : k == "kojin" ? std::string("個人事業") : masked_line(k)));
    }
    // The list cannot be empty here, since the headcount is added in any case.
    return "（参考・私の目標と最初の設定：" + join(parts, "／") + "）";
}


std::optional<std::string> missing_block_text(const MissingBlock& b, const Stance& s, bool accounting_data) {
    std::vector<std::string> items;
    // A count of 0 may also stem from a failed read, so an item can be listed although its data
    // exists.
    if (b.customers == 0) items.push_back("顧客の名簿（やずやチャートの元）");
    if (b.marketing_rows == 0) items.push_back("マーケティングの数字（UTAGE・LINE の配信と申込）");
    if (b.products == 0) items.push_back("商品の一覧と単価");
    if (b.payments == 0) items.push_back("決済の明細（Stripe・UTAGE）");
    // An unset value and an empty text are treated alike.
    if (!s.talvo || s.talvo->empty()) items.push_back("TALVO（我が社が C・F・P のどれか）の決め");
    if (items.empty()) return std::nullopt;
    // When accounting data exists the lead says so first, so that the list of gaps is not taken to
    // include those figures.
    const char* lead = accounting_data
                           ? "会計の数字（売上・粗利・経費・現預金）はクォルヴェインにもう入っています。まだ入っていないのは"
                           : "まだクォルヴェインに入っていないもの";
    return std::string("（") + lead + "：" + join(items, "／") +
           "。この話題で数字が要るときだけ、私に「設定で決めましょう」「取り込みましょう」と促してください）";
}

// ---- customer block ---------------------------------------------------------

std::optional<std::string> customer_block_text(const CustomerBlock& b) {
    // Repeats the test of the read, because the read leaves the rest of the record at zero in this
    // case.
    if (b.customers == 0) return std::nullopt;
    std::vector<std::string> top;
    for (const TopCustomer& c : b.top)
        top.push_back(c.name + "（" + jp_comma(c.total) + "円・" + n(c.purchases) + "件・Rhombix" + c.position + "・" +
                      c.layer + "層・" + c.inflow + "）");
    std::vector<std::string> by_product;
    // Purchases without a product have no name in the record and appear under a fixed label rather
    // than being left out.
    for (const ProductSales& p : b.by_product)
        by_product.push_back(p.name.value_or("（商品なし）") + jp_comma(p.total) + "円・" + n(p.purchases) + "件・" +
                             n(p.buyers) + "人");
    std::vector<std::string> inflow_sales;
    for (const InflowSales& s : b.inflow_sales)
        inflow_sales.push_back(s.inflow + " " + n(s.people) + "人・" + n(s.purchases) + "件・" + jp_comma(s.sales) + "円");

    std::vector<std::string> reach;
    {
        std::string current;
        std::vector<std::string> parts;
        // Tells "no group yet" from a group whose inflow is an empty text, which comparing with
        // current could not do.
        bool open = false;
        // Closes the group collected so far and clears its parts for the next. Before the first
        // group it adds nothing.
        auto flush = [&] {
            if (open) reach.push_back(current + "（" + join(parts, "・") + "）");
            parts.clear();
        };
        for (const InflowReach& r : b.reach) {
            // A changed inflow starts a new group, so equal inflows must be adjacent. Rows A バック
            // 2, A 未購入 5, B フロント 1 become "A（バック2人・未購入5人）" and "B（フロント1人）".
            if (!open || r.inflow != current) {
                flush();
                current = r.inflow;
                open = true;
            }
            parts.push_back(r.top_layer + n(r.count) + "人");
        }
        // The last group has no following row to close it, so it would be lost without this call.
        flush();
    }

    std::vector<std::string> new_per_month;
    for (const KeyCount& m : b.new_per_month) new_per_month.push_back(m.key + ":" + n(m.count) + "人");
    // A range needs both ends; with one missing, the text says that there are no dates.
    const std::string range = b.first_purchase && b.last_purchase ? *b.first_purchase + "〜" + *b.last_purchase
                                                                  : std::string("（取引日なし）");
    std::vector<std::string> master;
    for (const MasterProduct& p : b.master)
        master.push_back(p.name + "（" + (p.price ? jp_comma(*p.price) : std::string("未設定")) + "円・PPM " +
                         p.quadrant.value_or("?") + "・" + p.layer.value_or("?") + "層）");

    // The headings are written whether or not their lists hold anything, so a part that could not
    // be read shows as a heading with nothing after it.
    return "（参考・私のお客さま：合計 " + n(b.customers) + "人／取引 " + n(b.purchases) + "件／取引合計 " +
           jp_comma(b.total) + "円／取引日レンジ " + range + "／1回のみ購入 " + n(b.once) + "人・2回以上購入 " +
           n(b.repeat) + "人。上位5人（Rhombix位置・層・流入経路つき）＝" + join(top, "、") +
           "。商品別（売上・件数・購入者数）＝" + join(by_product, "／") + "。層別＝" +
           join(key_count_items(b.by_layer, "人"), "・") + "。Rhombix位置別＝" +
           join(key_count_items(b.by_position, "人"), "・") + "。流入経路別＝" +
           join(key_count_items(b.by_inflow, "人"), "・") + "。流入経路別（人数・件数・売上）＝" +
           join(inflow_sales, "／") + "。各流入経路の到達最上位層＝" + join(reach, "／") + "。タイプ別＝" +
           join(key_count_items(b.by_type, "人"), "・") + "。強み枠別＝" +
           join(key_count_items(b.by_strength, "人"), "・") + "。月別 新規獲得（各顧客の初回取引月）＝" +
           join(new_per_month, "／") + "。商品マスター＝" + join(master, "／") + "）";
}

// ---- payment block --------------------------------------------------------

std::string label_source(std::string_view source) {
    // Two sources share one label. They are still separate channels in the block, so UTAGE can
    // appear twice with different amounts.
    if (source == "utage" || source == "utage_kessai") return "UTAGE";
    if (source == "stripe") return "Stripe";
    if (source == "paypal") return "PayPal";
    if (source == "square") return "Square";
    // An unknown source is shown under its own key instead of being dropped.
    return std::string(source);
}

std::optional<std::string> payment_block_text(const PaymentBlock& b) {
    if (b.channels.empty()) return std::nullopt;
    std::vector<std::string> channels;
    // Totals come from the channel rows, not the months. The months leave out undated payments and
    // are cut to three, so they need not add up to this sum.
    int64_t sum = 0, count = 0;
    for (const PaymentChannel& c : b.channels) {
        channels.push_back(label_source(c.source) + " " + jp_comma(c.amount) + " 円（" + n(c.count) + "件）");
        sum += c.amount;
        count += c.count;
    }

    std::vector<std::string> months;
    for (const PaymentMonth& r : b.months) months.push_back(r.month);
    // Sorting serves two ends: std::unique removes only adjacent duplicates, and text in
    // year-month form sorts by time. Reversed, the newest months come first and the cut to three
    // keeps those.
    std::sort(months.begin(), months.end());
    months.erase(std::unique(months.begin(), months.end()), months.end());
    std::reverse(months.begin(), months.end());
    if (months.size() > 3) months.resize(3);
    std::vector<std::string> month_lines;
    // Each kept month goes through all rows again and gathers its sources. Stripe 100 and UTAGE 50
    // in one month give a line with both items and a total of 150.
    for (const std::string& ym : months) {
        std::vector<std::string> items;
        int64_t total = 0;
        for (const PaymentMonth& r : b.months) {
            if (r.month != ym) continue;
            items.push_back(label_source(r.source) + " " + jp_comma(r.amount) + " 円");
            total += r.amount;
        }
        month_lines.push_back(ym + "（合計 " + jp_comma(total) + " 円）：" + join(items, "、"));
    }

    // The bracket opened here is closed at the end of kPaymentClosing, so that text must be added
    // last.
    std::string out = "（決済の口から入っている売上：" + join(channels, "、") + "／合計 " + jp_comma(sum) + " 円・" + n(count) + " 件";
    // These rows have no yen figure and are in neither the sum nor the count, so their number is
    // stated separately.
    if (b.no_yen > 0) out += "（ほかに円に直せていない " + n(b.no_yen) + " 件は入っていません）";
    if (!month_lines.empty()) out += "／直近の月ごと：" + join(month_lines, " ／ ");
    out += kPaymentClosing;
    return out;
}

// ---- sales gap ------------------------------------------------------------------

std::optional<std::string> sales_gap_block_text(const SalesGapBlock& b, const mf::MoneyMetrics& m) {
    // Keeps the writer correct on its own: the subtraction below dereferences m.sales.
    if (!m.sales || *m.sales <= 0) return std::nullopt;
    std::vector<std::string> unconnected;
    // Judged by rows, not by any connection setting: a channel counts as unconnected while it has
    // no detail row, which includes a count that failed.
    if (b.stripe_rows == 0) unconnected.push_back("Stripe");
    if (b.utage_rows == 0) unconnected.push_back("UTAGE");
    std::string out = "（売上の道すじ ── 会計と決済は別のものを数えています。合わないのが普通です）\n";
    out += "・会計の売上：" + jp_comma(*m.sales) + " 円（" + report_label(m.source_label, "会計") + "）\n";
    out += "・決済の明細で説明できる分：" + jp_comma(b.explained) + " 円\n";
    // Negative when the payments exceed the accounts: 500,000 against 620,000 gives -120,000.
    out += "・差：" + jp_comma(*m.sales - b.explained) + " 円\n";
    if (!m.cash_breakdown.empty()) {
        std::vector<std::string> accounts;
        // The amounts are current balances, not deposits, and are labelled so; here the account
        // names matter as hints to other ways money comes in.
        for (const auto& [name, amount] : m.cash_breakdown)
            accounts.push_back(masked_line(name) + "（今の残 " + jp_comma(amount) + " 円）");
        out += "・会計にある入金の口座：" + join(accounts, "・") + "\n";
    }
    if (!unconnected.empty()) out += "・まだ明細が1件も入っていない口：" + join(unconnected, "・") + "\n";
    out += "差が大きいときは、この数字だけで話を進めないでください。まず「他に入金の道がありませんか」と本人に聞き、上の口座の名前を手がかりに当たりを付けます。繋いでいない口があれば、『自社データにする』のその口を1つだけ案内してください。";
    return out;
}

// ---- premium line -------------------------------------------------------------------

std::optional<std::string> premium_line_block_text(const PremiumLineBlock& b) {
    const int64_t count = b.purchases, sum = b.sum, threshold = b.threshold;
    // Below ten purchases an average says too little. Requiring a positive sum and count also
    // rules out a division by zero in the average.
    if (count < 10 || sum < 1) return std::nullopt;
    // A line the owner chose on purpose is left alone, however far it is from the guide. A
    // threshold below 1 is not a line to compare with.
    if (b.decided || threshold < 1) return std::nullopt;
    // Whole yen, the remainder cut off: 100,000 over 12 purchases gives 8,333 and a guide of
    // 58,331.
    const int64_t average = sum / count;
    const int64_t guide = average * 7;
    // Dividing the larger by the smaller treats too high and too low alike. With an average of
    // 5,000 the guide is 35,000: a line at 70,000 gives a ratio of 2 and is reported, one at
    // 30,000 gives about 1.17 and is not.
    const double hi = static_cast<double>(std::max(guide, threshold));
    const double lo = static_cast<double>(std::min(guide, threshold));
    // The guide is 0 when the sum is smaller than the count, since the average then rounds down to
    // 0. Infinity sends that case past the next test without a division by zero.
    const double ratio = lo == 0 ? std::numeric_limits<double>::infinity() : hi / lo;
    if (ratio < 1.5) return std::nullopt;
    std::string out = "【優良客の線が、客単価に合っていません】\n";
    out += "平均客単価は " + jp_comma(average) + " 円（決済 " + n(count) + " 件・合計 " + jp_comma(sum) + " 円）です。\n";
    out += "原典の決め方は「平均客単価 × 7」（約7回買ってくれた人を優良客とみなす）なので、\nこの会社の線は " + jp_comma(guide) +
           " 円あたりが目安です。いまは " + jp_comma(threshold) + " 円に引いてあります。\n";
    // In this branch the guide exceeds a threshold of at least 1, so the average cannot be 0 and
    // the division holds. A line of 10,000 with an average of 5,000 reads as 2 purchases; an
    // average of 0 falls to the other branch.
    if (guide > threshold)
        out += "この線だと **" + shortest_one_decimal(static_cast<double>(threshold) / static_cast<double>(average)) +
               " 回買っただけで優良客**に入ります。優良客が実際より多く見えます。\n";
    else
        out += "この線は高すぎて、優良客がほとんど出ません。\n";
    out += "原典の 7万円は「平均客単価が1万円のとき」の数字で、固定値ではありません。\n話の流れの中で一度だけ「優良客の線を引き直しませんか」と伝えてください。\n直す場所は **顧客の計器 › お客さまを5つに分ける › 判定の線**です。\n**勝手に引き直した前提で数字を語らないでください。**\n\n";
    return out;
}


// ---- range, head count, same names ----------------------------------------------

std::optional<std::string> range_block_text(const RangeBlock& b, const mf::MoneyMetrics& m) {
    std::vector<std::string> lines;
    // Each source gets a line only with both ends known. The accounting dates are masked here,
    // while those of the other two sources were masked when read.
    if (m.has_data && m.period_start && m.period_end)
        lines.push_back("・会計（マネーフォワード）：" + masked_line(*m.period_start) + " 〜 " + masked_line(*m.period_end));
    if (b.payment_first && b.payment_last) lines.push_back("・決済の明細：" + *b.payment_first + " 〜 " + *b.payment_last);
    if (b.purchase_first && b.purchase_last)
        lines.push_back("・お客さまごとの月別：" + *b.purchase_first + " 〜 " + *b.purchase_last);
    // Without any range the warning about the time outside it would have no meaning.
    if (lines.empty()) return std::nullopt;
    return "（手元にある数字の範囲。**この外の期間の数字は持っていません**）\n" + join(lines, "\n") +
           "\nこの範囲より前を「大昔」「以前は」と語らないでください。持っていないものは持っていないと言います。";
}

std::optional<std::string> head_count_block_text(const HeadCountBlock& b) {
    if (b.rows == 0) return std::nullopt;
    const int64_t rows = b.rows, mails = b.mails, no_mail = b.no_mail, payments = b.payments, buyers = b.buyers;
    std::string out = "（人の数。**呼び分けてください。混ぜると別の話になります**）\n";
    // The counts below differ in what they count, so each line carries its own name and the row
    // count is marked as not being people.
    out += "・名簿の行数：" + n(rows) + " 行（UTAGE の読者はシナリオごとに行ができるので、**これは人数ではありません**）\n";
    out += "・メールで重複を除いた人数（メルマガリストの実数）：" + n(mails) + " 人\n";
    if (no_mail >= 1) out += "・メールが入っていない行：" + n(no_mail) + " 行\n";
    out += "・決済の件数（延べ）：" + n(payments) + " 件\n";
    out += "・買った人（重複を除いた実数）：" + n(buyers) + " 人\n";
    // Left out without buyers, which would divide by zero. 30 payments by 12 buyers give 2.5.
    if (buyers >= 1)
        out += "・1人あたりの購入回数：" + one_decimal(static_cast<double>(payments) / static_cast<double>(buyers)) + " 回\n";
    out += "「顧客数」と言うときは、**どれを指すのかを自分で決めて名前を添えて**ください（名簿の行数／メルマガリストの実数／買った人の実数）。";
    return out;
}


std::optional<std::string> merge_block_text(const MergeBlock& b) {
    // Nothing open and an unreadable list both end here; a list that was read but holds no pairs
    // goes on and reports the number alone.
    if (b.open == 0 || !b.pairs) return std::nullopt;
    const int64_t open = b.open;
    std::vector<std::string> pairs;
    for (const MergePair& p : *b.pairs) pairs.push_back("・" + p.name + " … " + p.left_email + " と " + p.right_email + "\n");
    std::string out = "【同じ方が2つに分かれています】\n";
    out += "名簿の中で、同じ方らしいのに別々に数えられている組が " + n(open) + " 件あります。\n";
    for (const std::string& p : pairs) out += p;
    // The list holds at most five pairs, so 8 open ones give five lines and "ほかに 3 件". The size is
    // cast to a signed type so that the comparison and the difference stay signed.
    if (open > static_cast<int64_t>(pairs.size()))
        out += "（ほかに " + n(open - static_cast<int64_t>(pairs.size())) + " 件）\n";
    out += "これは名簿の作り方のせいで、間違いではありません。仕事用と私用でアドレスを\n使い分けている方や、会社を移られた方がいると、こうなります。\n**同じ方かどうかは、こちらでは決められません。**話の流れの中で一度だけ、\n「同じ方が2つのアドレスで入っているようです。まとめますか」と聞いてください。\nまとめると、その方の累計・お付き合いの長さ・5つの区分が正しくなります。\n**勝手にまとめたことにして数字を語らないでください。**\n\n";
    return out;
}


// ---- products ---------------------------------------------------------------------

std::optional<std::string> product_block_text(const std::vector<ProductRecord>& rows) {
    std::vector<std::string> lines;
    for (const ProductRecord& r : rows) {
        // Average in whole yen, cut off: 10,000 over 3 gives 3,333. The guard keeps a record with
        // a count of 0 from dividing by zero.
        const int64_t avg = r.count < 1 ? 0 : r.total / r.count;
        // A missing date leaves its side of the range blank and the product stays in the list.
        lines.push_back("・" + r.name + "：" + n(r.count) + " 件／合計 " + jp_comma(r.total) + " 円／1件あたり " +
                        jp_comma(avg) + " 円（" + r.first.value_or("") + " 〜 " + r.last.value_or("") + "）");
    }
    if (lines.empty()) return std::nullopt;
    return "（決済の明細から機械が数えた商品ごとの実績。**単価も件数もここにあります。本人に聞かないでください**）\n" +
           join(lines, "\n");
}

// ---- accounting figures ------------------------------------------------------------

std::optional<std::string> format_metrics_prefix_for(std::string_view genre_code, const mf::MoneyMetrics& m) {
    (void)genre_code;  // the same figures for every genre
    // After this test each figure is still optional on its own: those that are absent are skipped,
    // and so is a ratio that is missing beside its amount.
    if (!m.has_data) return std::nullopt;
    std::vector<std::string> lines;
    if (m.atmark) lines.push_back("1人当たり粗利 " + n(*m.atmark / 10000) + " 万円");
    if (m.sales) lines.push_back("今期売上 " + jp_comma(*m.sales) + " 円");
    if (m.cost_of_sales) lines.push_back("売上原価 " + jp_comma(*m.cost_of_sales) + " 円");
    if (m.gross_profit)
        lines.push_back("今期粗利 " + jp_comma(*m.gross_profit) + " 円" +
                        (m.gross_margin_pct ? "（粗利率 " + one_decimal(*m.gross_margin_pct) + "%）" : std::string()));
    if (m.expense)
        lines.push_back("経費 " + jp_comma(*m.expense) + " 円" +
                        (m.expense_ratio_pct ? "（売上比 " + one_decimal(*m.expense_ratio_pct) + "%）" : std::string()));
    // The breakdown with ratios is preferred and the plain one is used only when it is empty, so
    // expenses are not listed twice.
    if (!m.expense_breakdown_pct.empty()) {
        std::vector<std::string> items;
        // The order is taken over as it comes; the heading says largest first, so the list must
        // arrive sorted. A ratio of 0 or less is left out and the amount stands alone.
        for (const auto& e : m.expense_breakdown_pct)
            items.push_back(masked_line(e.name) + " " + jp_comma(e.amount) + " 円" +
                            (e.ratio > 0 ? "（" + one_decimal(e.ratio) + "%）" : std::string()));
        lines.push_back("経費の中身（多い順）" + join(items, "・"));
    } else if (!m.expense_breakdown.empty()) {
        std::vector<std::string> items;
        for (const auto& [name, amount] : m.expense_breakdown) items.push_back(masked_line(name) + " " + jp_comma(amount) + " 円");
        lines.push_back("経費の中身（多い順）" + join(items, "・"));
    }
    if (m.pretax_income)
        lines.push_back("控除前所得 " + jp_comma(*m.pretax_income) + " 円" +
                        (m.pretax_ratio_pct ? "（売上比 " + one_decimal(*m.pretax_ratio_pct) + "%）" : std::string()));
    if (m.cash) lines.push_back("現預金 " + jp_comma(*m.cash) + " 円");
    if (m.yoyudo_months) lines.push_back("余裕度 " + one_decimal(*m.yoyudo_months) + " ヶ月");
    auto named = [](const std::vector<mf::NamedAmount>& list) {
        std::vector<std::string> items;
        for (const auto& [name, amount] : list) items.push_back(masked_line(name) + " " + jp_comma(amount) + " 円");
        return join(items, "・");
    };
    if (!m.cash_breakdown.empty()) lines.push_back("現預金の内訳 " + named(m.cash_breakdown));
    if (!m.bs_snapshot.empty()) lines.push_back("BS の主要科目 " + named(m.bs_snapshot));
    // Data may be marked as present while no figure is set; then there is no block rather than a
    // bare source label.
    if (lines.empty()) return std::nullopt;
    return "（参考・私の今の数字：" + join(lines, "／") + "／" + report_label(m.source_label, "MF 実データ") + "）";
}

std::optional<std::string> format_monthly_prefix(const mf::MonthlySeries& s) {
    if (!s.has_data || s.months.empty() || s.sales.empty()) return std::nullopt;
    std::vector<size_t> kept;
    // Months and sales are parallel lists matched by index. The shorter one sets the limit, so a
    // month without a sales entry is ignored.
    const size_t len = std::min(s.months.size(), s.sales.size());
    // Months with zero sales are dropped, which also keeps them from being named the smallest
    // month. Negative sales are kept.
    for (size_t i = 0; i < len; ++i)
        if (s.sales[i] != 0) kept.push_back(i);
    if (kept.empty()) return std::nullopt;
    std::vector<std::string> lines;
    // The other lists may be shorter, so each index is checked. Gross profit falls back to 0, cost
    // and expense are left out when missing or 0, and profit is written even when it is 0.
    for (size_t i : kept) {
        std::string line = masked_line(s.months[i]) + " 売上" + jp_comma(s.sales[i]) + "／粗利" +
                           jp_comma(i < s.gross.size() ? s.gross[i] : 0);
        if (i < s.cost_of_sales.size() && s.cost_of_sales[i] != 0) line += "／原価" + jp_comma(s.cost_of_sales[i]);
        if (i < s.expense.size() && s.expense[i] != 0) line += "／経費" + jp_comma(s.expense[i]);
        if (i < s.pretax.size()) line += "／利益" + jp_comma(s.pretax[i]);
        lines.push_back(std::move(line));
    }
    // Sorted on a copy, so the lines above keep their order in time. Sales of 300, 0, 500, 300
    // keep the indices 0, 2, 3, which sort to 0, 3, 2.
    std::vector<size_t> by_sales = kept;
    std::stable_sort(by_sales.begin(), by_sales.end(), [&](size_t a, size_t b) { return s.sales[a] < s.sales[b]; });
    // The list is not empty after the check on kept. The stable sort settles ties: the latest of
    // equal months is named the largest, the earliest the smallest. With a single month both are
    // the same.
    const size_t big = by_sales.back(), small = by_sales.front();
    return "（参考・私の月ごとの数字：" + join(lines, "、") + "／一番大きい月は " + masked_line(s.months[big]) + " の " +
           jp_comma(s.sales[big]) + " 円、一番小さい月は " + masked_line(s.months[small]) + " の " + jp_comma(s.sales[small]) +
           " 円／" + report_label(s.source_label, "MF 実データ") + "）";
}

}  // namespace quorvane::sanbo

