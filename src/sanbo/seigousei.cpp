/*
 * Counts and sums the customer, payment, purchase and product tables, and words the result as a
 * text block for the advisor or hands it out as a snapshot. read_seigousei_snapshot is the one
 * place that queries; the block and the snapshot command both start from it, so they rest on the
 * same definitions. A failed query leaves 0 in its field and its key in the unread list, and
 * whoever uses a figure has to look at that list before taking a 0 as real. The block tells of
 * unread figures in words, while the command turns a damaged file into an error.
 */
#include "sanbo/seigousei.h"

#include <cstdlib>
#include <tuple>
#include <vector>

#include "base/calendar.h"
#include "base/db.h"
#include "base/format.h"
#include "base/or_null.h"
#include "sanbo/read.h"

namespace quorvane::sanbo {

namespace {

constexpr const char* kCustomers = "SELECT COUNT(*) FROM customer";
// A field is filled when it is neither NULL nor the empty text, and the queries for the other
// fields test the same way. A value of spaces alone counts as filled.
constexpr const char* kEmail = "SELECT COUNT(*) FROM customer WHERE email IS NOT NULL AND email<>''";
constexpr const char* kLayer = "SELECT COUNT(*) FROM customer WHERE layer IS NOT NULL AND layer<>''";
constexpr const char* kType = "SELECT COUNT(*) FROM customer WHERE type IS NOT NULL AND type<>''";
constexpr const char* kRhombix =
    "SELECT COUNT(*) FROM customer WHERE rhombix_position IS NOT NULL AND rhombix_position<>''";
constexpr const char* kStrength = "SELECT COUNT(*) FROM customer WHERE strength_slot IS NOT NULL AND strength_slot<>''";
constexpr const char* kInflow = "SELECT COUNT(*) FROM customer WHERE inflow_source IS NOT NULL AND inflow_source<>''";
// The sums are yen: a payment in another currency counts by its yen amount,
// and one still without it is counted (kPayNoYen) and named, never added.
const std::string kPay = live_sql("SELECT COUNT(*), COALESCE(SUM(amount_jpy),0) FROM import_payment WHERE ");
// The texts given to live_sql end in WHERE or AND, open for the live-payment condition that has to
// follow.
const std::string kPayMatched = live_sql(
    "SELECT COUNT(*), COALESCE(SUM(amount_jpy),0) FROM import_payment WHERE customer_ref IS NOT NULL AND customer_ref<>'' "
    "AND ");
// The exact complement of kPayMatched: a NULL or empty customer_ref lands here, any other there,
// so over unchanged data the two counts add up to the count of kPay.
const std::string kPayUnmatched = live_sql(
    "SELECT COUNT(*), COALESCE(SUM(amount_jpy),0) FROM import_payment WHERE (customer_ref IS NULL OR customer_ref='') AND ");
const std::string kPayNoYen = live_sql("SELECT COUNT(*) FROM import_payment WHERE amount_jpy IS NULL AND ");
// MAX compares these dates as text, which gives the newest day only because a year-first date
// sorts in calendar order.
const std::string kLatestPay =
    live_sql("SELECT MAX(txn_date) FROM import_payment WHERE txn_date IS NOT NULL AND txn_date<>'' AND ");
// SUM over no rows is NULL; COALESCE makes it 0, so an empty table reads as 0 yen and not as a
// missing figure.
constexpr const char* kMonths = "SELECT COUNT(*), COALESCE(SUM(amount_incl),0) FROM customer_purchase";
constexpr const char* kMinMonth = "SELECT MIN(transacted_at) FROM customer_purchase";
constexpr const char* kMaxMonth = "SELECT MAX(transacted_at) FROM customer_purchase";
constexpr const char* kProducts = "SELECT COUNT(*) FROM product";

constexpr const char* kHeader =
    "（データの整合性・機械が数えた実件数と実額です。割合は出しません＝アプリは分母を知りません。数字の食い違いを、使う人の姿勢の問題にすり替えないでください）";
constexpr const char* kClosing =
    "数字を使って話を進める前に、この整合性・欠けに自分から先に触れてください。欠けたデータの上に立てた見立てを、確かなことのように語らないでください。";

std::string n(int64_t v) { return std::to_string(v); }

constexpr const char* kUnknown = "不明";

// What the figures that could not be read are, in the owner's words.
std::string_view figure_label(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"n_customer", "顧客名簿の人数"},       {"n_email", "メール判明の人数"},
        {"n_layer", "層の入った人数"},           {"n_type", "タイプの入った人数"},
        {"n_rhombix", "Rhombix位置の入った人数"}, {"n_strength", "強み枠の入った人数"},
        {"n_inflow", "流入経路の入った人数"},     {"n_pay", "決済台帳の件数"},
        {"sum_pay", "決済台帳の金額"},           {"n_pay_matched", "顧客と紐づいた決済の件数"},
        {"sum_pay_matched", "顧客と紐づいた決済の金額"}, {"n_pay_unmatched", "未確定の決済の件数"},
        {"sum_pay_unmatched", "未確定の決済の金額"},     {"latest_pay", "決済台帳の最新の日"},
        {"n_customer_month", "顧客月別購入の件数"},     {"sum_customer_month", "顧客月別購入の金額"},
        {"min_customer_month", "顧客月別購入の最初の日"}, {"max_customer_month", "顧客月別購入の最新の日"},
        {"n_product", "商品マスターの件数"},
    };
    for (const auto& [k, label] : kLabels)
        if (k == key) return label;
    // A key without a label is shown as it stands. The view then points into the caller's own
    // string, so it has to be copied before that string goes; unread_line does so at once.
    return key;
}

