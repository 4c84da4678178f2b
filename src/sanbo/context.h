// The context blocks the advisor puts in front of a question. Each builder
// reads only, never fails and never reads the clock: it answers a block, or
// nothing when it has nothing to say (a failed read counts as 0 or as an
// empty list).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/sqlite.h"
#include "mf/metrics.h"
#include "mf/monthly.h"
#include "sanbo/stance.h"

namespace quorvane::sanbo {

// The advisor's standing four points; always a block.
std::string format_kokoroe_prefix();
// The genre line of a consultation genre code.
std::string genre_line(std::string_view genre_code);

std::optional<std::string> format_persona_prefix(const std::optional<std::string>& persona);
std::optional<std::string> format_target_prefix(Db& db, const mf::MoneyMetrics& m);
std::optional<std::string> format_missing_prefix(Db& db, const Stance& s, bool accounting_data);

std::optional<std::string> format_customer_prefix(Db& db);
std::optional<std::string> format_payment_prefix(Db& db);
std::string label_source(std::string_view source);
std::optional<std::string> format_uriage_gap_prefix(Db& db, const mf::MoneyMetrics& m);
std::optional<std::string> format_kokyaku_sen_prefix(Db& db);
std::optional<std::string> format_hani_prefix(Db& db, const mf::MoneyMetrics& m);
std::optional<std::string> format_ninzu_prefix(Db& db);
std::optional<std::string> format_nayose_prefix(Db& db);
std::optional<std::string> format_shohin_prefix(Db& db);
std::optional<std::string> format_metrics_prefix_for(std::string_view genre_code, const mf::MoneyMetrics& m);
std::optional<std::string> format_monthly_prefix(const mf::MonthlySeries& s);

// Rounded to one decimal, half away from zero, written shortest (3.0 → "3").
std::string shortest_one_decimal(double v);

}  // namespace quorvane::sanbo
