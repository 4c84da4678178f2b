/*
 * Sends paced GET requests to UTAGE and turns each outcome into JSON or a classified error. Every
 * attempt in get_json, retries included, first books its slot with the one shared Pacer; an
 * unreachable service, a 429 or a 5xx is then tried again until the attempts are spent. Time is
 * read and waited for through a replaceable clock. Callers can turn the final error into a message
 * with utage_error_text or into a counter with count_dropped.
 */
#include "utage/client.h"

#include <atomic>
#include <limits>
#include <thread>

#include "base/app_paths.h"
#include "base/outside_json.h"
#include "base/text.h"

namespace quorvane::utage {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Successive backoffs run 500, 1000, 2000 and 4000 ms, then stay at 4000.
constexpr milliseconds kFirstBackoff{500};
constexpr milliseconds kMaxBackoff{4000};
constexpr milliseconds kRateLimitDefaultWait{5000};
constexpr milliseconds kResetWaitCap{60000};
constexpr milliseconds kResetPassedWait{200};

// Pacing uses the steady clock, which a change of the system time does not move; only the reset
// header, given in Unix seconds, needs the system clock.
class RealClock final : public UtageClock {
public:
    steady_clock::time_point now() const override { return steady_clock::now(); }
    void sleep(milliseconds wait, WaitKind) const override { std::this_thread::sleep_for(wait); }
    std::optional<uint64_t> unix_seconds() const override {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        // A system time before 1970 is negative and would become a huge number in the unsigned
        // cast.
        if (since.count() < 0) return std::nullopt;
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    }
};

const RealClock kRealClock;
std::atomic<const UtageClock*> g_clock{&kRealClock};

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

milliseconds doubled(milliseconds backoff) { return std::min(backoff * 2, kMaxBackoff); }

}  // namespace

