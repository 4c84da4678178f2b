/*
 * Checks how current and how complete the imported books, payments and customer fields are.
 * Queries run one by one through a shared FigureReads, and ages, differences and missing counts
 * are then derived from what could be read. Dates go through strict_day and pay_vs_month_gap_days,
 * so this snapshot and the consistency snapshot judge them alike. A derived figure whose inputs
 * failed has to be marked unread here, because FigureReads knows only about the queries
 * themselves.
 */
#include "sanbo/tenken.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db.h"
#include "base/format.h"
#include "base/or_null.h"
#include "sanbo/read.h"
#include "sanbo/seigousei.h"

namespace quorvane::sanbo {

namespace {

// Only live payments count (kLivePayment).

constexpr const char* kMfLastOk = "SELECT ran_at FROM mf_sync_log WHERE ok=1 ORDER BY id DESC LIMIT 1";
constexpr const char* kStracMax = "SELECT MAX(created_at) FROM strac WHERE source='moneyforward'";
const std::string kPaymentMax = live_sql("SELECT MAX(imported_at) FROM import_payment WHERE ");
constexpr const char* kUnmapped =
    "SELECT COUNT(*) FROM seiri_incident WHERE source='moneyforward' AND phase='shred' AND reason='unmapped_account'";
// Payment sums are yen (a payment without its yen amount yet adds nothing).
const std::string kPayAll = live_sql("SELECT COUNT(*), COALESCE(SUM(amount_jpy),0) FROM import_payment WHERE ");
const std::string kPayMatched = live_sql("SELECT COUNT(*), COALESCE(SUM(amount_jpy),0) FROM import_payment WHERE customer_ref IS NOT NULL AND "
    "customer_ref<>'' AND ");
// Covers exactly the live payments that kPayMatched leaves out, NULL and empty references alike.
const std::string kPayUnmatched = live_sql("SELECT COUNT(*), COALESCE(SUM(amount_jpy),0) FROM import_payment WHERE (customer_ref IS NULL OR customer_ref='') "
    "AND ");
const std::string kLatestPay = live_sql("SELECT MAX(txn_date) FROM import_payment WHERE txn_date IS NOT NULL AND txn_date<>'' AND ");
constexpr const char* kLatestPurchase = "SELECT MAX(transacted_at) FROM customer_purchase";
// A stray REAL amount makes the sum REAL: read as its integer part.
constexpr const char* kMonthSales =
    "SELECT CAST(COALESCE(SUM(amount),0) AS INTEGER) FROM strac WHERE source='moneyforward' AND bumon='sales' AND "
    "month=?1";
// The first seven characters of a date are its month, so 2025-06-15 counts towards "2025-06".
const std::string kMonthPayments =
    live_sql("SELECT CAST(COALESCE(SUM(amount_jpy),0) AS INTEGER) FROM import_payment WHERE substr(txn_date,1,7)=?1 AND ");
constexpr const char* kCustomers = "SELECT COUNT(*) FROM customer";
constexpr const char* kProducts = "SELECT COUNT(*) FROM product";

// The customer fields whose emptiness is counted, in the snapshot's order.
constexpr std::array<const char*, 6> kFilledCustomers = {
    "SELECT COUNT(*) FROM customer WHERE email IS NOT NULL AND email<>''",
    "SELECT COUNT(*) FROM customer WHERE layer IS NOT NULL AND layer<>''",
    "SELECT COUNT(*) FROM customer WHERE type IS NOT NULL AND type<>''",
    "SELECT COUNT(*) FROM customer WHERE rhombix_position IS NOT NULL AND rhombix_position<>''",
    "SELECT COUNT(*) FROM customer WHERE strength_slot IS NOT NULL AND strength_slot<>''",
    "SELECT COUNT(*) FROM customer WHERE inflow_source IS NOT NULL AND inflow_source<>''",
};

// The first `n` code points (a stray byte counts as one).
std::string first_chars(std::string_view text, size_t n) {
    // Each round takes one byte and then the UTF-8 continuation bytes after it (10xxxxxx), so the
    // cut never falls inside a character: one character of "あい" is three bytes.
    size_t i = 0;
    for (size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

// The date part of a stored time: "T" read as the separator, the first ten
// characters read strictly as a date.
std::optional<int64_t> day_of_stamp(std::string stamp) {
    // "2025-06-01T09:00:00" gives the day of 2025-06-01. A short form such as "2025-6-1 09:00" is
    // cut to "2025-6-1 0", which is no date, and gives nothing.
    std::replace(stamp.begin(), stamp.end(), 'T', ' ');
    return strict_day(first_chars(stamp, 10));
}

// Stops at the largest value instead of overflowing. The lowest int64_t needs its own test because
// its negation does not fit: 3 and 5 give 2, the lowest value and 0 give the largest.
int64_t abs_difference(int64_t a, int64_t b) {
    int64_t d = 0;
    if (__builtin_sub_overflow(a, b, &d) || d == std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::max();
    return d < 0 ? -d : d;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const BansouTenkenSnapshot& s) {
    j = nlohmann::ordered_json::object();
    j["mf_last_ok_at"] = or_null(s.mf_last_ok_at);
    j["strac_max_at"] = or_null(s.strac_max_at);
    j["import_payment_max_at"] = or_null(s.import_payment_max_at);
    j["stale_days"] = or_null(s.stale_days);
    j["n_unmapped_accounts"] = s.n_unmapped_accounts;
    j["n_pay"] = s.n_pay;
    j["n_pay_matched"] = s.n_pay_matched;
    j["n_pay_unmatched"] = s.n_pay_unmatched;
    j["sum_pay_unmatched"] = s.sum_pay_unmatched;
    j["diff_month"] = or_null(s.diff_month);
    j["diff_sales_yen"] = or_null(s.diff_sales_yen);
    j["diff_payment_yen"] = or_null(s.diff_payment_yen);
    j["diff_abs_yen"] = or_null(s.diff_abs_yen);
    j["gap_days_pay_vs_month"] = or_null(s.gap_days_pay_vs_month);
    j["n_customer"] = s.n_customer;
    j["n_email_missing"] = s.n_email_missing;
    j["n_layer_missing"] = s.n_layer_missing;
    j["n_type_missing"] = s.n_type_missing;
    j["n_rhombix_missing"] = s.n_rhombix_missing;
    j["n_strength_missing"] = s.n_strength_missing;
    j["n_inflow_missing"] = s.n_inflow_missing;
    j["total_missing"] = s.total_missing;
    j["n_product"] = s.n_product;
    // Has to follow the assignments, since it replaces the zeros of unread figures with null.
    answer_unread(j, s.unread);
}

BansouTenkenSnapshot read_bansou_tenken_snapshot(Db& db) {
    BansouTenkenSnapshot s;
    FigureReads r(db);

    s.mf_last_ok_at = r.text("mf_last_ok_at", kMfLastOk);
    s.strac_max_at = r.text("strac_max_at", kStracMax);
    s.import_payment_max_at = r.text("import_payment_max_at", kPaymentMax);
    // Days by which the last successful fetch is ahead of the newest row it left: a fetch on
    // 2025-06-10 and a row of 2025-06-03 give 7. A stamp that cannot be read as a date leaves the
    // age empty.
    if (s.mf_last_ok_at && s.strac_max_at) {
        auto fetched = day_of_stamp(*s.mf_last_ok_at);
        auto written = day_of_stamp(*s.strac_max_at);
        if (fetched && written) s.stale_days = *fetched - *written;
    }

    s.n_unmapped_accounts = r.count("n_unmapped_accounts", kUnmapped).value_or(0);

    // Only the counts of all and of matched payments are kept; the sum is kept for the unmatched
    // ones alone.
    if (auto all = r.pair("n_pay", "sum_pay", kPayAll)) s.n_pay = all->first;
    if (auto matched = r.pair("n_pay_matched", "sum_pay_matched", kPayMatched)) s.n_pay_matched = matched->first;
    if (auto unmatched = r.pair("n_pay_unmatched", "sum_pay_unmatched", kPayUnmatched))
        std::tie(s.n_pay_unmatched, s.sum_pay_unmatched) = *unmatched;

    // Read under the key diff_month, so a failure here is reported as that figure.
    const std::optional<std::string> latest_purchase = r.text("diff_month", kLatestPurchase);
    // Text shorter than seven bytes cannot hold a year and month. Without a month the two sums are
    // not queried and the comparison stays empty.
    if (latest_purchase && latest_purchase->size() >= 7) {
        s.diff_month = first_chars(*latest_purchase, 7);
        s.diff_sales_yen = r.count("diff_sales_yen", kMonthSales, *s.diff_month);
        s.diff_payment_yen = r.count("diff_payment_yen", kMonthPayments, *s.diff_month);
        // Needs both sums: a difference against an unread one would pass off the other sum as the
        // mismatch.
        if (s.diff_sales_yen && s.diff_payment_yen) s.diff_abs_yen = abs_difference(*s.diff_sales_yen, *s.diff_payment_yen);
    }

    const std::optional<std::string> latest_pay = r.text("gap_days_pay_vs_month", kLatestPay);
    // Takes the full purchase date, not the month cut from it. A purchase written only as
    // "2025-06" can still have its month compared above but gives no gap.
    s.gap_days_pay_vs_month = pay_vs_month_gap_days(latest_pay, latest_purchase);

    // A missing count is known only when both of its counts were read.
    const std::optional<int64_t> customers = r.count("n_customer", kCustomers);
    s.n_customer = customers.value_or(0);
    // These keys, the field pointers below and kFilledCustomers are matched by index, so a new
    // field has to go into all three at the same place.
    static constexpr const char* kMissingKeys[] = {"n_email_missing",   "n_layer_missing",    "n_type_missing",
                                                   "n_rhombix_missing", "n_strength_missing", "n_inflow_missing"};
    std::array<int64_t*, 6> missing = {&s.n_email_missing,   &s.n_layer_missing,    &s.n_type_missing,
                                       &s.n_rhombix_missing, &s.n_strength_missing, &s.n_inflow_missing};
    std::vector<std::string> unknown_missing;
    for (size_t i = 0; i < missing.size(); ++i) {
        const std::optional<int64_t> filled = r.count(kMissingKeys[i], kFilledCustomers[i]);
        // The field keeps its 0 and adds nothing to the total; its key is remembered so that the 0
        // is not taken for a complete field.
        if (!customers || !filled) {
            unknown_missing.emplace_back(kMissingKeys[i]);
            continue;
        }
        *missing[i] = std::max<int64_t>(0, *customers - *filled);
        // Counts empty fields, not customers: with 10 customers, 7 emails, 4 layers and the rest
        // filled, it is 3 + 6 = 9, and a customer lacking both counts twice. The floor of 0 above
        // covers rows added between the two counts.
        s.total_missing += *missing[i];
    }
    s.n_product = r.count("n_product", kProducts).value_or(0);

    s.unread = r.unread();
    // A key may already be listed because its own query failed, so it is added only if absent.
    // When the customer count failed, all six are unknown even though their queries may have
    // worked.
    for (auto& key : unknown_missing)
        if (std::find(s.unread.begin(), s.unread.end(), key) == s.unread.end()) s.unread.push_back(std::move(key));
    // One unknown part makes the whole total unknown, since the sum so far would be too low.
    if (!unknown_missing.empty()) s.unread.emplace_back("total_missing");
    s.damage = r.damage();
    return s;
}

Result<BansouTenkenSnapshot, AppError> bansou_tenken_snapshot(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    BansouTenkenSnapshot s = read_bansou_tenken_snapshot(*db);
    // A damaged file is an error for the page; other failed reads are answered with their keys
    // under unread.
    if (s.damage) return err(AppError(*s.damage));
    return s;
}

}  // namespace quorvane::sanbo
