/*
 * Tests the Stripe subscription forecast from its smallest step outwards: reading one subscription
 * object, framing the calendar month around a given time, and building the whole answer. The
 * forecast tests share a fixture that fills the payment table before each test and a fake Stripe
 * that serves subscription pages or errors. Paid figures come from the table and expected charges
 * from the pages, so a test can fail the second source and check that the first is unchanged.
 * Where dates matter, the time is passed in and the zone pinned, so the expected values hold on
 * whatever day the tests run.
 */
#include "stripe/subs.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/secret_store.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/scoped_env.h"
#include "support/stripe_fake.h"

namespace quorvane::testing {
namespace {

using json = nlohmann::json;

// Turns a UTC date into Unix seconds without consulting the process's time zone, so expected
// values do not move with the zone a test sets. utc(2025, 6, 28) is 20267 days times 86400, or
// 1751068800.
int64_t utc(int64_t y, int64_t m, int64_t d, int64_t h = 0, int64_t min = 0) {
    return days_from_civil(y, m, d) * 86400 + h * 3600 + min * 60;
}

// Builds a subscription with a single item of quantity 1, so its amount equals unit_amount. The
// period end sits on the subscription itself, not on the item, and a paused one carries an object
// in pause_collection where the others carry null.
json sub(const std::string& id, const std::string& currency, const std::string& interval, int64_t unit_amount,
         int64_t next_unix, bool paused = false) {
    json price = {{"unit_amount", unit_amount}, {"recurring", {{"interval", interval}}}, {"nickname", "プラン " + id},
                  {"product", "prod_" + id}};
    return {{"id", id},
            {"currency", currency},
            {"current_period_end", next_unix},
            {"pause_collection", paused ? json{{"behavior", "void"}} : json(nullptr)},
            {"items", {{"data", {{{"quantity", 1}, {"price", price}}}}}}};
}

TEST(StripeSubs, ParseSubscriptionSumsItemsAndFindsTheNextCharge) {
    json s = {{"id", "sub_1"},
              {"currency", "jpy"},
              {"items",
               {{"data",
                 {{{"quantity", 3}, {"current_period_end", 2000}, {"price", {{"unit_amount", 500}, {"nickname", ""}, {"product", "prod_a"}}}},
                  {{"quantity", "two"}, {"current_period_end", 1500}, {"price", {{"unit_amount", 700}, {"recurring", {{"interval", "month"}}}, {"product", "prod_b"}}}},
                  {{"quantity", 2}, {"price", {{"unit_amount", 1.5}}}},
                  {{"quantity", 9}, {"price", "price_x"}}}}}}};
    stripe::SubRow row = stripe::parse_subscription(s);
    EXPECT_EQ(row.id, "sub_1");
    // A quantity that is not a number counts as 1, which gives the 700. The fractional unit_amount
    // and the price that is only an id string add nothing, so the total is 2200.
    EXPECT_EQ(row.amount, 3 * 500 + 700);
    // The first item has no recurring part, so the interval comes from the second.
    EXPECT_EQ(row.interval, "month");
    EXPECT_EQ(row.product, "prod_b");  // an empty nickname is no label
    EXPECT_EQ(row.next_unix, 1500);    // the items' earliest period end
    EXPECT_FALSE(row.paused);

    EXPECT_EQ(stripe::parse_subscription({{"current_period_end", 42}, {"pause_collection", {{"behavior", "void"}}}}).next_unix, 42);
    // The presence of an object is what marks a pause; it need not name a behavior.
    EXPECT_TRUE(stripe::parse_subscription({{"pause_collection", json::object()}}).paused);
    // An object without a single known field still parses, into empty text and zeros.
    stripe::SubRow empty = stripe::parse_subscription(json::object());
    EXPECT_EQ(empty.id, "");
    EXPECT_EQ(empty.next_unix, 0);
    EXPECT_EQ(empty.amount, 0);
}

TEST(StripeSubs, MonthFrameFollowsTheLocalCalendar) {
    // POSIX zone strings count hours west of Greenwich as positive, so JST-9 lies nine hours ahead
    // of UTC.
    ZoneScope zone("JST-9");
    // next_start is the local midnight that opens the next month, in Unix seconds: 1 April 2025 in
    // Japan is 15:00 UTC on 31 March.
    struct Case {
        std::time_t now;
        const char* month;
        const char* senmatsu_ym;
        const char* same_day_end;
        const char* last_day;
        const char* senmatsu_last;
        int64_t next_start;
    };
    const int64_t nine = 9 * 3600;
    // Subtracting nine makes each time noon in Japan. The rows cover days the previous month
    // lacks, where the same-day end is cut to that month's last day (31 March gives 28 February,
    // 30 March 2024 gives 29 February), and both directions across a new year.
    const std::vector<Case> cases = {
        {utc(2025, 3, 31, 12) - nine, "2025-03", "2025-02", "2025-02-28", "2025-03-31", "2025-02-28", utc(2025, 4, 1) - nine},
        {utc(2024, 3, 30, 12) - nine, "2024-03", "2024-02", "2024-02-29", "2024-03-31", "2024-02-29", utc(2024, 4, 1) - nine},
        {utc(2025, 5, 31, 12) - nine, "2025-05", "2025-04", "2025-04-30", "2025-05-31", "2025-04-30", utc(2025, 6, 1) - nine},
        {utc(2026, 1, 15, 12) - nine, "2026-01", "2025-12", "2025-12-15", "2026-01-31", "2025-12-31", utc(2026, 2, 1) - nine},
        {utc(2025, 12, 3, 12) - nine, "2025-12", "2025-11", "2025-11-03", "2025-12-31", "2025-11-30", utc(2026, 1, 1) - nine},
        // 20:00 UTC on 31 May is already 1 June in Japan.
        {utc(2025, 5, 31, 20), "2025-06", "2025-05", "2025-05-01", "2025-06-30", "2025-05-31", utc(2025, 7, 1) - nine},
    };
    for (const auto& c : cases) {
        auto f = stripe::month_frame(c.now);
        ASSERT_TRUE(f) << c.month;
        EXPECT_EQ(f->month, c.month);
        EXPECT_EQ(f->first_day, std::string(c.month) + "-01");
        EXPECT_EQ(f->last_day, c.last_day);
        EXPECT_EQ(f->senmatsu_ym, c.senmatsu_ym);
        EXPECT_EQ(f->senmatsu_first, std::string(c.senmatsu_ym) + "-01");
        EXPECT_EQ(f->senmatsu_last, c.senmatsu_last);
        EXPECT_EQ(f->senmatsu_same_day_end, c.same_day_end) << c.month;
        EXPECT_EQ(f->next_month_start, c.next_start) << c.month;
    }
}

// A month is framed only if its own first midnight and the next month's each name exactly one
// instant. J274 and J60 count days without 29 February, so they mean 1 October and 1 March in
// every year; October's midnight does not exist here and March's happens twice.
TEST(StripeSubs, MonthFrameRefusesADayOneMidnightThatIsSkippedOrRepeated) {
    // Summer time from 1 October 00:00 (the clock jumps to 01:00) to
    // 1 March 01:00 (the clock goes back to 00:00).
    ZoneScope zone("AAA3BBB,J274/0,J60/1");
    struct Case {
        std::time_t now;
        const char* text;
    };
    // The text tells which end failed: October and March fail on this month's start, September and
    // February on next month's.
    const std::vector<Case> cases = {
        {utc(2025, 10, 15, 12), "今月の月初が作れませんでした"},
        {utc(2025, 9, 15, 12), "来月の月初が作れませんでした"},
        {utc(2025, 3, 15, 12), "今月の月初が作れませんでした"},
        {utc(2025, 2, 15, 12), "来月の月初が作れませんでした"},
    };
    for (const auto& c : cases) {
        auto f = stripe::month_frame(c.now);
        ASSERT_FALSE(f) << c.now;
        EXPECT_EQ(f.error(), c.text) << c.now;
    }
    // 1 June and 1 July each have a single midnight, so the same zone gives a frame here.
    EXPECT_TRUE(stripe::month_frame(utc(2025, 6, 15, 12)));
}

class StripeSubsForecast : public ::testing::Test {
protected:
    void SetUp() override {
        Db db = fake.open();
        ASSERT_TRUE(db.exec(
            "INSERT INTO import_payment (source, txn_id, txn_date, amount, amount_jpy, customer_ref, currency, fx_rate) VALUES "
            "('stripe','s1','2025-06-02',10000,10000,'a@x','jpy',1.0),"
            "('utage_kessai','u1','2025-06-02',10000,10000,'a@x',NULL,NULL),"  // Stripe's twin: once
            "('utage_kessai','u2','2025-06-03',7000,7000,'b@x',NULL,NULL),"
            "('stripe','s2','2025-06-04',5000,5000,NULL,'jpy',1.0),"
            "('utage_kessai','u3','2025-06-04',5000,5000,NULL,NULL,NULL),"  // no reference on Stripe's row: both
            "('utage_kessai_deprecated','d1','2025-06-05',900,900,'z@x',NULL,NULL),"
            "('stripe','s3','2025-06-30',1000,NULL,'q@x','usd',NULL),"  // not yet in yen
            "('stripe','s4','2025-06-20',1000,1505,'u@x','usd',150.5),"
            "('stripe','s0','2025-05-01',1000,1400,'u@x','usd',140.0),"
            "('csv:x','m1','2025-05-10',3000,3000,'c@x',NULL,NULL),"
            "('stripe','m2','2025-05-11',2000,2000,'c@x','jpy',1.0),"
            "('stripe','m3','2025-05-31',4000,4000,'c@x','jpy',1.0),"
            "('stripe','j1','2025-07-01',8000,8000,'c@x','jpy',1.0),"
            "('stripe','e1','2025-07-02',1000,1625,'e@x','eur',162.5);"));  // a euro rate, stored last
    }