// Joins the labels of the unread figures into one line. The flag only picks the cause that is
// told, a damaged file or a failed read; the ending says in both cases that the figures are
// unknown and not zero.
std::string unread_line(const std::vector<std::string>& unread, bool damaged) {
    std::vector<std::string> labels;
    for (const auto& key : unread) labels.emplace_back(figure_label(key));
    return "・読めなかった数字：" + join(labels, "、") +
           (damaged ? "（データベースのファイルが壊れていて読めませんでした）" : "（読み出しに失敗しました）") +
           "。0件ではなく、分かっていません";
}

}  // namespace

// Writes the fields in the order the answer keeps, since ordered_json preserves insertion order.
// The damage field is left out on purpose of the answer: the command reports it as an error
// instead.
void to_json(nlohmann::ordered_json& j, const SeigousuiSnapshot& s) {
    j = nlohmann::ordered_json::object();
    j["n_customer"] = s.n_customer;
    j["n_email"] = s.n_email;
    j["n_layer"] = s.n_layer;
    j["n_type"] = s.n_type;
    j["n_rhombix"] = s.n_rhombix;
    j["n_strength"] = s.n_strength;
    j["n_inflow"] = s.n_inflow;
    j["n_pay"] = s.n_pay;
    j["sum_pay"] = s.sum_pay;
    j["n_pay_matched"] = s.n_pay_matched;
    j["sum_pay_matched"] = s.sum_pay_matched;
    j["n_pay_unmatched"] = s.n_pay_unmatched;
    j["sum_pay_unmatched"] = s.sum_pay_unmatched;
    j["latest_pay"] = or_null(s.latest_pay);
    j["n_customer_month"] = s.n_customer_month;
    j["sum_customer_month"] = s.sum_customer_month;
    j["min_customer_month"] = or_null(s.min_customer_month);
    j["max_customer_month"] = or_null(s.max_customer_month);
    j["n_product"] = s.n_product;
    j["gap_days_pay_vs_month"] = or_null(s.gap_days_pay_vs_month);
    j["n_pay_no_yen"] = s.n_pay_no_yen;
    // Comes last because it works on the finished object: the keys of unread figures, written
    // above as 0, become null here.
    answer_unread(j, s.unread);
}

// Day numbers make the distance between two dates a plain subtraction, with month ends and leap
// years already accounted for: 2024-03-01 less 2024-02-28 is 2.
std::optional<int64_t> strict_day(std::string_view text) {
    auto date = parse_iso_date(text);
    if (!date) return std::nullopt;
    return days_from_civil(*date);
}

// A payment of 2025-06-30 against a purchase of 2025-05-31 gives 30; the other way round gives
// -30. A date that is missing or not strictly written gives no gap, which is different from a gap
// of 0.
std::optional<int64_t> pay_vs_month_gap_days(const std::optional<std::string>& latest_pay,
                                             const std::optional<std::string>& latest_purchase) {
    if (!latest_pay || !latest_purchase) return std::nullopt;
    auto paid = strict_day(*latest_pay);
    auto bought = strict_day(*latest_purchase);
    if (!paid || !bought) return std::nullopt;
    return *paid - *bought;
}

