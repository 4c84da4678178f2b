/*
 * Checks the UTAGE client from the pacing of requests to the text shown when it gives up. The
 * pacer hands out send times 1,100 ms apart, and requests from different threads share it. Around
 * that, server and network failures are retried with growing waits, a 429 waits as its reset
 * header says, and other refusals end at once. Tests replace the clock and script a fake server,
 * then compare the recorded waits and arrivals. Clock replacements last for a scope, so the clock
 * object must outlive it.
 */
#include "utage/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/utage_fake.h"

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::testing::FakeUtage;
using quorvane::testing::FastUtageClock;
using quorvane::testing::UtageClockScope;
using quorvane::testing::UtageReply;
using quorvane::testing::kTestUtageKey;
using utage::WaitKind;

namespace {

using Clock = std::chrono::steady_clock;

// The speed of the tests that show the spacing in the arrival log.
constexpr int kSpacingSpeed = 2;

// Expected for 401 and 403 alike, whatever the body says.
const std::string kAuthText =
    "AUTH: UTAGE の API キーが受け付けられませんでした（401/403）。管理画面の「API 設定」で発行し直した鍵かどうかを確かめてください。";

bool ends_with(const std::string& s, const std::string& tail) {
    // The length is compared first: the subtraction is unsigned and would wrap for a text shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The document, or the give-up text of the request's error.
Result<nlohmann::json, std::string> get(const std::string& path) {
    // The base address is read again on each call, so a test can redirect the client by changing
    // the environment between requests.
    auto got = utage::get_json(utage::http_client(), utage::base_url() + path, kTestUtageKey);
    if (!got) return err(utage::utage_error_text(got.error()));
    return std::move(*got);
}

}  // namespace

TEST(UtagePacer, SpacesBookingsByTheLastBookedSend) {
    utage::Pacer pacer;
    const Clock::time_point t0{};
    EXPECT_EQ(pacer.book(t0), 0ms) << "the first request leaves at once";
    // The first send was booked at 0, so the next slot is 1100 and a caller at 10 waits 1090. The
    // third slot is 2200, which leaves 2180 for a caller at 20. Counting from the last caller's
    // arrival instead would let sends bunch up.
    EXPECT_EQ(pacer.book(t0 + 10ms), 1090ms);
    // A third caller arriving with the first two goes after the second.
    EXPECT_EQ(pacer.book(t0 + 20ms), 2180ms);
    EXPECT_EQ(pacer.book(t0 + 2200ms + 5s), 0ms) << "long after the last send: at once";
    // 0.5 ms are still missing from the interval. They are rounded up to 1 ms, since rounding down
    // would send too early.
    EXPECT_EQ(pacer.book(t0 + 2200ms + 5s + 1099ms + 500us), 1ms) << "never less than 1,100 ms";
}

TEST(UtagePacer, TheLockIsNotHeldWhileAWaitSleeps) {
    // A clock whose pacing sleep blocks until released.
    struct HeldClock : utage::UtageClock {
        // The overrides are const, so the state they change has to be mutable. Both flags are read
        // and written under mu.
        mutable std::mutex mu;
        mutable std::condition_variable cv;
        mutable bool sleeping = false, released = false;
        Clock::time_point now() const override { return Clock::now(); }
        void sleep(std::chrono::milliseconds, WaitKind) const override {
            std::unique_lock<std::mutex> lock(mu);
            sleeping = true;
            cv.notify_all();
            // The wait gives up mu while blocked, so the test can take it to read sleeping and
            // later set released. The predicate also covers a wake-up without a cause.
            cv.wait(lock, [&] { return released; });
        }
        std::optional<uint64_t> unix_seconds() const override { return 0; }
    } clock;
    UtageClockScope scope(clock);

    utage::last_utage_call().book(Clock::now());  // a send just booked: the next one has to wait
    std::thread waiter([] { utage::throttle(); });
    {
        // The booking below proves something only once the waiter is inside its sleep, so the test
        // waits for the flag and not for a fixed time.
        std::unique_lock<std::mutex> lock(clock.mu);
        clock.cv.wait(lock, [&] { return clock.sleeping; });
    }
    // Booking on another thread lets the test give up after 60 seconds if the lock is held,
    // instead of hanging itself.
    auto booked = std::async(std::launch::async, [] { return utage::last_utage_call().book(Clock::now()); });
    bool answered = booked.wait_for(60s) == std::future_status::ready;
    {
        // The sleeper is released before the result is judged. Otherwise a failure would leave the
        // join below, or the pending booking, waiting for good.
        std::lock_guard<std::mutex> lock(clock.mu);
        clock.released = true;
    }
    clock.cv.notify_all();
    waiter.join();
    EXPECT_TRUE(answered) << "a booking waited for another task's sleep";
    // Two sends are booked ahead of this one, so the wait starts out near 2200 ms. The lower bound
    // leaves room for time that passed on the real clock.
    EXPECT_GE(booked.get(), 1100ms);
}

TEST(UtageClient, ResetWaitComesFromTheHeader) {
    // A fixed present makes the header values below exact: now + 7 must give 7000 ms.
    const uint64_t now = 1'760'000'000;
    FastUtageClock clock(1, now);
    UtageClockScope scope(clock);
    struct Case {
        const char* what;
        std::optional<std::string> value;
        std::optional<int64_t> wait_ms;
    };
    // The wait is the distance from now in milliseconds, held between 200 and 60000. 600 seconds
    // ahead would be 600000 and is cut to 60000, while a reset 30 seconds ago gives 200 and not a
    // negative wait. A header that is not a whole unsigned 64-bit number gives no wait at all,
    // leaving the caller to its own default.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"ten minutes ahead: capped", std::to_string(now + 600), 60000},
        {"exactly one minute ahead", std::to_string(now + 60), 60000},
        {"seven seconds ahead, spaces and a plus", "  +" + std::to_string(now + 7) + "\t", 7000},
        {"in the past", std::to_string(now - 30), 200},
        {"this very second", std::to_string(now), 200},
        {"not a number", "soon", std::nullopt},
        {"a fraction", std::to_string(now + 5) + ".5", std::nullopt},
        {"empty after trimming", "   ", std::nullopt},
        {"a control byte", std::to_string(now + 5) + "\x01", std::nullopt},
        {"beyond 64 bits", "99999999999999999999999", std::nullopt},
        {"negative", "-5", std::nullopt},
    };
    for (const Case& c : cases) {
        HttpResponse resp;
        resp.status = 429;
        if (c.value) resp.headers.emplace_back("X-RateLimit-Reset", *c.value);
        auto got = utage::compute_reset_wait_ms(resp);
        if (c.wait_ms) {
            ASSERT_TRUE(got.has_value()) << c.what;
            EXPECT_EQ(got->count(), *c.wait_ms) << c.what;
        } else {
            EXPECT_FALSE(got.has_value()) << c.what;
        }
    }

