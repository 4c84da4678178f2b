// The database side and the text side of the advisor's context blocks: for
// each block a plain record of what it needs, a read that fills it from the
// database (read only; a failed read counts as 0, as nothing or as an empty
// list, a row that cannot be read is left out) and a writer that turns it
// into the block's text without touching the database (nothing when the
// block has nothing to say).
//
// The texts in these records are as the reads give them: masked and on one
// line (line_text / read_text). A writer masks every value it takes from
// elsewhere (the accounting figures, the setup) itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "mf/metrics.h"
#include "sanbo/stance.h"
#include "settei/profile.h"

namespace quorvane::sanbo {

// ---- what is not yet in the program -------------------------------------------

struct MissingBlock {
    int64_t customers = 0;
    int64_t marketing_rows = 0;
    int64_t products = 0;
    int64_t payments = 0;
};
MissingBlock read_missing_block(Db& db);
std::optional<std::string> missing_block_text(const MissingBlock& b, const Stance& s, bool accounting_data);

// ---- the goal and the first settings ------------------------------------------

// Nothing unless the setup is done.
std::optional<std::string> target_block_text(const settei::Setup& s, const mf::MoneyMetrics& m);

// ---- customers ------------------------------------------------------------------

// A key and its count ("{key}{count}人").
struct KeyCount {
    std::string key;
    int64_t count = 0;
};
struct TopCustomer {
    std::string name;
    int64_t total = 0;
    int64_t purchases = 0;
    std::string position, layer, inflow;
};
struct ProductSales {
    std::optional<std::string> name;  // none: purchases without a product
    int64_t total = 0;
    int64_t purchases = 0;
    int64_t buyers = 0;
};
struct InflowSales {
    std::string inflow;
    int64_t people = 0;
    int64_t purchases = 0;
    int64_t sales = 0;
};
// How many customers of an inflow reached a layer as their highest, the
// rows of one inflow one after the other.
struct InflowReach {
    std::string inflow;
    std::string top_layer;
    int64_t count = 0;
};
struct MasterProduct {
    std::string name;
    std::optional<int64_t> price;  // none: not set
    std::optional<std::string> quadrant, layer;
};
struct CustomerBlock {
    int64_t customers = 0;
    int64_t purchases = 0;
    int64_t total = 0;
    std::vector<TopCustomer> top;
    std::vector<ProductSales> by_product;
    std::vector<KeyCount> by_inflow;
    std::vector<InflowSales> inflow_sales;
    std::vector<InflowReach> reach;
    std::vector<KeyCount> by_type, by_strength;
    std::vector<KeyCount> new_per_month;  // key: the month
    std::optional<std::string> first_purchase, last_purchase;
    int64_t once = 0, repeat = 0;
    std::vector<KeyCount> by_layer, by_position;
    std::vector<MasterProduct> master;
};
CustomerBlock read_customer_block(Db& db);
std::optional<std::string> customer_block_text(const CustomerBlock& b);

// ---- payments -------------------------------------------------------------------

struct PaymentChannel {
    std::string source;
    int64_t amount = 0;
    int64_t count = 0;
};
struct PaymentMonth {
    std::string source, month;
    int64_t amount = 0;
};
struct PaymentBlock {
    std::vector<PaymentChannel> channels;  // the largest first
    std::vector<PaymentMonth> months;
    int64_t no_yen = 0;  // rows with an amount that is not in yen
};
PaymentBlock read_payment_block(Db& db);
std::optional<std::string> payment_block_text(const PaymentBlock& b);

// ---- the sales gap --------------------------------------------------------------

struct SalesGapBlock {
    int64_t explained = 0;  // the yen the payment rows account for
    int64_t stripe_rows = 0;
    int64_t utage_rows = 0;
};
SalesGapBlock read_sales_gap_block(Db& db);
std::optional<std::string> sales_gap_block_text(const SalesGapBlock& b, const mf::MoneyMetrics& m);

// ---- the premium-customer line ----------------------------------------------------

struct PremiumLineBlock {
    int64_t purchases = 0;
    int64_t sum = 0;
    int64_t threshold = 0;
    bool decided = false;  // the owner drew the line on purpose
};
// Nothing when the figures or the line cannot be read.
std::optional<PremiumLineBlock> read_premium_line_block(Db& db);
std::optional<std::string> premium_line_block_text(const PremiumLineBlock& b);

// ---- the range of the figures -----------------------------------------------------

struct RangeBlock {
    std::optional<std::string> payment_first, payment_last;
    std::optional<std::string> purchase_first, purchase_last;
};
RangeBlock read_range_block(Db& db);
std::optional<std::string> range_block_text(const RangeBlock& b, const mf::MoneyMetrics& m);

// ---- head counts ------------------------------------------------------------------

struct HeadCountBlock {
    int64_t rows = 0;
    int64_t mails = 0;
    int64_t no_mail = 0;
    int64_t payments = 0;
    int64_t buyers = 0;
};
HeadCountBlock read_head_count_block(Db& db);
std::optional<std::string> head_count_block_text(const HeadCountBlock& b);

// ---- the same person twice --------------------------------------------------------

struct MergePair {
    std::string name, left_email, right_email;
};
struct MergeBlock {
    int64_t open = 0;
    std::optional<std::vector<MergePair>> pairs;  // none: the list could not be read
};
MergeBlock read_merge_block(Db& db);
std::optional<std::string> merge_block_text(const MergeBlock& b);

// ---- products ---------------------------------------------------------------------

struct ProductRecord {
    std::string name;
    int64_t count = 0;
    int64_t total = 0;
    std::optional<std::string> first, last;  // none: no date
};
std::vector<ProductRecord> read_product_records(Db& db);
std::optional<std::string> product_block_text(const std::vector<ProductRecord>& rows);

}  // namespace quorvane::sanbo
