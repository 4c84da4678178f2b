/*
 * Runs the token handling, the report requests and the resend after a 401 against a fake service
 * held by MfLinkEnv. A test first stores keys, tokens and an expiry, then scripts the answers of
 * the token and office endpoints, makes the call, and looks at both the requests received and what
 * the secret store now holds. Tokens are read from and written to that shared store, which is how
 * one caller can pick up a token another has renewed. Expiry is compared with the present time, so
 * the tests choose a current or a spent token by the number they store.
 */
#include "mf/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/secret_store.h"
#include "mf/fetch.h"
#include "mf/status.h"
#include "support/mf_link.h"

using namespace quorvane;
using namespace quorvane::mf;
using quorvane::testing::HeldAnswers;
using quorvane::testing::MfLinkEnv;
namespace fs = std::filesystem;

namespace {

// The lifetime of 3600 seconds matters: the refresh test expects the stored expiry to be 3540
// seconds ahead.
const std::string kGrant = R"({"access_token":"new-at","refresh_token":"new-rt","token_type":"Bearer","expires_in":3600})";

// Members are built in the order declared, so the fake link stands before client_ is made.
// GoogleTest makes a new fixture for each test, so stored tokens and scripted answers do not carry
// over.
class MfApi : public ::testing::Test {
protected:
    std::string display(const MfError& e) { return e.display(); }
    // The office endpoint answers these statuses in turn.
    void office_answers(std::vector<int> statuses) {
        // The list is set before the handler is registered, because the handler computes size() -
        // 1, which would wrap around on an empty list.
        office_statuses_ = std::move(statuses);
        link_.fake().on("/api/v3/offices", [this](const httplib::Request&, httplib::Response& res) {
            // Once the list is used up, its last status repeats: with {401, 200} the calls get
            // 401, 200, 200 and so on. The counter carries on if a test scripts new answers, so it
            // must be set back to zero to start again.
            size_t i = office_calls_++;
            res.status = office_statuses_[std::min(i, office_statuses_.size() - 1)];
            res.set_content(R"({"name":"n"})", "application/json");
        });
    }

