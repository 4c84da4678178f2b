/*
 * Compares monthly sales figures pasted by the user, the origin, with the payments stored in the
 * database, and checks the status of each month, the totals, the verdict sentence and the
 * refusals. A test stores sales through the fixture's own connection, then sends the origin
 * through the utage_reconcile command, which reaches the same database through the AppState.
 * Differences are origin minus imported, so a positive one means sales are missing from the
 * import. The digit grouping used for amounts is tested at the end.
 */
#include "utage/reconcile.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/db.h"
#include "base/format.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/temp_home.h"

using namespace quorvane;
using nlohmann::json;
using quorvane::testing::call_command;
using quorvane::testing::FakeApp;
using quorvane::testing::TempHome;

namespace {

std::string text_of(const Answer& a) { return a.ok ? a.value.dump() : a.value.get<std::string>(); }

// Every test gets a new fixture object, and with it its own home and database, so sales stored by
// one test are not seen by another.
class UtageReconcile : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = open_app_db(state_);
        // gtest does not run the test body after a fatal failure in SetUp, so the tests can use
        // db_ without checking it.
        ASSERT_TRUE(db) << db.error();
        db_ = std::move(*db);
    }
    // `count` stored sales in the month, together worth `amount`.
    void store(const std::string& ym, int count, int64_t amount, const std::string& source = "utage_kessai") {
        for (int i = 0; i < count; ++i) {
            // The remainder of the division goes to the first sale so that the parts add up
            // exactly: 1234567 over 2 sales gives 617284 and 617283. With a count of 0 the loop
            // does not run and nothing is divided.
            int64_t part = amount / count + (i == 0 ? amount % count : 0);
            // The transaction id is built from source, month and index, so a second call with the
            // same source and month would repeat the ids of the first.
            auto r = db_.run("INSERT INTO import_payment (source, txn_id, txn_date, amount) VALUES (?1, ?2, ?3, ?4)",
                             source, source + ym + "-" + std::to_string(i), ym + "-15", part);
            // A fatal assertion leaves only this helper, not the calling test, which goes on with
            // the sales stored so far.
            ASSERT_TRUE(r) << r.error().message;
        }
    }
    Answer reconcile(const json& origin) {
        return call_command("utage_reconcile", {{"origin", origin}}, &state_, &app_);
    }

    // The order of these members matters: state_ is initialised from home_, and since members are
    // destroyed in reverse, db_ goes before the home that holds its file.
    TempHome home_;
    AppState state_{home_.db_path()};
    FakeApp app_;
    Db db_;
};

}  // namespace

TEST_F(UtageReconcile, MatchingMonthsGiveTheAgreeingVerdict) {
    store("2026-01", 21, 470600);
    store("2025-12", 3, 9000, "utage_kessai_deprecated_applicant");
    store("2025-11", 2, 1234567, "utage_kessai_deprecated_daily");
    Answer a = reconcile(json::array({{{"ym", "2026-01"}, {"count", 21}, {"amount", 470600}}}));
    ASSERT_TRUE(a.ok) << text_of(a);
    const auto& r = a.value;
    // The keys are collected by iterating so that their order is compared as well. The expected
    // order is not alphabetical, so the reply has to keep the order in which its fields were
    // added.
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"as_of", "rows", "total_origin_count", "total_origin_amount",
                                              "total_imported_count", "total_imported_amount", "total_diff_count",
                                              "total_diff_amount", "verdict", "imported_source_note"}));
    // Only January gets a row. The deprecated sales of November and December create no months of
    // their own and appear only in the source note.
    EXPECT_EQ(r["rows"].dump(),
              R"([{"ym":"2026-01","origin_count":21,"origin_amount":470600,"imported_count":21,)"
              R"("imported_amount":470600,"diff_count":0,"diff_amount":0,"status":"match"}])");
    EXPECT_EQ(r["verdict"], "合っています。原典 21 件・470,600 円 と 取り込み 21 件・470,600 円 が揃いました。");
    EXPECT_EQ(r["imported_source_note"],
              "取り込み側は source='utage_kessai' のみを集計しています。deprecated 側（applicant 3件・9,000円／"
              "funnel_daily 2件・1,234,567円）は集計から外しています。");
    // as_of has to be a JSON string holding a number; get<std::string> would throw if it were a
    // JSON number.
    EXPECT_GT(std::stoll(r["as_of"].get<std::string>()), 1'700'000'000);
}

