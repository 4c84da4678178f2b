/*
 * Runs whole consultation turns through the sanbo_send command against a fake relay and checks
 * both ends: the request that went out, and what was stored in incident and sanbo_message. A turn
 * without an incidentId opens a consultation, stores the question, sends it, and then stores the
 * answer with the conversation id; later turns pass the incidentId and take the rest from the
 * database. A reply has to be set before the send that should receive it, and a send without one
 * gets a plain success. Requests are numbered from 0 in the order they were sent.
 */
#include "sanbo/turn.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/secret_store.h"
#include "sanbo/call_name.h"
#include "sanbo/context.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/fixtures.h"
#include "support/relay_fake.h"

namespace quorvane {
namespace {

using nlohmann::json;

// The turns here name no genre, and the first test finds this line in front of the question, so
// "sonota" is what such a turn falls back to.
const std::string kSonotaLine = sanbo::genre_line("sonota");

class SanboSend : public ::testing::Test {
protected:
    Answer send(json args) {
        // A new state is taken for each call, so the turns of a consultation are tied together by
        // the incidentId and the database, not by anything the fixture carries over.
        AppState st = shop.state();
        return testing::call_command("sanbo_send", std::move(args), &st, &app);
    }
    json history(int64_t id) {
        AppState st = shop.state();
        return testing::call_command("sanbo_history", {{"incidentId", id}}, &st, &app).value;
    }
    // at() throws when fewer requests arrived than expected, which fails the test instead of
    // reading past the end.
    std::string route_of(size_t request) { return relay.requests().at(request).path; }

    testing::ShopDb shop;
    testing::FakeApp app;
    testing::RelayFake relay;
};

TEST_F(SanboSend, AFirstTurnPostsTheGenreLineAndTheQuestionAndStoresBothTurns) {
    relay.reply_json({{"answer", "こたえ"}, {"conversation_id", "c1"}, {"message_id", "m1"}});
    Answer a = send({{"message", "q"}, {"includeMetrics", false}});
    ASSERT_TRUE(a.ok) << answer_text(a);

    auto seen = relay.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/dify/c07e95b2/v1/chat-messages");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(seen[0].has_header("Authorization"));
    json body = relay.body(0);
    // Joining the keys pins the whole body: a first turn has no conversation_id to send, and an
    // extra field would show up here.
    std::string keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys += it.key() + ",";
    EXPECT_EQ(keys, "inputs,query,response_mode,user,");
    EXPECT_EQ(body["inputs"], json::object());
    // The genre line and a blank line are put in front for the relay only; the history below holds
    // the bare "q" that was typed.
    EXPECT_EQ(body["query"], kSonotaLine + "\n\nq");
    EXPECT_NE(kSonotaLine.find("「その他」"), std::string::npos);
    EXPECT_TRUE(std::regex_match(body["user"].get<std::string>(), std::regex("^quorvane-[0-9a-f]{16}$")));

    // metrics_prefix_added is true although includeMetrics is false: the genre line was still put
    // in front of the question.
    EXPECT_EQ(answer_text(a), R"({"agent":"orin","answer":"こたえ","conversation_id":"c1","incident_id":)" +
                                  a.value["incident_id"].dump() + R"(,"message_id":"m1","metrics_prefix_added":true})");
    json h = history(a.value["incident_id"]);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0]["role"], "me");
    EXPECT_EQ(h[0]["body"], "q");
    EXPECT_EQ(h[1]["role"], "ai");
    EXPECT_EQ(h[1]["dify_message_id"], "m1");
    EXPECT_EQ(shop.one_text("SELECT conversation_id FROM incident"), "c1");
}

