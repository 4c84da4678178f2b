#include "sanbo/relay.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/relay_fake.h"
#include "support/scoped_env.h"

namespace quorvane {
namespace {

using sanbo::call_dify;
using sanbo::ChatInputs;

TEST(SanboRelay, HeadForLogCutsAt240BytesOnACharacterBoundary) {
    EXPECT_EQ(sanbo::head_for_log(std::string(240, 'x')), std::string(240, 'x'));
    EXPECT_EQ(sanbo::head_for_log(std::string(241, 'x')), std::string(240, 'x') + "…");
    // 239 ASCII bytes and a three-byte character: byte 240 is inside it.
    std::string mixed = std::string(239, 'x') + "あいう";
    EXPECT_EQ(sanbo::head_for_log(mixed), std::string(239, 'x') + "…");
    EXPECT_EQ(sanbo::head_for_log(""), "");
}

TEST(SanboRelay, TimeLimitTakesOnlyAPositiveWholeNumberOfAtMostSixDigits) {
    struct Case {
        const char* value;
        int64_t seconds;
    };
    const Case cases[] = {
        {"1", 1},      {"30", 30},     {"000045", 45}, {"999999", 999999}, {"1000000", 120}, {"0000000", 120},
        {"0", 120},    {"000000", 120}, {"", 120},      {"-5", 120},       {"+5", 120},      {" 5", 120},
        {"5 ", 120},   {"5s", 120},    {"1.5", 120},   {"０５", 120},
    };
    testing::ScopedEnv env;
    for (const Case& c : cases) {
        env.set("QUORVANE_RELAY_TIMEOUT_S", c.value);
        EXPECT_EQ(sanbo::relay_timeout(), std::chrono::seconds(c.seconds)) << "\"" << c.value << "\"";
    }
}

TEST(SanboRelay, StableUserIdDependsOnHostAndUserOnly) {
    testing::ScopedEnv env;
    env.set("USER", "someone");
    const std::string a = sanbo::stable_user_id();
    EXPECT_TRUE(std::regex_match(a, std::regex("^quorvane-[0-9a-f]{16}$"))) << a;
    EXPECT_EQ(sanbo::stable_user_id(), a);
    env.set("QUORVANE_SEAL_SALT", "another salt");
    EXPECT_EQ(sanbo::stable_user_id(), a) << "the seal salt is not part of the id";
    env.set("USER", "someone-else");
    EXPECT_NE(sanbo::stable_user_id(), a);
}

TEST(SanboRelay, RequestBodyMembersInOrderAndOnlyWhenPresent) {
    ChatInputs none;
    auto body = nlohmann::ordered_json::parse(sanbo::chat_request_body("q", none, std::string()));
    std::string keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys += it.key() + ",";
    EXPECT_EQ(keys, "inputs,query,response_mode,user,");
    EXPECT_EQ(body["inputs"], nlohmann::ordered_json::object());
    EXPECT_EQ(body["response_mode"], "blocking");

    ChatInputs all{"prev", "next", "名前"};
    body = nlohmann::ordered_json::parse(sanbo::chat_request_body("q", all, std::string("c1")));
    keys.clear();
    for (auto it = body["inputs"].begin(); it != body["inputs"].end(); ++it) keys += it.key() + ",";
    EXPECT_EQ(keys, "prev_summary,next_topic,call_name,");
    EXPECT_EQ(body.back(), "c1");
    EXPECT_EQ(body["conversation_id"], "c1");
}

TEST(SanboRelay, ReplyReaderTakesTheMessageIdOrElseTheIdAndRefusesWhatIsMalformed) {
    struct Case {
        const char* body;
        bool ok;
        const char* answer;
        std::optional<std::string> conversation, message;
    };
    const Case cases[] = {
        {R"({})", true, "", std::nullopt, std::nullopt},
        {R"({"answer":"a","conversation_id":"c","message_id":"m","id":"i"})", true, "a", "c", "m"},
        {R"({"answer":"a","message_id":null,"id":"i"})", true, "a", std::nullopt, "i"},
        {R"({"id":"i","extra":[1,2]})", true, "", std::nullopt, "i"},
        {R"({"answer":null})", false, "", std::nullopt, std::nullopt},
        {R"({"conversation_id":5})", false, "", std::nullopt, std::nullopt},
        {R"({"answer":"a","answer":"b"})", false, "", std::nullopt, std::nullopt},
        {R"([{"answer":"a"}])", false, "", std::nullopt, std::nullopt},
        {R"("text")", false, "", std::nullopt, std::nullopt},
        {R"({"answer":"a")", false, "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = sanbo::read_chat_reply(c.body);
        ASSERT_EQ(r.ok(), c.ok) << c.body;
        if (!c.ok) {
            EXPECT_EQ(r.error().display().rfind("その他: Dify 応答の解析に失敗: ", 0), 0u) << r.error().display();
            EXPECT_NE(r.error().display().find(" / body先頭: "), std::string::npos);
            continue;
        }
        EXPECT_EQ(r->answer, c.answer) << c.body;
        EXPECT_EQ(r->conversation_id, c.conversation) << c.body;
        EXPECT_EQ(r->message_id, c.message) << c.body;
    }
}

TEST(SanboRelay, AReplyOfTheWrongShapeIsWordedAsEveryOtherReaderWordsIt) {
    struct Case {
        const char* body;
        const char* detail;
    };
    const Case cases[] = {
        {R"("text")", "invalid type: string \"text\", expected struct ChatResponse"},
        {R"([1])", "invalid type: sequence, expected struct ChatResponse"},
        {R"({"answer":7})", "invalid type: integer `7`, expected a string at `answer`"},
        {R"({"conversation_id":false})", "invalid type: boolean `false`, expected a string at `conversation_id`"},
    };
    for (const Case& c : cases) {
        auto r = sanbo::read_chat_reply(c.body);
        ASSERT_FALSE(r.ok()) << c.body;
        EXPECT_EQ(r.error().display().rfind(std::string("その他: Dify 応答の解析に失敗: ") + c.detail + " / body先頭: ", 0), 0u)
            << r.error().display();
    }
}

// Only four members are read: a number no double holds (1e999) in any
// other member, however deep, leaves the answer readable; in a member
// that is read it is refused as before.
TEST(SanboRelay, ANumberTooLargeOutsideTheReadMembersDoesNotRefuseTheAnswer) {
    const std::string digits400(400, '9');
    struct Case {
        std::string body;
        const char* answer;  // nullptr: refused
    } cases[] = {
        {R"({"answer":"a","extra":1e999})", "a"},
        {R"({"extra":-1E+999,"answer":"a","message_id":"m"})", "a"},
        {R"({"answer":"a","usage":{"tokens":[1e999,2e400,{"x":-5e1000}]},"n":1.5})", "a"},
        {R"({"answer":"a","big":)" + digits400 + "}", "a"},
        {R"({"answer":"1e999 \"\\\",1e999","x":1e999})", "1e999 \"\\\",1e999"},
        {R"({"ignored":{"answer":1e999},"answer":"b"})", "b"},
        {R"({"answer":1e999})", nullptr},
        {R"({"x":1,"id":1e999})", nullptr},
        {R"({"answer":"a","answer":"b","x":1e999})", nullptr},
    };
    for (const Case& c : cases) {
        auto r = sanbo::read_chat_reply(c.body);
        ASSERT_EQ(r.ok(), c.answer != nullptr) << c.body << " " << (r.ok() ? "" : r.error().display());
        if (!c.answer) {
            EXPECT_TRUE(r.error().display().starts_with("その他: Dify 応答の解析に失敗: ")) << r.error().display();
            continue;
        }
        EXPECT_EQ(r->answer, c.answer) << c.body;
    }

