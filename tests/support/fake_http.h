// A fake HTTP server for tests: cpp-httplib on 127.0.0.1, a random port,
// serving on a thread of its own. Every request is recorded (method,
// target, headers, body) before its handler runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace quorvane::testing {

struct SeenRequest {
    std::string method;
    std::string path;
    std::string target;  // path and query as received
    std::multimap<std::string, std::string> headers;
    std::string body;

    // First header of that name (any case), or "".
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

class FakeHttpServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Answers requests to `path` (any method); other paths get 404.
    void on(const std::string& path, Handler handler);

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT"

    std::vector<SeenRequest> requests() const;
    std::vector<SeenRequest> requests_to(const std::string& path) const;
    size_t count() const;
    // Waits until `n` requests in all have arrived; false when `limit` has
    // passed first.
    bool wait_for_requests(size_t n, std::chrono::seconds limit) const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    mutable std::condition_variable arrived_;
    std::map<std::string, Handler> handlers_;
    std::vector<SeenRequest> seen_;
};

// Holds back the answers of a fake's handlers until the test lets them go:
// hold() returns once let_go() has been called, or after `limit` so that a
// test that never lets go ends all the same. Lets go when destroyed: make
// it after the server, so that it goes first and the server's threads end.
class HeldAnswers {
public:
    HeldAnswers() = default;
    // Lets every held answer go and waits until their threads are out of
    // hold(), so a server that outlives this object never wakes into it.
    ~HeldAnswers();
    HeldAnswers(const HeldAnswers&) = delete;
    HeldAnswers& operator=(const HeldAnswers&) = delete;

    void hold(std::chrono::seconds limit = std::chrono::seconds(60));
    void let_go();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable left_;
    bool gone_ = false;
    size_t holding_ = 0;
};

// Answers `path` with `length` bytes of one filler byte, made as they are
// sent (a long answer costs the fake no memory), the length announced or,
// chunked, not.
void serve_filler(FakeHttpServer& fake, const std::string& path, uint64_t length, bool announced, int status = 200);

}  // namespace quorvane::testing
