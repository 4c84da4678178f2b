#include "mf/link_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/background_sync.h"
#include "app/registry.h"
#include "base/http.h"
#include "base/log.h"
#include "base/secret_store.h"
#include "mf/api.h"
#include "mf/credentials.h"
#include "mf/oauth.h"
#include "mf/status.h"
#include "support/mf_link.h"

using namespace quorvane;
using quorvane::testing::FollowingBrowser;
using quorvane::testing::LoopbackPortLock;
using quorvane::testing::MfLinkEnv;
using quorvane::testing::read_file;

namespace {

const std::string kGrant = R"({"access_token":"AT-1","refresh_token":"RT-1","token_type":"Bearer","expires_in":3600})";

// Runs one command through the registry and waits for its answer.
Answer invoke(const std::string& name, nlohmann::json args, const AppState& state, AppHandle& app) {
    std::promise<Answer> p;
    auto f = p.get_future();
    bool known = dispatch(name, std::move(args), &state, &app, [&](const Answer& a) { p.set_value(a); });
    EXPECT_TRUE(known) << name;
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Answer::reject("<no answer>");
    return f.get();
}

std::string text_of(const Answer& a) { return a.ok ? a.value.dump() : a.value.get<std::string>(); }

// A text as a page carries it, escaped.
std::string html_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "&quot;";
        else if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out.push_back(c);
    }
    return out;
}

// The answer to a code exchange the identity host refused, with the
// service's answer as the program shows it.
std::string refused_code_text(const std::string& answer) {
    return "マネーフォワードが連携を受け付けませんでした。「マネーフォワードと連携」をもう一度押してください。続くときは、"
           "鍵①・鍵②と、マネーフォワードに登録した折り返し先（http://localhost:27851/callback）を確かめてください。"
           "（マネーフォワードの答え：" + answer + "）";
}

class MfLinkCommands : public ::testing::Test {
protected:
    void SetUp() override {
        state_.db_path = link_.home().db_path();
        // The identity host's authorise page sends the browser straight back.
        link_.fake().on("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
            std::string query = redirect_query_ ? redirect_query_(req.get_param_value("state"))
                                                : "code=THE-CODE&state=" + req.get_param_value("state");
            res.status = 302;
            res.set_header("Location", std::string(mf::kRedirectUri) + "?" + query);
        });
    }

    Answer connect() { return invoke("mf_connect", nlohmann::json::object(), state_, browser_); }

    MfLinkEnv link_;
    AppState state_;
    FollowingBrowser browser_;
    std::function<std::string(const std::string& state)> redirect_query_;
};

TEST_F(MfLinkCommands, SaveCredentialsRefusesEmptyKeysAndSealsGoodOnes) {
    Answer a = invoke("mf_save_credentials", {{"clientId", " id "}, {"clientSecret", "  "}}, state_, browser_);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(text_of(a), "その他: 鍵が空です");
    EXPECT_FALSE(link_.get(kSecretMfClientId).has_value());
    EXPECT_FALSE(link_.get(kSecretMfClientSecret).has_value());

    a = invoke("mf_save_credentials", {{"clientId", " my-client-id "}, {"clientSecret", "my-client-secret\n"}}, state_,
               browser_);
    EXPECT_TRUE(a.ok) << text_of(a);
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(link_.get(kSecretMfClientId), "my-client-id");
    std::string file = read_file(link_.cred_file());
    EXPECT_EQ(file.find("my-client-id"), std::string::npos);
    EXPECT_EQ(file.find("my-client-secret"), std::string::npos);

    a = invoke("mf_save_credentials", {{"clientId", "x"}}, state_, browser_);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(text_of(a).find("clientSecret"), std::string::npos);
}

TEST_F(MfLinkCommands, StatusAnswersTheRecordInDeclaredOrder) {
    Answer a = invoke("mf_status", nlohmann::json::object(), state_, browser_);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value.dump(),
              R"({"has_credentials":false,"connected":false,"last_sync_at":null,"last_sync_error":null,)"
              R"("redirect_uri":"http://localhost:27851/callback","key_unreadable":false})");
}

TEST_F(MfLinkCommands, ConnectWithoutKeysOpensNoBrowser) {
    link_.put(kSecretMfClientId, "cid");
    Answer a = connect();
    EXPECT_EQ(text_of(a), "鍵が未設定です（連携用の鍵2つを入れてください）");
    EXPECT_TRUE(browser_.opened().empty());
    EXPECT_EQ(link_.fake().count(), 0u);
}

