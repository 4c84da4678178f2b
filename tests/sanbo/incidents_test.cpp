/*
 * Runs the consultation commands by name against a test database and reads the outcome back
 * through other commands or plain SQL. A consultation is started, collects messages, is closed
 * with decisions, and moves between the active, archived and deleted lists; the brief then shows
 * the closed consultation with the highest id. Each fixture test has its own database, and rows
 * written early in a test count in its later assertions. The last test works without the fixture
 * and traces the SQL that brings a partly updated schema up to date.
 */
#include "sanbo/incidents.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/db.h"
#include "sanbo/schema.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/fixtures.h"

namespace quorvane {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture for each test, so counts start from nothing and the tests can
// run in any order.
class SanboStore : public ::testing::Test {
protected:
    // Takes a new state from the shop for each call, so what one command leaves for the next is in
    // the shop or the app. A refused call has its error text in `value`.
    Answer call(const std::string& name, json args = json::object()) {
        AppState st = shop.state();
        return testing::call_command(name, std::move(args), &st, &app);
    }
    // Returns a value, so a fatal ASSERT cannot be used here. If the start is refused, `value` is
    // a text, and `get<int64_t>` throws and ends the test.
    int64_t start(json args = json::object()) {
        Answer a = call("sanbo_start_incident", std::move(args));
        EXPECT_TRUE(a.ok) << answer_text(a);
        return a.value.get<int64_t>();
    }
    // The conversion to plain json sorts the keys, so tests of the key order read the Answer
    // itself.
    json list(const std::string& filter) { return call("sanbo_incidents", {{"filter", filter}}).value; }
    testing::ShopDb shop;
    testing::FakeApp app;
};

// Engine A comes from the start command, not from the table, whose own default is B.
TEST_F(SanboStore, AFreshConsultationIsActiveWithEngineAAndNoTurns) {
    int64_t id = start();
    json rows = list("active");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], id);
    EXPECT_EQ(rows[0]["msg_count"], 0);
    EXPECT_EQ(rows[0]["first_line"], nullptr);
    EXPECT_EQ(shop.one_text("SELECT engine FROM incident"), "A");
    const Answer listed = call("sanbo_incidents");
    std::string keys;
    // Joins the keys in the order the command wrote them, so a reordered answer fails as well as a
    // missing key.
    for (auto it = listed.value[0].begin(); it != listed.value[0].end(); ++it) keys += it.key() + ",";
    EXPECT_EQ(keys, "id,happened_at,finished_at,next_topic,msg_count,first_line,title,archived_at,deleted_at,");
    // A row written without an engine gets the column default.
    shop.exec("INSERT INTO incident (source, happened_at) VALUES ('x', '2026-01-01 00:00:00')");
    EXPECT_EQ(shop.one_text("SELECT engine FROM incident ORDER BY id DESC LIMIT 1"), "B");
}

// The AI speaks first here, which shows that `first_line` passes over its message and takes the
// oldest one with role `me`, line break included. The count is 1 from the AI plus 2 from `me`, so
// 3.
TEST_F(SanboStore, FirstLineIsTheWholeFirstQuestionAndTheCountHoldsBothRoles) {
    int64_t id = start({{"nextTopic", "集客"}, {"engine", "C"}});
    ASSERT_TRUE(sanbo::save_message(shop.db(), id, "ai", "先に AI", std::nullopt).ok());
    ASSERT_TRUE(sanbo::save_message(shop.db(), id, "me", "一行目\n二行目", std::nullopt).ok());
    ASSERT_TRUE(sanbo::save_message(shop.db(), id, "me", "次", std::nullopt).ok());
    json row = list("active")[0];
    EXPECT_EQ(row["msg_count"], 3);
    EXPECT_EQ(row["first_line"], "一行目\n二行目");
    EXPECT_EQ(row["next_topic"], "集客");

    Answer h = call("sanbo_history", {{"incidentId", id}});
    ASSERT_TRUE(h.ok);
    ASSERT_EQ(h.value.size(), 3u);
    EXPECT_EQ(h.value[0]["role"], "ai");
    EXPECT_EQ(h.value[1]["body"], "一行目\n二行目");
    std::string keys;
    for (auto it = h.value[0].begin(); it != h.value[0].end(); ++it) keys += it.key() + ",";
    EXPECT_EQ(keys, "id,role,body,sent_at,dify_message_id,");
    // An unknown consultation has an empty history; it is not an error.
    EXPECT_EQ(call("sanbo_history", {{"incidentId", 999}}).value, nlohmann::ordered_json::array());
}