TEST_F(SanboSend, TheRouteFollowsTheStoredEngineAndTheAgent) {
    // In the new database these rows get the ids 1, 2 and 3, with the engines B, empty and B. The
    // cases use the first two.
    shop.exec("INSERT INTO incident (source, happened_at, engine) VALUES ('quorvane', '2026-01-01 00:00:00', 'B'),"
              "('quorvane', '2026-01-01 00:00:00', ''), ('quorvane', '2026-01-01 00:00:00', 'B')");
    struct Case {
        json args;
        const char* route;
        const char* stored_engine;  // of a new consultation, "" when none is made
    };
    // The engine stored with a consultation wins over the argument: consultation 1 holds B, so it
    // goes to 5f2c7e08 although A is asked for. The values "c" and "AB" take the same route as an
    // empty engine but are stored as given. An unknown agent goes to 5f2c7e08 with engine A as
    // well as B, and the answer still names orin.
    const Case cases[] = {
        {{{"message", "x"}, {"incidentId", 1}, {"engine", "A"}}, "5f2c7e08", ""},
        {{{"message", "x"}, {"incidentId", 2}}, "c07e95b2", ""},
        {{{"message", "x"}, {"engine", "C"}}, "e96b0a3c", "C"},
        {{{"message", "x"}, {"engine", "c"}}, "c07e95b2", "c"},
        {{{"message", "x"}, {"engine", "AB"}}, "c07e95b2", "AB"},
        {{{"message", "x"}, {"engine", "B"}, {"agent", "nobody"}}, "5f2c7e08", "B"},
        {{{"message", "x"}, {"engine", "A"}, {"agent", "nobody"}}, "5f2c7e08", "A"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        json args = c.args;
        args["includeMetrics"] = false;
        Answer a = send(args);
        ASSERT_TRUE(a.ok) << args.dump() << " " << answer_text(a);
        EXPECT_EQ(route_of(n++), std::string("/dify/") + c.route + "/v1/chat-messages") << args.dump();
        EXPECT_EQ(a.value["agent"], "orin");
        if (*c.stored_engine) {
            EXPECT_EQ(shop.one_text("SELECT engine FROM incident WHERE id = " + a.value["incident_id"].dump()),
                      c.stored_engine);
        }
    }
}

TEST_F(SanboSend, AgentsThatAreNotConnectedStopBeforeAnythingIsWritten) {
    struct Case {
        const char* agent;
        const char* text;
    };
    const Case cases[] = {{"sensei", "AI先生 はまだ中身が繋がっていません（画面だけ先にできています）。"},
                          {"rireki", "AI作業履歴 はまだ中身が繋がっていません（画面だけ先にできています）。"},
                          {"gasshuku", "AI合宿ナビ はまだ中身が繋がっていません（画面だけ先にできています）。"}};
    for (const Case& c : cases) {
        Answer a = send({{"message", "q"}, {"agent", c.agent}});
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.value, c.text);
    }
    // The agent is checked before the consultation is opened, so a refused question leaves no
    // empty consultation behind. These three names are refused, unlike the unknown "nobody" above,
    // which is let through.
    EXPECT_EQ(relay.requests().size(), 0u);
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM incident"), "0");
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM sanbo_message"), "0");
}

