/*
 * Checks the monthly revenue figures computed from import_payment rows, and the labels given to
 * payment sources. Tests build Payment values, store writes them into a fresh ShopDb, and daily
 * asks for one month and hands back the JSON to compare. Rows can drop out for different reasons:
 * a deprecated source, a Stripe twin, an implausible amount, a missing yen amount or another
 * month. Cases mix such rows with ordinary ones so that a wrongly counted row shows up in the
 * sums.
 */
#include "uriage/uriage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/call_command.h"
#include "support/fixtures.h"

using namespace quorvane;
using namespace quorvane::uriage;
using quorvane::testing::ShopDb;
using quorvane::testing::call_command;
using json = nlohmann::json;

namespace {

// Returned as as_of but not a cut-off: with the month "2026", a payment of 2026-10-01 still counts
// in the prefix test below.
constexpr const char* kAsOf = "2026-09-20";

struct Payment {
    std::string source;
    std::string txn_date;
    int64_t amount = 0;
    // Empty is stored as NULL and marks a payment waiting for conversion. Such a row counts in the
    // pending figures and stays out of the totals, the days and the sources.
    std::optional<int64_t> amount_jpy;
    std::optional<std::string> customer_ref;
    // A Payment built without naming the rate keeps 1.0, even when its yen amount is empty; the
    // waiting payments that should have no rate pass std::nullopt explicitly.
    std::optional<double> fx_rate = 1.0;
    std::string imported_at = "2026-09-01 10:00:00";
};

// Yen payments by default: the yen amount is the amount, the rate 1.0.
Payment yen(std::string source, std::string date, int64_t amount, std::optional<std::string> ref = std::nullopt) {
    return Payment{std::move(source), std::move(date), amount, amount, std::move(ref)};
}

void store(ShopDb& shop, const std::vector<Payment>& payments) {
    // The counter restarts at each call, so the date is part of the id too. Two calls on one shop
    // then give "t1-2026-09-01" and "t1-2026-09-04", which differ.
    int n = 0;
    for (const Payment& p : payments) {
        // The currency column says 'jpy' for every row, including those meant as foreign. What
        // sets them apart here is the yen amount and the rate.
        auto r = shop.db().run(
            "INSERT INTO import_payment (source, txn_id, txn_date, amount, amount_jpy, customer_ref, fx_rate, "
            "imported_at, currency) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'jpy')",
            p.source, "t" + std::to_string(++n) + "-" + p.txn_date, p.txn_date, p.amount, p.amount_jpy,
            p.customer_ref, p.fx_rate, p.imported_at);
        // In a helper, ASSERT leaves only the helper: a failed insert stops the remaining ones,
        // while the calling test goes on.
        ASSERT_TRUE(r.ok()) << r.error().message;
    }
}

json daily(ShopDb& shop, const std::string& month) {
    // EXPECT is used because ASSERT needs a function returning void. On an error the caller gets a
    // null document, so its own comparisons fail as well.
    auto r = uriage_daily_from(shop.db(), month, kAsOf);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? *r : json();
}

}  // namespace

TEST(UriageDaily, EmptyMonthStillShowsTheLatestImport) {
    ShopDb shop;
    Payment older = yen("stripe", "2026-07-03", 1000);
    older.imported_at = "2026-07-04 09:00:00";
    Payment hidden = yen("utage_kessai_deprecated_daily", "2026-07-05", 1000);
    hidden.imported_at = "2026-08-30 09:00:00";  // a deprecated source counts nowhere, here neither
    store(shop, {older, hidden});

    // The whole object is compared, so an added field would fail too. An empty month gives an
    // empty object and an empty list rather than null, while fx_rate is null as no rate is known.
    // last_import_at looks beyond the month: the July import is shown for September.
    const json want = {{"as_of", kAsOf},          {"by_source", json::object()}, {"days", json::array()},
                       {"fx_rate", nullptr},      {"last_import_at", "2026-07-04 09:00:00"},
                       {"month", "2026-09"},      {"pending_fx_amount", 0},
                       {"pending_fx_count", 0},   {"total", 0}};
    EXPECT_EQ(daily(shop, "2026-09"), want);
}