// Archiving and deleting are separate marks, and deletion takes precedence: the consultation is
// counted in one list at a time, while its archive time stays stored underneath. That is how a
// restore can put it back into the archive with the same time.
TEST_F(SanboStore, ListsMoveByArchiveDeleteAndRestore) {
    int64_t id = start();
    auto counts = [&] { return call("sanbo_incident_counts").value; };
    // ordered_json compares objects with their key order; the plain json inside supplies the keys
    // sorted, which is also the order the command must answer in.
    EXPECT_EQ(counts(), nlohmann::ordered_json(json{{"active", 1}, {"archived", 0}, {"deleted", 0}}));
    ASSERT_TRUE(call("sanbo_incident_archive", {{"incidentId", id}}).ok);
    EXPECT_EQ(counts(), nlohmann::ordered_json(json{{"active", 0}, {"archived", 1}, {"deleted", 0}}));
    const std::string archived_at = list("archived")[0]["archived_at"];
    ASSERT_TRUE(call("sanbo_incident_delete", {{"incidentId", id}}).ok);
    EXPECT_EQ(counts(), nlohmann::ordered_json(json{{"active", 0}, {"archived", 0}, {"deleted", 1}}));
    ASSERT_TRUE(call("sanbo_incident_restore", {{"incidentId", id}}).ok);
    json back = list("archived");
    ASSERT_EQ(back.size(), 1u) << "restored into the archive it came from";
    EXPECT_EQ(back[0]["archived_at"], archived_at);
    ASSERT_TRUE(call("sanbo_incident_unarchive", {{"incidentId", id}}).ok);
    EXPECT_EQ(list("active").size(), 1u);
    // Filters other than the two words list the active ones; unknown ids succeed.
    EXPECT_EQ(list("Archived").size(), 1u);
    EXPECT_EQ(list("").size(), 1u);
    for (const char* op : {"sanbo_incident_archive", "sanbo_incident_delete", "sanbo_incident_restore",
                           "sanbo_incident_unarchive", "sanbo_incident_rename"})
        EXPECT_TRUE(call(op, {{"incidentId", 4242}}).ok) << op;
}

// Zero and negative limits behave as LIMIT does in SQLite, where a negative number means no bound.
TEST_F(SanboStore, LimitZeroIsEmptyAndANegativeLimitListsAll) {
    for (int i = 0; i < 3; ++i) start();
    EXPECT_EQ(call("sanbo_incidents", {{"limit", 0}}).value.size(), 0u);
    EXPECT_EQ(call("sanbo_incidents", {{"limit", -1}}).value.size(), 3u);
    json two = call("sanbo_incidents", {{"limit", 2}}).value;
    ASSERT_EQ(two.size(), 2u);
    // Compares ids, because consultations started this close together may carry the same time.
    EXPECT_GT(two[0]["id"].get<int64_t>(), two[1]["id"].get<int64_t>()) << "newest first";
}

TEST_F(SanboStore, RenameTrimsAndABlankTitleClearsIt) {
    int64_t id = start();
    ASSERT_TRUE(call("sanbo_incident_rename", {{"incidentId", id}, {"title", "  春の集客  "}}).ok);
    EXPECT_EQ(list("active")[0]["title"], "春の集客");
    ASSERT_TRUE(call("sanbo_incident_rename", {{"incidentId", id}, {"title", "   "}}).ok);
    EXPECT_EQ(list("active")[0]["title"], nullptr);
    // Sets a title again first; otherwise the null after a rename without a title could be left
    // over from the blank one.
    ASSERT_TRUE(call("sanbo_incident_rename", {{"incidentId", id}, {"title", "x"}}).ok);
    ASSERT_TRUE(call("sanbo_incident_rename", {{"incidentId", id}}).ok);
    EXPECT_EQ(list("active")[0]["title"], nullptr);
}

