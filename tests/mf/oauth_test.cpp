#include "mf/oauth.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <string>

#include "support/mf_link.h"
#include "support/scoped_env.h"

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

TEST_F(LoopbackListener, OtherPathsGet404AndTheWaitGoesOnUntilTheCallback) {
    const std::string state = "0123456789abcdef0123456789abcdef";
    auto w = start_wait(state);
    for (const char* path : {"/favicon.ico", "/callback/", "/", "/Callback?state=x"}) {
        auto [status, body] = loopback_get(path);
        EXPECT_EQ(status, 404) << path;
        EXPECT_EQ(body, "") << path;
    }
    EXPECT_EQ(w.result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "still waiting";

    auto [status, body] = loopback_get("/callback?code=X&state=" + state);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, kCompletionPage);
    EXPECT_EQ(outcome(w.result.get()), "code:X");
}

TEST_F(LoopbackListener, DecidesOnErrorThenStateThenCode) {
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
        auto [status, body] = loopback_get(c.target);
        EXPECT_EQ(status, 200) << c.target;
        EXPECT_EQ(body, kCompletionPage) << c.target;
        EXPECT_EQ(outcome(w.result.get()), c.outcome) << c.target;
    }
}

TEST_F(LoopbackListener, ASecondListenerIsRefusedAtOnceAndThePortIsFreedAfterwards) {
    auto w = start_wait("s");
    auto second = std::async(std::launch::async, [] { return wait_for_callback("t"); });
    ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::string text = outcome(second.get());
    EXPECT_EQ(text.rfind("その他: callback listener bind 失敗 127.0.0.1:27851: ", 0), 0u) << text;
    EXPECT_NE(text.find("in use"), std::string::npos) << text;

    loopback_get("/callback?code=c&state=s");
    EXPECT_EQ(outcome(w.result.get()), "code:c");
    w.listener.reset();

    // Closed at every exit: the port binds again.
    auto again = start_wait("u");
    loopback_get("/callback?code=d&state=u");
    EXPECT_EQ(outcome(again.result.get()), "code:d");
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
    auto [status, body] = loopback_get("/callback?code=early&state=s");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(outcome((*bound)->wait("s", std::chrono::seconds(5))), "code:early");
}

}  // namespace