    // Stands for a system clock that cannot give a Unix time. The header below is valid and would
    // give 200 ms with the clock used above, so the missing result comes from the clock alone.
    struct BeforeEpoch : FastUtageClock {
        BeforeEpoch() : FastUtageClock(1) {}
        std::optional<uint64_t> unix_seconds() const override { return std::nullopt; }
    } before;
    UtageClockScope back_in_time(before);
    HttpResponse resp;
    resp.headers.emplace_back("x-ratelimit-reset", std::to_string(now));
    EXPECT_FALSE(utage::compute_reset_wait_ms(resp).has_value());
}

// A request's error is counted by its kind, never by its words: a body that
// mentions a rate limit or a 429 under another status is no rate limit.
TEST(UtageClient, CountsEachErrorIntoOneCounterByItsKind) {
    struct Case {
        ServiceError error;
        int counter;  // 0 rate limit, 1 server, 2 network, 3 other
    };
    const Case cases[] = {
        {ServiceError::refused(429, ""), 0},
        {ServiceError::refused(503, "down"), 1},
        {ServiceError::refused(500, ""), 1},
        {ServiceError::unreachable("Couldn't connect"), 2},
        {ServiceError::refused(401, "no"), 3},
        {ServiceError::refused(403, "no"), 3},
        {ServiceError::unreadable("syntax error"), 3},
        {ServiceError::refused(404, ""), 3},
        {ServiceError::refused(400, R"({"error":"rate_limit exceeded"})"), 3},
        {ServiceError::refused(422, "retry after 429 seconds"), 3},
        {ServiceError::unreadable("RATE_LIMIT in the body"), 3},
    };
    for (const Case& c : cases) {
        utage::UtageImportReport r;
        utage::count_dropped(c.error, r);
        const std::string text = utage::utage_error_text(c.error);
        // The order must follow the counter numbers in Case, because the index is compared with
        // c.counter.
        uint64_t got[] = {r.dropped_rate_limit, r.dropped_server_error, r.dropped_network, r.dropped_other};
        // Checking all four also catches an error counted twice.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], i == c.counter ? 1u : 0u) << text << " counter " << i;
        // The text carries the prefix of the counter it went to.
        const char* prefix[] = {"RATE_LIMIT: ", "SERVER_ERROR: ", "NETWORK: ", nullptr};
        // The fourth counter has no common prefix: a 401 lands there with its own "AUTH: " text,
        // while a 404 has none.
        if (prefix[c.counter]) EXPECT_EQ(text.rfind(prefix[c.counter], 0), 0u) << text;
    }
    EXPECT_EQ(utage::utage_error_text(ServiceError::refused(401, "no")), kAuthText);
}

