// Number writers every area's Japanese texts share (the advisor's context
// blocks, the payment and CSV import messages), and the condition that keeps
// only live payment rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// Payment rows of the retired sources (their names carry "_deprecated_",
// '_' matched as itself) count nowhere. Spliced after WHERE or AND; it is a
// constant, never outside input.
inline constexpr std::string_view kLivePayment = "source NOT LIKE '%\\_deprecated\\_%' ESCAPE '\\'";

// `head` + the live-payment condition + `tail`.
std::string live_sql(std::string_view head, std::string_view tail = {});

// Digits grouped by threes with ",", a leading "-" when negative.
std::string jp_comma(int64_t value);

// Exactly one digit after the decimal point ("{:.1}").
std::string one_decimal(double value);

}  // namespace quorvane