// Runs each query on its own, so one that fails costs only its own figures and the rest are still
// read.
SeigousuiSnapshot read_seigousei_snapshot(Db& db) {
    SeigousuiSnapshot s;
    FigureReads r(db);
    // An unread count is stored as 0, the same as a true 0; only the key in the unread list tells
    // them apart.
    auto put = [](int64_t& to, std::optional<int64_t> v) { to = v.value_or(0); };
    // One query fills two figures, so both come from the same rows or both are 0.
    auto put_pair = [](int64_t& n, int64_t& sum, std::optional<std::pair<int64_t, int64_t>> v) {
        std::tie(n, sum) = v.value_or(std::pair<int64_t, int64_t>{0, 0});
    };
    put(s.n_customer, r.count("n_customer", kCustomers));
    put(s.n_email, r.count("n_email", kEmail));
    put(s.n_layer, r.count("n_layer", kLayer));
    put(s.n_type, r.count("n_type", kType));
    put(s.n_rhombix, r.count("n_rhombix", kRhombix));
    put(s.n_strength, r.count("n_strength", kStrength));
    put(s.n_inflow, r.count("n_inflow", kInflow));
    put_pair(s.n_pay, s.sum_pay, r.pair("n_pay", "sum_pay", kPay));
    put_pair(s.n_pay_matched, s.sum_pay_matched, r.pair("n_pay_matched", "sum_pay_matched", kPayMatched));
    put_pair(s.n_pay_unmatched, s.sum_pay_unmatched, r.pair("n_pay_unmatched", "sum_pay_unmatched", kPayUnmatched));
    put(s.n_pay_no_yen, r.count("n_pay_no_yen", kPayNoYen));
    s.latest_pay = r.text("latest_pay", kLatestPay);
    put_pair(s.n_customer_month, s.sum_customer_month, r.pair("n_customer_month", "sum_customer_month", kMonths));
    s.min_customer_month = r.text("min_customer_month", kMinMonth);
    s.max_customer_month = r.text("max_customer_month", kMaxMonth);
    put(s.n_product, r.count("n_product", kProducts));
    // Derived from the two dates read above, without a query of its own, so it has to follow them.
    // If either is absent the gap is simply absent too.
    s.gap_days_pay_vs_month = pay_vs_month_gap_days(s.latest_pay, s.max_customer_month);
    // Taken after the last read, so that the list covers every query above.
    s.unread = r.unread();
    s.damage = r.damage();
    return s;
}

