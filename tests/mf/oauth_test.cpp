#include "mf/oauth.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <regex>
#include <set>
#include <string>

#include "support/mf_link.h"
#include "support/scoped_env.h"
#include "support/within.h"

using namespace quorvane;
using namespace quorvane::mf;
using quorvane::testing::LoopbackPortLock;
using quorvane::testing::loopback_get;
using quorvane::testing::ScopedEnv;

namespace {

TEST(AuthorizeUrl, FivePairsInOrderFormEncoded) {
    ScopedEnv env;
    env.set("QUORVANE_MF_AUTH_URL", "https://id.example.test/");
    EXPECT_EQ(build_authorize_url("a b", "s"),
              "https://id.example.test/authorize?response_type=code&client_id=a+b"
              "&scope=mfc%2Faccounting%2Freport.read+mfc%2Faccounting%2Faccounts.read+mfc%2Faccounting%2Foffices.read"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A27851%2Fcallback&state=s");

    env.unset("QUORVANE_MF_AUTH_URL");
    EXPECT_EQ(build_authorize_url("x", "y").rfind("https://", 0), 0u) << "the built-in identity host is HTTPS";
}

TEST(RandomState, ThirtyTwoLowerHexDigitsFreshEachTime) {
    std::regex shape("^[0-9a-f]{32}$");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string s = random_state();
        EXPECT_TRUE(std::regex_match(s, shape)) << s;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(MaskState, HidesOnlyTheStateValue) {
    EXPECT_EQ(mask_state("https://h/authorize?response_type=code&client_id=c&state=0123abcd"),
              "https://h/authorize?response_type=code&client_id=c&state=***");
    EXPECT_EQ(mask_state("https://h/a?state=1&x=2"), "https://h/a?state=***&x=2");
    EXPECT_EQ(mask_state("https://h/a?nostate=1"), "https://h/a?nostate=1");
}

// Every test that binds 127.0.0.1:27851 is in this suite and holds the
// port lock, so none overlaps another (ctest runs tests in parallel).
class LoopbackListener : public ::testing::Test {
protected:
    LoopbackPortLock port_lock_;
};

// Starts a wait on its own thread; the listener is bound before this returns.
struct RunningWait {
    std::unique_ptr<CallbackListener> listener;
    std::future<Result<std::string, MfError>> result;
};

RunningWait start_wait(const std::string& state, std::chrono::seconds limit = kCallbackWait) {
    auto bound = CallbackListener::bind();
    EXPECT_TRUE(bound.ok()) << bound.error().display();
    RunningWait w;
    w.listener = std::move(*bound);
    CallbackListener* l = w.listener.get();
    w.result = std::async(std::launch::async, [l, state, limit] { return l->wait(state, limit); });
    return w;
}

std::string outcome(Result<std::string, MfError> r) { return r.ok() ? "code:" + *r : r.error().display(); }

// The browser's GET of the loopback address, on a thread of its own: its
// answer waits for the listener to be told the outcome.
std::future<std::pair<int, std::string>> browser_get(const std::string& target,
                                                     const std::string& host = "127.0.0.1") {
    return std::async(std::launch::async, [target, host] { return loopback_get(target, host); });
}

Result<void, MfError> as_outcome(const Result<std::string, MfError>& r) {
    if (!r) return err(r.error());
    return {};
}

bool shows_failure(const std::string& page) {
    return page.find("連携できませんでした") != std::string::npos && page.find("連携が完了しました") == std::string::npos;
}

TEST_F(LoopbackListener, OtherPathsGet404AndTheWaitGoesOnUntilTheCallback) {
    const std::string state = "0123456789abcdef0123456789abcdef";
    auto w = start_wait(state);
    for (const char* path : {"/favicon.ico", "/callback/", "/", "/Callback?state=x"}) {
        auto [status, body] = loopback_get(path);
        EXPECT_EQ(status, 404) << path;
        EXPECT_EQ(body, "") << path;
    }
    // Each of them was answered after the listener had handled it. Had one
    // ended the wait, the callback below would find the attempt over and the
    // wait would not end with its code.
    EXPECT_EQ(w.result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still waiting";

    auto page = browser_get("/callback?code=X&state=" + state);
    auto result = w.result.get();
    EXPECT_EQ(outcome(result), "code:X");
    EXPECT_EQ(page.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the browser waits for the outcome";
    w.listener->answer_browser(as_outcome(result));
    auto [status, body] = page.get();
    EXPECT_EQ(status, 200);
    // Only the outcome told after the wait ended holds the completion page:
    // a browser answered before it would have had another page.
    EXPECT_EQ(body, kCompletionPage);
}

TEST_F(LoopbackListener, DecidesOnErrorThenStateThenCodeAndTellsTheBrowser) {
    const std::string right = "aaaabbbbccccddddaaaabbbbccccdddd";
    struct Case {
        std::string target;
        std::string outcome;
    };
    const Case cases[] = {
        {"/callback?state=wrong&code=X", "state 検証に失敗（CSRF ガード）"},
        {"/callback", "state 検証に失敗（CSRF ガード）"},
        {"/callback?error=access_denied&state=" + right, "その他: 認可エラー: access_denied"},
        {"/callback?error=access_denied", "その他: 認可エラー: access_denied"},
        {"/callback?state=" + right, "その他: 認可コードが返って来ませんでした"},
        {"/callback?code=&state=" + right, "code:"},
        {"/callback?code=first&state=wrong&code=second&state=" + right, "code:second"},
        {"/callback?code=a%2Bb+c&state=" + right + "&extra=1", "code:a+b c"},
        {"/./x/../callback?code=dots&state=" + right, "code:dots"},
    };
    for (const auto& c : cases) {
        auto w = start_wait(right);
        auto page = browser_get(c.target);
        auto result = w.result.get();
        EXPECT_EQ(outcome(result), c.outcome) << c.target;
        w.listener->answer_browser(as_outcome(result));
        auto [status, body] = page.get();
        EXPECT_EQ(status, 200) << c.target;
        if (result.ok()) {
            EXPECT_EQ(body, kCompletionPage) << c.target;
        } else {
            EXPECT_TRUE(shows_failure(body)) << c.target << "\n" << body;
            EXPECT_NE(body.find(c.outcome), std::string::npos) << body;
        }
    }
}

// Sends `request` as it stands on a connection of its own to
// 127.0.0.1:27851 and reads the answer to its end; the status of its first
// line, or -1 when none came.
int raw_status(const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kCallbackPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    std::smatch m;
    if (!std::regex_search(in, m, std::regex("^HTTP/1\\.1 (\\d{3}) "))) return -1;
    return std::stoi(m[1]);
}

// Requests whose target is no plain path (a request that asks the server
// itself, one written for a proxy) are answered and passed over: the port
// stays open and the redirect that follows is taken.
TEST_F(LoopbackListener, TargetsThatAreNoPathAreAnsweredAndTheWaitGoesOn) {
    const std::string state = "fedcba9876543210fedcba9876543210";
    auto w = start_wait(state);
    struct Case {
        const char* request;
        int status;
    };
    const Case cases[] = {
        {"OPTIONS * HTTP/1.1\r\nHost: localhost:27851\r\n\r\n", 400},
        {"GET http://localhost:27851/favicon.ico HTTP/1.1\r\nHost: localhost:27851\r\n\r\n", 404},
        {"GET http://elsewhere.test/callback?code=c&state=s HTTP/1.1\r\nHost: elsewhere.test\r\n\r\n", 404},
        {"CONNECT localhost:27851 HTTP/1.1\r\nHost: localhost:27851\r\n\r\n", 400},
        {"GET callback?code=c HTTP/1.1\r\n\r\n", 400},
        // Only a GET of the callback is the browser coming back.
        {"HEAD /callback?code=c&state=fedcba9876543210fedcba9876543210 HTTP/1.1\r\nHost: localhost:27851\r\n\r\n",
         405},
        {"POST /callback?code=c&state=fedcba9876543210fedcba9876543210 HTTP/1.1\r\nHost: localhost:27851\r\n"
         "Content-Length: 0\r\n\r\n",
         405},
        {"get /callback?code=c&state=fedcba9876543210fedcba9876543210 HTTP/1.1\r\n\r\n", 405},
    };
    for (const auto& c : cases) EXPECT_EQ(raw_status(c.request), c.status) << c.request;
    // Each was answered after the listener had handled it: had one ended the
    // wait, its result would be there now.
    EXPECT_EQ(w.result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still waiting";

    auto page = browser_get("/callback?code=AFTER&state=" + state);
    auto result = w.result.get();
    EXPECT_EQ(outcome(result), "code:AFTER");
    w.listener->answer_browser(as_outcome(result));
    EXPECT_EQ(page.get(), std::make_pair(200, std::string(kCompletionPage)));
}

TEST_F(LoopbackListener, TheBrowserIsToldTheFailureThatCameAfterTheRedirect) {
    auto w = start_wait("s");
    auto page = browser_get("/callback?code=c&state=s");
    EXPECT_EQ(outcome(w.result.get()), "code:c");
    w.listener->answer_browser(err(MfError::api(400, R"({"error":"invalid_grant","error_description":"<b>x</b>"})")));
    w.listener->answer_browser({});  // only the first answer counts
    auto [status, body] = page.get();
    EXPECT_TRUE(shows_failure(body)) << body;
    EXPECT_NE(body.find("MF からエラー応答: HTTP 400"), std::string::npos) << body;
    EXPECT_NE(body.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos) << "outside text is escaped: " << body;
    EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
}

TEST_F(LoopbackListener, AnAttemptNeverToldShowsTheBrowserAFailure) {
    auto w = start_wait("s");
    auto page = browser_get("/callback?code=c&state=s");
    EXPECT_EQ(outcome(w.result.get()), "code:c");
    w.listener.reset();
    auto [status, body] = page.get();
    EXPECT_TRUE(shows_failure(body)) << body;
}

TEST_F(LoopbackListener, ALaterCallbackIsToldTheAttemptIsOver) {
    auto w = start_wait("s");
    auto first = browser_get("/callback?code=c&state=s");
    EXPECT_EQ(outcome(w.result.get()), "code:c");
    auto [status, body] = loopback_get("/callback?code=d&state=s");
    EXPECT_TRUE(shows_failure(body)) << body;
    w.listener->answer_browser({});
    EXPECT_EQ(first.get().second, kCompletionPage);
}

TEST_F(LoopbackListener, ASecondListenerIsRefusedAtOnceAndThePortIsFreedAfterwards) {
    auto w = start_wait("s");
    auto second = std::async(std::launch::async, [] { return CallbackListener::bind(); });
    ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto refused = second.get();
    ASSERT_FALSE(refused.ok());
    std::string text = refused.error().display();
    EXPECT_EQ(text.rfind("その他: callback listener bind 失敗 127.0.0.1:27851: ", 0), 0u) << text;
    EXPECT_NE(text.find("別のプログラムが使っている"), std::string::npos) << text;
    EXPECT_NE(text.find("in use (os error 98)"), std::string::npos) << text;

    auto page = browser_get("/callback?code=c&state=s");
    EXPECT_EQ(outcome(w.result.get()), "code:c");
    w.listener.reset();
    page.get();

    // Closed at every exit: the port binds again.
    auto again = start_wait("u");
    auto page2 = browser_get("/callback?code=d&state=u");
    EXPECT_EQ(outcome(again.result.get()), "code:d");
    again.listener->answer_browser({});
    EXPECT_EQ(page2.get().second, kCompletionPage);
}

TEST_F(LoopbackListener, APortHeldByAnotherProgramOnEitherLoopbackIsRefused) {
    for (bool ipv6 : {false, true}) {
        quorvane::testing::ForeignPortHolder holder(ipv6);
        if (!holder.held()) {
            EXPECT_TRUE(ipv6) << "127.0.0.1:27851 could not be held";
            continue;  // no IPv6 here: nobody can hold [::1]
        }
        auto bound = CallbackListener::bind();
        ASSERT_FALSE(bound.ok()) << (ipv6 ? "[::1]" : "127.0.0.1") << " held by another program";
        std::string text = bound.error().display();
        std::string address = ipv6 ? "[::1]:27851" : "127.0.0.1:27851";
        EXPECT_EQ(text.rfind("その他: callback listener bind 失敗 " + address + ": ポート 27851 を別のプログラムが使っている", 0),
                  0u)
            << text;
    }
    // Once the holder has gone, both are free again.
    EXPECT_TRUE(CallbackListener::bind().ok());
}

TEST_F(LoopbackListener, ABrowserThatTriesIpv6ReachesTheListenerToo) {
    if (!quorvane::testing::ForeignPortHolder(true).held()) GTEST_SKIP() << "no IPv6 loopback here";
    auto w = start_wait("s", std::chrono::seconds(60));
    auto page = browser_get("/callback?code=six&state=s", "::1");
    EXPECT_EQ(outcome(w.result.get()), "code:six");
    w.listener->answer_browser({});
    EXPECT_EQ(page.get(), std::make_pair(200, std::string(kCompletionPage)));
}

TEST_F(LoopbackListener, GivesUpAtTheDeadline) {
    auto w = start_wait("s", std::chrono::seconds(1));
    loopback_get("/favicon.ico");
    EXPECT_EQ(outcome(w.result.get()), "認可コード待受のタイムアウト（5分）");
    w.listener.reset();
    auto again = CallbackListener::bind();
    EXPECT_TRUE(again.ok()) << "closed after a time-out too";
}

TEST_F(LoopbackListener, ARedirectThatArrivesBeforeTheWaitBeginsIsKept) {
    auto bound = CallbackListener::bind();
    ASSERT_TRUE(bound.ok());
    auto page = browser_get("/callback?code=early&state=s");
    EXPECT_EQ(outcome((*bound)->wait("s", std::chrono::seconds(30))), "code:early");
    (*bound)->answer_browser({});
    EXPECT_EQ(page.get(), std::make_pair(200, std::string(kCompletionPage)));
}

// Connections that send nothing (a browser's spare ones, or anything on the
// machine) hold up no other: the right callback that comes after hundreds
// of them is served while they wait, and so is one that comes between
// connections that sent half a request.
TEST_F(LoopbackListener, IdleConnectionsDoNotHoldUpTheCallback) {
    auto w = start_wait("s");
    std::vector<int> idle;
    auto open_idle = [&](int n, const char* half) {
        for (int i = 0; i < n; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(kCallbackPort);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            if (half) {
                ASSERT_GT(::send(fd, half, std::strlen(half), MSG_NOSIGNAL), 0);
            }
            idle.push_back(fd);
        }
    };
    open_idle(300, nullptr);
    open_idle(20, "GET /callback?code=never");
    // The listener still answers what comes, as soon as it comes.
    EXPECT_EQ(quorvane::testing::within(std::chrono::seconds(30), "404 behind idle connections",
                                        [] { return loopback_get("/favicon.ico").first; }),
              404);
    open_idle(300, nullptr);
    auto page = browser_get("/callback?code=linked&state=s");
    auto result = quorvane::testing::within(std::chrono::seconds(30), "the callback behind idle connections",
                                            [&] { return w.result.get(); });
    EXPECT_EQ(outcome(result), "code:linked");
    w.listener->answer_browser(as_outcome(result));
    auto answered = quorvane::testing::within(std::chrono::seconds(30), "the browser's page", [&] { return page.get(); });
    EXPECT_EQ(answered, std::make_pair(200, std::string(kCompletionPage)));
    for (int fd : idle) ::close(fd);
    w.listener.reset();
}

}  // namespace