    // The paid figures of the fixture on 10 June 2025.
    static void expect_paid(const json& out) {
        // s1 10000, u2 7000, s2 5000, u3 5000 and s4 1505. The twin u1, the deprecated source and
        // the unconverted s3 stay out. s4 is dated 20 June, after now, so the sum covers the whole
        // month and not only the days so far.
        EXPECT_EQ(out["paid_jpy"], 28505);
        EXPECT_EQ(out["pending_fx_count"], 1);  // the dollar payment still without yen
        EXPECT_EQ(out["senmatsu_ym"], "2025-05");
        EXPECT_EQ(out["senmatsu_same_day_end"], "2025-05-10");
        // s0 1400 and m1 3000; m1 falls on 10 May itself, so the closing day is included.
        EXPECT_EQ(out["senmatsu_same_day_jpy"], 4400);
        // Adds m2 2000 and m3 4000, the latter on the month's last day.
        EXPECT_EQ(out["senmatsu_total_jpy"], 10400);
        EXPECT_EQ(out["month"], "2025-06");
        EXPECT_EQ(out["month_start"], utc(2025, 6, 1));
        // The end is the month's last second, not the first of the next month.
        EXPECT_EQ(out["month_end"], utc(2025, 7, 1) - 1);
        // The newest dollar rate by payment date, from s4. s0 was inserted after it but is dated
        // earlier, and e1's later rate is for euros.
        EXPECT_EQ(out["rate"], 150.5);
    }