    MfLinkEnv link_;
    HttpClient client_ = make_client();
    std::vector<int> office_statuses_;
    // Atomic because the handler runs on the fake server's threads while the test reads and resets
    // the count.
    std::atomic<size_t> office_calls_{0};
};

TEST_F(MfApi, AStoredTokenIsUsedWhileCurrentWithoutAnyRequest) {
    link_.linked("stored-at", "rt", unix_now() + 100);
    auto t = ensure_access_token(client_);
    ASSERT_TRUE(t.ok()) << t.error().display();
    EXPECT_EQ(*t, "stored-at");
    EXPECT_EQ(link_.fake().count(), 0u);
}

TEST_F(MfApi, AnExpiredTokenIsRefreshedOnceAndStored) {
    // Equal to now, in the past, unparseable: each counts as expired.
    for (const std::string& expiry : {std::to_string(unix_now()), std::string("1"), std::string("abc"), std::string("")}) {
        // Each expiry gets its own link, so the request counts start from zero and the token
        // renewed in the last round is gone.
        MfLinkEnv link;
        link.linked("old-at", "old-rt", 0);
        link.put(kSecretMfAccessExpiresAt, expiry);
        link.token_answers({{200, kGrant}});
        HttpClient client = make_client();
        auto t = ensure_access_token(client);
        ASSERT_TRUE(t.ok()) << t.error().display();
        EXPECT_EQ(*t, "new-at") << expiry;

        auto seen = link.fake().requests_to("/token");
        ASSERT_EQ(seen.size(), 1u) << expiry;
        EXPECT_EQ(seen[0].method, "POST");
        // The client id and secret travel in the Authorization header, so the form body holds just
        // the grant type and the old refresh token.
        EXPECT_EQ(seen[0].body, "grant_type=refresh_token&refresh_token=old-rt");
        EXPECT_EQ(seen[0].header("Authorization"), basic_auth_header("cid", "csecret"));
        EXPECT_EQ(link.fake().count(), 1u);
        EXPECT_EQ(link.get(kSecretMfAccessToken), "new-at");
        EXPECT_EQ(link.get(kSecretMfRefreshToken), "new-rt");
        uint64_t stored = std::stoull(*link.get(kSecretMfAccessExpiresAt));
        // The stored expiry is 60 seconds early: 3600 - 60 = 3540. The margin of 2 allows for the
        // clock moving on between the save and this line.
        EXPECT_NEAR(static_cast<double>(stored), static_cast<double>(unix_now() + 3540), 2.0);
    }
}

TEST_F(MfApi, ChecksBeforeAnyRequest) {
    // Keys missing: NoCredentials, even with a current token stored.
    link_.put(kSecretMfAccessToken, "at");
    // The access token is current, so the missing client secret is the one thing that can make
    // this call fail.
    link_.put(kSecretMfAccessExpiresAt, std::to_string(unix_now() + 1000));
    link_.put(kSecretMfClientId, "cid");
    auto r = ensure_access_token(client_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, MfError::Kind::NoCredentials);

    auto f = fetch_now(link_.home().db_path());
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(display(f.error()), "鍵が未設定です（連携用の鍵2つを入れてください）");

    // Keys but never linked, token expired: NotConnected.
    link_.put(kSecretMfClientSecret, "cs");
    // With both keys present and the token expired, a refresh is needed, but no refresh token was
    // ever stored. That is what separates NotConnected from NoCredentials.
    link_.put(kSecretMfAccessExpiresAt, "0");
    r = ensure_access_token(client_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, MfError::Kind::NotConnected);
    f = fetch_now(link_.home().db_path());
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(display(f.error()), "連携が済んでいません（『マネーフォワードと連携』を先に押してください）");

    EXPECT_EQ(link_.fake().count(), 0u) << "no request was sent";

    // Past those checks the run asks the service.
    link_.put(kSecretMfAccessExpiresAt, std::to_string(unix_now() + 1000));
    // There is still no refresh token. A current access token is enough to start the run, as one
    // is needed just for renewing.
    f = fetch_now(link_.home().db_path());
    ASSERT_TRUE(f.ok()) << display(f.error());
    EXPECT_GT(link_.fake().count(), 0u);
}

TEST_F(MfApi, TokenEndpointFailures) {
    // The expiry of 0 is never replaced while the refreshes fail, so each case below asks the
    // token endpoint again.
    link_.linked("old-at", "old-rt", 0);
    // The text is compared as a prefix of the error, so a case may give the full message or just
    // its start.
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    // A 200 is no proof of success: the body must also decode. The last case nests arrays 100000
    // deep, which must come back as an ordinary error and not exhaust the stack.
    const Case cases[] = {
        // refused: the owner's words that the link is cut, never the service's JSON
        {400, R"({"error":"invalid_grant"})", relink_text("マネーフォワードの答え：HTTP 400 invalid_grant")},
        {200, R"({"token_type":"Bearer","expires_in":1})", "HTTP エラー: "},
        {200, "not json", "HTTP エラー: "},
        {200, R"({"access_token":"a","token_type":"Bearer","expires_in":-5})",
         "HTTP エラー: マネーフォワードからの鍵の返事が読めない形でした。しばらく待ってから、もう一度試してください。"
         "続くときは、マネーフォワードの障害のお知らせを確かめてください。（error decoding response body: invalid type: "
         "integer `-5`, expected u64 (expected struct TokenResponse)）"},
        {200, std::string(100000, '[') + std::string(100000, ']'),
         "HTTP エラー: マネーフォワードからの鍵の返事が読めない形でした。"},
    };
    for (const auto& c : cases) {
        link_.token_answers({{c.status, c.body}});
        auto r = ensure_access_token(client_);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display().rfind(c.text, 0), 0u) << r.error().display();
        EXPECT_EQ(link_.get(kSecretMfAccessToken), "old-at") << "nothing stored after a failure";
        EXPECT_EQ(link_.get(kSecretMfRefreshToken), "old-rt");
    }
    // Only the 400 was a refusal; it stays kept until a refresh succeeds.
    EXPECT_EQ(link_.get(kSecretMfRefreshRefused), "マネーフォワードの答え：HTTP 400 invalid_grant");
    // This answer carries no refresh token, yet it still counts as a success and clears the kept
    // refusal.
    link_.token_answers({{200, R"({"access_token":"new-at","token_type":"Bearer","expires_in":3600})"}});
    auto fresh = ensure_access_token(client_);
    ASSERT_TRUE(fresh.ok()) << fresh.error().display();
    EXPECT_FALSE(link_.get(kSecretMfRefreshRefused).has_value());
}

