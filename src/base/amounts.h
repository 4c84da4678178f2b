// The plausible size of one amount of money, shared by every intake.
#pragma once

#include <cstdint>

namespace quorvane {

// The largest amount one stored row may carry, in yen (or in a currency's
// minor unit): just under one trillion. No sale, payment or refund of a small
// business comes near it, and with every row at most this size a sum over
// nine million rows still fits in 64 bits, so no reader's total can overflow.
// A larger figure in a file or a service answer is a typo or garbage, and the
// row is refused with its line and a reason.
inline constexpr std::int64_t kMaxAmount = 999'999'999'999;

inline constexpr bool amount_plausible(std::int64_t amount) {
    return amount >= -kMaxAmount && amount <= kMaxAmount;
}

}  // namespace quorvane