    // In this zone local midnights equal what utc() returns, so the month's bounds can be compared
    // directly.
    ZoneScope zone{"UTC0"};
    FakeStripe fake;
    const std::time_t now = utc(2025, 6, 10, 12);
};

TEST_F(StripeSubsForecast, ForecastAddsTheChargesStillDueThisMonth) {
    fake.store_key();
    // Two pages, of four and three. sub_o's date lies before now, sub_n's one second after the
    // month ends, and sub_p is paused although its date falls in the month.
    fake.list("/v1/subscriptions",
              {{sub("sub_m", "jpy", "month", 3000, utc(2025, 6, 20)),
                sub("sub_p", "jpy", "month", 5000, utc(2025, 6, 15), true),
                sub("sub_y", "jpy", "year", 12000, utc(2025, 6, 25)),
                sub("sub_o", "jpy", "month", 2000, utc(2025, 6, 5))},
               {sub("sub_n", "jpy", "month", 4000, utc(2025, 7, 1)),
                sub("sub_u", "USD", "month", 1000, utc(2025, 6, 28)),
                sub("sub_e", "eur", "month", 1000, utc(2025, 6, 29))}});
    auto out = stripe::stripe_subs_this_month_at(fake.state(), now);
    ASSERT_TRUE(out) << out.error();
    expect_paid(*out);
    EXPECT_EQ((*out)["count"], 7);
    EXPECT_EQ((*out)["paused_count"], 1);
    // sub_m, sub_y and sub_u, whose 1000 cents at 150.5 yen a dollar make 1505. sub_e is due as
    // well but has no yen value, so it adds nothing.
    EXPECT_EQ((*out)["yotei_jpy"], 3000 + 12000 + 1505);
    // Takes the unpaused monthly plans whatever their date, so sub_o and sub_n count while the
    // yearly sub_y does not.
    EXPECT_EQ((*out)["tsuki_gokei_jpy"], 3000 + 2000 + 4000 + 1505);
    // Payments of the month plus the charges still due: 45010.
    EXPECT_EQ((*out)["mikomi_jpy"], 28505 + 16505);
    EXPECT_TRUE((*out)["subs_error"].is_null());

    struct Want {
        const char* id;
        bool this_month;
        json jpy;
    };
    // this_month and jpy are independent of each other: the paused sub_p keeps its yen, while
    // sub_e is due without any.
    const std::vector<Want> want = {{"sub_m", true, 3000}, {"sub_p", false, 5000}, {"sub_y", true, 12000},
                                    {"sub_o", false, 2000}, {"sub_n", false, 4000}, {"sub_u", true, 1505},
                                    {"sub_e", true, nullptr}};
    const json& rows = (*out)["rows"];
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rows[i]["id"], want[i].id);
        EXPECT_EQ(rows[i]["this_month"], want[i].this_month) << want[i].id;
        EXPECT_EQ(rows[i]["jpy"], want[i].jpy) << want[i].id;
    }
    // Comparing the text pins key names and order too. The currency stays in upper case as
    // received, yet is still converted as dollars.
    EXPECT_EQ(rows[5].dump(),
              R"({"amount":1000,"currency":"USD","id":"sub_u","interval":"month","jpy":1505,"next_unix":1751068800,)"
              R"("paused":false,"product":"プラン sub_u","this_month":true})");

