/*
 * Runs the office and account commands through call_command against a fake service and compares
 * what they answer. The fixture first stores a token that is still valid, so the table cases
 * depend only on the status and body the fake returns. The later tests change one condition at a
 * time: a refused token, an address that does not answer, a deleted client secret. The stored
 * secrets and the fake's handlers are shared state, so each handler must be in place before the
 * command that calls it.
 */
#include "mf/report_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/secret_store.h"
#include "mf/credentials.h"
#include "support/call_command.h"
#include "support/home_kit.h"
#include "support/mf_link.h"
#include "support/scoped_env.h"

using namespace quorvane;
using quorvane::testing::call_command;
using quorvane::testing::MfLinkEnv;
using quorvane::testing::home_names::repeat;

namespace {

// Expected from both commands when a 403 names insufficient_permissions. The comparison is exact,
// so a change to the command's wording has to be made here as well.
const std::string kReconnect =
    "その他: マネーフォワードとの繋ぎ直しが要ります。いまの鍵は「帳票を読む」権限しか持っていません"
    "（2026-08-26 に「勘定科目」と「事業者情報」を読む権限を足したため、それより前に繋いだ鍵では読めません）。"
    "設定 →「マネーフォワードと繋ぐ」を開いて、もう一度繋いでください。取り込んだ数字は消えません。";

struct Case {
    const char* why;
    int status;
    std::string body;
    bool ok;
    std::string answer;  // the JSON answered, or the rejection text
};

class OfficeAndAccounts : public ::testing::Test {
protected:
    // The expiry is in Unix seconds and lies 1000 seconds ahead, so a refresh in these tests comes
    // from a refusal by the service, not from an expired token.
    void SetUp() override { link_.linked("at", "rt", mf::unix_now() + 1000); }

    // Each case: the endpoint answers (status, body) and the command's answer
    // is compared whole.
    void check(const char* command, const char* path, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // Registering again on the same path has to replace the previous case's handler. The
            // lambda holds a reference into cases, which is gone once the check call is over, so a
            // later request to this path needs a new handler first, as AccountList registers one.
            link_.fake().on(path, [&c](const httplib::Request&, httplib::Response& res) {
                res.status = c.status;
                res.set_content(c.body, "application/json");
            });
            // Neither command needs an AppState here, so none is passed.
            Answer a = call_command(command, nlohmann::json::object(), nullptr, nullptr);
            EXPECT_EQ(a.ok, c.ok) << c.why;
            // A rejection is a JSON string and is unwrapped with get, since dump would add quotes
            // around it. A success is compared as compact text, which makes key order part of the
            // expectation.
            EXPECT_EQ(a.ok ? a.value.dump() : a.value.get<std::string>(), c.answer) << c.why;
        }
    }

    MfLinkEnv link_;
};

TEST_F(OfficeAndAccounts, OfficeInformation) {
    // Each あ takes three bytes in UTF-8, so 300 of them show that the limit counts characters: 200
    // are kept, or 600 bytes, followed by "…". A shorter body is quoted unchanged.
    const std::string long_body = repeat("あ", 300);
    check("mf_office_info", "/api/v3/offices",
          {
              {"individual office",
               200,
               R"({"name":"テスト商店","code":"C1","type":"INDIVIDUAL",
                   "accounting_periods":[{"start_date":"2024-04-01"},{"start_date":"2025-04-01"}]})",
               true,
               R"({"name":"テスト商店","code":"C1","katachi":"kojin","start_month":4,"since":"2025-04-01"})"},
              {"lower-case type, no periods", 200, R"({"name":"A","type":"individual"})", true,
               R"({"name":"A","code":"","katachi":"hojin","start_month":1,"since":""})"},
              {"first period without a start date", 200,
               R"({"name":"A","accounting_periods":[{"end_date":"2025-03-31"},{"start_date":"2025-04-01"}]})", false,
               "その他: 事業者の情報を読み取れませんでした"},
              {"no name at the top", 200, R"({"code":"C9","type":"CORPORATE"})", true,
               R"({"name":"","code":"C9","katachi":"hojin","start_month":1,"since":""})"},
              {"not JSON", 200, "<html>", false, "その他: 事業者の情報を読み取れませんでした"},
              {"null", 200, "null", false, "その他: 事業者の情報を読み取れませんでした"},
              {"an empty list", 200, "[]", false, "その他: 事業者の情報を読み取れませんでした"},
              {"a number", 200, "7", false, "その他: 事業者の情報を読み取れませんでした"},
              {"refusal with a long body", 500, long_body, false,
               "その他: office HTTP 500: " + repeat("あ", 200) + "…"},
              {"refusal with a short body", 404, "nope", false, "その他: office HTTP 404: nope"},
              {"permission predates the office scope", 403, R"({"error":"insufficient_permissions"})", false,
               kReconnect},
              {"plain 403", 403, "forbidden", false, "その他: office HTTP 403: forbidden"},
          });
}