// A refresh whose new tokens are stored but whose old refusal cannot be
// cleared answers that failure: the refusal kept would have the link status
// ask the owner to link again.
TEST_F(MfApi, ARefusalThatCannotBeClearedIsTheRefreshError) {
    link_.linked("old-at", "old-rt", 0);
    link_.put(kSecretMfRefreshRefused, "MF からエラー応答: HTTP 400");
    link_.token_answers({{200, kGrant}});
    // The first save (the tokens) goes through; the second (the refusal
    // cleared) loses its scratch file before it takes the store's name.
    static std::atomic<int> saves{0};
    saves = 0;
    // The hook is called with the scratch file just before it is renamed over the store. Removing
    // the file makes that rename fail, so the store keeps the contents of the first save.
    files_for_tests::set_before_place([](const fs::path& scratch) {
        if (++saves == 2) fs::remove(scratch);
    });
    auto t = ensure_access_token(client_);
    // The hook is global, so it is taken off before the first ASSERT, which could leave the test
    // early and spoil saves made by later tests.
    files_for_tests::set_before_place(nullptr);
    // The failure is aimed at a save by its number. If a refresh starts saving more or less often,
    // this stops the test before it checks the wrong step.
    ASSERT_EQ(saves.load(), 2);
    ASSERT_FALSE(t.ok());
    EXPECT_NE(t.error().display().find("rename "), std::string::npos) << t.error().display();
    // The caller gets an error although the new token is already stored; the two saves are not
    // undone together.
    EXPECT_EQ(link_.get(kSecretMfAccessToken), "new-at");
    EXPECT_TRUE(link_.get(kSecretMfRefreshRefused).has_value());
}

TEST_F(MfApi, ApiGetSendsBearerAndAcceptAndQueryInOrder) {
    // Just the profit and loss trial balance has a handler here, so the transition requests below
    // are answered with 404.
    link_.fake().on("/api/v3/reports/trial_balance_pl", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"rows":[1]})", "application/json");
    });
    auto a = fetch_trial_balance(client_, "TOK", "pl", 2025, 4, 8);
    ASSERT_TRUE(a.ok()) << a.error().display();
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, R"({"rows":[1]})");
    auto seen = link_.fake().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // The whole target is compared, so the order of the query parameters is fixed along with their
    // values.
    EXPECT_EQ(seen[0].target, "/api/v3/reports/trial_balance_pl?fiscal_year=2025&start_month=4&end_month=8");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer TOK");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");

    auto t = fetch_transition(client_, "TOK", "pl", 2024);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->status, 404) << "a refusal is an answer, not an error";
    EXPECT_EQ(link_.fake().requests().back().target, "/api/v3/reports/transition_pl?type=monthly&fiscal_year=2024");
    // Without a year the parameter is left out altogether, not sent empty.
    ASSERT_TRUE(fetch_transition(client_, "TOK", "bs", std::nullopt).ok());
    EXPECT_EQ(link_.fake().requests().back().target, "/api/v3/reports/transition_bs?type=monthly");

    auto bad = fetch_trial_balance(client_, "TOK", "cf", 2025, 1, 1);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(), "その他: unknown kind: cf");
    // One trial balance and two transitions make three; the unknown kind was refused before
    // anything was sent.
    EXPECT_EQ(link_.fake().count(), 3u);
}

TEST_F(MfApi, A401IsRefreshedOnceAndResentExactlyOnce) {
    link_.linked("old-at", "old-rt", unix_now() + 1000);
    link_.token_answers({{200, kGrant}});
    office_answers({401, 200});
    std::string token = "old-at";
    // The token is passed by reference and replaced after a refresh, so the caller goes on with
    // the new one. The request is a callback taking the token, since it may have to be sent a
    // second time with another.
    auto a = with_401_retry(client_, token, [&](const std::string& t) { return fetch_office(client_, t); });
    ASSERT_TRUE(a.ok()) << a.error().display();
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(token, "new-at");
    auto offices = link_.fake().requests_to("/api/v3/offices");
    ASSERT_EQ(offices.size(), 2u);
    EXPECT_EQ(offices[0].header("Authorization"), "Bearer old-at");
    EXPECT_EQ(offices[1].header("Authorization"), "Bearer new-at");
    EXPECT_EQ(link_.fake().requests_to("/token").size(), 1u);

    // A second 401 is the caller's to judge: no further refresh or resend.
    office_calls_ = 0;
    // The counter was set back above, so this list starts at its first entry. Three refusals are
    // offered to show that the third is never asked for.
    office_answers({401, 401, 401});
    a = with_401_retry(client_, token, [&](const std::string& t) { return fetch_office(client_, t); });
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->status, 401);
    // The first request and one resend make two.
    EXPECT_EQ(office_calls_.load(), 2u);
}

TEST_F(MfApi, The401RuleNeedsKeysAndARefreshToken) {
    office_answers({401});
    // This stores the keys without a refresh token, so the 401 cannot be answered with a renewal.
    // The caller gets NotConnected in place of the refused answer.
    link_.with_keys();
    std::string token = "at";
    auto a = with_401_retry(client_, token, [&](const std::string& t) { return fetch_office(client_, t); });
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().kind, MfError::Kind::NotConnected);
    EXPECT_EQ(link_.fake().requests_to("/token").size(), 0u);
}