    auto seen = fake.server().requests_to("/v1/subscriptions");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/v1/subscriptions?limit=100&status=active&expand%5B%5D=data.items.data.price");
    // The cursor is the id of the last row on the first page.
    EXPECT_EQ(seen[1].target, seen[0].target + "&starting_after=sub_o");
}

TEST_F(StripeSubsForecast, NineteenDigitAmountsCountInNoTotal) {
    // Rows an older version stored with saturated or 19-digit yen amounts:
    // their sum overflowed and every paid figure read 0.
    Db db = fake.open();
    // big1 holds the largest int64, so one more yen in its sum would overflow. The rows fall in
    // both months and come from both sources, so each paid sum is put to the test.
    ASSERT_TRUE(db.exec(
        "INSERT INTO import_payment (source, txn_id, txn_date, amount, amount_jpy, customer_ref, currency, fx_rate) VALUES "
        "('stripe','big1','2025-06-05',9223372036854775807,9223372036854775807,'x@x','jpy',1.0),"
        "('stripe','big2','2025-05-05',9111111111111111111,9111111111111111111,'x@x','jpy',1.0),"
        "('utage_kessai','big3','2025-06-06',5111111111111111111,5111111111111111111,'y@x',NULL,NULL);"));
    fake.store_key();
    fake.list("/v1/subscriptions", {json::array({sub("sub_big", "jpy", "month", 9111111111111111111, utc(2025, 6, 20)),
                                                 sub("sub_usd", "usd", "month", 999999999999, utc(2025, 6, 21)),
                                                 sub("sub_m", "jpy", "month", 3000, utc(2025, 6, 22))})});
    auto out = stripe::stripe_subs_this_month_at(fake.state(), now);
    ASSERT_TRUE(out) << out.error();
    // The same figures as without the big rows, the pending count included: they are neither
    // summed nor taken for payments awaiting a rate.
    expect_paid(*out);
    EXPECT_TRUE((*out)["rows"][0]["jpy"].is_null());
    // 999999999999 cents come to about 1.5 trillion yen.
    EXPECT_TRUE((*out)["rows"][1]["jpy"].is_null()) << "at 150.5 yen a dollar its yen lie beyond the bound";
    EXPECT_EQ((*out)["yotei_jpy"], 3000);
    EXPECT_EQ((*out)["tsuki_gokei_jpy"], 3000);
    EXPECT_EQ((*out)["mikomi_jpy"], 28505 + 3000);
}