// Entries without a non-empty text name are dropped at both levels: s2, s4, a2 and "loose"
// disappear. A wrong type elsewhere costs only that field, so id 5 becomes null while バス stays,
// and a sub_accounts object becomes an empty list. The presence of data decides where the list is
// looked for: a null there fails even though accounts holds a usable array. Unlike the office
// refusal, the body cut to 200 characters gets no "…".
TEST_F(OfficeAndAccounts, AccountList) {
    const std::string long_body = repeat("い", 300);
    check("mf_accounts", "/api/v3/accounts",
          {
              {"under data, with dropped names",
               200,
               R"({"data":[{"id":"a1","name":"旅費交通費","category":"経費",
                            "sub_accounts":[{"id":"s1","name":"電車"},{"id":"s2","name":""},{"id":5,"name":"バス"},{"id":"s4"}]},
                           {"id":"a2","name":""},
                           {"id":9,"name":"通信費","category":3,"sub_accounts":{"name":"x"}},
                           "loose"]})",
               true,
               R"([{"id":"a1","name":"旅費交通費","category":"経費","sub_accounts":[{"id":"s1","name":"電車"},)"
               R"({"id":null,"name":"バス"}]},{"id":null,"name":"通信費","category":null,"sub_accounts":[]}])"},
              {"under accounts", 200, R"({"accounts":[{"name":"売上高"}]})", true,
               R"([{"id":null,"name":"売上高","category":null,"sub_accounts":[]}])"},
              {"a bare array", 200, R"([{"id":"b","name":"雑費"}])", true,
               R"([{"id":"b","name":"雑費","category":null,"sub_accounts":[]}])"},
              {"data null wins over accounts", 200, R"({"data":null,"accounts":[{"name":"A"}]})", false,
               "その他: accounts: array not found"},
              {"an object without a list", 200, R"({"items":[]})", false, "その他: accounts: array not found"},
              {"an empty list", 200, R"({"data":[]})", true, "[]"},
              {"refusal: 200 characters, no mark", 500, long_body, false,
               "その他: accounts HTTP 500: " + repeat("い", 200)},
              {"permission predates the accounts scope", 403, R"({"error":"insufficient_permissions"})", false,
               kReconnect},
          });

    link_.fake().on("/api/v3/accounts", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{oops", "application/json");
    });
    Answer a = call_command("mf_accounts", nlohmann::json::object(), nullptr, nullptr);
    ASSERT_FALSE(a.ok);
    std::string text = a.value.get<std::string>();
    // Only the start is fixed, because the rest is the JSON parser's own wording.
    EXPECT_EQ(text.rfind("その他: accounts JSON parse: ", 0), 0u) << text;
    // nlohmann puts a bracketed exception tag in front of its messages; it must not reach the
    // user.
    EXPECT_EQ(text.find("[json.exception"), std::string::npos) << text;
}

TEST_F(OfficeAndAccounts, RefusedTokenIsRefreshedAndStored) {
    // The answer carries no refresh_token, which sets up the check below that the stored one
    // survives.
    link_.token_answers({{200, R"({"access_token":"new-at","token_type":"Bearer","expires_in":3600})"}});
    link_.fake().on("/api/v3/accounts", [](const httplib::Request& req, httplib::Response& res) {
        // The fake decides by the header and not by a request count, so the command succeeds only
        // if its retry really carries the new token.
        bool fresh = req.get_header_value("Authorization") == "Bearer new-at";
        res.status = fresh ? 200 : 401;
        res.set_content(fresh ? R"([{"name":"A"}])" : "expired", "application/json");
    });
    Answer a = call_command("mf_accounts", nlohmann::json::object(), nullptr, nullptr);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(link_.get(kSecretMfAccessToken), "new-at");
    EXPECT_EQ(link_.get(kSecretMfRefreshToken), "rt") << "kept when the answer brings none";
    uint64_t expires = std::stoull(*link_.get(kSecretMfAccessExpiresAt));
    // The stored expiry is 60 seconds short of the lifetime granted: 3600 - 60 = 3540. The
    // tolerance of 2 covers clock ticks between the command and this line.
    EXPECT_NEAR(static_cast<double>(expires), static_cast<double>(mf::unix_now() + 3540), 2.0);
}

TEST_F(OfficeAndAccounts, NotReadyOrUnreachable) {
    quorvane::testing::ScopedEnv env;
    // Nothing is expected to listen there, so the connection itself fails. The text after the
    // prefix depends on that failure, hence the prefix comparison.
    env.set("QUORVANE_MF_API_URL", "http://127.0.0.1:1");
    for (const char* command : {"mf_office_info", "mf_accounts"}) {
        Answer a = call_command(command, nlohmann::json::object(), nullptr, nullptr);
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.value.get<std::string>().rfind("HTTP エラー: ", 0), 0u) << command << a.value.dump();
    }
    // The tokens stay stored and the address still does not answer. Getting the missing-key text
    // instead of the HTTP one shows that the keys are checked before a request is tried.
    ASSERT_TRUE(delete_secret(kSecretMfClientSecret).ok());
    for (const char* command : {"mf_office_info", "mf_accounts", "mf_fetch_now"}) {
        // mf_fetch_now joins this list, so the commands here are given an AppState, a new one on
        // each pass.
        AppState st{link_.home().db_path()};
        Answer a = call_command(command, nlohmann::json::object(), &st, nullptr);
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.value.get<std::string>(), "鍵が未設定です（連携用の鍵2つを入れてください）") << command;
    }
}

}  // namespace
