// The answer of a UTAGE customer pull.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::utage {

// The fixed note on what the key can reach, printed under every pull.
extern const char* const kCoverageNote;

// One newly inserted customer as the report shows it.
struct SampleCustomer {
    std::string name;
    std::optional<std::string> email;
    std::string inflow;
};

struct UtageImportReport {
    std::string source = "utage";
    std::string period_from;
    std::string period_to;
    uint64_t customers_found = 0;
    uint64_t customers_inserted = 0;
    uint64_t customers_skipped_existing = 0;
    uint64_t customers_skipped_error = 0;
    // The pull reads the roster only; payments come in through the sales CSV.
    uint64_t payments_found = 0;
    uint64_t payments_inserted = 0;
    uint64_t payments_skipped_existing = 0;
    uint64_t payments_skipped_error = 0;
    int64_t payments_total_amount = 0;
    uint64_t funnel_daily_rows = 0;
    uint64_t event_paid_rows = 0;
    uint64_t customer_month_inserted = 0;
    uint64_t api_calls = 0;
    uint64_t dropped_rate_limit = 0;
    uint64_t dropped_server_error = 0;
    uint64_t dropped_network = 0;
    uint64_t dropped_other = 0;
    // The first five customers inserted.
    std::vector<SampleCustomer> sample_customers;
    // sample_payments is always answered empty: the pull stores no payments.
    std::vector<std::string> errors;  // in the order the failures happened
    std::string coverage_note = kCoverageNote;
};

// A sample is written with its keys in ascending order: email, inflow, name.
void to_json(nlohmann::ordered_json& j, const SampleCustomer& s);
void to_json(nlohmann::ordered_json& j, const UtageImportReport& r);

}  // namespace quorvane::utage
