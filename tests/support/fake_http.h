// A fake HTTP server for tests: cpp-httplib on 127.0.0.1, a random port,
// serving on a thread of its own. Every request is recorded (method,
// target, headers, body) before its handler runs.
#pragma once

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

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::map<std::string, Handler> handlers_;
    std::vector<SeenRequest> seen_;
};

// Answers `path` with `length` bytes of one filler byte, made as they are
// sent (a long answer costs the fake no memory), the length announced or,
// chunked, not.
void serve_filler(FakeHttpServer& fake, const std::string& path, uint64_t length, bool announced, int status = 200);

}  // namespace quorvane::testing
