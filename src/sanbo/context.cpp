// Each database-reading context block: its read, then its writer
// (context_blocks.h).
#include "sanbo/context.h"

#include "sanbo/context_blocks.h"
#include "settei/profile.h"

namespace quorvane::sanbo {

// Two cases end without a block: no setup could be read, or target_block_text finds the setup not
// done.
std::optional<std::string> format_target_prefix(Db& db, const mf::MoneyMetrics& m) {
    auto setup = settei::read_setup(db);
    if (!setup) return std::nullopt;
    return target_block_text(*setup, m);
}

// The read yields a record even when a count fails. Such a count is 0, so its item is listed as
// missing.
std::optional<std::string> format_missing_prefix(Db& db, const Stance& s, bool accounting_data) {
    return missing_block_text(read_missing_block(db), s, accounting_data);
}

std::optional<std::string> format_customer_prefix(Db& db) { return customer_block_text(read_customer_block(db)); }

std::optional<std::string> format_payment_prefix(Db& db) { return payment_block_text(read_payment_block(db)); }

std::optional<std::string> format_uriage_gap_prefix(Db& db, const mf::MoneyMetrics& m) {
    // The writer makes the same test. Making it here first saves three counts whose result would
    // be thrown away.
    if (!m.sales || *m.sales <= 0) return std::nullopt;
    return sales_gap_block_text(read_sales_gap_block(db), m);
}

std::optional<std::string> format_kokyaku_sen_prefix(Db& db) {
    // Unlike the other block reads, this one can itself answer nothing, so the record must be
    // checked before it is dereferenced.
    auto b = read_premium_line_block(db);
    if (!b) return std::nullopt;
    return premium_line_block_text(*b);
}

std::optional<std::string> format_hani_prefix(Db& db, const mf::MoneyMetrics& m) {
    return range_block_text(read_range_block(db), m);
}

// An empty customer table stops both halves: the read skips its other counts and the writer
// answers nothing.
std::optional<std::string> format_ninzu_prefix(Db& db) { return head_count_block_text(read_head_count_block(db)); }

std::optional<std::string> format_nayose_prefix(Db& db) { return merge_block_text(read_merge_block(db)); }

std::optional<std::string> format_shohin_prefix(Db& db) { return product_block_text(read_product_records(db)); }

}  // namespace quorvane::sanbo
