/*
 * Runs the UTAGE client against a local server on a sped-up clock, so that tests of its request
 * spacing finish quickly. The client reports waits and planned sends to FastUtageClock, while
 * FakeUtage stamps each registered request's arrival with that same clock. expect_spaced then
 * compares both records. Clock and fake each guard their records with a mutex, as server and
 * client threads may use them together.
 */
#include "support/utage_fake.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/secret_store.h"

namespace quorvane::testing {

using std::chrono::steady_clock;

namespace {

// The latest time any fast clock has shown. The client's booking point
// lives as long as the process, so a new clock goes on from there rather
// than from the wall clock: a booking made on an earlier, faster clock
// never lies far ahead of the next test's "now".
std::atomic<steady_clock::rep> g_latest{0};

// Raises the shared latest time to t if t is later. A failed exchange reloads seen, so the loop
// ends once t is stored or another thread has noted a time at least as late. With 500 stored, 700
// replaces it and 400 leaves it alone. The caller gets its own t back in either case.
steady_clock::time_point noted(steady_clock::time_point t) {
    steady_clock::rep seen = g_latest.load();
    while (seen < t.time_since_epoch().count() && !g_latest.compare_exchange_weak(seen, t.time_since_epoch().count())) {
    }
    return t;
}

}  // namespace

// real_origin_ must be initialised before origin_, which is computed from it. If the last fast
// clock got 9 s ahead of real time, this one starts at that later point; otherwise it starts at
// the real time.
FastUtageClock::FastUtageClock(int speed, std::optional<uint64_t> unix_now)
    : speed_(speed),
      real_origin_(steady_clock::now()),
      origin_(std::max(real_origin_, steady_clock::time_point(steady_clock::duration(g_latest.load())))),
      unix_now_(unix_now) {}

steady_clock::time_point FastUtageClock::now() const {
    // Only the time elapsed since the start is scaled: at speed 10, 110 real ms move the clock by
    // 1,100 ms.
    return noted(origin_ + (steady_clock::now() - real_origin_) * speed_);
}

// The lock is released before sleeping, so other threads can record meanwhile. At speed 7 a wait
// of 1,100 ms becomes (1,100,000 + 6) / 7 = 157,143 µs, where plain division would give 157,142
// and end too soon.
void FastUtageClock::sleep(std::chrono::milliseconds wait, utage::WaitKind why) const {
    {
        std::lock_guard<std::mutex> lock(mu_);
        waits_.emplace_back(why, wait.count());
    }
    // Rounded up, so that the clock never sees a wait end early.
    std::this_thread::sleep_for(std::chrono::microseconds((wait.count() * 1000 + speed_ - 1) / speed_));
}

std::optional<uint64_t> FastUtageClock::unix_seconds() const {
    // A given second stays fixed however far now() moves; without one, the real system time is
    // used, not sped up.
    if (unix_now_) return unix_now_;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

double FastUtageClock::ms_since_start(steady_clock::time_point t) const {
    return std::chrono::duration<double, std::milli>(t - origin_).count();
}

void FastUtageClock::booked(steady_clock::time_point send_at) const {
    std::lock_guard<std::mutex> lock(mu_);
    bookings_.push_back(ms_since_start(send_at));
}

std::vector<double> FastUtageClock::bookings() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<double> out = bookings_;
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<int64_t> FastUtageClock::waits(utage::WaitKind kind) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<int64_t> out;
    for (const auto& [k, ms] : waits_)
        if (k == kind) out.push_back(ms);
    return out;
}

// clock_ is declared before clock_scope_, so the scope installs a finished clock and puts the
// previous one back before this one is destroyed.
FakeUtage::FakeUtage(int speed, std::optional<uint64_t> unix_now)
    : clock_(speed, unix_now), clock_scope_(clock_) {
    env_.set("USER", "tester").unset("QUORVANE_SEAL_SALT").set("QUORVANE_UTAGE_URL", server_.base_url() + "/");
    init_cred_path((home_.config_dir() / "credentials.json").string());
}

FakeUtage::~FakeUtage() = default;

void FakeUtage::on(const std::string& path, std::function<UtageReply(const httplib::Request&)> answer) {
    server_.on(path, [this, answer](const httplib::Request& req, httplib::Response& res) {
        // The time is taken before the lock and before the answer is made, so neither delays it.
        // Entries may thus be logged slightly out of time order.
        double at = clock_.ms_since_start(clock_.now());
        {
            std::lock_guard<std::mutex> lock(mu_);
            arrivals_.push_back({at, req.target});
        }
        UtageReply reply = answer(req);
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        res.set_content(reply.body, "application/json");
    });
}

void FakeUtage::script(const std::string& path, std::vector<UtageReply> replies) {
    // Copies of the handler share this one counter and its mutex, so a copied std::function
    // doesn't restart the sequence.
    auto state = std::make_shared<std::pair<std::mutex, size_t>>();
    on(path, [state, replies](const httplib::Request&) {
        std::lock_guard<std::mutex> lock(state->first);
        // With three replies the indexes run 0, 1, 2, 2 and so on. The list must hold at least one
        // reply, since size() - 1 would wrap on an empty one.
        size_t i = std::min(state->second++, replies.size() - 1);
        return replies[i];
    });
}

void FakeUtage::list(const std::string& path, std::vector<nlohmann::json> pages, nlohmann::json meta,
                     std::optional<int> fail_page, UtageReply failure) {
    on(path, [pages, meta, fail_page, failure](const httplib::Request& req) {
        int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
        // Checked before the range, so a page beyond the list can be made to fail too.
        if (fail_page && page == *fail_page) return failure;
        nlohmann::json items = page >= 1 && page <= static_cast<int>(pages.size()) ? pages[page - 1]
                                                                                     : nlohmann::json::array();
        return UtageReply{200, page_body(items, meta), {}};
    });
}

std::string FakeUtage::page_body(const nlohmann::json& items, const nlohmann::json& meta) {
    nlohmann::json body = {{"data", items}};
    if (!meta.is_null()) body["meta"] = meta;
    return body.dump();
}

std::vector<UtageArrival> FakeUtage::arrivals() const {
    std::lock_guard<std::mutex> lock(mu_);
    return arrivals_;
}

void FakeUtage::store_key(const std::string& key) {
    auto r = store_secret(kSecretUtageApiKey, key);
    if (!r) throw std::runtime_error("store_secret: " + r.error().display());
}

}  // namespace quorvane::testing