std::optional<std::string> format_seigousei_prefix(Db& db) {
    const SeigousuiSnapshot s = read_seigousei_snapshot(db);
    // True when at least one of the given keys is unread, so a caller can pass all the figures a
    // sentence depends on.
    auto unread = [&](std::initializer_list<std::string_view> keys) {
        for (auto k : keys)
            for (const auto& u : s.unread)
                if (u == k) return true;
        return false;
    };
    // A figure that could not be read is written as unknown, never as 0.
    auto v = [&](std::string_view key, int64_t value) { return unread({key}) ? std::string(kUnknown) : n(value); };
    // As v, but with the digits grouped for yen amounts.
    auto yen = [&](std::string_view key, int64_t value) {
        return unread({key}) ? std::string(kUnknown) : jp_comma(value);
    };
    // A table whose count could not be read is treated as having rows, so its line appears with an
    // unknown figure instead of vanishing as if the table were empty.
    const bool customers = s.n_customer > 0 || unread({"n_customer"});
    const bool payments = s.n_pay > 0 || unread({"n_pay"});
    const bool months = s.n_customer_month > 0 || unread({"n_customer_month"});
    // Silence means that everything was read and everything was 0. Products alone, or a single
    // unread figure, are enough for a block.
    if (!customers && !payments && !months && s.n_product == 0 && s.unread.empty()) return std::nullopt;

    std::vector<std::string> lines{kHeader};
    // Stands ahead of the figures so that the reader knows which are unknown before meeting them.
    if (!s.unread.empty()) lines.push_back(unread_line(s.unread, s.damage.has_value()));
    if (customers)
        lines.push_back("・顧客名簿：" + v("n_customer", s.n_customer) + "人（メール判明 " + v("n_email", s.n_email) +
                        "人／層 " + v("n_layer", s.n_layer) + "人／タイプ " + v("n_type", s.n_type) +
                        "人／Rhombix位置 " + v("n_rhombix", s.n_rhombix) + "人／強み枠 " +
                        v("n_strength", s.n_strength) + "人／流入経路 " + v("n_inflow", s.n_inflow) + "人）");
    // The count includes payments without a yen amount while the sum does not: with 10 payments, 2
    // of them without yen, the line says 10 and adds up 8. The extra clause explains that
    // difference and appears only when there is one.
    if (payments)
        lines.push_back("・決済台帳：" + v("n_pay", s.n_pay) + "件／" + yen("sum_pay", s.sum_pay) +
                        "円（顧客と紐づいているもの " + v("n_pay_matched", s.n_pay_matched) + "件／" +
                        yen("sum_pay_matched", s.sum_pay_matched) + "円・未確定 " +
                        v("n_pay_unmatched", s.n_pay_unmatched) + "件／" +
                        yen("sum_pay_unmatched", s.sum_pay_unmatched) + "円）" +
                        (s.n_pay_no_yen > 0 ? "（円に直せていない " + v("n_pay_no_yen", s.n_pay_no_yen) + "件は合計に入っていません）"
                                            : std::string()) +
                        (s.latest_pay ? "／最新 " + *s.latest_pay : std::string()));
    if (months) {
        std::string range;
        // Equal first and last dates are written once, different ones as a range; if either is
        // absent the line carries no dates.
        if (s.min_customer_month && s.max_customer_month) {
            range = *s.min_customer_month == *s.max_customer_month ? "／" + *s.min_customer_month
                                                                   : "／" + *s.min_customer_month + "〜" + *s.max_customer_month;
        }
        lines.push_back("・顧客月別購入：" + v("n_customer_month", s.n_customer_month) + "件／" +
                        yen("sum_customer_month", s.sum_customer_month) + "円" + range);
    }
    // Written even at 0, unlike the lines above, since an empty product master is itself something
    // the advisor should mention.
    lines.push_back("・商品マスター：" + v("n_product", s.n_product) + "件");

    // No mismatch is told from a figure that could not be read.
    std::vector<std::string> mismatches;
    // All four figures the sentence quotes must have been read. With 100 payments, 60 matched and
    // 40 not, it names 100, 60 and 40 and the yen of the 40.
    if (s.n_pay > 0 && s.n_pay_unmatched > 0 && !unread({"n_pay", "n_pay_matched", "n_pay_unmatched", "sum_pay_unmatched"}))
        mismatches.push_back("決済台帳は" + n(s.n_pay) + "件ありますが、顧客と紐づいているのは" + n(s.n_pay_matched) +
                             "件です（残り" + n(s.n_pay_unmatched) + "件／" + jp_comma(s.sum_pay_unmatched) +
                             "円は誰が買ったかが未確定）");
    // Counts from 30 days in either direction, and the text keeps the sign: 29 is passed over, -45
    // is told as -45. A gap exists only when both dates do, so the dereferences below need no
    // check of their own.
    if (s.gap_days_pay_vs_month && std::llabs(*s.gap_days_pay_vs_month) >= 30)
        mismatches.push_back("決済台帳の最新は" + *s.latest_pay + "ですが、顧客月別購入の最新は" + *s.max_customer_month +
                             "（" + n(*s.gap_days_pay_vs_month) + "日ぶんの差）");
    // Told only when all four fields are empty for the whole list; a single customer with a layer
    // holds it back. Email and inflow source play no part.
    if (s.n_customer > 0 && s.n_layer == 0 && s.n_type == 0 && s.n_rhombix == 0 && s.n_strength == 0 &&
        !unread({"n_customer", "n_layer", "n_type", "n_rhombix", "n_strength"}))
        mismatches.push_back(n(s.n_customer) +
                             "人の名簿のうち、層・タイプ・Rhombix位置・強み枠がひとつも入っていません（この4つを使う話は答えられません）");
    if (s.n_pay > 0 && s.n_product == 0 && !unread({"n_pay", "n_product"}))
        mismatches.push_back("決済は入っていますが、商品マスターが0件です（商品別の話は答えられません）");
    if (!mismatches.empty())
        lines.push_back("・食い違い（機械が数えたもの・" + n(static_cast<int64_t>(mismatches.size())) + "件）：" +
                        join(mismatches, "／"));
    lines.push_back(kClosing);
    return join(lines, "\n");
}

// Damage ends in an error here, whereas a query that failed for another reason still gives a
// snapshot with its keys listed as unread.
Result<SeigousuiSnapshot, AppError> sanbo_seigousei_snapshot(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    SeigousuiSnapshot s = read_seigousei_snapshot(*db);
    if (s.damage) return err(AppError(*s.damage));
    return s;
}

}  // namespace quorvane::sanbo
