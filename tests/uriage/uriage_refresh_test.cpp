/*
 * Checks a refresh that asks two payment services for the month so far and then reads the daily
 * figures from the database. A service failure is reported in that service's entry of results
 * while the figures are still returned; a damaged database fails the whole call. The fixture
 * points both services at local fakes and seeds one payment in the month and one before it. Totals
 * therefore start at 7000 and grow with what a refresh inserts.
 */
#include "uriage/uriage_refresh.h"

#include <gtest/gtest.h>

#include <string>

#include "base/calendar.h"
#include "base/secret_store.h"
#include "support/call_command.h"
#include "support/damaged_db.h"
#include "support/fake_app.h"
#include "support/fake_http.h"
#include "support/scoped_env.h"
#include "support/stripe_fake.h"
#include "uriage/uriage.h"

namespace quorvane::testing {
namespace {

using json = nlohmann::json;

// The amount counts whole yen, as Stripe has no smaller unit for jpy: 3000 here adds 3000 to the
// month's total. Nothing is refunded, so the full amount counts.
json paid_charge(const std::string& id, int64_t created, int64_t amount) {
    return {{"id", id},         {"status", "succeeded"}, {"currency", "jpy"},      {"amount", amount},
            {"amount_refunded", 0}, {"created", created},    {"receipt_email", "r@x.jp"}};
}

class UriageRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("QUORVANE_UTAGE_URL", utage.base_url());
        Db db = stripe.open();
        // The May row lies just before the month under test. If it leaked into June, the total
        // would be 7900 instead of 7000.
        ASSERT_TRUE(db.exec("INSERT INTO import_payment (source, txn_id, txn_date, amount, amount_jpy, currency, fx_rate) "
                            "VALUES ('utage_kessai','u1','2025-06-03',7000,7000,'jpy',1.0),"
                            "('stripe','old','2025-05-30',900,900,'jpy',1.0);"));
    }

    // Members are destroyed in reverse order, so env goes before the server whose address it was
    // given.
    FakeStripe stripe;
    FakeHttpServer utage;
    ScopedEnv env;
};

TEST_F(UriageRefresh, WithoutKeysBothLinesSayItAndTheMonthIsStillRead) {
    // The given day sets the range: it runs from the first of that day's month up to the day
    // itself.
    auto out = uriage::uriage_refresh_on(stripe.state(), "2025-06-10");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["from"], "2025-06-01");
    EXPECT_EQ((*out)["to"], "2025-06-10");
    // Comparing the dumped text works because this json type sorts its keys, which also fixes the
    // order of keys below. UTAGE comes before Stripe in the array.
    EXPECT_EQ((*out)["results"].dump(),
              R"([{"error":"鍵が入っていません","ok":false,"source":"UTAGE"},)"
              R"({"error":"鍵が入っていません","ok":false,"source":"Stripe"}])");
    EXPECT_EQ((*out)["daily"]["month"], "2025-06");
    EXPECT_EQ((*out)["daily"]["total"], 7000);
    // Without a key the services are not contacted at all.
    EXPECT_EQ(stripe.server().count() + utage.count(), 0u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : out->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"daily", "from", "results", "to"}));

    // The command: today's month.
    FakeApp app;
    AppState state = stripe.state();
    auto answer = call_command("uriage_refresh", json::object(), &state, &app);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // The first 10 characters are the date, and the first 7 of those are the month.
    const std::string today = now_ymd_hms().substr(0, 10);
    EXPECT_EQ(answer.value["to"], today);
    EXPECT_EQ(answer.value["from"], today.substr(0, 7) + "-01");
    // The answer holds an ordered document, so the earlier result is converted to that type before
    // comparing. Both calls ran without keys and must report the same two errors.
    EXPECT_EQ(answer.value["results"], nlohmann::ordered_json((*out)["results"]));
    EXPECT_EQ(answer.value["daily"]["month"], today.substr(0, 7));
}

