// The reads of the advisor's context blocks: each fills its block's record
// from the database and never fails (see context_blocks.h).
#include <string_view>

#include "base/format.h"
#include "base/strict_read.h"
#include "base/text.h"
#include "sanbo/context_blocks.h"
#include "sanbo/read.h"

namespace quorvane::sanbo {

namespace {

// ---- counts many blocks share ------------------------------------------------

constexpr std::string_view kCustomerCount = "SELECT COUNT(*) FROM customer";
constexpr std::string_view kMarketingCount = "SELECT COUNT(*) FROM import_marketing";
constexpr std::string_view kProductCount = "SELECT COUNT(*) FROM product";
// Counts rows whether live or not, unlike kPaymentCount below. The missing block uses it to ask
// whether any payment was ever imported.
constexpr std::string_view kPaymentRowCount = "SELECT COUNT(*) FROM import_payment";

// ---- customers -----------------------------------------------------------------

constexpr std::string_view kPurchaseCount = "SELECT COUNT(*) FROM customer_purchase";
// SUM over no rows is NULL in SQL; COALESCE turns that into 0.
constexpr std::string_view kPurchaseTotal = "SELECT COALESCE(SUM(amount_incl),0) FROM customer_purchase";
// Grouped by id, so two customers with the same name stay apart. The inner join leaves out
// purchases whose customer does not exist, and '?' stands in for NULL so that an unset field does
// not cost the row.
constexpr std::string_view kTopCustomers =
    "SELECT c.name, SUM(cm.amount_incl) AS total, COUNT(*) AS cnt, COALESCE(c.rhombix_position,'?'), "
    "COALESCE(c.layer,'?'), COALESCE(c.inflow_source,'?') FROM customer_purchase cm JOIN customer c ON "
    "cm.customer_id = c.id GROUP BY c.id ORDER BY total DESC LIMIT 5";
// The left join keeps purchases without a product; they form one group with a NULL name. Grouping
// by name merges products that share a name.
constexpr std::string_view kSalesByProduct =
    "SELECT p.name, SUM(cm.amount_incl) AS total, COUNT(*) AS cnt, COUNT(DISTINCT cm.customer_id) AS uniq "
    "FROM customer_purchase cm LEFT JOIN product p ON cm.product_id = p.id GROUP BY p.name ORDER BY total DESC";
constexpr std::string_view kCustomersByInflow =
    "SELECT COALESCE(inflow_source,'（未設定）'), COUNT(*) FROM customer GROUP BY inflow_source ORDER BY 2 DESC";
// The join repeats a customer once per purchase, hence COUNT(DISTINCT c.id) for people.
// COUNT(cm.id) skips the NULL of a customer without purchases: two customers, one with three
// purchases and one with none, give four joined rows but 2 people and 3 purchases.
constexpr std::string_view kSalesByInflow =
    "SELECT COALESCE(c.inflow_source,'（未設定）'), COUNT(DISTINCT c.id) AS ppl, COUNT(cm.id) AS txn, "
    "COALESCE(SUM(cm.amount_incl),0) AS sales FROM customer c LEFT JOIN customer_purchase cm ON cm.customer_id = "
    "c.id GROUP BY c.inflow_source ORDER BY sales DESC";
// The inner query ranks each customer's products (back 3, middle 2, front 1) and keeps the
// highest, so a buyer of front and back products counts once, as バック. The outer query counts
// customers per inflow and layer. Its ORDER BY inflow is required: customer_block_text starts a
// new group whenever the inflow changes.
constexpr std::string_view kInflowReach =
    "SELECT inflow, top_layer, COUNT(*) FROM ( SELECT COALESCE(c.inflow_source,'（未設定）') AS inflow, "
    "CASE MAX(CASE p.layer WHEN 'back' THEN 3 WHEN 'middle' THEN 2 WHEN 'front' THEN 1 ELSE 0 END) WHEN 3 "
    "THEN 'バック' WHEN 2 THEN 'ミドル' WHEN 1 THEN 'フロント' ELSE '未購入' END AS top_layer FROM customer c "
    "LEFT JOIN customer_purchase cm ON cm.customer_id = c.id LEFT JOIN product p ON cm.product_id = p.id GROUP "
    "BY c.id ) GROUP BY inflow, top_layer ORDER BY inflow, CASE top_layer WHEN 'バック' THEN 1 WHEN 'ミドル' "
    "THEN 2 WHEN 'フロント' THEN 3 ELSE 4 END";
constexpr std::string_view kCustomersByType =
    "SELECT COALESCE(type,'（未設定）'), COUNT(*) FROM customer GROUP BY type ORDER BY 2 DESC";
constexpr std::string_view kCustomersByStrength =
    "SELECT COALESCE(strength_slot,'（未設定）'), COUNT(*) FROM customer GROUP BY strength_slot ORDER BY 2 DESC";
// The inner query finds each customer's earliest purchase, the outer one groups those by the first
// seven characters, the year and month. A customer who bought in March and again in May counts in
// March alone.
constexpr std::string_view kNewPerMonth =
    "SELECT substr(first_dt,1,7) AS ym, COUNT(*) FROM ( SELECT customer_id, MIN(transacted_at) AS first_dt "
    "FROM customer_purchase GROUP BY customer_id ) GROUP BY ym ORDER BY ym";
constexpr std::string_view kPurchaseFirst = "SELECT MIN(transacted_at) FROM customer_purchase";
constexpr std::string_view kPurchaseLast = "SELECT MAX(transacted_at) FROM customer_purchase";
constexpr std::string_view kPurchaseRange = "SELECT MIN(transacted_at), MAX(transacted_at) FROM customer_purchase";
// Customers without purchases have no row in the inner query, so the two sums together can be
// smaller than the number of customers.
constexpr std::string_view kOnceAndRepeat =
    "SELECT SUM(CASE WHEN cnt = 1 THEN 1 ELSE 0 END), SUM(CASE WHEN cnt >= 2 THEN 1 ELSE 0 END) FROM (SELECT "
    "customer_id, COUNT(*) AS cnt FROM customer_purchase GROUP BY customer_id)";
constexpr std::string_view kCustomersByLayer =
    "SELECT COALESCE(layer,'（未設定）'), COUNT(*) FROM customer GROUP BY layer ORDER BY 2 DESC";
constexpr std::string_view kCustomersByPosition =
    "SELECT COALESCE(rhombix_position,'（未設定）'), COUNT(*) FROM customer GROUP BY rhombix_position ORDER BY 2 DESC";
// SQLite sorts NULL below every number, so products without a price come last.
constexpr std::string_view kProductMaster = "SELECT name, price, ppm_quadrant, layer FROM product ORDER BY price DESC";

// ---- payments (live rows only) ------------------------------------------------

const std::string kPaymentChannels = live_sql(
    "SELECT source, COALESCE(SUM(amount_jpy),0), COUNT(*) FROM import_payment WHERE amount_jpy IS NOT NULL AND ",
    " GROUP BY source ORDER BY 2 DESC");
// One row is one source in one month, newest month first. The writer shows three months, so the
// limit of 30 covers them fully for up to ten sources a month.
const std::string kPaymentMonths =
    live_sql("SELECT source, substr(txn_date,1,7) AS ym, SUM(amount_jpy) FROM import_payment WHERE txn_date IS NOT "
             "NULL AND amount_jpy IS NOT NULL AND ",
             " GROUP BY source, ym ORDER BY ym DESC, source LIMIT 30");
// The counterpart of the channel query, which demands a yen amount; no row can be counted by both.
const std::string kPaymentNoYen =
    live_sql("SELECT COUNT(*) FROM import_payment WHERE amount_jpy IS NULL AND amount IS NOT NULL AND ");
const std::string kPaymentExplained = live_sql("SELECT COALESCE(SUM(amount_jpy),0) FROM import_payment WHERE ");
// ?1: the source.
const std::string kPaymentChannelRows = live_sql("SELECT COUNT(*) FROM import_payment WHERE source = ?1 AND ");
// Without the test for '' an empty date would win the MIN, because it sorts before any other text.
const std::string kPaymentFirst =
    live_sql("SELECT MIN(txn_date) FROM import_payment WHERE txn_date IS NOT NULL AND txn_date<>'' AND ");
const std::string kPaymentLast =
    live_sql("SELECT MAX(txn_date) FROM import_payment WHERE txn_date IS NOT NULL AND txn_date<>'' AND ");
const std::string kPaymentCount = live_sql("SELECT COUNT(*) FROM import_payment WHERE ");
// References that differ in ASCII case or surrounding spaces count as one buyer: "AB" and " ab "
// give 1.
const std::string kPaymentBuyers = live_sql(
    "SELECT COUNT(DISTINCT lower(trim(customer_ref))) FROM import_payment WHERE customer_ref IS NOT NULL AND "
    "trim(customer_ref)<>'' AND ");
const std::string kProductRecords = live_sql(
    "SELECT COALESCE(product_ref,'(商品名なし)'), COUNT(*), COALESCE(SUM(amount_jpy),0), MIN(txn_date), MAX(txn_date) "
    "FROM import_payment WHERE amount_jpy IS NOT NULL AND ",
    " GROUP BY product_ref ORDER BY 3 DESC LIMIT 15");

// ---- the premium line, head counts, same names -------------------------------

constexpr std::string_view kPurchaseCountAndSum =
    "SELECT COUNT(*), COALESCE(SUM(amount_incl),0) FROM customer_purchase";
constexpr std::string_view kPremiumLine = "SELECT threshold_amount, decided_at FROM customer_settings WHERE id=1";
// Together with kNoMailCount this splits the table: a row has a usable address or it does not.
// With five rows, one of them blank and two sharing an address, this gives 3 and the other 1.
constexpr std::string_view kMailCount =
    "SELECT COUNT(DISTINCT lower(trim(email))) FROM customer WHERE email IS NOT NULL AND trim(email)<>''";
constexpr std::string_view kNoMailCount = "SELECT COUNT(*) FROM customer WHERE email IS NULL OR trim(email)=''";
constexpr std::string_view kOpenMergeCount = "SELECT COUNT(*) FROM customer_merge_candidate WHERE state='open'";
// At most five pairs are fetched, while kOpenMergeCount counts the open candidates without a
// limit; the writer states the difference. A candidate whose customer row is gone drops out of
// this list but stays in the count.
constexpr std::string_view kOpenMergePairs =
    "SELECT a.name, a.email, b.email FROM customer_merge_candidate c JOIN customer a ON a.id = c.left_id JOIN "
    "customer b ON b.id = c.right_id WHERE c.state='open' ORDER BY c.id LIMIT 5";

// The rows of a grouped count.
std::vector<KeyCount> read_key_counts(Db& db, std::string_view sql) {
    std::vector<KeyCount> out;
    each_row(db, sql, [&](const Stmt& st) {
        auto key = line_text(st, 0);
        auto count = strict_int64(st, 1);
        // One unreadable row is skipped and the rest kept, in the order the SQL gave them.
        if (key && count) out.push_back({*key, *count});
    });
    return out;
}

// A text column that may be NULL: none for NULL, the row unreadable
// (nothing at all) when it holds no text.
std::optional<std::optional<std::string>> nullable_line_text(const Stmt& st, int col) {
    // Becomes a filled outer optional around an empty inner one, meaning "readable, and NULL".
    // Returning nullopt here instead would make callers drop the row.
    if (st.is_null(col)) return std::optional<std::string>();
    auto text = line_text(st, col);
    if (!text) return std::nullopt;
    return text;
}

}  // namespace

MissingBlock read_missing_block(Db& db) {
    // Filled by position from four values of the same type, so the order must follow the fields of
    // MissingBlock; a swap would still compile.
    return {read_count(db, kCustomerCount), read_count(db, kMarketingCount), read_count(db, kProductCount),
            read_count(db, kPaymentRowCount)};
}

CustomerBlock read_customer_block(Db& db) {
    CustomerBlock b;
    b.customers = read_count(db, kCustomerCount);
    // The writer answers nothing without customers, so the remaining queries would be wasted.
    if (b.customers == 0) return b;
    b.purchases = read_count(db, kPurchaseCount);
    b.total = read_count(db, kPurchaseTotal);

    each_row(db, kTopCustomers, [&](const Stmt& st) {
        auto name = line_text(st, 0);
        auto sum = strict_int64(st, 1);
        auto cnt = strict_int64(st, 2);
        auto pos = line_text(st, 3), layer = line_text(st, 4), inflow = line_text(st, 5);
        // One bad column costs the whole row, so the list may hold fewer than five names even when
        // five customers have bought.
        if (!name || !sum || !cnt || !pos || !layer || !inflow) return;
        b.top.push_back({*name, *sum, *cnt, *pos, *layer, *inflow});
    });
    each_row(db, kSalesByProduct, [&](const Stmt& st) {
        auto name = nullable_line_text(st, 0);
        auto sum = strict_int64(st, 1), cnt = strict_int64(st, 2), uniq = strict_int64(st, 3);
        // !name tests the outer optional, an unreadable column. A NULL name passes and is stored
        // as none, which the writer shows as purchases without a product.
        if (!name || !sum || !cnt || !uniq) return;
        b.by_product.push_back({*name, *sum, *cnt, *uniq});
    });
    b.by_inflow = read_key_counts(db, kCustomersByInflow);
    each_row(db, kSalesByInflow, [&](const Stmt& st) {
        auto src = line_text(st, 0);
        auto ppl = strict_int64(st, 1), txn = strict_int64(st, 2), sales = strict_int64(st, 3);
        if (!src || !ppl || !txn || !sales) return;
        b.inflow_sales.push_back({*src, *ppl, *txn, *sales});
    });
    each_row(db, kInflowReach, [&](const Stmt& st) {
        auto src = line_text(st, 0), layer = line_text(st, 1);
        auto cnt = strict_int64(st, 2);
        if (!src || !layer || !cnt) return;
        // Appended in query order; sorting or regrouping this list would split inflows in the
        // text.
        b.reach.push_back({*src, *layer, *cnt});
    });
    b.by_type = read_key_counts(db, kCustomersByType);
    b.by_strength = read_key_counts(db, kCustomersByStrength);
    each_row(db, kNewPerMonth, [&](const Stmt& st) {
        auto ym = line_text(st, 0);
        auto cnt = strict_int64(st, 1);
        if (ym && cnt) b.new_per_month.push_back({*ym, *cnt});
    });
    each_row(db, kPurchaseRange, [&](const Stmt& st) {
        auto first = line_text(st, 0), last = line_text(st, 1);
        // Both ends are set together or not at all. An aggregate gives one row even for an empty
        // table, with NULL in both columns.
        if (!first || !last) return;
        b.first_purchase = *first;
        b.last_purchase = *last;
    });
    each_row(db, kOnceAndRepeat, [&](const Stmt& st) {
        // Both sums are NULL when there are no purchases, hence the fallback to 0.
        b.once = strict_int64(st, 0).value_or(0);
        b.repeat = strict_int64(st, 1).value_or(0);
    });
    b.by_layer = read_key_counts(db, kCustomersByLayer);
    b.by_position = read_key_counts(db, kCustomersByPosition);
    each_row(db, kProductMaster, [&](const Stmt& st) {
        auto name = line_text(st, 0);
        if (!name) return;
        std::optional<int64_t> price;
        // A NULL price means "not set" and keeps the product, while a price that is present but no
        // integer drops the row, so that it is not reported as unset.
        if (!st.is_null(1)) {
            price = strict_int64(st, 1);
            if (!price) return;
        }
        auto quadrant = nullable_line_text(st, 2);
        auto layer = nullable_line_text(st, 3);
        if (!quadrant || !layer) return;
        b.master.push_back({*name, price, *quadrant, *layer});
    });
    return b;
}

PaymentBlock read_payment_block(Db& db) {
    PaymentBlock b;
    each_row(db, kPaymentChannels, [&](const Stmt& st) {
        auto src = line_text(st, 0);
        auto s = strict_int64(st, 1), c = strict_int64(st, 2);
        if (src && s && c) b.channels.push_back({*src, *s, *c});
    });
    // Without channels the writer answers nothing, so the months and the count of unconverted rows
    // are not read.
    if (b.channels.empty()) return b;
    each_row(db, kPaymentMonths, [&](const Stmt& st) {
        auto src = line_text(st, 0), ym = line_text(st, 1);
        auto a = strict_int64(st, 2);
        if (src && ym && a) b.months.push_back({*src, *ym, *a});
    });
    b.no_yen = read_count(db, kPaymentNoYen);
    return b;
}

SalesGapBlock read_sales_gap_block(Db& db) {
    // The two channel counts use the same statement with a different source bound to ?1. The
    // writer names a channel as unconnected when its count is 0.
    return {read_count(db, kPaymentExplained), read_count(db, kPaymentChannelRows, "stripe"),
            read_count(db, kPaymentChannelRows, "utage_kessai")};
}

std::optional<PremiumLineBlock> read_premium_line_block(Db& db) {
    PremiumLineBlock b;
    {
        // The inner scope ends the first statement before the second is opened.
        auto st = first_row(db, kPurchaseCountAndSum);
        if (!st) return std::nullopt;
        // An unreadable count becomes 0, which the writer rejects as too few purchases.
        b.purchases = strict_int64(*st, 0).value_or(0);
        b.sum = strict_int64(*st, 1).value_or(0);
    }
    auto st = first_row(db, kPremiumLine);
    if (!st) return std::nullopt;
    auto t = strict_int64(*st, 0);
    // A line that cannot be read must not pass for 0 yen, so there is no block at all.
    if (!t) return std::nullopt;
    b.threshold = *t;
    // A decision counts when its field holds more than whitespace. The NULL test comes first so
    // that text() is not called on a NULL column.
    b.decided = !st->is_null(1) && !trim_unicode(st->text(1)).empty();
    return b;
}

RangeBlock read_range_block(Db& db) {
    // The four ends are read separately, so one failed read leaves the others intact; the writer
    // then leaves out the pair that is incomplete.
    return {read_text(db, kPaymentFirst), read_text(db, kPaymentLast), read_text(db, kPurchaseFirst),
            read_text(db, kPurchaseLast)};
}

HeadCountBlock read_head_count_block(Db& db) {
    HeadCountBlock b;
    b.rows = read_count(db, kCustomerCount);
    if (b.rows == 0) return b;
    b.mails = read_count(db, kMailCount);
    b.no_mail = read_count(db, kNoMailCount);
    b.payments = read_count(db, kPaymentCount);
    b.buyers = read_count(db, kPaymentBuyers);
    return b;
}

MergeBlock read_merge_block(Db& db) {
    MergeBlock b;
    b.open = read_count(db, kOpenMergeCount);
    if (b.open == 0) return b;
    // Prepared by hand to tell a failed query from an empty result. On failure pairs stays unset
    // and the writer says nothing.
    auto st = db.prepare(kOpenMergePairs);
    if (!st) return b;
    // From here on the list counts as read, even if it stays empty; the writer then still reports
    // the number of open pairs.
    b.pairs.emplace();
    for (;;) {
        auto row = st->step();
        // A failed step ends the loop just as the last row does, and the pairs read so far are
        // kept.
        if (!row || !*row) break;
        auto name = line_text(*st, 0), left = line_text(*st, 1), right = line_text(*st, 2);
        if (name && left && right) b.pairs->push_back({*name, *left, *right});
    }
    return b;
}

std::vector<ProductRecord> read_product_records(Db& db) {
    std::vector<ProductRecord> out;
    each_row(db, kProductRecords, [&](const Stmt& st) {
        auto name = line_text(st, 0);
        auto cnt = strict_int64(st, 1), total = strict_int64(st, 2);
        if (!name || !cnt || !total) return;
        auto first = nullable_line_text(st, 3);
        auto last = nullable_line_text(st, 4);
        // A group without dates is kept with both ends as none; a date that is present but
        // unreadable drops the product.
        if (!first || !last) return;
        out.push_back({*name, *cnt, *total, *first, *last});
    });
    return out;
}

}  // namespace quorvane::sanbo
