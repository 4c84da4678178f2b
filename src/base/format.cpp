/*
 * Builds text from numbers and SQL pieces, each function returning a new string and keeping no
 * state.
 */
#include "base/format.h"

#include <cstdio>

namespace quorvane {

std::string live_sql(std::string_view head, std::string_view tail) {
    std::string out;
    out.reserve(head.size() + kLivePayment.size() + tail.size());
    out.append(head).append(kLivePayment).append(tail);
    return out;
}

std::string jp_comma(int64_t value) {
    const bool negative = value < 0;
    // The magnitude as unsigned, so that the smallest value has one too.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // The sign is added separately, so only digits are counted when grouping.
    std::string digits = std::to_string(magnitude);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative) out.push_back('-');
    size_t lead = digits.size() % 3;
    // A zero remainder means a full first group; without this "123456" would start with a comma.
    // For 1234567 the remainder is 1, giving "1", ",234", ",567".
    if (lead == 0) lead = 3;
    out.append(digits, 0, lead);
    for (size_t i = lead; i < digits.size(); i += 3) {
        out.push_back(',');
        out.append(digits, i, 3);
    }
    return out;
}

std::string one_decimal(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

}  // namespace quorvane