TEST_F(MfApi, ConcurrentRequestsShareOneRefresh) {
    link_.linked("old-at", "old-rt", 0);
    std::atomic<int> refreshes{0};
    // The refresh answers once it is under way and every caller has set off,
    // so that they all meet the link while it is being renewed or after.
    HeldAnswers held;
    link_.fake().on("/token", [&](const httplib::Request&, httplib::Response& res) {
        // The number goes into both tokens, so a result of at-1 shows which refresh it came from.
        int n = ++refreshes;
        held.hold();
        res.set_content(R"({"access_token":"at-)" + std::to_string(n) +
                            R"(","refresh_token":"rt-)" + std::to_string(n) + R"(","token_type":"Bearer","expires_in":3600})",
                        "application/json");
    });
    std::vector<std::string> got(4);
    std::atomic<size_t> set_off{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            // Each thread uses a client of its own, so what they share is the stored link and not
            // a connection.
            HttpClient c = make_client();
            ++set_off;
            set_off.notify_all();
            auto t = ensure_access_token(c);
            got[i] = t.ok() ? *t : t.error().display();
        });
    // This must not be an ASSERT: leaving the test while the threads are still joinable would end
    // the whole process.
    EXPECT_TRUE(link_.fake().wait_for_requests(1, std::chrono::seconds(60))) << "no refresh was asked for";
    // wait(n) returns once the count differs from n, and the loop reads it again. A thread that
    // sets off between the load and the wait is therefore not missed.
    for (size_t n = set_off.load(); n < got.size(); n = set_off.load()) set_off.wait(n);
    held.let_go();
    for (auto& t : threads) t.join();
    EXPECT_EQ(refreshes.load(), 1);
    // The callers that did not refresh must also end up with at-1, so they read the store again
    // after waiting.
    for (const auto& g : got) EXPECT_EQ(g, "at-1");

    // Two requests refused with the same spent token: one refresh between them.
    office_answers({401, 401, 200, 200});
    // The spent token is given a future expiry, so nothing looks wrong until the office endpoint
    // refuses it. Only the 401 can set off the refresh here.
    link_.put(kSecretMfAccessToken, "spent");
    link_.put(kSecretMfAccessExpiresAt, std::to_string(unix_now() + 1000));
    std::vector<std::thread> callers;
    std::vector<int> statuses(2);
    for (size_t i = 0; i < statuses.size(); ++i)
        callers.emplace_back([&, i] {
            HttpClient c = make_client();
            std::string token = "spent";
            auto a = with_401_retry(c, token, [&](const std::string& t) { return fetch_office(c, t); });
            statuses[i] = a.ok() ? a->status : -1;
        });
    for (auto& t : callers) t.join();
    // The count includes the refresh from the first half, so 2 means one more. The later caller
    // must notice that the stored token is no longer the one it was refused with.
    EXPECT_EQ(refreshes.load(), 2) << "the second caller reused the first one's new token";
    EXPECT_EQ(link_.get(kSecretMfRefreshToken), "rt-2");
}

TEST_F(MfApi, NoTokenSecretOrCodeInAnyDiagnosticLine) {
    std::vector<std::string> lines;
    // The sink keeps the text of each line and ignores its level and second argument. It refers to
    // the local list, so the old sink has to be put back before the test ends.
    auto old = set_log_sink([&](LogLevel, std::string_view, std::string_view t) { lines.emplace_back(t); });
    link_.linked("old-at", "old-rt", 0);
    link_.token_answers({{200, kGrant}});
    auto t = ensure_access_token(client_);
    ASSERT_TRUE(t.ok());
    // The first half logged a plain refresh; this adds a 401, a second refresh and a resend, so
    // the lines of both paths are searched.
    office_answers({401, 200});
    std::string token = *t;
    ASSERT_TRUE(with_401_retry(client_, token, [&](const std::string& tk) { return fetch_office(client_, tk); }).ok());
    set_log_sink(old);
    // Dropping the six characters of "Basic " leaves the encoded pair, which would give away the
    // secret as surely as clear text.
    std::string basic = basic_auth_header("cid", "csecret").substr(6);
    for (const auto& line : lines)
        for (const std::string& secret : {std::string("old-at"), std::string("old-rt"), std::string("new-at"),
                                          std::string("new-rt"), std::string("csecret"), basic})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST(PermissionRefusal, OnlyForA403NamingTheMissingPermission) {
    auto e = permission_refusal({403, R"({"errors":[{"code":"insufficient_permissions"}]})"});
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->display().rfind("その他: マネーフォワードとの繋ぎ直しが要ります。", 0), 0u);
    // Both signs are needed: a 403 without the permission code and a 401 that names it are each
    // left to the caller's ordinary handling.
    EXPECT_FALSE(permission_refusal({403, "forbidden"}).has_value());
    EXPECT_FALSE(permission_refusal({401, "insufficient_permissions"}).has_value());
}

}  // namespace