namespace quorvane::testing {

void expect_spaced(const FakeUtage& fake) {
    std::vector<double> booked = fake.clock().bookings();
    std::vector<UtageArrival> arrived = fake.arrivals();
    std::sort(arrived.begin(), arrived.end(),
              [](const UtageArrival& a, const UtageArrival& b) { return a.at_ms < b.at_ms; });
    // A mismatch returns here, which keeps the indexing below within both lists.
    ASSERT_EQ(booked.size(), arrived.size());
    std::string log;
    for (size_t i = 0; i < booked.size(); ++i)
        log += "\n  " + arrived[i].target + ": booked " + std::to_string(booked[i]) + ", arrived " +
               std::to_string(arrived[i].at_ms);
    SCOPED_TRACE("clock ms, the log:" + log);
    // The small tolerance absorbs rounding in the conversion to double milliseconds.
    for (size_t i = 1; i < booked.size(); ++i)
        EXPECT_GE(booked[i] - booked[i - 1], 1100.0 - 1e-6) << "booking " << i;
    for (size_t i = 0; i < booked.size(); ++i) {
        EXPECT_GE(arrived[i].at_ms, booked[i]) << "request " << i << " left before its booked time";
        // The last request has no next slot and so no upper bound. With bookings at 0 and 1,100,
        // the first arrival must lie in [0, 1,100) and the second at 1,100 or later.
        if (i + 1 < booked.size()) {
            EXPECT_LT(arrived[i].at_ms, booked[i + 1]) << "request " << i << " arrived in the next request's slot";
        }
    }
}

}  // namespace quorvane::testing
