/*
 * Plays the outside parties of an account link: the token endpoint, the browser, and another
 * program on the loopback port. MfLinkEnv points the settings at its fake server and names the
 * credentials file before a test stores secrets. FollowingBrowser walks redirects on threads of
 * its own, and tests read the outcome after settle() has joined them. Handler threads and browser
 * threads share their state with the test under each object's mutex.
 */
#include "support/mf_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <httplib.h>

#include "base/secret_store.h"

namespace quorvane::testing {

LoopbackPortLock::LoopbackPortLock() {
    auto path = std::filesystem::temp_directory_path() / "quorvane-test-loopback-27851.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error("loopback lock: cannot open " + path.string());
    // flock blocks while another process holds the lock, but a signal can interrupt it with a
    // nonzero result, so the call is repeated until the lock is held.
    while (::flock(fd_, LOCK_EX) != 0) {
    }
}

LoopbackPortLock::~LoopbackPortLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

MfLinkEnv::MfLinkEnv() {
    env_.set("USER", "tester")
        .unset("QUORVANE_SEAL_SALT")
        .set("QUORVANE_MF_AUTH_URL", fake_.base_url())
        .set("QUORVANE_MF_API_URL", fake_.base_url());
    init_cred_path(cred_file());
    fake_.on("/token", [this](const httplib::Request&, httplib::Response& res) {
        // This answer goes out while no list is set, so a token request the test did not prepare
        // for shows up as a 500.
        std::pair<int, std::string> a{500, "no answer set"};
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The index stops at the last entry: with two answers, successive requests get entries
            // 0, 1, 1, 1.
            if (!answers_.empty()) a = answers_[std::min(next_++, answers_.size() - 1)];
        }
        res.status = a.first;
        res.set_content(a.second, "application/json");
    });
}

std::string MfLinkEnv::cred_file() const { return (home_.config_dir() / "credentials.json").string(); }

void MfLinkEnv::put(const char* name, const std::string& value) {
    auto r = store_secret(name, value);
    if (!r) throw std::runtime_error("store_secret: " + r.error().display());
}

std::optional<std::string> MfLinkEnv::get(const char* name) {
    auto r = read_secret(name);
    if (!r) throw std::runtime_error("read_secret: " + r.error().display());
    return *r;
}

void MfLinkEnv::with_keys(const std::string& id, const std::string& secret) {
    put(kSecretMfClientId, id);
    put(kSecretMfClientSecret, secret);
}

void MfLinkEnv::linked(const std::string& access, const std::string& refresh, uint64_t expires_at) {
    with_keys();
    put(kSecretMfAccessToken, access);
    put(kSecretMfRefreshToken, refresh);
    put(kSecretMfAccessExpiresAt, std::to_string(expires_at));
}

void MfLinkEnv::token_answers(std::vector<std::pair<int, std::string>> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_ = std::move(answers);
    // A new list starts from its first answer, however many requests the old one served.
    next_ = 0;
}

namespace {

struct Split {
    std::string origin;  // scheme://host:port
    std::string target;  // path and query
};

Split split_url(std::string url) {
    size_t scheme = url.find("://");
    size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash == std::string::npos) return {url, "/"};
    return {url.substr(0, slash), url.substr(slash)};
}

}  // namespace

// The threads use this object's members and a joinable std::thread must not be destroyed, so they
// are joined first.
FollowingBrowser::~FollowingBrowser() { settle(); }

std::optional<std::string> FollowingBrowser::open_url(const std::string& url) {
    std::lock_guard<std::mutex> lock(mu_);
    // The address is recorded before the failure check, so opened() also lists addresses whose
    // opening was made to fail.
    opened_.push_back(url);
    asked_.notify_all();
    if (fail_) return fail_;
    threads_.emplace_back([this, url] {
        std::string next = url;
        std::pair<int, std::string> page{-1, ""};
        // At most five GETs, so a redirect loop ends; if the fifth answer is still a redirect,
        // that redirect is the last page. An answer that is no redirect, or has no Location,
        // empties `next` and ends the walk.
        for (int hop = 0; hop < 5 && !next.empty(); ++hop) {
            Split s = split_url(next);
            std::string origin = s.origin;
            const std::string local = "http://localhost:";
            if (origin.rfind(local, 0) == 0) origin = "http://127.0.0.1:" + origin.substr(local.size());
            httplib::Client cli(origin);
            // The target is already percent-encoded and must go out unchanged.
            cli.set_url_encode(false);
            cli.set_connection_timeout(2);
            cli.set_read_timeout(60);  // the callback's page waits for the token exchange
            auto res = cli.Get(s.target);
            if (!res) {
                // Status -1 marks a GET that got no answer, even after earlier hops succeeded; 0
                // means that no walk has finished yet.
                page = {-1, ""};
                break;
            }
            page = {res->status, res->body};
            next = (res->status >= 300 && res->status < 400) ? res->get_header_value("Location") : "";
        }
        std::lock_guard<std::mutex> lock(mu_);
        last_ = page;
    });
    return std::nullopt;
}

std::vector<std::string> FollowingBrowser::opened() const {
    std::lock_guard<std::mutex> lock(mu_);
    return opened_;
}

std::optional<std::string> FollowingBrowser::wait_first_opened(std::chrono::seconds limit) const {
    std::unique_lock<std::mutex> lock(mu_);
    // The condition is tested before waiting, so an address opened earlier is answered at once.
    if (!asked_.wait_for(lock, limit, [this] { return !opened_.empty(); })) return std::nullopt;
    return opened_.front();
}

std::pair<int, std::string> FollowingBrowser::last_page() const {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
}

void FollowingBrowser::settle() {
    std::vector<std::thread> ts;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The threads are taken out under the lock but joined without it: each one needs mu_ to
        // store its last page, and joining while holding it would deadlock.
        ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
}

std::pair<int, std::string> loopback_get(const std::string& target, const std::string& host) {
    // Up to 100 attempts with 20 ms between them give the listener about two seconds to come up,
    // plus the time spent connecting.
    for (int attempt = 0; attempt < 100; ++attempt) {
        httplib::Client cli(host, 27851);
        cli.set_url_encode(false);
        cli.set_connection_timeout(1);
        // Long enough for the outcome the callback's answer waits for on a
        // busy machine; a retry would be a second callback.
        cli.set_read_timeout(60);
        auto res = cli.Get(target);
        if (res) return {res->status, res->body};
        // Only a failed connection is tried again, since no request was sent then; after other
        // errors, such as a read timeout, the listener may already have had it.
        if (res.error() != httplib::Error::Connection) return {-1, ""};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {-1, ""};
}

ForeignPortHolder::ForeignPortHolder(bool ipv6) {
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Past connections of our own listener may linger in TIME_WAIT.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int rc = -1;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(27851);
        a.sin6_addr = in6addr_loopback;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(27851);
        // INADDR_LOOPBACK is in host byte order and needs htonl, whereas in6addr_loopback above is
        // already in network order.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    // Set only once bind and listen have both succeeded, so held() is true only for a listening
    // socket.
    fd_ = fd;
}

ForeignPortHolder::~ForeignPortHolder() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvane::testing