TEST_F(SanboStore, FinishingSkipsBlankDecisionsAndTheBriefShowsTheRest) {
    // Before anything has been closed the brief still has all its keys, as nulls and an empty
    // list. The exact text also fixes their order.
    EXPECT_EQ(answer_text(call("sanbo_previous_brief")),
              R"({"incident_id":null,"happened_at":null,"finished_at":null,"next_topic":null,"open_decisions":[]})");
    int64_t id = start({{"nextTopic", "値上げ"}});
    // `what` is trimmed before it is judged: " a " is stored as "a", and the blank entry is
    // dropped without an error, so one id comes back for two entries.
    Answer f = call("sanbo_finish_incident",
                    {{"incidentId", id}, {"decisions", json::array({{{"what", " a "}, {"deadline", "2026-09-30"}}, {{"what", "  "}}})}});
    ASSERT_TRUE(f.ok) << answer_text(f);
    ASSERT_EQ(f.value["decision_ids"].size(), 1u);
    EXPECT_EQ(answer_text(f).rfind(R"({"decision_ids":)", 0), 0u) << "keys of a built object in ascending order";

    Answer b = call("sanbo_previous_brief");
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.value["incident_id"], id);
    EXPECT_EQ(b.value["next_topic"], "値上げ");
    ASSERT_EQ(b.value["open_decisions"].size(), 1u);
    const json& d = b.value["open_decisions"][0];
    EXPECT_EQ(d["what"], "a");
    EXPECT_EQ(d["deadline"], "2026-09-30");
    EXPECT_EQ(d["status"], "open");
    // Closing gives the consultation and its decisions the same time.
    EXPECT_EQ(d["decided_at"], json(b.value["finished_at"]));

    // Reported decisions stay in the brief; a deleted consultation too.
    ASSERT_TRUE(call("sanbo_mark_decision", {{"decisionId", d["id"]}, {"status", "done"}}).ok);
    ASSERT_TRUE(call("sanbo_incident_delete", {{"incidentId", id}}).ok);
    b = call("sanbo_previous_brief");
    EXPECT_EQ(b.value["incident_id"], id);
    EXPECT_EQ(b.value["open_decisions"][0]["status"], "done");

    // The highest closed id wins, whatever the closing times.
    int64_t newer = start();
    int64_t older_closed_later = id;
    ASSERT_TRUE(call("sanbo_finish_incident", {{"incidentId", newer}, {"decisions", json::array()}}).ok);
    ASSERT_TRUE(call("sanbo_finish_incident", {{"incidentId", older_closed_later}, {"decisions", json::array()}}).ok);
    EXPECT_EQ(call("sanbo_previous_brief").value["incident_id"], newer);
    EXPECT_EQ(call("sanbo_previous_brief").value["open_decisions"], nlohmann::ordered_json::array());
}