TEST_F(StripeSubsForecast, WithoutAStoredRateDollarsCountNowhere) {
    fake.store_key();
    Db db = fake.open();
    // The yen payments keep their rate of 1.0, so this also shows that it is not mistaken for a
    // dollar rate.
    ASSERT_TRUE(db.exec("UPDATE import_payment SET fx_rate = NULL WHERE fx_rate != 1.0;"));
    fake.list("/v1/subscriptions", {json::array({sub("sub_u", "usd", "month", 1000, utc(2025, 6, 28))})});
    auto out = stripe::stripe_subs_this_month_at(fake.state(), now);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE((*out)["rate"].is_null());
    EXPECT_TRUE((*out)["rows"][0]["jpy"].is_null());
    // Whether a charge is due depends on its date and not on a yen value.
    EXPECT_EQ((*out)["rows"][0]["this_month"], true);
    EXPECT_EQ((*out)["yotei_jpy"], 0);
    EXPECT_EQ((*out)["tsuki_gokei_jpy"], 0);
}

TEST_F(StripeSubsForecast, UnreadSubscriptionsStillAnswerThePaidSums) {
    const std::string permission =
        "サブスクが読めませんでした。Stripe の「制限付きのキー」に Subscriptions の「読み取り」が付いていません"
        "（今月の入金予定に使います）。足し方は、この画面の使い方（自社データにする › Stripe との連携）にあります。";
    struct Case {
        const char* name;
        bool key;
        int status;
        std::string body;
        std::string text;
    };
    // A 403 is answered with advice on the missing permission in place of Stripe's message, while
    // a 401 passes on the status and body.
    const std::vector<Case> cases = {
        {"no key", false, 200, "{}", "Stripe の鍵がまだ入っていません（設定 › つなぐ）"},
        {"403 permission", true, 403, R"({"error":{"message":"missing permission"}})", permission},
        {"401", true, 401, "nope", "Stripe が 401 を返しました：nope"},
    };
    for (const auto& c : cases) {
        (void)delete_secret(kSecretStripeSecretKey);
        // The key is removed at the start of each turn, so this flag alone decides whether one is
        // stored.
        if (c.key) fake.store_key();
        fake.reply("/v1/subscriptions", c.status, c.body);
        auto out = stripe::stripe_subs_this_month_at(fake.state(), now);
        // Unread subscriptions are reported inside a successful answer, because the paid sums need
        // only the local table.
        ASSERT_TRUE(out) << c.name;
        expect_paid(*out);
        EXPECT_EQ((*out)["subs_error"], c.text) << c.name;
        EXPECT_EQ((*out)["count"], 0);
        EXPECT_EQ((*out)["rows"], json::array());
        EXPECT_EQ((*out)["yotei_jpy"], 0);
        EXPECT_EQ((*out)["mikomi_jpy"], 28505);
    }

    // A failure on the second page drops the first page as well.
    fake.store_key();
    fake.server().on("/v1/subscriptions", [](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("starting_after")) {
            res.status = 502;
            res.set_content("bad gateway", "text/plain");
            return;
        }
        // has_more makes the client ask again with starting_after, which leads it into the 502
        // branch.
        json page = {{"object", "list"}, {"has_more", true}, {"data", {sub("sub_1", "jpy", "month", 100, 0)}}};
        res.set_content(page.dump(), "application/json");
    });
    auto out = stripe::stripe_subs_this_month_at(fake.state(), now);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)["subs_error"], "Stripe が 502 を返しました：bad gateway");
    EXPECT_EQ((*out)["count"], 0);
    // sub_1 is a monthly plan of 100 yen, so a first page that was kept would show 100 here.
    EXPECT_EQ((*out)["tsuki_gokei_jpy"], 0);
}

TEST_F(StripeSubsForecast, CommandAnswersTheSortedKeys) {
    FakeApp app;
    AppState state = fake.state();
    auto answer = call_command("stripe_subs_this_month", json::object(), &state, &app);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    std::vector<std::string> keys;
    for (const auto& [k, v] : answer.value.items()) keys.push_back(k);
    // Keys are gathered in the order the answer holds them, so a missing, extra or moved key
    // fails. The call passes no time, so the dated figures are not compared.
    EXPECT_EQ(keys, (std::vector<std::string>{"count", "mikomi_jpy", "month", "month_end", "month_start", "paid_jpy",
                                              "paused_count", "pending_fx_count", "rate", "rows", "senmatsu_same_day_end",
                                              "senmatsu_same_day_jpy", "senmatsu_total_jpy", "senmatsu_ym",
                                              "subs_error", "tsuki_gokei_jpy", "yotei_jpy"}));
    EXPECT_EQ(answer.value["subs_error"], "Stripe の鍵がまだ入っていません（設定 › つなぐ）");
}

}  // namespace
}  // namespace quorvane::testing
