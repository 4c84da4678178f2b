// This month's money forecast: the yen already stored for the month, plus
// the active Stripe subscriptions whose next charge, as the service holds
// it, falls between now and the end of the month; last month's figures
// beside them. Reads only. When the subscriptions cannot be read the stored
// figures are still answered, with the reason in subs_error.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"

namespace quorvane::stripe {

inline constexpr int kSubsPageCap = 100;

// One subscription as the service sent it.
struct SubRow {
    std::string id;
    std::string currency;
    std::string interval;  // "month", "year", … of the first item that has one
    std::string product;   // first price nickname, else product id
    int64_t amount = 0;    // quantity × unit amount over the items
    int64_t next_unix = 0;
    bool paused = false;
};

SubRow parse_subscription(const nlohmann::json& sub);
std::pair<std::vector<SubRow>, bool> parse_subscriptions_page(const nlohmann::json& page);

// Every active subscription, page after page. Error: the request's text,
// or the page-cap text; earlier pages are dropped.
Result<std::vector<SubRow>, AppError> fetch_subscriptions(std::string_view key);

// The local calendar around an instant: this month and last month.
struct MonthFrame {
    std::string month;                // "YYYY-MM"
    int64_t month_start = 0;          // local midnight of day 1
    int64_t next_month_start = 0;     // local midnight of next month's day 1
    std::string first_day, last_day;  // this month, "YYYY-MM-DD"
    std::string senmatsu_ym;
    std::string senmatsu_first, senmatsu_last, senmatsu_same_day_end;
};

// Errors: "今月の月初が作れませんでした", "来月の月初が作れませんでした" when
// local midnight of a day 1 does not exist or happens twice.
Result<MonthFrame, std::string> month_frame(std::time_t now);

// The stripe_subs_this_month command, at the current instant or at `now`.
Result<nlohmann::json, AppError> stripe_subs_this_month(const AppState& state);
Result<nlohmann::json, AppError> stripe_subs_this_month_at(const AppState& state, std::time_t now);

}  // namespace quorvane::stripe