TEST_F(SanboSend, TheFirstConversationIdIsKeptAndSentOnLaterTurns) {
    relay.reply_json({{"answer", "1"}, {"conversation_id", "c1"}});
    Answer first = send({{"message", "q1"}, {"includeMetrics", false}});
    ASSERT_TRUE(first.ok) << answer_text(first);
    const int64_t id = first.value["incident_id"];
    EXPECT_FALSE(relay.body(0).contains("conversation_id"));

    // The relay now answers with another id. The caller is told c2, but c1 stays stored and is
    // what later turns send, so the consultation keeps to one conversation.
    relay.reply_json({{"answer", "2"}, {"conversation_id", "c2"}});
    Answer second = send({{"message", "q2"}, {"incidentId", id}, {"includeMetrics", false}});
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.value["conversation_id"], "c2");
    EXPECT_EQ(relay.body(1)["conversation_id"], "c1");
    EXPECT_EQ(shop.one_text("SELECT conversation_id FROM incident WHERE id = " + std::to_string(id)), "c1");

    // An empty object is still a successful turn: the answer becomes an empty text, both ids are
    // null, and the stored c1 is not overwritten.
    relay.reply_json(json::object());
    Answer third = send({{"message", "q3"}, {"incidentId", id}, {"includeMetrics", false}});
    ASSERT_TRUE(third.ok);
    EXPECT_EQ(relay.body(2)["conversation_id"], "c1");
    EXPECT_EQ(third.value["answer"], "");
    EXPECT_EQ(third.value["conversation_id"], nullptr);
    EXPECT_EQ(third.value["message_id"], nullptr);

    // Without a message_id the answer's "id" is taken in its place.
    relay.reply_json({{"id", "only-id"}});
    Answer fourth = send({{"message", "q4"}, {"incidentId", id}, {"includeMetrics", false}});
    ASSERT_TRUE(fourth.ok);
    EXPECT_EQ(fourth.value["message_id"], "only-id");
    // Four turns with a question and an answer each make 8 rows, so the empty answer of the third
    // turn was stored too.
    EXPECT_EQ(history(id).size(), 8u);
}

// The relay's ids are kept as it sent them, also where one holds a route id:
// the conversation id goes back with the next question.
TEST_F(SanboSend, TheRelaysIdsAreStoredAsSentWhateverTheyHold) {
    // Both ids contain a route id, which the last test bans from log lines. Taking it out here as
    // well would send back a conversation id that the relay never gave.
    relay.reply_json({{"answer", "ok"}, {"conversation_id", "c-5f2c7e08"}, {"message_id", "m-c07e95b2"}});
    Answer a = send({{"message", "q"}, {"includeMetrics", false}});
    ASSERT_TRUE(a.ok) << answer_text(a);
    EXPECT_EQ(a.value["message_id"], "m-c07e95b2");
    EXPECT_EQ(history(a.value["incident_id"])[1]["dify_message_id"], "m-c07e95b2");
    EXPECT_EQ(shop.one_text("SELECT conversation_id FROM incident"), "c-5f2c7e08");
    ASSERT_TRUE(send({{"message", "q2"}, {"incidentId", a.value["incident_id"]}, {"includeMetrics", false}}).ok);
    EXPECT_EQ(relay.body(1)["conversation_id"], "c-5f2c7e08");
}

TEST_F(SanboSend, AnEmptyStoredConversationIdCountsAsNone) {
    shop.exec("INSERT INTO incident (source, happened_at, engine, conversation_id) "
              "VALUES ('quorvane', '2026-01-01 00:00:00', 'A', '')");
    // The empty text must act as null twice: it is not sent, and the first id that comes back
    // replaces it, where a real id would have been kept.
    relay.reply_json({{"answer", "a"}, {"conversation_id", "fresh"}});
    ASSERT_TRUE(send({{"message", "q"}, {"incidentId", 1}, {"includeMetrics", false}}).ok);
    EXPECT_FALSE(relay.body(0).contains("conversation_id"));
    EXPECT_EQ(shop.one_text("SELECT conversation_id FROM incident WHERE id = 1"), "fresh");
}

// A stored engine or conversation id that is no UTF-8 text reads as none,
// as every stored text does, and is never sent on.
TEST(SanboStoredTexts, ATextThatIsNotUtf8ReadsAsNone) {
    testing::ShopDb shop;
    // The CAST stores the bytes as TEXT without checking them. Neither ff nor c0 can occur in
    // UTF-8, so both values are unreadable as text; the engine then falls back to "A", and the
    // conversation id is absent.
    shop.exec("INSERT INTO incident (source, happened_at, engine, conversation_id) "
              "VALUES ('quorvane', '2026-01-01 00:00:00', CAST(x'ff42' AS TEXT), CAST(x'c0af' AS TEXT))");
    shop.exec("INSERT INTO incident (source, happened_at, engine, conversation_id) "
              "VALUES ('quorvane', '2026-01-01 00:00:00', 'B', 'kept')");
    EXPECT_EQ(sanbo::load_engine(shop.db(), 1), "A");
    EXPECT_EQ(sanbo::load_conversation_id(shop.db(), 1), std::nullopt);
    EXPECT_EQ(sanbo::load_engine(shop.db(), 2), "B");
    EXPECT_EQ(sanbo::load_conversation_id(shop.db(), 2), "kept");
}

