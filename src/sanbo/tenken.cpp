#include "sanbo/tenken.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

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
const std::string kPayUnmatched = live_sql("SELECT COUNT(*), COALESCE(SUM(amount_jpy),0) FROM import_payment WHERE (customer_ref IS NULL OR customer_ref='') "
    "AND ");
const std::string kLatestPay = live_sql("SELECT MAX(txn_date) FROM import_payment WHERE txn_date IS NOT NULL AND txn_date<>'' AND ");
constexpr const char* kLatestPurchase = "SELECT MAX(transacted_at) FROM customer_purchase";
// A stray REAL amount makes the sum REAL: read as its integer part.
constexpr const char* kMonthSales =
    "SELECT CAST(COALESCE(SUM(amount),0) AS INTEGER) FROM strac WHERE source='moneyforward' AND bumon='sales' AND "
    "month=?1";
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

std::optional<std::string> text_or_null(Db& db, std::string_view sql) {
    auto row = first_row(db, sql);
    if (!row) return std::nullopt;
    return row->opt_text(0);
}

// A count and its amount; both 0 when the query fails.
std::pair<int64_t, int64_t> count_and_sum(Db& db, std::string_view sql) {
    auto row = first_row(db, sql);
    if (!row) return {0, 0};
    return {row->int64(0), row->int64(1)};
}

// The first `n` code points (a stray byte counts as one).
std::string first_chars(std::string_view text, size_t n) {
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
    std::replace(stamp.begin(), stamp.end(), 'T', ' ');
    return strict_day(first_chars(stamp, 10));
}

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
}

BansouTenkenSnapshot read_bansou_tenken_snapshot(Db& db) {
    BansouTenkenSnapshot s;

    s.mf_last_ok_at = text_or_null(db, kMfLastOk);
    s.strac_max_at = text_or_null(db, kStracMax);
    s.import_payment_max_at = text_or_null(db, kPaymentMax);
    if (s.mf_last_ok_at && s.strac_max_at) {
        auto fetched = day_of_stamp(*s.mf_last_ok_at);
        auto written = day_of_stamp(*s.strac_max_at);
        if (fetched && written) s.stale_days = *fetched - *written;
    }

    s.n_unmapped_accounts = read_count(db, kUnmapped);

    s.n_pay = count_and_sum(db, kPayAll).first;
    s.n_pay_matched = count_and_sum(db, kPayMatched).first;
    std::tie(s.n_pay_unmatched, s.sum_pay_unmatched) = count_and_sum(db, kPayUnmatched);

    const std::optional<std::string> latest_purchase = text_or_null(db, kLatestPurchase);
    if (latest_purchase && latest_purchase->size() >= 7) {
        s.diff_month = first_chars(*latest_purchase, 7);
        s.diff_sales_yen = read_count(db, kMonthSales, *s.diff_month);
        s.diff_payment_yen = read_count(db, kMonthPayments, *s.diff_month);
        s.diff_abs_yen = abs_difference(*s.diff_sales_yen, *s.diff_payment_yen);
    }

    const std::optional<std::string> latest_pay = text_or_null(db, kLatestPay);
    s.gap_days_pay_vs_month = pay_vs_month_gap_days(latest_pay, latest_purchase);

    s.n_customer = read_count(db, kCustomers);
    std::array<int64_t*, 6> missing = {&s.n_email_missing,   &s.n_layer_missing,    &s.n_type_missing,
                                       &s.n_rhombix_missing, &s.n_strength_missing, &s.n_inflow_missing};
    for (size_t i = 0; i < missing.size(); ++i) {
        *missing[i] = std::max<int64_t>(0, s.n_customer - read_count(db, kFilledCustomers[i]));
        s.total_missing += *missing[i];
    }
    s.n_product = read_count(db, kProducts);
    return s;
}

Result<BansouTenkenSnapshot, AppError> bansou_tenken_snapshot(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return read_bansou_tenken_snapshot(*db);
}

}  // namespace quorvane::sanbo
