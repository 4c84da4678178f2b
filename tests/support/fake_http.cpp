/*
 * Runs an HTTP server on a loopback port inside the test process, so client code can be tested
 * against scripted answers. Each request is recorded first and then passed to the handler
 * registered for its path, or answered with 404. Server threads and the test share the record and
 * the handlers under one mutex. HeldAnswers lets a handler block until the test releases it, and
 * serve_filler produces bodies of a chosen size.
 */
#include "support/fake_http.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quorvane::testing {

namespace {
// HTTP header names ignore case. The casts matter because std::tolower is undefined for negative
// char values.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
}  // namespace

// The first match wins. An absent header and an empty one both give "", and has_header tells them
// apart.
std::string SeenRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (same_name(k, name)) return v;
    return "";
}

bool SeenRequest::has_header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (same_name(k, name)) return true;
    return false;
}

FakeHttpServer::FakeHttpServer() {
    // Ordinary routes, not a pre-routing hook: the body is read by then.
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        // Recorded before the handler runs, so a test may see the request while its answer is
        // still being held.
        SeenRequest seen{req.method, req.path, req.target, {req.headers.begin(), req.headers.end()}, req.body};
        // Copied under the lock but called after it is released, so a blocking handler does not
        // stall other requests or the test's own queries.
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mu_);
            seen_.push_back(seen);
            arrived_.notify_all();
            auto it = handlers_.find(req.path);
            if (it != handlers_.end()) handler = it->second;
        }
        if (handler)
            handler(req, res);
        else
            res.status = 404;
    };
    server_.Get(".*", serve).Post(".*", serve).Put(".*", serve).Patch(".*", serve).Delete(".*", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Thrown before the thread starts, so no running thread is left behind.
    if (port_ <= 0) throw std::runtime_error("fake server: no port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The library tells nobody when its accept loop runs: asked until it
    // does, for a time no start on a busy machine comes near. A loop that
    // never runs cannot be stopped, so the test process ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "fake server on port %d: not listening after 30 s; ending the test process\n", port_);
            std::fflush(stderr);
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeHttpServer::~FakeHttpServer() {
    // Stopping makes the listen call return; without it the join would wait forever.
    server_.stop();
    thread_.join();
}

// Replaces an earlier handler for the path. The match is exact and leaves out the query string.
void FakeHttpServer::on(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    handlers_[path] = std::move(handler);
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<SeenRequest> FakeHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
}

std::vector<SeenRequest> FakeHttpServer::requests_to(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<SeenRequest> out;
    for (const auto& r : seen_)
        if (r.path == path) out.push_back(r);
    return out;
}

size_t FakeHttpServer::count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.size();
}

// Counts requests to all paths since the start, and returns at once if n have already arrived.
bool FakeHttpServer::wait_for_requests(size_t n, std::chrono::seconds limit) const {
    std::unique_lock<std::mutex> lock(mu_);
    return arrived_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
}

// Waits for every holder to leave, since they still use this object's mutex and condition
// variables.
HeldAnswers::~HeldAnswers() {
    let_go();
    std::unique_lock<std::mutex> lock(mu_);
    left_.wait(lock, [this] { return holding_ == 0; });
}

void HeldAnswers::hold(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    ++holding_;
    cv_.wait_for(lock, limit, [this] { return gone_; });
    // Notified with the mutex held, so the destructor cannot finish before this thread is done
    // with left_.
    if (--holding_ == 0) left_.notify_all();
}

void HeldAnswers::let_go() {
    {
        // Set under the lock so that a holder about to sleep cannot miss it. Later holds return at
        // once.
        std::lock_guard<std::mutex> lock(mu_);
        gone_ = true;
    }
    cv_.notify_all();
}

void serve_filler(FakeHttpServer& fake, const std::string& path, uint64_t length, bool announced, int status) {
    fake.on(path, [=](const httplib::Request&, httplib::Response& res) {
        static const std::string block(64 * 1024, 'a');
        res.status = status;
        if (announced) {
            res.set_content_provider(length, "application/octet-stream", [](size_t, size_t left, httplib::DataSink& sink) {
                return sink.write(block.data(), std::min<size_t>(left, block.size()));
            });
            return;
        }
        // Lives on the heap because the provider is called once per chunk and must remember its
        // progress; each request gets its own count.
        auto sent = std::make_shared<uint64_t>(0);
        res.set_chunked_content_provider("application/octet-stream", [=](size_t, httplib::DataSink& sink) {
            if (*sent >= length) {
                sink.done();
                return true;
            }
            // A length of 100000 goes out as 65536 bytes and then 34464.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(length - *sent, block.size()));
            *sent += n;
            return sink.write(block.data(), n);
        });
    });
}

}  // namespace quorvane::testing