TEST_F(UtageReconcile, EveryMonthGetsItsStatus) {
    store("2026-01", 20, 470600);  // short by one sale
    store("2026-02", 22, 1578000);  // one sale too many
    store("2026-03", 5, 1000);      // the amount differs upwards
    store("2026-04", 5, 1000);      // … and downwards
    store("2026-06", 4, 400);       // never pasted
    store("2026-08", 1, 100);       // pasted with count 0
    // This date is too short to give a YYYY-MM month, so the sale is left out of the rows and the
    // totals; its 999 would otherwise change the imported amount in the verdict.
    ASSERT_TRUE(db_.exec("INSERT INTO import_payment (source, txn_id, txn_date, amount) VALUES "
                         "('utage_kessai', 'short-date', '2026-1', 999);"));
    // A repeated month replaces the earlier line and is not added to it, so February stands at 21
    // sales, not 29. 2026-13 is accepted, since the check is on the form of the month and not on
    // its range.
    Answer a = reconcile(json::array({
        {{"ym", "2026-01"}, {"count", 21}, {"amount", 470600}},
        {{"ym", "2026-02"}, {"count", 8}, {"amount", 1}},
        {{"ym", "2026-02"}, {"count", 21}, {"amount", 1578000}},  // the later line wins
        {{"ym", "2026-03"}, {"count", 5}, {"amount", 1200}},
        {{"ym", "2026-04"}, {"count", 5}, {"amount", 900}},
        {{"ym", "2026-05"}, {"count", 3}, {"amount", 300}},
        {{"ym", "2026-07"}, {"count", 0}, {"amount", 0}},
        {{"ym", "2026-08"}, {"count", 0}, {"amount", 0}},
        {{"ym", "2026-13"}, {"count", 0}, {"amount", 0}},
    }));
    ASSERT_TRUE(a.ok) << text_of(a);
    struct Want {
        const char* ym;
        const char* status;
        int64_t diff_count, diff_amount;
    };
    // The rows are the pasted and the stored months together, in ascending order, so June has its
    // place although it was not pasted. When the counts agree the amount decides: March is 1200 -
    // 1000 = 200 and short, April is 900 - 1000 = -100 and over. Nothing imported gives zero,
    // nothing in the origin gives only_imported, and a month empty on both sides is a match.
    const Want want[] = {
        {"2026-01", "short", 1, 0},    {"2026-02", "over", -1, 0},        {"2026-03", "short", 0, 200},
        {"2026-04", "over", 0, -100},  {"2026-05", "zero", 3, 300},       {"2026-06", "only_imported", -4, -400},
        {"2026-07", "match", 0, 0},    {"2026-08", "only_imported", -1, -100}, {"2026-13", "match", 0, 0},
    };
    const auto& rows = a.value["rows"];
    // This has to be fatal, because the loop below uses the index of a row to read want.
    ASSERT_EQ(rows.size(), std::size(want));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["ym"], want[i].ym);
        EXPECT_EQ(rows[i]["status"], want[i].status) << want[i].ym;
        EXPECT_EQ(rows[i]["diff_count"], want[i].diff_count) << want[i].ym;
        EXPECT_EQ(rows[i]["diff_amount"], want[i].diff_amount) << want[i].ym;
    }
    EXPECT_EQ(a.value["total_imported_count"], 57) << "the short txn_date counts in no month";
    // The origin has 21 + 21 + 5 + 5 + 3 = 55 sales against 57 imported, hence -2. The verdict
    // drops the sign and says "too many" instead.
    EXPECT_EQ(a.value["total_diff_count"], -2);
    EXPECT_EQ(a.value["verdict"],
              "合っていません。原典は 55 件・2,051,000 円ですが、取り込みは 57 件・2,051,100 円で 2 件・100 円 多い"
              "状態です（二重に数えている疑いがあります）。");
}

TEST_F(UtageReconcile, VerdictsLookAtTheTotalsOnly) {
    store("2026-01", 20, 2000);
    store("2026-02", 11, 1100);
    // January short by one sale of 100, February over by one: the totals agree.
    Answer even = reconcile(json::array({{{"ym", "2026-01"}, {"count", 21}, {"amount", 2100}},
                                         {{"ym", "2026-02"}, {"count", 10}, {"amount", 1000}}}));
    // Both sides come to 31 sales and 3,100 yen, so the verdict agrees even though neither month
    // does.
    ASSERT_TRUE(even.ok) << text_of(even);
    EXPECT_EQ(even.value["rows"][0]["status"], "short");
    EXPECT_EQ(even.value["rows"][1]["status"], "over");
    EXPECT_EQ(even.value["verdict"].get<std::string>().rfind("合っています。", 0), 0u);

    Answer missing = reconcile(json::array({{{"ym", "2026-01"}, {"count", 1021}, {"amount", 1234000}},
                                            {{"ym", "2026-02"}, {"count", 11}, {"amount", 1100}}}));
    ASSERT_TRUE(missing.ok) << text_of(missing);
    // 1032 - 31 = 1001 sales and 1,235,100 - 3,100 = 1232000 yen are missing. The text is compared
    // whole, including the missing amount, which is written without commas while the two totals
    // have them.
    EXPECT_EQ(missing.value["verdict"],
              "合っていません。原典は 1032 件・1,235,100 円ですが、取り込めたのは 31 件・3,100 円です。1001 件・1232000 円 が入っていません。");
}

