// The UTAGE web API client: one paced, retrying GET of a JSON document.
//
// UTAGE allows 60 requests a minute. Every request of the process, from
// every task, passes one booking point (`last_utage_call`), so that no two
// requests leave less than 1,100 ms apart. The booking lock is held only
// while the next send time is read and written; the wait itself happens
// outside it.
//
// A GET that gives up answers the request's error as a value: callers count
// it by its kind (`count_dropped`), and its text (`utage_error_text`) begins
// with "RATE_LIMIT:", "SERVER_ERROR:", "NETWORK:" or "AUTH:" (or "UTAGE" for
// the rest).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_number.h"

#include "base/http.h"
#include "utage/report.h"

namespace quorvane::utage {

// The API's production origin; the installation setting QUORVANE_UTAGE_URL
// replaces it.
inline constexpr const char* kDefaultBaseUrl = "https://api.utage-system.com";

inline constexpr std::chrono::milliseconds kRequestSpacing{1100};
inline constexpr std::chrono::milliseconds kRequestTimeout{60000};
inline constexpr int kMaxAttempts = 5;

// The base address without a trailing "/"; request addresses are it
// followed by a path under /v1/.
std::string base_url();

// Why the client waits: the spacing between requests, the back-off after a
// network or server failure, the wait after a 429.
enum class WaitKind { Pacing, Backoff, RateLimit };

// The clock and sleeper the client waits with. The real one is the
// monotonic clock and the thread's sleep; tests install a faster one.
class UtageClock {
public:
    virtual ~UtageClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual void sleep(std::chrono::milliseconds wait, WaitKind why) const = 0;
    // The current Unix second, or nothing while the clock stands before 1970.
    virtual std::optional<uint64_t> unix_seconds() const = 0;
    // Told the send time of every request as it is booked.
    virtual void booked(std::chrono::steady_clock::time_point) const {}
};

const UtageClock& utage_clock();
// Installs `clock` for every later wait (null: the real clock again).
// Answers the one it replaces.
const UtageClock* set_utage_clock(const UtageClock* clock);

// The booking point of request send times.
class Pacer {
public:
    // Books the next send for a request that wants to leave at `now`:
    // answers the wait until 1,100 ms after the last booked send (nothing
    // when that has passed) and stores now plus the wait as the last send.
    // Callers that arrive together are spaced in booking order.
    std::chrono::milliseconds book(std::chrono::steady_clock::time_point now);

private:
    std::mutex mu_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// The one booking point of the process (created on first use, never reset).
Pacer& last_utage_call();

// Books a send on `last_utage_call` and sleeps the wait, outside the lock.
void throttle();

// A client with the 60 s request time-out.
HttpClient http_client();

// One logical GET of a JSON document with the key as bearer token: paced,
// at most five attempts, back-off 500/1,000/2,000/4,000 ms after network and
// server failures, the reset wait after a 429. The parsed value, or the
// error of the last attempt.
Result<nlohmann::json, ServiceError> get_json(const HttpClient& client, const std::string& url, std::string_view key);

// The give-up text of a request's error: "NETWORK: UTAGE に届きませんでした：
// {}", "RATE_LIMIT: UTAGE が 5 回試しても 429（レート制限）を…", "SERVER_ERROR:
// UTAGE が {status} を返しました：{body cut to 200}", the "AUTH:" text of a
// 401 or 403, "UTAGE が {status} を返しました：{body cut to 200}" for any other
// status, "UTAGE の返事が読めません：{}".
std::string utage_error_text(const ServiceError& e);

// The wait after a 429 from its "x-ratelimit-reset" header (the Unix second
// at which the limit lifts): the time until then, at most 60 s, or 200 ms
// when it has passed. Nothing when the header is absent or unreadable.
std::optional<std::chrono::milliseconds> compute_reset_wait_ms(const HttpResponse& resp);

// Counts a request's error into exactly one of the report's four dropped
// counters: no answer, a 429, a 5xx, anything else.
void count_dropped(const ServiceError& e, UtageImportReport& report);

// The text itself up to `n` characters, else its first `n` and "…".
std::string trunc(std::string_view text, size_t n);

using quorvane::json_i64;

}  // namespace quorvane::utage