TEST_F(SanboSend, ARelayFailureKeepsTheQuestionAndTheRetryOpensAnotherConsultation) {
    relay.reply({500, "upstream down", "text/plain"});
    Answer a = send({{"message", "q"}, {"includeMetrics", false}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value, "AI-Orin の中継サーバーがエラーを返しました: HTTP 500 upstream down");
    // The question was stored before the request went out, so the failed turn leaves one
    // consultation holding a "me" row and no answer. The retry passes no incidentId and therefore
    // opens a second one.
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM incident"), "1");
    EXPECT_EQ(shop.one_text("SELECT group_concat(role) FROM sanbo_message"), "me");

    Answer retry = send({{"message", "q"}, {"includeMetrics", false}});
    ASSERT_TRUE(retry.ok);
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM incident"), "2");
}

TEST_F(SanboSend, AnUnknownConsultationFailsOnItsForeignKeyBeforeSending) {
    Answer a = send({{"message", "q"}, {"incidentId", 4242}, {"includeMetrics", false}});
    ASSERT_FALSE(a.ok);
    // Storing the question comes before sending it, and that insert is what fails for a
    // consultation that does not exist, so the relay sees no request.
    EXPECT_EQ(a.value.get<std::string>().rfind("DB エラー: ", 0), 0u) << answer_text(a);
    EXPECT_EQ(relay.requests().size(), 0u);
}

TEST_F(SanboSend, NoDiagnosticLineCarriesTheQuestionTheNameTheAnswerOrTheRoute) {
    // Points the credential store at the temporary home, so the call name set next is written
    // there. The setting is global and is undone further down.
    init_cred_path((shop.home().config_dir() / "credentials.json").string());
    ASSERT_TRUE(sanbo::set_call_name("山田花子").ok());
    std::mutex mu;
    std::vector<std::string> lines;
    LogSink old = set_log_sink([&](LogLevel, std::string_view target, std::string_view text) {
        // Log lines may arrive from more than one thread, so the list is guarded.
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back(std::string(target) + " " + std::string(text));
    });
    // Three ways a turn can end are logged: a success, an error status with a body, and a relay
    // that cannot be reached. The address is changed last because the first two turns need the
    // fake relay.
    relay.reply_json({{"answer", "秘密の答え"}, {"conversation_id", "c1"}});
    Answer ok = send({{"message", "顧客 tanaka@example.jp に 98765 円"}});
    relay.reply({502, "秘密の本文", "text/plain"});
    Answer failed = send({{"message", "顧客 tanaka@example.jp に 98765 円"}, {"incidentId", ok.value["incident_id"]}});
    relay.env().set("QUORVANE_RELAY_URL", "http://127.0.0.1:9");
    Answer unreachable = send({{"message", "顧客 tanaka@example.jp に 98765 円"}});
    // The sink refers to local variables of this test and must be taken out before the first
    // ASSERT that could return early; otherwise later log lines would write into objects that are
    // gone.
    set_log_sink(old);
    init_cred_path("");
    ASSERT_TRUE(ok.ok) << answer_text(ok);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(unreachable.ok);
    // Proves that the call name really went out, so its absence from the log means something. The
    // check for at least one line serves the same end.
    EXPECT_EQ(relay.body(0)["inputs"]["call_name"], "山田花子");
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // Each line joins the log target and the text, so neither may hold any of these.
        // "quorvane-" is the start of the user id sent to the relay.
        for (const char* secret : {"tanaka@example.jp", "98765", "山田花子", "秘密の答え", "秘密の本文", "c07e95b2",
                                   "5f2c7e08", "quorvane-"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace quorvane
