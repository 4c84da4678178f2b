// The UTAGE customer pull: every subscriber of every funnel and every
// applicant of every event becomes a customer (or is matched to one), the
// reader id becomes the customer's outside id, and the UTAGE sales already
// imported from the sales CSV become purchase rows of the customers they
// belong to. No payment is stored here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/http.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "utage/report.h"

namespace quorvane::utage {

// One person read from a list.
struct UtageCustomer {
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> name_kana;
    std::string inflow_source;
    std::optional<std::string> created_at;
    std::optional<std::string> reader_id;  // UTAGE's common_reader_id
};

// A funnel or an event: its id and name.
struct ListEntry {
    std::string id;
    std::string name;
};

// Page limits of the four list reads.
inline constexpr int kFunnelPageLimit = 200;
inline constexpr int kEventPageLimit = 100;
inline constexpr int kPeoplePageLimit = 500;

// The most list pages one pull asks for, the funnel and event lists
// included. The page limits alone multiply to some fifteen million
// requests, half a year at the 1,100 ms spacing, for a service that keeps
// answering full pages. 5,000 requests are about an hour and a half and up
// to half a million list entries: many times the roster of a small business,
// whose honest pull takes a few minutes. A pull that reaches it stops
// asking, stores what it read and says so in the report.
inline constexpr uint64_t kMaxRequestsPerPull = 5'000;

// The funnel and event lists (items whose id is a non-empty text).
Result<std::vector<ListEntry>, ServiceError> fetch_funnels(std::string_view key);
Result<std::vector<ListEntry>, ServiceError> fetch_events(std::string_view key);
// The people of one funnel or event; `api_calls` rises by one per page
// requested.
Result<std::vector<UtageCustomer>, ServiceError> fetch_funnel_subscribers(std::string_view key,
                                                                         const ListEntry& funnel,
                                                                         uint64_t& api_calls);
Result<std::vector<UtageCustomer>, ServiceError> fetch_event_applicants(std::string_view key, const ListEntry& event,
                                                                       uint64_t& api_calls);

UtageCustomer parse_subscriber(const nlohmann::json& item, std::string_view funnel_name);
UtageCustomer parse_applicant_customer(const nlohmann::json& item, std::string_view event_name);

// Family and given name joined by one space; else the name field; else the
// mail; else "(名前無し)".
std::string compose_name(const std::optional<std::string>& sei, const std::optional<std::string>& mei,
                         const std::optional<std::string>& name, const std::optional<std::string>& mail);

// The customer store step, one transaction; then the same-name scan.
Result<void, AppError> insert_customers(Db& db, const std::vector<UtageCustomer>& customers,
                                           UtageImportReport& report);

// Stored UTAGE sales whose mail matches a customer become purchase rows
// and move the customer's first-payment date earlier; one transaction.
Result<void, AppError> populate_customer_month_and_first_paid(Db& db, UtageImportReport& report);

// The whole pull; the period is only copied into the report. A list that
// repeats a page is read up to the repeat; a pull that has sent
// `max_requests` list pages reads nothing more. Either leaves a line in
// `errors`, and what was read is stored.
Result<UtageImportReport, AppError> fetch_and_import(std::string_view key, const std::string& from_ymd,
                                                     const std::string& to_ymd, Db& db);
Result<UtageImportReport, AppError> fetch_and_import(std::string_view key, const std::string& from_ymd,
                                                     const std::string& to_ymd, Db& db, uint64_t max_requests);

// The utage_fetch command.
Result<UtageImportReport, AppError> utage_fetch(const AppState& state, const std::string& from_ymd,
                                                const std::string& to_ymd);

}  // namespace quorvane::utage
