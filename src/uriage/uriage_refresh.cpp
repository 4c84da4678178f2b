/*
 * Runs the two fetches one after the other and reads the month back from the database once both
 * are done, so the sums include what they have just inserted. Each lambda reduces its service's
 * own result to a pair of counts or an error text, which lets one template build both result
 * lines.
 */
#include "uriage/uriage_refresh.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/calendar.h"
#include "base/secret_store.h"
#include "stripe/charges.h"
#include "uriage/uriage.h"
#include "utage/intake.h"

namespace quorvane::uriage {

namespace {

using json = nlohmann::json;

// A store that cannot be read answers false just like an absent entry, so both show up as a
// missing key.
bool key_stored(std::string_view entry) {
    auto r = read_secret(entry);
    return r && r->has_value();
}

// The result line of one service: its key missing, its fetch's counts or
// its fetch's error text unchanged.
template <class Fetch>
json service_line(const char* source, std::string_view key_entry, Fetch fetch) {
    if (!key_stored(key_entry)) return json{{"source", source}, {"ok", false}, {"error", "鍵が入っていません"}};
    auto counts = fetch();
    if (!counts) return json{{"source", source}, {"ok", false}, {"error", std::move(counts).error()}};
    return json{{"source", source}, {"ok", true}, {"found", counts->first}, {"inserted", counts->second}};
}

using Counts = Result<std::pair<uint64_t, uint64_t>, std::string>;

}  // namespace

Result<json, AppError> uriage_refresh(const AppState& state) {
    return uriage_refresh_on(state, now_ymd_hms().substr(0, 10));
}

Result<json, AppError> uriage_refresh_on(const AppState& state, const std::string& today) {
    // "2024-05-17" gives the month "2024-05" and the start "2024-05-01"; on day 1 the range is
    // that single day.
    const std::string month = today.substr(0, 7);
    const std::string from = month + "-01";
    json results = json::array();
    results.push_back(service_line("UTAGE", kSecretUtageApiKey, [&]() -> Counts {
        auto r = utage::utage_fetch(state, from, today);
        if (!r) return err(std::move(r).error());
        return std::pair{r->payments_found, r->payments_inserted};
    }));
    results.push_back(service_line("Stripe", kSecretStripeSecretKey, [&]() -> Counts {
        auto r = stripe::stripe_fetch(state, from, today);
        if (!r) return err(std::move(r).error());
        return std::pair{r->found, r->inserted};
    }));

    // Reached even when both services failed, so the stored figures are still answered. The month
    // is passed on explicitly: left out, it would be taken from the clock again and could differ
    // from the fetched range if the month turned meanwhile.
    auto daily = uriage_daily(state, month);
    if (!daily) return err(std::move(daily).error());
    json out = json::object();
    out["from"] = from;
    out["to"] = today;
    out["results"] = std::move(results);
    out["daily"] = std::move(*daily);
    return out;
}

}  // namespace quorvane::uriage