TEST(UtageClient, TruncCutsAtCharactersNotBytes) {
    // Each of these characters takes 3 bytes, so a limit of 3 counted in bytes would keep just the
    // first. A text exactly at the limit stays whole and gets no ellipsis.
    EXPECT_EQ(utage::trunc("あいう", 3), "あいう");
    EXPECT_EQ(utage::trunc("あいうえ", 3), "あいう…");
    EXPECT_EQ(utage::trunc(std::string(250, 'x'), 200), std::string(200, 'x') + "…");
}

TEST(UtageClient, GetJsonSendsTheKeyAndAnswersTheDocument) {
    FakeUtage fake(10);
    // The script is keyed by the path without its query; the target checked below still carries
    // the query.
    fake.script("/v1/funnels", {{200, R"({"data":[],"meta":{"total":3}})", {}}});
    auto got = get("/v1/funnels?per_page=1");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["meta"]["total"], 3);
    auto seen = fake.server().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/v1/funnels?per_page=1");
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kTestUtageKey);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST(UtageClient, GiveUpsAndRetriesFollowTheStatus) {
    // 250 characters in two letters make the cut visible: the first 200 are 150 e and 50 f,
    // followed by the ellipsis.
    const std::string long_body = std::string(150, 'e') + std::string(100, 'f');
    const std::string cut = long_body.substr(0, 200) + "…";
    struct Case {
        const char* what;
        int speed;
        std::vector<UtageReply> replies;
        size_t requests;
        std::optional<std::string> error;  // nothing: the last reply's JSON
        std::vector<int64_t> backoffs;
        std::vector<int64_t> rate_waits;
    };
    // When a script runs out its last reply repeats, so a single 503 serves five requests. Five
    // tries have four waits between them, doubling from 500 to 4000, and none after the last. A
    // 429 without a usable reset waits 5000 each time. The refusals list a 200 as second reply: a
    // wrong retry would succeed and show up as a second request.
    const std::vector<Case> cases = {
        {"five 503s", kSpacingSpeed, {{503, long_body, {}}}, 5, "SERVER_ERROR: UTAGE が 503 を返しました：" + cut,
         {500, 1000, 2000, 4000}, {}},
        {"a 503, then a 200", 10, {{503, "busy", {}}, {200, R"({"ok":1})", {}}}, 2, std::nullopt, {500}, {}},
        {"two 502s, then a 200", 10, {{502, "", {}}, {500, "", {}}, {200, R"({"ok":1})", {}}}, 3, std::nullopt,
         {500, 1000}, {}},
        {"five 429s without a reset", 100, {{429, "slow", {}}}, 5,
         "RATE_LIMIT: UTAGE が 5 回試しても 429（レート制限）を返し続けました。少し時間を空けてからもう一度「取ってくる」を押してください。",
         {}, {5000, 5000, 5000, 5000}},
        {"a 429 with an unreadable reset, then a 200", 100,
         {{429, "", {{"x-ratelimit-reset", "later"}}}, {200, R"({"ok":1})", {}}}, 2, std::nullopt, {}, {5000}},
        {"a 429 whose reset has passed, then a 200", 10,
         {{429, "", {{"X-RateLimit-Reset", "1"}}}, {200, R"({"ok":1})", {}}}, 2, std::nullopt, {}, {200}},
        {"a 401", 10, {{401, "no", {}}, {200, "{}", {}}}, 1, kAuthText, {}, {}},
        {"a 403", 10, {{403, "no", {}}, {200, "{}", {}}}, 1, kAuthText, {}, {}},
        {"a 404", 10, {{404, long_body, {}}, {200, "{}", {}}}, 1, "UTAGE が 404 を返しました：" + cut, {}, {}},
        {"a 200 that is not JSON", 10, {{200, "<html>maintenance</html>", {}}}, 1, "UTAGE の返事が読めません：", {}, {}},
        {"an empty 200", 10, {{200, "", {}}}, 1, "UTAGE の返事が読めません：", {}, {}},
    };
    for (const Case& c : cases) {
        FakeUtage fake(c.speed);
        fake.script("/v1/events", c.replies);
        auto got = get("/v1/events?per_page=100");
        EXPECT_EQ(fake.count(), c.requests) << c.what;
        if (c.error) {
            ASSERT_FALSE(got) << c.what;
            // A text ending in "：" is a prefix: the reader's own message follows.
            if (ends_with(*c.error, "："))
                EXPECT_EQ(got.error().substr(0, c.error->size()), *c.error) << c.what;
            else
                EXPECT_EQ(got.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ((*got)["ok"], 1) << c.what;
        }
        // The two kinds of wait are recorded apart, so a 429 handled with the server error
        // schedule would fail here. The values are the requested waits, the same at whatever speed
        // the case runs.
        EXPECT_EQ(fake.clock().waits(WaitKind::Backoff), c.backoffs) << c.what;
        EXPECT_EQ(fake.clock().waits(WaitKind::RateLimit), c.rate_waits) << c.what;
        SCOPED_TRACE(c.what);
        quorvane::testing::expect_spaced(fake);
    }
}

TEST(UtageClient, UnreachableHostGivesUpWithTheNetworkText) {
    FakeUtage fake(100);
    quorvane::testing::ScopedEnv env;
    // The fake provides just the clock in this test. The address is changed after it is built, so
    // the request goes to a port where no server is expected.
    env.set("QUORVANE_UTAGE_URL", "http://127.0.0.1:1");
    auto got = get("/v1/funnels?per_page=1");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind("NETWORK: UTAGE に届きませんでした：", 0), 0u) << got.error();
    // A failed connection is retried on the same schedule as a 503: four waits for five tries.
    EXPECT_EQ(fake.clock().waits(WaitKind::Backoff), (std::vector<int64_t>{500, 1000, 2000, 4000}));
}

TEST(UtageClient, TwoTasksShareOneRequestRate) {
    FakeUtage fake(kSpacingSpeed);
    fake.script("/v1/funnels", {{200, "{}", {}}});
    fake.script("/v1/events", {{200, "{}", {}}});
    // Each task sends three requests; the second starts once the first one's
    // first request has arrived, so that it books its sends among the first
    // task's.
    auto task = [&](const std::string& path) {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(get(path));
    };
    std::thread a(task, "/v1/funnels");
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the program.
    EXPECT_TRUE(fake.server().wait_for_requests(1, 60s)) << "the first task sent nothing";
    std::thread b(task, "/v1/events");
    a.join();
    b.join();
    ASSERT_EQ(fake.count(), 6u);
    // The spacing is checked over the six arrivals together. Two tasks pacing themselves
    // separately would each keep the interval and still break it here.
    quorvane::testing::expect_spaced(fake);
}