// The tests below bind 127.0.0.1:27851.
class MfConnect : public MfLinkCommands {
protected:
    LoopbackPortLock port_lock_;
};

TEST_F(MfConnect, AFullGrantIsExchangedAndStoredAndTheLinkShowsConnected) {
    link_.with_keys("my id", "my secret");
    link_.token_answers({{200, kGrant}});
    std::vector<std::string> lines;
    auto old = set_log_sink([&](LogLevel, std::string_view, std::string_view t) { lines.emplace_back(t); });
    Answer a = connect();
    browser_.settle();
    set_log_sink(old);
    ASSERT_TRUE(a.ok) << text_of(a);
    EXPECT_TRUE(a.value.is_null());

    ASSERT_EQ(browser_.opened().size(), 1u);
    const std::string url = browser_.opened()[0];
    EXPECT_EQ(url.rfind(link_.fake().base_url() + "/authorize?response_type=code&client_id=my+id&scope=", 0), 0u) << url;
    EXPECT_EQ(browser_.last_page(), std::make_pair(200, std::string(mf::kCompletionPage)));

    auto tokens = link_.fake().requests_to("/token");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].method, "POST");
    EXPECT_EQ(tokens[0].header("Authorization"), "Basic bXkgaWQ6bXkgc2VjcmV0");
    EXPECT_EQ(tokens[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(tokens[0].body,
              "grant_type=authorization_code&code=THE-CODE&redirect_uri=http%3A%2F%2Flocalhost%3A27851%2Fcallback");

    EXPECT_EQ(link_.get(kSecretMfAccessToken), "AT-1");
    EXPECT_EQ(link_.get(kSecretMfRefreshToken), "RT-1");
    EXPECT_TRUE(link_.get(kSecretMfAccessExpiresAt).has_value());
    Answer st = invoke("mf_status", nlohmann::json::object(), state_, browser_);
    EXPECT_EQ(st.value["connected"], true);
    EXPECT_EQ(st.value["has_credentials"], true);

    // The open line is written, with the state masked; nothing secret anywhere.
    std::string state = url.substr(url.find("&state=") + 7);
    bool open_line = false;
    for (const auto& line : lines) {
        if (line.rfind("mf_connect open: url=", 0) == 0) {
            open_line = true;
            EXPECT_NE(line.find("state=***"), std::string::npos) << line;
        }
        for (const std::string& secret : {state, std::string("THE-CODE"), std::string("AT-1"), std::string("RT-1"),
                                          std::string("my secret"), std::string("bXkgaWQ6bXkgc2VjcmV0")})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    EXPECT_TRUE(open_line);
}

TEST_F(MfConnect, AGrantWithoutRefreshTokenStoresNothing) {
    link_.with_keys();
    link_.token_answers({{200, R"({"access_token":"AT-2","token_type":"Bearer","expires_in":3600})"}});
    Answer a = connect();
    EXPECT_EQ(text_of(a), "その他: MF から refresh_token が返っていません（scope 設定を確認）");
    EXPECT_FALSE(link_.get(kSecretMfAccessToken).has_value());
    EXPECT_FALSE(link_.get(kSecretMfRefreshToken).has_value());
    EXPECT_FALSE(link_.get(kSecretMfAccessExpiresAt).has_value());
}

TEST_F(MfConnect, RefusalsAndBadRedirectsKeepTheOldTokensAndTheBrowserIsToldSo) {
    link_.linked("OLD-AT", "OLD-RT", 1);
    struct Case {
        std::function<std::string(const std::string&)> query;
        std::pair<int, std::string> token_answer;
        std::string text;
        size_t token_requests;
    };
    const Case cases[] = {
        {nullptr, {400, R"({"error":"invalid_grant"})"}, refused_code_text("HTTP 400 invalid_grant"), 1},
        {nullptr, {500, "upstream down"}, "MF からエラー応答: HTTP 500 upstream down", 1},
        {[](const std::string& s) { return "error=access_denied&state=" + s; }, {200, kGrant},
         "その他: 認可エラー: access_denied", 0},
        {[](const std::string&) { return std::string("code=C&state=forged"); }, {200, kGrant},
         "state 検証に失敗（CSRF ガード）", 0},
    };
    size_t before = 0;
    for (const auto& c : cases) {
        redirect_query_ = c.query;
        link_.token_answers({c.token_answer});
        Answer a = connect();
        browser_.settle();
        EXPECT_EQ(text_of(a), c.text);
        auto [status, page] = browser_.last_page();
        EXPECT_EQ(status, 200) << c.text;
        EXPECT_EQ(page.find("連携が完了しました"), std::string::npos) << "no success shown for: " << c.text;
        EXPECT_NE(page.find("連携できませんでした"), std::string::npos) << page;
        EXPECT_NE(page.find(html_text(c.text)), std::string::npos) << "the reason: " << page;
        size_t now = link_.fake().requests_to("/token").size();
        EXPECT_EQ(now - before, c.token_requests) << c.text;
        before = now;
        EXPECT_EQ(link_.get(kSecretMfAccessToken), "OLD-AT");
        EXPECT_EQ(link_.get(kSecretMfRefreshToken), "OLD-RT");
    }
}

// A code the identity host turns down is told in the program's words, with
// the service's error code and never its raw answer; a link made before
// stands, and nothing marks it cut.
TEST_F(MfConnect, ARefusedCodeExchangeSaysHowToTryAgainWithoutTheRawAnswer) {
    link_.linked("OLD-AT", "OLD-RT", 4'000'000'000);
    int told = 0;
    mf::set_link_listener([&told] { ++told; });
    struct Case {
        std::pair<int, std::string> token_answer;
        std::string answer;
    };
    const Case cases[] = {
        {{400, R"({"error":"invalid_grant","error_description":"The provided authorization grant is invalid, expired, revoked"})"},
         "HTTP 400 invalid_grant"},
        {{401, R"({"error":"invalid_client","error_description":"Client authentication failed"})"}, "HTTP 401 invalid_client"},
        {{400, "<html><body>Bad Request</body></html>"}, "HTTP 400"},
        {{400, R"({"error":"<script>alert(1)</script>"})"}, "HTTP 400"},
    };
    for (const auto& c : cases) {
        link_.token_answers({c.token_answer});
        Answer a = connect();
        browser_.settle();
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(text_of(a), refused_code_text(c.answer));
        for (const char* raw : {"{", "error_description", "<", "MF からエラー応答"})
            EXPECT_EQ(text_of(a).find(raw), std::string::npos) << raw << " in " << text_of(a);
        EXPECT_NE(browser_.last_page().second.find(html_text(text_of(a))), std::string::npos) << browser_.last_page().second;
        EXPECT_EQ(link_.get(kSecretMfRefreshToken), "OLD-RT");
        EXPECT_FALSE(link_.get(mf::kSecretMfRefreshRefused).has_value());
    }
    mf::set_link_listener(nullptr);
    EXPECT_EQ(told, 0) << "a refused new link changes no link made before";
    nlohmann::ordered_json st = invoke("mf_status", nlohmann::json::object(), state_, browser_).value;
    EXPECT_EQ(st["connected"], true) << st.dump();
    EXPECT_TRUE(st["last_sync_error"].is_null()) << st.dump();
}

TEST_F(MfConnect, APortInUseAnswersTheBindTextAtOnceWithoutOpeningTheBrowser) {
    link_.with_keys();
    // Our own listener on 127.0.0.1, then another program on each loopback
    // address a browser may try for "localhost".
    for (int holder_kind : {0, 1, 2}) {
        std::optional<std::unique_ptr<mf::CallbackListener>> ours;
        std::optional<quorvane::testing::ForeignPortHolder> foreign;
        std::string address = holder_kind == 2 ? "[::1]:27851" : "127.0.0.1:27851";
        if (holder_kind == 0) {
            auto holder = mf::CallbackListener::bind();
            ASSERT_TRUE(holder.ok());
            ours.emplace(std::move(*holder));
        } else {
            foreign.emplace(holder_kind == 2);
            ASSERT_TRUE(foreign->held() || holder_kind == 2) << address;
            if (!foreign->held()) continue;  // no IPv6 here
        }
        auto t0 = std::chrono::steady_clock::now();
        Answer a = connect();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(text_of(a).rfind("その他: callback listener bind 失敗 " + address + ": ", 0), 0u) << text_of(a);
        EXPECT_NE(text_of(a).find("（Address already in use (os error 98)）"), std::string::npos) << text_of(a);
        EXPECT_TRUE(browser_.opened().empty()) << address;
    }
}

TEST_F(MfConnect, ABrowserThatCannotOpenIsLoggedAndTheWaitGoesOn) {
    link_.with_keys();
    link_.token_answers({{200, kGrant}});
    browser_.fail_with("no handler for https");
    std::vector<std::string> lines;
    auto old = set_log_sink([&](LogLevel level, std::string_view, std::string_view t) {
        if (level == LogLevel::Error) lines.emplace_back(t);
    });
    auto answer = std::async(std::launch::async, [&] { return connect(); });
    // The user opens the address another way; the listener is already up.
    auto opened = browser_.wait_first_opened(std::chrono::seconds(60));
    ASSERT_TRUE(opened) << "the address was never handed to the browser";
    std::string state = opened->substr(opened->find("&state=") + 7);
    ASSERT_FALSE(state.empty());
    auto page = quorvane::testing::loopback_get("/callback?code=BY-HAND&state=" + state);
    EXPECT_EQ(page.first, 200);
    Answer a = answer.get();
    set_log_sink(old);
    EXPECT_TRUE(a.ok) << text_of(a);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("mf_connect open err: url=", 0), 0u);
    EXPECT_NE(lines[0].find("err=no handler for https"), std::string::npos);
    EXPECT_EQ(lines[0].find(state), std::string::npos);
    EXPECT_NE(link_.fake().requests_to("/token").at(0).body.find("code=BY-HAND"), std::string::npos);
}

TEST_F(MfConnect, ARefusedRefreshAsksForANewLinkUntilOneIsMade) {
    const std::string refusal = "マネーフォワードの答え：HTTP 400 invalid_grant";
    link_.linked("OLD-AT", "RT-SPENT", 1);  // the access token has run out
    int told = 0;
    mf::set_link_listener([&told] { ++told; });
    link_.token_answers({{503, "maintenance"}, {400, R"({"error":"invalid_grant"})"}, {200, kGrant}});
    auto status = [&] { return invoke("mf_status", nlohmann::json::object(), state_, browser_).value; };

    // The service down for a while is no refusal: the link stands.
    EXPECT_EQ(text_of(invoke("mf_fetch_now", nlohmann::json::object(), state_, browser_)),
              "MF からエラー応答: HTTP 503 maintenance");
    EXPECT_TRUE(status()["last_sync_error"].is_null());
    EXPECT_FALSE(mf::build_status(state_.db_path).relink_needed);

    // Refused: the status and the tray say the link must be made again. The
    // refused token links nothing, though it stays stored.
    EXPECT_EQ(told, 0) << "a service down changes no link";
    // The fetch's own answer says it at once, in the status panel's words, and the tray is told.
    EXPECT_EQ(text_of(invoke("mf_fetch_now", nlohmann::json::object(), state_, browser_)), mf::relink_text(refusal));
    EXPECT_EQ(told, 1);
    nlohmann::ordered_json st = status();
    EXPECT_EQ(st["connected"], false) << st.dump();
    EXPECT_EQ(st["has_credentials"], true);
    EXPECT_EQ(link_.get(kSecretMfRefreshToken), "RT-SPENT");
    EXPECT_EQ(st["last_sync_error"], mf::relink_text(refusal));
    EXPECT_NE(st["last_sync_error"].get<std::string>().find("もう一度繋いでください"), std::string::npos);
    EXPECT_EQ(st.size(), 6u) << "the record keeps its keys: " << st.dump();
    EXPECT_EQ(tooltip_text(mf::build_status(state_.db_path)), "クォルヴェイン（連携が切れています・繋ぎ直してください）");

    // Linked again: the refusal is gone.
    Answer a = connect();
    browser_.settle();
    ASSERT_TRUE(a.ok) << text_of(a);
    st = status();
    EXPECT_EQ(st["connected"], true) << st.dump();
    EXPECT_TRUE(st["last_sync_error"].is_null()) << st.dump();
    EXPECT_EQ(tooltip_text(mf::build_status(state_.db_path)), "クォルヴェイン（連携済み・取得はまだ）");
    EXPECT_EQ(told, 2) << "the new link is told too";
    mf::set_link_listener({});
}

}  // namespace