    // Through the relay, as the advisor asks.
    testing::RelayFake relay;
    relay.reply({200, R"({"answer":"届いた","conversation_id":"c1","metadata":{"score":1e999}})", "application/json"});
    auto r = call_dify("c07e95b2", "質問", ChatInputs{}, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->answer, "届いた");
    EXPECT_EQ(r->conversation_id, std::optional<std::string>("c1"));
}

TEST(SanboRelay, PostsJsonWithoutAuthorisationToTheRoutePath) {
    testing::RelayFake relay;
    relay.reply_json({{"answer", "こんにちは"}, {"conversation_id", "c1"}, {"message_id", "m1"}});
    auto r = call_dify("c07e95b2", "質問", ChatInputs{}, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->answer, "こんにちは");
    auto seen = relay.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/dify/c07e95b2/v1/chat-messages");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(seen[0].has_header("Authorization"));

    // One trailing "/" of the setting is dropped.
    relay.env().set("QUORVANE_RELAY_URL", relay.base_url() + "/");
    ASSERT_TRUE(call_dify("e96b0a3c", "q", ChatInputs{}, std::nullopt).ok());
    EXPECT_EQ(relay.requests().back().path, "/dify/e96b0a3c/v1/chat-messages");
}

TEST(SanboRelay, FailuresKeepTheirWordingAndNeverShowTheRoute) {
    testing::RelayFake relay;
    const std::string long_body(1000, 'e');
    relay.reply({502, long_body, "text/plain"});
    auto r = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "AI-Orin の中継サーバーがエラーを返しました: HTTP 502 " + std::string(240, 'e') + "…");