TEST_F(UtageReconcile, BadPastedMonthsAndArgumentsAreRefused) {
    struct Case {
        json origin;
        const char* text;
    };
    // One bad line refuses the whole paste, even after a good one. Full-width digits fail although
    // the text has seven characters in the right places. A missing field or a count of the wrong
    // type is refused while the arguments are read, which gives the "invalid args" wording, and
    // neither 1.5 nor "2" is converted to an integer.
    const Case cases[] = {
        {json::array({{{"ym", "2026-01"}, {"count", 1}, {"amount", 1}}, {{"ym", "2026-1"}, {"count", 1}, {"amount", 1}}}),
         "原典の月が YYYY-MM の形ではありません：2026-1"},
        {json::array({{{"ym", "2026/01"}, {"count", 1}, {"amount", 1}}}), "原典の月が YYYY-MM の形ではありません：2026/01"},
        {json::array({{{"ym", "２０２６-01"}, {"count", 1}, {"amount", 1}}}),
         "原典の月が YYYY-MM の形ではありません：２０２６-01"},
        {json::array({{{"ym", "2026-03"}, {"count", 2}, {"amount", -500}}}), "原典の値が負です：2026-03 count=2 amount=-500"},
        {json::array({{{"ym", "2026-03"}, {"count", 2}}}),
         "invalid args `origin` for command `utage_reconcile`: key 'amount' not found"},
        {json::array({{{"ym", "2026-03"}, {"count", 1.5}, {"amount", 1}}}),
         "invalid args `origin` for command `utage_reconcile`: invalid type for key 'count': 1.5, expected i64"},
        {json::array({{{"ym", "2026-03"}, {"count", "2"}, {"amount", 1}}}),
         "invalid args `origin` for command `utage_reconcile`: invalid type for key 'count': \"2\", expected i64"},
    };
    for (const Case& c : cases) {
        Answer a = reconcile(c.origin);
        EXPECT_FALSE(a.ok) << c.origin.dump();
        // If a case were accepted by mistake, text_of would return the reply as JSON, so the
        // failure message shows what came back.
        EXPECT_EQ(text_of(a), c.text);
    }
}

TEST_F(UtageReconcile, HugeFiguresAreRefusedRatherThanWrapped) {
    store("2026-01", 1, 10);
    const int64_t max = std::numeric_limits<int64_t>::max();
    // Each amount fits in int64_t on its own and only their total does not, so the error names
    // 2026-02, the month at which the running sum would pass the maximum.
    Answer a = reconcile(json::array({{{"ym", "2026-01"}, {"count", 1}, {"amount", max}},
                                      {{"ym", "2026-02"}, {"count", 1}, {"amount", max}}}));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(text_of(a), "件数か金額が大きすぎて突き合わせられません：2026-02");
}

TEST_F(UtageReconcile, NineteenDigitSalesOfAnOlderVersionAreCountedButNotSummed) {
    // Stored before amounts were bounded; their sum answered "integer overflow".
    store("2026-01", 1, 470600);
    ASSERT_TRUE(db_.exec("INSERT INTO import_payment (source, txn_id, txn_date, amount) VALUES "
                         "('utage_kessai', 'big1', '2026-01-10', 9111111111111111111),"
                         "('utage_kessai', 'big2', '2026-01-20', 5111111111111111111),"
                         "('utage_kessai_deprecated_daily', 'big3', '2025-11-02', 9111111111111111111),"
                         "('utage_kessai_deprecated_daily', 'big4', '2025-11-03', 9111111111111111111);"));
    Answer a = reconcile(json::array({{{"ym", "2026-01"}, {"count", 3}, {"amount", 470600}}}));
    ASSERT_TRUE(a.ok) << text_of(a);
    ASSERT_EQ(a.value["rows"].size(), 1u);
    // The ordinary sale and the two huge ones make 3, but only the ordinary one adds to the
    // amount, so a paste of 3 sales and 470,600 yen is a match.
    EXPECT_EQ(a.value["rows"][0]["imported_count"], 3);
    EXPECT_EQ(a.value["rows"][0]["imported_amount"], 470600);
    EXPECT_EQ(a.value["rows"][0]["status"], "match");
    // The deprecated side follows the same rule, 2 sales and 0 yen. Four rows in the table are
    // above the limit, yet the note speaks of 2, so it does not add the two sides together.
    EXPECT_EQ(a.value["imported_source_note"],
              "取り込み側は source='utage_kessai' のみを集計しています。deprecated 側（applicant 0件・0円／funnel_daily "
              "2件・0円）は集計から外しています。金額が 1 件 999,999,999,999 円を超える行が 2 件あり、件数には数えますが"
              "金額には入れていません（打ち間違いか壊れた行です）。");
}

TEST(UtageYen, GroupsDigitsByThree) {
    struct Case {
        int64_t v;
        const char* text;
    };
    // 999 and 1000 sit on either side of the first comma, and -100 must not get one after its
    // sign. The smallest int64_t has no positive counterpart in that type, so negating it before
    // formatting would overflow.
    const Case cases[] = {{0, "0"},         {999, "999"},           {1000, "1,000"},
                          {1234567, "1,234,567"}, {-1234567, "-1,234,567"}, {-100, "-100"},
                          {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"}};
    for (const Case& c : cases) EXPECT_EQ(jp_comma(c.v), c.text);
}
