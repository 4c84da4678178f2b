// Kits for the UTAGE tests: a clock that runs faster than real time and
// records every wait, and a fake UTAGE on 127.0.0.1 (reached through
// QUORVANE_UTAGE_URL) that logs the arrival time of every request on that
// clock, inside a temporary home with the secret store set up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "utage/client.h"

namespace quorvane::testing {

// Time runs `speed` times faster than the wall clock: a wait of 1,100 ms
// sleeps 1,100 / speed ms. Every such clock goes on from the latest time an
// earlier one showed. The Unix second is fixed when given.
class FastUtageClock : public utage::UtageClock {
public:
    explicit FastUtageClock(int speed, std::optional<uint64_t> unix_now = std::nullopt);

    std::chrono::steady_clock::time_point now() const override;
    void sleep(std::chrono::milliseconds wait, utage::WaitKind why) const override;
    std::optional<uint64_t> unix_seconds() const override;

    // Clock milliseconds since this clock was made.
    double ms_since_start(std::chrono::steady_clock::time_point t) const;
    void booked(std::chrono::steady_clock::time_point send_at) const override;

    // The waits of one kind, in the order they began.
    std::vector<int64_t> waits(utage::WaitKind kind) const;
    // The booked send times, in clock milliseconds since the start, ascending.
    std::vector<double> bookings() const;

private:
    int speed_;
    std::chrono::steady_clock::time_point real_origin_;
    std::chrono::steady_clock::time_point origin_;  // what now() shows at real_origin_
    std::optional<uint64_t> unix_now_;
    mutable std::mutex mu_;
    mutable std::vector<std::pair<utage::WaitKind, int64_t>> waits_;
    mutable std::vector<double> bookings_;
};

// Installs a clock for the UTAGE client and puts the previous one back.
class UtageClockScope {
public:
    explicit UtageClockScope(const utage::UtageClock& clock) : previous_(utage::set_utage_clock(&clock)) {}
    ~UtageClockScope() { utage::set_utage_clock(previous_); }
    UtageClockScope(const UtageClockScope&) = delete;
    UtageClockScope& operator=(const UtageClockScope&) = delete;

private:
    const utage::UtageClock* previous_;
};

// One answer of the fake.
struct UtageReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct UtageArrival {
    double at_ms;  // on the fake's clock
    std::string target;
};

inline constexpr const char* kTestUtageKey = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";

class FakeUtage {
public:
    explicit FakeUtage(int speed = 10, std::optional<uint64_t> unix_now = std::nullopt);
    ~FakeUtage();
    FakeUtage(const FakeUtage&) = delete;
    FakeUtage& operator=(const FakeUtage&) = delete;

    // Answers requests to `path` (query ignored); the arrival is logged first.
    void on(const std::string& path, std::function<UtageReply(const httplib::Request&)> answer);
    // Answers these in turn, the last one again once they are used up.
    void script(const std::string& path, std::vector<UtageReply> replies);
    // A paged list: page n answers pages[n-1] as `data` with the given
    // meta (a page beyond the list answers an empty `data`). `fail_page`,
    // when set, answers `failure` for that page.
    void list(const std::string& path, std::vector<nlohmann::json> pages, nlohmann::json meta,
              std::optional<int> fail_page = std::nullopt, UtageReply failure = {});

    // {"data": items, "meta": meta}.
    static std::string page_body(const nlohmann::json& items, const nlohmann::json& meta);

    std::vector<UtageArrival> arrivals() const;
    size_t count() const { return server_.count(); }
    FakeHttpServer& server() { return server_; }
    const FastUtageClock& clock() const { return clock_; }
    const TempHome& home() const { return home_; }
    std::string db_path() const { return home_.db_path(); }

    void store_key(const std::string& key = kTestUtageKey);

private:
    TempHome home_;
    ScopedEnv env_;
    FastUtageClock clock_;
    UtageClockScope clock_scope_;
    FakeHttpServer server_;
    mutable std::mutex mu_;
    std::vector<UtageArrival> arrivals_;
};

// Checks the spacing of every request the fake saw, as an order of events
// on the clock: the booked sends lie at least 1,100 ms apart, and the i-th
// request to arrive came after the i-th booked send and before the next
// one, so that the server saw one request to a slot. A request whose thread
// wakes late, or whose loopback hop is slow on a busy machine, arrives late
// within its slot; one sent before its time, or held back into the next
// slot beside the next request, fails.
void expect_spaced(const FakeUtage& fake);

}  // namespace quorvane::testing