    // An error page reads as its title, never as markup; the relay names itself.
    relay.reply({500, "<!DOCTYPE html><html><head><title>500 Internal Server Error &amp; more</title></head>"
                      "<body><h1>Internal Server Error</h1></body></html>", "text/html"});
    r = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "AI-Orin の中継サーバーがエラーを返しました: HTTP 500 500 Internal Server Error & more");

    relay.reply({200, "<html><body>maintenance</body></html>", "text/html"});
    r = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("その他: Dify 応答の解析に失敗: ", 0), 0u) << r.error().display();
    EXPECT_NE(r.error().display().find("body先頭: maintenance"), std::string::npos);

    // A failure body that echoes the path shows the id masked, also where the
    // body is cut inside the id and where the id is written in capitals.
    struct Echo {
        int status;
        std::string body;
        std::string shown;
    };
    const std::vector<Echo> echoes = {
        {404, R"({"message":"no app for /dify/c07e95b2/v1/chat-messages"})",
         R"(AI-Orin の中継サーバーがエラーを返しました: HTTP 404 {"message":"no app for /dify/********/v1/chat-messages"})"},
        {502, std::string(236, 'e') + "/dify/c07e95b2/v1", "AI-Orin の中継サーバーがエラーを返しました: HTTP 502 " + std::string(236, 'e') + "/dif…"},
        {400, std::string(230, 'e') + " C07E95B2 c07e95b2", "AI-Orin の中継サーバーがエラーを返しました: HTTP 400 " + std::string(230, 'e') + " ******** …"},
        {200, "<html>no route c07e95b2</html>", ""},
    };
    for (const Echo& e : echoes) {
        relay.reply({e.status, e.body, "text/plain"});
        r = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
        ASSERT_FALSE(r.ok()) << e.body;
        const std::string shown = r.error().display();
        if (!e.shown.empty()) {
            EXPECT_EQ(shown, e.shown);
        }
        for (const char* part : {"c07e", "C07E", "95b2"}) EXPECT_EQ(shown.find(part), std::string::npos) << shown;
    }
    EXPECT_NE(r.error().display().find("body先頭: no route ********"), std::string::npos)
        << r.error().display();

    // A relay that does not answer in time; the id in the path is masked.
    relay.env().set("QUORVANE_RELAY_TIMEOUT_S", "1");
    relay.reply({200, "{}", "application/json", true});
    r = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("AI-Orin の中継サーバーにつながりませんでした: ", 0), 0u) << r.error().display();
    EXPECT_EQ(r.error().display().find("c07e95b2"), std::string::npos) << r.error().display();
    relay.release();

    // Nothing listening: the transfer error, also without the route.
    relay.env().set("QUORVANE_RELAY_URL", "http://127.0.0.1:9");
    r = call_dify("5f2c7e08", "q", ChatInputs{}, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("AI-Orin の中継サーバーにつながりませんでした: ", 0), 0u);
    EXPECT_EQ(r.error().display().find("5f2c7e08"), std::string::npos) << r.error().display();
}

// A body may write a route id in escapes, wholly or in part, in any case,
// or name another engine's: none of it is shown, in a failure nor in an
// answer. The ids of the reply stay as the relay sent them.
TEST(SanboRelay, RouteIdsAreMaskedInEveryFormAndIdsStayAsSent) {
    testing::RelayFake relay;
    struct Echo {
        int status;
        std::string body;
        std::string shown;
    };
    const std::string api = "AI-Orin の中継サーバーがエラーを返しました: HTTP ";
    const std::vector<Echo> echoes = {
        {404, R"({"message":"no app \u0063\u0030\u0037\u0065\u0039\u0035\u0062\u0032"})",
         api + R"(404 {"message":"no app ********"})"},
        {404, R"(no app c0\u0037E95\u0062\u0032)", api + "404 no app ********"},
        {502, "/dify/%63%30%37%65%39%35%62%32/v1 /dify/%43%30%37E95b2/v1 %2563%2530%2537e95b2",
         api + "502 /dify/********/v1 /dify/********/v1 ********"},
        {502, "<p>&#99;&#x30;7e95b2</p>", api + "502 ********"},
        {503, "routes: 5f2c7e08, E96B0A3C", api + "503 routes: ********, ********"},
    };
    for (const Echo& e : echoes) {
        relay.reply({e.status, e.body, "text/plain"});
        auto r = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
        ASSERT_FALSE(r.ok()) << e.body;
        EXPECT_EQ(r.error().display(), e.shown) << e.body;
    }

    relay.reply({200, R"(<html>\u0063\u0030\u0037\u0065\u0039\u0035\u0062\u0032</html>)", "text/html"});
    auto r = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().display().find("body先頭: ********"), std::string::npos) << r.error().display();

    relay.reply({200,
                 R"({"answer":"経路 \u0063\u0030\u0037\u0065\u0039\u0035\u0062\u0032 と 5f2c7e08 です",)"
                 R"("conversation_id":"c-5f2c7e08","message_id":"m-c07e95b2"})",
                 "application/json"});
    r = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->answer, "経路 ******** と ******** です");
    EXPECT_EQ(r->conversation_id, std::optional<std::string>("c-5f2c7e08"));
    EXPECT_EQ(r->message_id, std::optional<std::string>("m-c07e95b2"));
}