// A payment taken through UTAGE can also arrive from Stripe. The UTAGE row is dropped when a
// Stripe row has the same date, amount and reference.
TEST(UriageDaily, UtageTwinOfAStripePaymentCountsOnce) {
    struct Case {
        const char* what;
        std::vector<Payment> payments;
        json by_source;
        int64_t total;
    };
    // The first case is a true twin, and the next five break one condition at a time, so both rows
    // count. A NULL reference on either side matches nothing. In the capital-U case the 5000 is
    // dropped and 700 remains, giving 5700. In the last case the UTAGE row goes although its twin
    // has no yen amount yet, so nothing is left to sum.
    const Case cases[] = {
        {"same date, amount and reference", {yen("utage_kessai", "2026-09-03", 5000, "a@x.jp"),
                                             yen("stripe", "2026-09-03", 5000, "a@x.jp")},
         {{"Stripe", 5000}}, 5000},
        {"different references", {yen("utage_kessai", "2026-09-03", 5000, "a@x.jp"),
                                  yen("stripe", "2026-09-03", 5000, "b@x.jp")},
         {{"Stripe", 5000}, {"UTAGE", 5000}}, 10000},
        {"UTAGE reference NULL", {yen("utage_kessai", "2026-09-03", 5000), yen("stripe", "2026-09-03", 5000, "a@x.jp")},
         {{"Stripe", 5000}, {"UTAGE", 5000}}, 10000},
        {"Stripe reference NULL", {yen("utage_kessai", "2026-09-03", 5000, "a@x.jp"), yen("stripe", "2026-09-03", 5000)},
         {{"Stripe", 5000}, {"UTAGE", 5000}}, 10000},
        {"another day", {yen("utage_kessai", "2026-09-03", 5000, "a@x.jp"),
                         yen("stripe", "2026-09-04", 5000, "a@x.jp")},
         {{"Stripe", 5000}, {"UTAGE", 5000}}, 10000},
        {"another amount", {yen("utage_kessai", "2026-09-03", 5000, "a@x.jp"),
                            yen("stripe", "2026-09-03", 5001, "a@x.jp")},
         {{"Stripe", 5001}, {"UTAGE", 5000}}, 10001},
        {"a capital-U source is a twin too, under its own label",
         {yen("Utage_manual", "2026-09-03", 5000, "a@x.jp"), yen("stripe", "2026-09-03", 5000, "a@x.jp"),
          yen("Utage_manual", "2026-09-05", 700)},
         {{"Stripe", 5000}, {"Utage_manual", 700}}, 5700},
        {"a Stripe twin still waiting for its yen amount drops it all the same",
         {yen("utage_kessai", "2026-09-30", 100, "a@x.jp"),
          Payment{"stripe", "2026-09-30", 100, std::nullopt, "a@x.jp", std::nullopt}},
         json::object(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new database per case keeps one case's rows from becoming twins of another's.
        ShopDb shop;
        store(shop, c.payments);
        json d = daily(shop, "2026-09");
        EXPECT_EQ(d["by_source"], c.by_source);
        EXPECT_EQ(d["total"], c.total);
    }
}

TEST(UriageDaily, LabelsDaysDeprecatedAndPendingConversions) {
    ShopDb shop;
    Payment usd{"stripe", "2026-09-08", 2500, std::nullopt, "u@x.jp", std::nullopt};
    // 1000 hundredths are 10.00, and at 150.2 that makes 1502. The sums must use this stored yen
    // amount, not the 1000.
    Payment usd_converted{"stripe", "2026-09-03", 1000, 1502, "v@x.jp", 150.2};
    Payment eur_pending{"stripe_eu", "2026-09-11", 300, std::nullopt, "w@x.jp", std::nullopt};
    store(shop, {
                    yen("utage_kessai", "2026-09-01", 1000),
                    yen("utage_funnel", "2026-09-01", 2000),
                    yen("csv_list", "2026-09-02", 300),
                    yen("manual", "2026-09-02", 40),
                    yen("stripe", "2026-09-09", 5, "z@x.jp"),  // rate 1.0 after the 150.2 row: not a rate
                    yen("stripe", "2026-09-02 13:00:00", 6),   // a time part is a day of its own
                    yen("utage_kessai_deprecated_applicant", "2026-09-01", 999999),
                    yen("UTAGE_DEPRECATED_x", "2026-09-01", 888888),  // the filter ignores case
                    yen("stripe", "2026-10-01", 77),
                    usd, usd_converted, eur_pending,
                });
    // This row would raise the pending count to 3 if the deprecated filter did not cover waiting
    // payments too.
    Payment deprecated_pending{"utage_kessai_deprecated_daily", "2026-09-04", 12345, std::nullopt, std::nullopt};
    store(shop, {deprecated_pending});

    json d = daily(shop, "2026-09");
    // Stripe adds up 5, 6 and the converted 1502; UTAGE adds 1000 and 2000 from two different
    // sources. With CSV 300 and manual 40 the total is 4853.
    EXPECT_EQ(d["by_source"], (json{{"CSV", 300}, {"Stripe", 1513}, {"UTAGE", 3000}, {"manual", 40}}));
    EXPECT_EQ(d["total"], 4853);
    // Days come in text order, so the entry with a time part falls between 2 and 3 September. The
    // days of the waiting payments, 8 and 11 September, do not appear.
    const json days = {{{"amount", 3000}, {"date", "2026-09-01"}}, {{"amount", 340}, {"date", "2026-09-02"}},
                       {{"amount", 6}, {"date", "2026-09-02 13:00:00"}}, {{"amount", 1502}, {"date", "2026-09-03"}},
                       {{"amount", 5}, {"date", "2026-09-09"}}};
    EXPECT_EQ(d["days"], days);
    EXPECT_EQ(d["pending_fx_count"], 2);
    EXPECT_EQ(d["pending_fx_amount"], 2800);  // each in its own currency, added up as stored
    // The later payment of 9 September has rate 1.0, which is passed over in favour of the last
    // real conversion.
    EXPECT_EQ(d["fx_rate"], 150.2);
}

// Rows an older version stored beyond the plausible bound are no money:
// they stay out of every sum, as on the status cards, and no sum wraps.
TEST(UriageDaily, AmountsBeyondTheBoundStayOutOfEverySum) {
    ShopDb shop;
    // The largest 64-bit value: adding even 1 would overflow. Two such rows under UTAGE and a
    // negative one under CSV would spoil those sums if they were let in.
    const int64_t huge = 9223372036854775807;
    Payment waiting{"stripe", "2026-09-05", huge, std::nullopt, "w@x.jp", std::nullopt};
    Payment waiting_small{"stripe", "2026-09-05", 250, std::nullopt, "v@x.jp", std::nullopt};
    store(shop, {yen("stripe", "2026-09-03", huge), yen("stripe", "2026-09-03", 7000),
                 yen("utage_kessai", "2026-09-04", huge), yen("utage_kessai", "2026-09-04", huge - 1),
                 yen("csv_list", "2026-09-04", -huge), yen("csv_list", "2026-09-04", 500), waiting, waiting_small});

    json d = daily(shop, "2026-09");
    const json days = {{{"amount", 7000}, {"date", "2026-09-03"}}, {{"amount", 500}, {"date", "2026-09-04"}}};
    EXPECT_EQ(d["days"], days);
    // UTAGE has no entry, not a zero, because both of its rows are beyond the bound.
    EXPECT_EQ(d["by_source"], (json{{"CSV", 500}, {"Stripe", 7000}}));
    EXPECT_EQ(d["total"], 7500);
    // The bound applies to sums and not to this count: both waiting rows are counted, but only the
    // 250 is added up.
    EXPECT_EQ(d["pending_fx_count"], 2);
    EXPECT_EQ(d["pending_fx_amount"], 250);
}

TEST(UriageDaily, MonthIsAPrefixUsedAsItIs) {
    ShopDb shop;
    store(shop, {yen("stripe", "2026-09-01", 1), yen("stripe", "2026-10-01", 10), yen("stripe", "2025-12-31", 100)});
    struct Case {
        const char* month;
        int64_t total;
    };
    // "2026-9" matches no stored date, since months are written with two digits. "2026" takes 1
    // and 10 for a total of 11, and the empty prefix takes in the 2025 row as well, giving 111.
    for (const Case& c : {Case{"2026-09", 1}, Case{"2026-9", 0}, Case{"2026", 11}, Case{"", 111}}) {
        json d = daily(shop, c.month);
        EXPECT_EQ(d["total"], c.total) << "[" << c.month << "]";
        EXPECT_EQ(d["month"], c.month);
    }
}

TEST(UriageDaily, CommandTakesTheCurrentMonthWithoutOne) {
    ShopDb shop;
    AppState st = shop.state();
    Answer given = call_command("uriage_daily", {{"month", "2026-09"}}, &st, nullptr);
    ASSERT_TRUE(given.ok) << given.value.dump();
    EXPECT_EQ(given.value["month"], "2026-09");

    Answer none = call_command("uriage_daily", json::object(), &st, nullptr);
    ASSERT_TRUE(none.ok) << none.value.dump();
    const std::string as_of = none.value["as_of"];
    ASSERT_EQ(as_of.size(), 10u);
    // The month is compared with the answer's own as_of, so the test needs no clock of its own and
    // holds across midnight.
    EXPECT_EQ(none.value["month"], as_of.substr(0, 7));

    // A number is refused rather than turned into text.
    EXPECT_FALSE(call_command("uriage_daily", {{"month", 9}}, &st, nullptr).ok);
}

TEST(UriageDaily, UnreadableSumFailsWithoutPartialAnswer) {
    ShopDb shop;
    store(shop, {yen("stripe", "2026-09-01", 1)});
    // SQLite keeps 1.5 as a real number even in an integer column, because converting it would
    // lose the fraction. Reading the sum as an integer then fails, and the caller gets an error
    // instead of figures.
    shop.exec("UPDATE import_payment SET amount_jpy = 1.5");
    auto r = uriage_daily_from(shop.db(), "2026-09", kAsOf);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().display().find("列の型が違います"), std::string::npos) << r.error();
}

TEST(UriageSourceLabel, PrefixesAreCaseSensitive) {
    struct Case {
        const char* source;
        const char* label;
    };
    // A source without a known lower-case prefix is its own label. "Csv" shows it: a match
    // ignoring case would give "CSV". "Stripe" and "UTAGE" come out the same either way.
    const Case cases[] = {{"utage", "UTAGE"}, {"utage_kessai", "UTAGE"}, {"stripe", "Stripe"},
                          {"stripe_jp", "Stripe"}, {"csv", "CSV"}, {"csv_import", "CSV"},
                          {"Stripe", "Stripe"}, {"UTAGE", "UTAGE"}, {"Csv", "Csv"}, {"", ""}, {"手入力", "手入力"}};
    for (const Case& c : cases) EXPECT_EQ(uriage_source_label(c.source), c.label) << c.source;
}