// The id is not looked up beforehand. With only a blank decision nothing has to be stored and the
// call succeeds; a real decision for id 777 is refused by the database, and the answer carries
// that error.
TEST_F(SanboStore, FinishingAnUnknownConsultationFailsOnlyWhenADecisionIsStored) {
    Answer empty = call("sanbo_finish_incident", {{"incidentId", 777}, {"decisions", json::array({{{"what", " "}}})}});
    ASSERT_TRUE(empty.ok) << answer_text(empty);
    EXPECT_EQ(empty.value["decision_ids"], nlohmann::ordered_json::array());
    Answer refused = call("sanbo_finish_incident", {{"incidentId", 777}, {"decisions", json::array({{{"what", "x"}}})}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value.get<std::string>().rfind("DB エラー: ", 0), 0u) << answer_text(refused);
    // A decision without `what` rejects the call before anything is written.
    int64_t id = start();
    Answer bad = call("sanbo_finish_incident", {{"incidentId", id}, {"decisions", json::array({{{"deadline", nullptr}}})}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM incident WHERE finished_at IS NOT NULL"), "0");
}

// A deadline that is no date would compare below every day and be counted
// overdue for ever: a blank one is stored as none, anything else that is
// not a day of the calendar refuses the closing before anything is written.
TEST_F(SanboStore, DeadlinesAreDatesOrNone) {
    // `deadline` and `stored` are json so that a row can hold either a text or null. `stored` is
    // what the brief must show, and is read only when `closes` is true.
    struct Case {
        json deadline;
        bool closes;
        json stored;
    };
    // 2096 is a leap year and 2025 is not, so only the first has a 29 February. The accepted dates
    // lie far ahead because the test ends by expecting nothing overdue. A leading blank is
    // refused: unlike `what`, a deadline is not trimmed into shape.
    const Case cases[] = {
        {"2099-09-30", true, "2099-09-30"}, {"2096-02-29", true, "2096-02-29"}, {nullptr, true, nullptr},
        {"", true, nullptr},                {"  ", true, nullptr},             {"0", false, nullptr},
        {"2025-02-29", false, nullptr},     {"2025-13-01", false, nullptr},    {"2025/01/02", false, nullptr},
        {"2025-1-2", false, nullptr},       {" 2025-01-02", false, nullptr},   {"明日", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deadline.dump());
        int64_t id = start();
        Answer f = call("sanbo_finish_incident",
                        {{"incidentId", id}, {"decisions", json::array({{{"what", "値札を直す"}, {"deadline", c.deadline}}})}});
        ASSERT_EQ(f.ok, c.closes) << answer_text(f);
        if (!c.closes) {
            // The message quotes the deadline as it was typed. Reading it as a string works
            // because the null row closes and never gets here.
            EXPECT_EQ(f.value, "その他: 期限「" + c.deadline.get<std::string>() +
                                   "」は日付として読めません。期限は 2025-03-31 のような年-月-日の形で入れるか、空のままにしてください。");
            EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM incident WHERE id = " + std::to_string(id) +
                                    " AND finished_at IS NOT NULL"),
                      "0");
            // A refused round has no brief of its own; the command would show the consultation
            // closed in an earlier round.
            continue;
        }
        // Each round starts a new consultation, so the one just closed has the highest id and is
        // the one in the brief.
        EXPECT_EQ(call("sanbo_previous_brief").value["open_decisions"][0]["deadline"], nlohmann::ordered_json(c.stored));
    }
    // Five of the twelve rows close, with one decision each. A refused closing that had still
    // stored its decision would raise this number.
    EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM decision"), "5");
    EXPECT_EQ(call("sanbo_overdue_count").value, 0);
}

TEST_F(SanboStore, MarkingChecksTheStatusExactlyAndOverdueCountsOpenDecisionsDueByToday) {
    int64_t id = start();
    // Written by SQL because the test needs chosen statuses and days relative to now. The days are
    // worked out by SQLite in local time. The fixed ids rely on the new database: the consultation
    // is 1, and so is the decision due yesterday.
    shop.exec("INSERT INTO decision (source, decided_at, what, deadline, status, incident_id) VALUES "
              "('quorvane', 'x', 'yesterday', date('now','localtime','-1 day'), 'open', 1),"
              "('quorvane', 'x', 'today', date('now','localtime'), 'open', 1),"
              "('quorvane', 'x', 'no deadline', NULL, 'open', 1),"
              "('quorvane', 'x', 'done last week', date('now','localtime','-7 day'), 'done', 1),"
              "('quorvane', 'x', 'tomorrow', date('now','localtime','+1 day'), 'open', 1)");
    (void)id;
    // Yesterday and today count, so a decision is already overdue on its day. The ones without a
    // deadline, done, or due tomorrow do not.
    EXPECT_EQ(call("sanbo_overdue_count").value, 2);

    Answer bad = call("sanbo_mark_decision", {{"decisionId", 1}, {"status", "Done"}});
    ASSERT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "その他: 未知の status: Done");
    // A refused status must leave the row as it was, with no report time either.
    EXPECT_EQ(shop.one_text("SELECT status FROM decision WHERE id=1"), "open");
    EXPECT_EQ(shop.one_text("SELECT reported_at FROM decision WHERE id=1"), "");
    // A decision that has been reported can be reported again, and the last status stands.
    ASSERT_TRUE(call("sanbo_mark_decision", {{"decisionId", 1}, {"status", "carry_over"}}).ok);
    ASSERT_TRUE(call("sanbo_mark_decision", {{"decisionId", 1}, {"status", "done"}}).ok);
    EXPECT_EQ(shop.one_text("SELECT status FROM decision WHERE id=1"), "done");
    EXPECT_FALSE(shop.one_text("SELECT reported_at FROM decision WHERE id=1").empty());
    EXPECT_TRUE(call("sanbo_mark_decision", {{"decisionId", 99}, {"status", "failed"}}).ok);
    // Decision 1 is now done, which leaves the one due today. Marking the unknown id 99 succeeded
    // without changing the count.
    EXPECT_EQ(call("sanbo_overdue_count").value, 1);
}