TEST_F(UriageRefresh, EachServiceAnswersItsOwnLine) {
    // Only Stripe gets a key here, so the UTAGE entry keeps its missing key error while the Stripe
    // entry succeeds.
    stripe.store_key();
    // 2025-06-05 and 2025-06-01 00:00 UTC.
    stripe.list("/v1/charges", {{paid_charge("ch_1", 1749081600, 3000), paid_charge("ch_2", 1748736000, 500)}});
    auto out = uriage::uriage_refresh_on(stripe.state(), "2025-06-01");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["from"], "2025-06-01");
    EXPECT_EQ((*out)["to"], "2025-06-01");
    EXPECT_EQ((*out)["results"][0]["error"], "鍵が入っていません");
    // ch_1 is dated 5 June, after the requested day, and still counts: the range goes into the
    // request and is not applied again to what comes back.
    EXPECT_EQ((*out)["results"][1].dump(), R"({"found":2,"inserted":2,"ok":true,"source":"Stripe"})");
    EXPECT_EQ((*out)["daily"]["total"], 7000 + 3000 + 500);
    auto seen = stripe.server().requests_to("/v1/charges");
    ASSERT_EQ(seen.size(), 1u);
    // The bounds are inclusive seconds in UTC. 1748736000 is midnight on 1 June, and adding 86399
    // gives 1748822399, the last second of that day. The brackets travel percent-encoded.
    EXPECT_NE(seen[0].target.find("created%5Bgte%5D=1748736000&created%5Blte%5D=1748822399"), std::string::npos);

    // Failures stay inside their lines, their texts unchanged.
    ASSERT_TRUE(store_secret(kSecretUtageApiKey, "abcdefghijklmnopqrstuvwxyz0123456789ABCD"));
    utage.on("/v1/funnels", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    stripe.reply("/v1/charges", 500, "boom");
    auto failed = uriage::uriage_refresh_on(stripe.state(), "2025-06-10");
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ((*failed)["results"][0]["ok"], false);
    EXPECT_EQ((*failed)["results"][0]["error"].get<std::string>().rfind("AUTH: ", 0), 0u);
    EXPECT_EQ((*failed)["results"][1].dump(), R"({"error":"Stripe が 500 を返しました：boom","ok":false,"source":"Stripe"})");
    // 10500 is the 7000 seeded plus the 3500 imported by the first refresh. Failed fetches add
    // nothing and remove nothing.
    EXPECT_EQ((*failed)["daily"]["total"], 10500);
}

// The daily figures and the refresh around them answer the opener's text as
// they did, and the damaged file they met rides on the error up to the answer.
TEST(UriageDamagedFile, TheDailyFiguresAndTheRefreshCarryTheFileTheyMet) {
    TempHome home;
    const std::string path = write_damaged_db(home);
    const AppState state{path};

    // Both calls run while the array is being built, so each result is ready before the shared
    // check looks at it. The refresh fails as a whole here, unlike a refusal by one service.
    const std::pair<const char*, Result<json, AppError>> cases[] = {
        {"uriage_daily", uriage::uriage_daily(state, std::string("2025-06"))},
        {"uriage_refresh", uriage::uriage_refresh_on(state, "2025-06-10")},
    };
    expect_each_tells_the_damaged_file(cases, path);
}

// On a connection opened before the damage shows, the figures' own query
// meets it: SQLite's text as it stood, and the file on the error.
TEST(UriageDamagedFile, TheFiguresOfAnOpenConnectionCarryTheFileTheyMet) {
    TempHome home;
    const std::string path = write_damaged_db(home);
    auto db = Db::open(path);
    // Opening succeeds because SQLite does not read the content until a statement needs it.
    ASSERT_TRUE(db.ok());
    // This failure supplies the expected text, so the test does not depend on SQLite's exact
    // wording.
    auto met = db->prepare("SELECT COUNT(*) FROM import_payment");
    ASSERT_FALSE(met.ok());

    auto r = uriage::uriage_daily_from(*db, "2025-06", "2025-06-10");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), met.error().display());
    EXPECT_EQ(r.error().damaged_file, path);
}

}  // namespace
}  // namespace quorvane::testing