// The other ways a text may write a route id: escapes escaped again or of
// other languages, references with leading zeros, full-width letters,
// blanks, line breaks or invisible characters between its parts, base64
// (at each place in its groups of three): none of it is shown.
TEST(SanboRelay, RouteIdsWrittenInOtherFormsAreMaskedToo) {
    testing::RelayFake relay;
    struct Echo {
        std::string body;
        std::string shown;
    };
    const std::vector<Echo> echoes = {
        {R"(no app \\u0063\\u0030\\u0037\\u0065\\u0039\\u0035\\u0062\\u0032.)", "no app ********."},
        {R"(no app \\\\u0063\\\\u00307e95b2.)", "no app ********."},
        {"<p>&#0000099;&#x0000030;7e95b2</p>", "********"},
        {R"(path \u{63}\u{30}7e95b2)", "path ********"},
        {R"(path \143\060\067e95b2)", "path ********"},
        {"path %u0063%u00307e95b2 %25u0063%25u00307e95b2", "path ******** ********"},
        {"split c07e 95b2 and c07e\n95b2 and c07e\\n95b2", "split ******** and ******** and ********"},
        {"wide ｃ０７ｅ９５ｂ２ and Ｃ０７Ｅ９５Ｂ２", "wide ******** and ********"},
        {"hidden c07e\u200b95b2 c07\u00ade95b2 \u2060c07e\ufeff95b2", "hidden ******** ******** \u2060********"},
        {"b64 L2RpZnkvYzA3ZTk1YjIvdjE= cm91dGU9YzA3ZTk1YjI7 eDVmMmM3ZTA4 RTk2QjBBM0Mh",
         "b64 L2RpZnkv********IvdjE= cm91dGU9********I7 eD******** ********Mh"},
        {"ordinary words and c0 7e 95 stay", "ordinary words and c0 7e 95 stay"},
    };
    for (const Echo& e : echoes) {
        relay.reply({404, e.body, "text/plain"});
        auto r = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
        ASSERT_FALSE(r.ok()) << e.body;
        EXPECT_EQ(r.error().display(), "AI-Orin の中継サーバーがエラーを返しました: HTTP 404 " + e.shown) << e.body;
    }
    relay.reply_json({{"answer", "経路 ｃ０７ｅ\u200b９５ｂ２ と 5f2c\n7e08 です"}});
    auto r = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->answer, "経路 ******** と ******** です");
}

// The relay's address may carry a user and password of its own: neither
// stands in an error text or a diagnostic line, on failure or success.
TEST(SanboRelay, TheRelayAddressesOwnUserAndPasswordAreNeverShown) {
    testing::RelayFake relay;
    std::mutex mu;
    std::vector<std::string> lines;
    LogSink old = set_log_sink([&](LogLevel, std::string_view target, std::string_view text) {
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back(std::string(target) + " " + std::string(text));
    });
    const std::string with_user = relay.base_url().replace(0, 7, "http://relayuser:relaypass@");
    relay.env().set("QUORVANE_RELAY_URL", with_user);
    auto ok = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
    relay.env().set("QUORVANE_RELAY_URL", "http://relayuser:relaypass@127.0.0.1:9");
    auto failed = call_dify("c07e95b2", "q", ChatInputs{}, std::nullopt);
    set_log_sink(old);
    ASSERT_TRUE(ok.ok()) << ok.error().display();
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().display().find("http://********@127.0.0.1:9/dify/********/v1/chat-messages"),
              std::string::npos)
        << failed.error().display();
    lines.push_back(failed.error().display());
    EXPECT_GT(lines.size(), 2u);
    for (const std::string& line : lines)
        for (const char* secret : {"relayuser", "relaypass"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
}  // namespace quorvane
