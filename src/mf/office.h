// Reading the accounting service's office, chart-of-accounts and term
// replies, and choosing the period the report sync fetches. Pure work on
// JSON text and the clock: no database, no network.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::mf {

// The linked business.
struct OfficeInfo {
    std::string name;
    std::string code;
    std::string katachi;      // "kojin" (sole proprietor) or "hojin"
    uint32_t start_month = 1; // first month of the fiscal year
    std::string since;        // start_date of the oldest listed period
};
void to_json(nlohmann::ordered_json& j, const OfficeInfo& o);

struct SubAccount {
    std::optional<std::string> id;
    std::string name;
};
void to_json(nlohmann::ordered_json& j, const SubAccount& s);

struct Account {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> category;
    std::vector<SubAccount> sub_accounts;
};
void to_json(nlohmann::ordered_json& j, const Account& a);

// Fiscal year and the months the trial balances cover (end may come
// before start when the year does not begin in January).
struct ReportPeriod {
    int32_t fiscal_year = 0;
    uint32_t start_month = 1;
    uint32_t end_month = 1;
    bool operator==(const ReportPeriod&) const = default;
};

// The month of a "YYYY-MM-DD" text: bytes 5 and 6 as an unsigned number
// ("04" or "+4"); nothing for any other shape.
std::optional<uint32_t> month_of(std::string_view date);

// The office of a reply that is a JSON object; nothing for any other reply,
// or when a listed period lacks its start date as a text.
std::optional<OfficeInfo> parse_office(std::string_view body);

// The period of the term that contains `today` ("YYYY-MM-DD"), up to
// today's month; the whole first-listed term when none contains it.
std::optional<ReportPeriod> period_from_term_settings(std::string_view body, std::string_view today);

// (current UTC year, 1, current UTC month).
ReportPeriod default_period();
ReportPeriod default_period_at(std::time_t now);

// True when the body is JSON whose root holds a non-empty array `rows`.
bool body_has_rows(std::string_view body);

}  // namespace quorvane::mf