// Trailing slashes are dropped, so "host/api//" becomes "host/api" and a path beginning with a
// slash can be appended.
std::string base_url() {
    std::string url = setting("UTAGE_URL", kDefaultBaseUrl);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

const UtageClock& utage_clock() { return *g_clock.load(); }

// Null puts the real clock back, and the previous clock is returned so that it can be restored.
// The pointer is only borrowed, and get_json keeps its reference through all attempts, so a clock
// must outlive the calls already using it.
const UtageClock* set_utage_clock(const UtageClock* clock) {
    return g_clock.exchange(clock ? clock : &kRealClock);
}

// Reserves a send time and returns how long to wait for it, without sleeping itself. The wait is
// rounded up to whole milliseconds, as rounding down would send too early.
milliseconds Pacer::book(steady_clock::time_point now) {
    std::lock_guard<std::mutex> lock(mu_);
    milliseconds wait{0};
    // The next send leaves at least the spacing after the last one booked,
    // also when that one still lies ahead: a third caller arriving together
    // with two others goes 2,200 ms after the first, not 1,100 ms after now.
    if (last_ && *last_ + kRequestSpacing > now)
        wait = std::chrono::ceil<milliseconds>(*last_ + kRequestSpacing - now);
    // The booked time is stored, not the present one, so the next caller queues behind a send that
    // has not happened yet.
    last_ = now + wait;
    return wait;
}

// Shared by all threads of the process; a pacer per caller would keep the spacing only within that
// caller.
Pacer& last_utage_call() {
    static Pacer pacer;
    return pacer;
}

// The sleep happens after book has released its lock, so other threads can book later slots
// meanwhile.
void throttle() {
    const UtageClock& clock = utage_clock();
    steady_clock::time_point now = clock.now();
    milliseconds wait = last_utage_call().book(now);
    clock.booked(now + wait);
    if (wait.count() > 0) clock.sleep(wait, WaitKind::Pacing);
}

HttpClient http_client() { return HttpClient(kRequestTimeout); }

Result<nlohmann::json, ServiceError> get_json(const HttpClient& client, const std::string& url, std::string_view key) {
    const UtageClock& clock = utage_clock();
    const std::vector<HttpHeader> headers = {
        {"Authorization", "Bearer " + std::string(key), true},
        {"Content-Type", "application/json", false},
    };
    int attempt = 0;
    milliseconds backoff = kFirstBackoff;
    for (;;) {
        throttle();
        auto sent = client.get(url, headers);
        // Attempts count from 0: with a maximum of 3, attempt 2 is the last, and its failure is
        // returned without another wait.
        const bool last = attempt >= kMaxAttempts - 1;
        if (!sent) {
            if (last) return err(ServiceError::unreachable(std::move(sent).error()));
            clock.sleep(backoff, WaitKind::Backoff);
            ++attempt;
            backoff = doubled(backoff);
            continue;
        }
        HttpResponse& resp = *sent;
        if (resp.status == 429) {
            // The service's own reset time sets this wait, and the backoff is left as it was: a
            // 5xx, a 429 and another 5xx wait 500 ms, the reset time and 1000 ms.
            milliseconds wait = compute_reset_wait_ms(resp).value_or(kRateLimitDefaultWait);
            if (last) return err(ServiceError::refused(resp.status, {}));
            clock.sleep(wait, WaitKind::RateLimit);
            ++attempt;
            continue;
        }
        if (resp.status >= 500 && resp.status <= 599) {
            if (last) return err(ServiceError::refused(resp.status, std::move(resp.body)));
            clock.sleep(backoff, WaitKind::Backoff);
            ++attempt;
            backoff = doubled(backoff);
            continue;
        }
        // An answer that arrived is final here: a 2xx body that cannot be read, or a status such
        // as 404, is not tried again.
        if (resp.status >= 200 && resp.status <= 299) return read_json_answer(resp.body);
        return err(ServiceError::refused(resp.status, std::move(resp.body)));
    }
}

std::string utage_error_text(const ServiceError& e) {
    switch (e.kind) {
        case ServiceError::Kind::Unreachable: return "NETWORK: UTAGE に届きませんでした：" + e.detail;
        case ServiceError::Kind::Unreadable: return "UTAGE の返事が読めません：" + e.detail;
        case ServiceError::Kind::Status: break;
    }
    // Only Status errors get this far, so the status is meaningful. 429, 401 and 403 have fixed
    // texts; the others quote at most the first part of the body.
    if (e.status == 429)
        return "RATE_LIMIT: UTAGE が " + std::to_string(kMaxAttempts) +
               " 回試しても 429（レート制限）を返し続けました。少し時間を空けてからもう一度「取ってくる」を押してください。";
    if (e.status == 401 || e.status == 403)
        return "AUTH: UTAGE の API キーが受け付けられませんでした（401/403）。管理画面の「API 設定」で発行し直した鍵かどうかを確かめてください。";
    const std::string answered = "UTAGE が " + std::to_string(e.status) + " を返しました：" + trunc(e.detail, 200);
    if (e.status >= 500 && e.status <= 599) return "SERVER_ERROR: " + answered;
    return answered;
}

// With the reset 12 seconds ahead the wait is 12,000 ms, 90 seconds ahead 60,000 ms, and at or
// before the present second 200 ms. A missing or malformed header gives no value, and get_json
// then uses its default.
std::optional<milliseconds> compute_reset_wait_ms(const HttpResponse& resp) {
    auto value = resp.header("x-ratelimit-reset");
    if (!value) return std::nullopt;
    for (char ch : *value) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    }
    std::string_view text = trim_ascii(*value);
    if (text.empty()) return std::nullopt;
    auto reset = whole_decimal<uint64_t>(text, DecimalSign::plus);
    if (!reset) return std::nullopt;
    auto now = utage_clock().unix_seconds();
    if (!now) return std::nullopt;
    if (*reset <= *now) return kResetPassedWait;
    uint64_t ahead = *reset - *now;
    // Compared in seconds before multiplying, so a huge header value cannot overflow the
    // milliseconds.
    if (ahead >= static_cast<uint64_t>(kResetWaitCap.count() / 1000)) return kResetWaitCap;
    return milliseconds(static_cast<int64_t>(ahead) * 1000);
}

// Raises exactly one counter per error; unreadable answers and statuses such as 401 or 404 land in
// dropped_other.
void count_dropped(const ServiceError& e, UtageImportReport& report) {
    if (e.kind == ServiceError::Kind::Unreachable) {
        ++report.dropped_network;
    } else if (e.is_status(429)) {
        ++report.dropped_rate_limit;
    } else if (e.kind == ServiceError::Kind::Status && e.status >= 500 && e.status <= 599) {
        ++report.dropped_server_error;
    } else {
        ++report.dropped_other;
    }
}

std::string trunc(std::string_view text, size_t n) { return truncate(text, n); }

}  // namespace quorvane::utage
