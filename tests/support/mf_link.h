// Kits for the accounting-link tests: a temporary home with the secret
// store set up, one fake server standing in for both the identity host and
// the API host (reached through the settings), a browser that follows the
// authorisation address, and the lock of the fixed loopback port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "support/fake_http.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quorvane::testing {

// Holds an exclusive lock on a file shared by every test process that binds
// 127.0.0.1:27851, so that such tests never overlap, even under ctest -j.
class LoopbackPortLock {
public:
    LoopbackPortLock();
    ~LoopbackPortLock();
    LoopbackPortLock(const LoopbackPortLock&) = delete;
    LoopbackPortLock& operator=(const LoopbackPortLock&) = delete;

private:
    int fd_ = -1;
};

class MfLinkEnv {
public:
    MfLinkEnv();

    FakeHttpServer& fake() { return fake_; }
    const TempHome& home() const { return home_; }
    std::string cred_file() const;

    void put(const char* name, const std::string& value);
    std::optional<std::string> get(const char* name);

    // Client id and secret stored.
    void with_keys(const std::string& id = "cid", const std::string& secret = "csecret");
    // A linked state: keys, access token, refresh token and expiry.
    void linked(const std::string& access, const std::string& refresh, uint64_t expires_at);

    // The token endpoint answers these (status, body) in turn, the last one
    // again once the list is used up.
    void token_answers(std::vector<std::pair<int, std::string>> answers);

private:
    TempHome home_;
    ScopedEnv env_;
    std::mutex mu_;
    std::vector<std::pair<int, std::string>> answers_;
    size_t next_ = 0;
    FakeHttpServer fake_;  // last: stops before what its handlers use
};

// An application handle whose opener behaves like a browser: on its own
// thread it GETs the opened address, and when the answer is a redirect it
// follows the Location (with "localhost" reached as 127.0.0.1).
class FollowingBrowser : public AppHandle {
public:
    ~FollowingBrowser() override;

    std::optional<std::string> open_url(const std::string& url) override;
    void emit(const std::string&, const nlohmann::json&) override {}
    std::string identifier() const override { return "com.orin.quorvane"; }
    std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
    void restart() override {}

    // Makes the opener fail with this text instead.
    void fail_with(std::string text) { fail_ = std::move(text); }

    std::vector<std::string> opened() const;
    // The first address asked for, once there is one; nothing when `limit`
    // passes first.
    std::optional<std::string> wait_first_opened(std::chrono::seconds limit) const;
    // The status and body of the last page the browser ended on.
    std::pair<int, std::string> last_page() const;
    // Waits until the browser thread has finished.
    void settle();

private:
    mutable std::mutex mu_;
    mutable std::condition_variable asked_;
    std::vector<std::string> opened_;
    std::pair<int, std::string> last_{0, ""};
    std::optional<std::string> fail_;
    std::vector<std::thread> threads_;
};

// GET on 127.0.0.1:27851 (or `host`), retried briefly until the listener
// takes the connection; (status, body), or (-1, "") when it never did. The
// answer to a callback waits for the attempt's outcome: call it off the
// thread that tells the listener.
std::pair<int, std::string> loopback_get(const std::string& target, const std::string& host = "127.0.0.1");

// Holds 127.0.0.1:27851 or [::1]:27851 (bound and listening) as another
// program would. `held()` is false
// when the address cannot be bound here (no IPv6).
class ForeignPortHolder {
public:
    explicit ForeignPortHolder(bool ipv6);
    ~ForeignPortHolder();
    ForeignPortHolder(const ForeignPortHolder&) = delete;
    ForeignPortHolder& operator=(const ForeignPortHolder&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace quorvane::testing