// SQLite lets a column hold a value of another storage class, so a read has to check what it gets.
// A wrong value must fail the whole command and name the column, not appear as an empty or garbled
// text.
TEST_F(SanboStore, AStoredValueOfAnotherTypeFailsTheReadNamingItsColumn) {
    struct Case {
        const char* spoil;
        const char* command;
        const char* fault;
    };
    // A BLOB written to a text column stays a BLOB. The CAST rows do have the class TEXT, but
    // their bytes are not valid UTF-8, so the fault names TEXT.
    const Case cases[] = {
        {"UPDATE incident SET happened_at = X'32303236'", "sanbo_incidents", "列の型が違います（happened_at：BLOB）"},
        {"UPDATE incident SET title = X'41'", "sanbo_incidents", "列の型が違います（title：BLOB）"},
        {"UPDATE sanbo_message SET body = CAST(X'FF' AS TEXT)", "sanbo_history", "列の型が違います（body：TEXT）"},
        {"UPDATE sanbo_message SET sent_at = X'00'", "sanbo_history", "列の型が違います（sent_at：BLOB）"},
        {"UPDATE decision SET status = X'6F'", "sanbo_previous_brief", "列の型が違います（status：BLOB）"},
        {"UPDATE decision SET deadline = CAST(X'E381' AS TEXT)", "sanbo_previous_brief",
         "列の型が違います（deadline：TEXT）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spoil);
        // Clears the value spoilt in the round before, which would otherwise make the first read
        // of this round fail. The messages and decisions go before the consultation they belong
        // to.
        shop.exec("DELETE FROM sanbo_message; DELETE FROM decision; DELETE FROM incident");
        int64_t id = start();
        ASSERT_TRUE(sanbo::save_message(shop.db(), id, "me", "質問", std::nullopt).ok());
        // Gives the brief a closed consultation with one decision. The UPDATEs have no WHERE, so
        // they rely on there being just one row in each table.
        ASSERT_TRUE(call("sanbo_finish_incident", {{"incidentId", id}, {"decisions", json::array({{{"what", "a"}}})}}).ok);
        // The unspoilt rows read, their NULLs as none.
        Answer before = call(c.command, {{"incidentId", id}});
        ASSERT_TRUE(before.ok) << answer_text(before);

        shop.exec(c.spoil);
        Answer after = call(c.command, {{"incidentId", id}});
        ASSERT_FALSE(after.ok) << answer_text(after);
        EXPECT_NE(answer_text(after).find(c.fault), std::string::npos) << answer_text(after);
    }
}

// Opens its own database because it needs the state between the migrations and `ensure_schema`,
// with two columns added by hand.
TEST(SanboSchema, BringsASkeletonUpToDateOnceAndAddsOnlyWhatIsMissing) {
    testing::TempHome home;
    // SQLite creates a missing database file, but not a missing directory.
    std::filesystem::create_directories(home.config_dir());
    auto db = open_db(home.db_path());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(apply_migrations(*db).ok());
    // Part of the additions already there, as after an older version.
    ASSERT_TRUE(db->exec("ALTER TABLE incident ADD COLUMN conversation_id TEXT;"
                         "ALTER TABLE incident ADD COLUMN next_topic TEXT;"
                         "INSERT INTO incident (source, happened_at) VALUES ('old', '2025-01-01 00:00:00');")
                    .ok());
    std::vector<std::string> statements;
    // SQLite calls this as each statement starts to run, with the statement in `p`. The lambda
    // captures nothing, as a C callback requires, and reaches the vector through `ctx`. The SQL is
    // copied because its text belongs to the statement and goes away with it.
    sqlite3_trace_v2(
        db->handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* p, void*) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(p)));
            return 0;
        },
        &statements);
    ASSERT_TRUE(sanbo::ensure_schema(*db).ok());
    // Holds `statements` by reference, so each call counts what has been traced up to then.
    auto alters = [&] {
        size_t n = 0;
        for (const auto& s : statements)
            if (s.find("ALTER TABLE") != std::string::npos) ++n;
        return n;
    };
    EXPECT_EQ(alters(), 8u) << "the two existing columns are not added again";
    auto row = db->prepare("SELECT engine, finished_at, archived_at, deleted_at FROM incident");
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE(*row->step());
    // This row was inserted before `ensure_schema` and names no engine, so B is the column
    // default; the times have no default and read as NULL.
    EXPECT_EQ(row->text(0), "B");
    EXPECT_TRUE(row->is_null(1) && row->is_null(2) && row->is_null(3));
    // Drops the first run's statements, so that the next count covers the second run alone.
    statements.clear();
    ASSERT_TRUE(sanbo::ensure_schema(*db).ok());
    EXPECT_EQ(alters(), 0u) << "a second run changes nothing";
    // Tracing must stop before the test returns: `statements` was declared after `db` and is
    // destroyed first, and a statement run while closing would be written into a vector that no
    // longer exists.
    sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
}

}  // namespace
}  // namespace quorvane
