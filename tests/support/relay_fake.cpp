/*
 * Serves three chat routes from one shared queue: each request takes the front reply, whichever
 * route it came in on, or a default one when the queue is empty. Tests queue replies before the
 * requests that should get them.
 */
#include "support/relay_fake.h"

#include <chrono>

namespace quorvane::testing {

RelayFake::RelayFake() {
    for (const char* route : {"c07e95b2", "e96b0a3c", "5f2c7e08"}) {
        server_.on(std::string("/dify/") + route + "/v1/chat-messages",
                   [this](const httplib::Request&, httplib::Response& res) {
                       RelayReply r;
                       {
                           std::unique_lock<std::mutex> lock(mu_);
                           if (!queue_.empty()) {
                               r = queue_.front();
                               queue_.pop_front();
                           }
                           // The wait gives up mu_, so other requests, reply() and release() can
                           // proceed meanwhile. After 30 seconds the reply goes out anyway.
                           if (r.hold) released_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
                       }
                       res.status = r.status;
                       res.set_content(r.body, r.content_type);
                   });
    }
    env_.set("QUORVANE_RELAY_URL", server_.base_url());
    env_.unset("QUORVANE_RELAY_ROUTE_A").unset("QUORVANE_RELAY_ROUTE_B").unset("QUORVANE_RELAY_ROUTE_C");
    env_.unset("QUORVANE_RELAY_TIMEOUT_S");
}

// Wakes handlers still waiting, so they need not sit out their 30 seconds while the server stops.
RelayFake::~RelayFake() { release(); }

void RelayFake::reply(RelayReply r) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(r));
}

void RelayFake::release() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Never reset: replies marked `hold` that are served after this go out at once.
        released_ = true;
    }
    released_cv_.notify_all();
}

nlohmann::ordered_json RelayFake::body(size_t n) const {
    auto seen = server_.requests();
    // `n` counts from 0. Past the end the answer is JSON null, while a body that does not parse
    // gives a discarded value instead of an exception.
    if (n >= seen.size()) return nullptr;
    return nlohmann::ordered_json::parse(seen[n].body, nullptr, false);
}

}  // namespace quorvane::testing
