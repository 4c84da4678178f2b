// A fake chat relay on 127.0.0.1: answers POSTs to
// /dify/{route}/v1/chat-messages with canned replies, in order, and records
// every request. While it lives, QUORVANE_RELAY_URL points at it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http.h"
#include "support/scoped_env.h"

namespace quorvane::testing {

struct RelayReply {
    int status = 200;
    std::string body = R"({"answer":"ok"})";
    std::string content_type = "application/json";
    bool hold = false;  // answer only after release() (a relay that is late)
};

class RelayFake {
public:
    // Serves the three built-in engine routes.
    RelayFake();
    ~RelayFake();

    // Queues the next reply (any route); with none queued the relay answers
    // {"answer":"ok"}.
    void reply(RelayReply r);
    void reply_json(const nlohmann::json& body) { reply(RelayReply{200, body.dump()}); }
    // Lets held replies go.
    void release();

    std::string base_url() const { return server_.base_url(); }
    std::vector<SeenRequest> requests() const { return server_.requests(); }
    // The body of the n-th request as JSON.
    nlohmann::ordered_json body(size_t n) const;
    ScopedEnv& env() { return env_; }

private:
    std::mutex mu_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::deque<RelayReply> queue_;
    ScopedEnv env_;
    FakeHttpServer server_;  // last: stopped first, while the queue still lives
};

}  // namespace quorvane::testing
