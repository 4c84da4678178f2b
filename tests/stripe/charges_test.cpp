#include "stripe/charges.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/http.h"
#include "base/log.h"
#include "stripe/key.h"
#include "stripe/subs.h"
#include "uriage/uriage.h"
#include "support/call_command.h"
#include "support/damaged_db.h"
#include "support/fake_app.h"
#include "support/scoped_env.h"
#include "support/stripe_fake.h"

namespace quorvane::testing {
namespace {

using json = nlohmann::json;
using stripe::ChargeRow;

// 2025-03-31 23:30:00 UTC.
constexpr int64_t kLastDayLate = 1743463800;

json charge(const std::string& id, const std::string& status, const std::string& currency, int64_t amount,
            int64_t refunded = 0, json customer = nullptr, json balance = nullptr) {
    json c = {{"id", id},          {"object", "charge"},      {"status", status}, {"currency", currency},
              {"amount", amount},  {"amount_refunded", refunded}, {"created", kLastDayLate},
              {"customer", customer}, {"balance_transaction", balance}, {"description", "講座 " + id}};
    return c;
}

json customer(const std::string& id, const std::string& email) { return {{"id", id}, {"email", email}}; }

// A yen charge that the service settled in dollars: 15,050 yen for 100.00 USD.
json settled_yen(const std::string& id, json cust) {
    return charge(id, "succeeded", "jpy", 15050, 0, std::move(cust), {{"amount", 10000}, {"currency", "usd"}});
}

std::vector<json> two_pages() {
    return {
        {settled_yen("ch_1", customer("cus_A", "a@example.com")),
         charge("ch_2", "failed", "jpy", 3000, 0, customer("cus_F", "f@example.com")),
         charge("ch_3", "pending", "jpy", 4000, 0, customer("cus_K", "k@example.com"))},
        {charge("ch_4", "succeeded", "usd", 1000), charge("ch_5", "succeeded", "jpy", 5000, 5000),
         charge("ch_6", "succeeded", "jpy", 8000, 3000)},
    };
}

int64_t count(Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st);
    EXPECT_TRUE(*st->step());
    return st->int64(0);
}

TEST(StripeCharges, ParseChargeReadsEveryField) {
    json c = {{"id", "ch_x"},
              {"created", kLastDayLate},
              {"currency", "usd"},
              {"status", "succeeded"},
              {"billing_details", {{"email", "bill@example.com"}}},
              {"receipt_email", "receipt@example.com"},
              {"customer", {{"id", "cus_9"}, {"email", "cust@example.com"}}},
              {"description", ""},
              {"amount", 2500},
              {"amount_refunded", 500},
              {"zeta", 1}};
    ChargeRow row = stripe::parse_charge(c);
    EXPECT_EQ(row.id, "ch_x");
    EXPECT_EQ(row.date, "2025-03-31");  // the UTC day, whatever the local zone
    EXPECT_EQ(row.currency, "usd");
    EXPECT_EQ(row.email, "bill@example.com");
    EXPECT_EQ(row.customer_id, "cus_9");
    EXPECT_EQ(row.description, "");
    EXPECT_EQ(row.net, 2000);
    EXPECT_EQ(row.raw, c.dump());
    EXPECT_EQ(row.raw.find(' '), std::string::npos);

    struct Case {
        const char* name;
        json charge;
        std::optional<std::string> email, customer_id;
        int64_t amount;
    };
    const std::vector<Case> cases = {
        {"empty billing mail decides", {{"billing_details", {{"email", ""}}}, {"receipt_email", "r@x.jp"}}, {}, {}, 0},
        {"receipt mail next", {{"billing_details", {{"email", nullptr}}}, {"receipt_email", "r@x.jp"}}, "r@x.jp", {}, 0},
        {"customer mail last", {{"customer", {{"id", "cus_1"}, {"email", "c@x.jp"}}}}, "c@x.jp", "cus_1", 0},
        {"customer id as text", {{"customer", "cus_2"}}, {}, "cus_2", 0},
        {"empty customer id", {{"customer", ""}}, {}, {}, 0},
        {"fractional amount", {{"amount", 10.5}}, {}, {}, 0},
        {"amount beyond 64 bits", {{"amount", 18446744073709551615ull}}, {}, {}, 0},
        {"amount as text", {{"amount", "100"}}, {}, {}, 0},
    };
    for (const auto& c : cases) {
        ChargeRow r = stripe::parse_charge(c.charge);
        EXPECT_EQ(r.email, c.email) << c.name;
        EXPECT_EQ(r.customer_id, c.customer_id) << c.name;
        EXPECT_EQ(r.amount, c.amount) << c.name;
        EXPECT_EQ(r.date, "1970-01-01") << c.name;
        EXPECT_EQ(r.id, "") << c.name;
    }
}

TEST(StripeCharges, RateComesFromYenChargesSettledAbroad) {
    auto rows = [](std::vector<json> charges) {
        std::vector<ChargeRow> out;
        for (const auto& c : charges) out.push_back(stripe::parse_charge(c));
        return out;
    };
    EXPECT_EQ(stripe::rate_from_charges(rows({settled_yen("a", nullptr)})), (stripe::BalanceRates{{"usd", 150.5}}));
    // Two settlements: total yen over total dollars.
    auto second = charge("b", "succeeded", "jpy", 14950, 0, nullptr, {{"amount", 10000}, {"currency", "usd"}});
    EXPECT_EQ(stripe::rate_from_charges(rows({settled_yen("a", nullptr), second})), (stripe::BalanceRates{{"usd", 150.0}}));
    // Each balance currency has a rate of its own: euros never mix into the
    // dollar rate.
    auto euros = charge("g", "succeeded", "jpy", 16250, 0, nullptr, {{"amount", 10000}, {"currency", "eur"}});
    EXPECT_EQ(stripe::rate_from_charges(rows({settled_yen("a", nullptr), euros})),
              (stripe::BalanceRates{{"eur", 162.5}, {"usd", 150.5}}));
    // Settled in yen, not expanded, refunded in full, a foreign charge: no rate.
    EXPECT_TRUE(stripe::rate_from_charges(rows({
        charge("c", "succeeded", "jpy", 1000, 0, nullptr, {{"amount", 1000}, {"currency", "jpy"}}),
        charge("d", "succeeded", "jpy", 1000, 0, nullptr, "txn_1"),
        charge("e", "succeeded", "jpy", 1000, 1000, nullptr, {{"amount", 700}, {"currency", "usd"}}),
        charge("f", "succeeded", "usd", 1000, 0, nullptr, {{"amount", 1000}, {"currency", "usd"}}),
    })).empty());
}

TEST(StripeCharges, YenRoundsHalvesAwayFromZero) {
    EXPECT_EQ(stripe::to_yen(1000, 150.5), 1505);
    EXPECT_EQ(stripe::to_yen(101, 150.0), 152);  // 151.5
    EXPECT_EQ(stripe::to_yen(103, 150.0), 155);  // 154.5
    EXPECT_EQ(stripe::to_yen(1, 149.0), 1);      // 1.49
}

// A charge in the service's own object shape, its balance transaction
// expanded: `settled` yen (or units of `balance`) at `rate`, fee and net as
// the service reports them.
json official_charge(const std::string& id, const std::string& currency, int64_t amount, int64_t refunded,
                     const std::string& balance, int64_t settled, json rate) {
    const int64_t fee = settled / 30;
    json bt = {{"id", "txn_" + id.substr(3)}, {"object", "balance_transaction"}, {"amount", settled},
               {"available_on", kLastDayLate + 7 * 86400}, {"created", kLastDayLate}, {"currency", balance},
               {"description", nullptr}, {"exchange_rate", std::move(rate)}, {"fee", fee},
               {"fee_details", json::array({{{"amount", fee}, {"application", nullptr}, {"currency", balance},
                                             {"description", "Stripe processing fees"}, {"type", "stripe_fee"}}})},
               {"net", settled - fee}, {"reporting_category", "charge"}, {"source", id}, {"status", "available"},
               {"type", "charge"}};
    return {{"id", id},
            {"object", "charge"},
            {"amount", amount},
            {"amount_captured", amount},
            {"amount_refunded", refunded},
            {"balance_transaction", std::move(bt)},
            {"billing_details", {{"address", nullptr}, {"email", id + "@example.com"}, {"name", nullptr}, {"phone", nullptr}}},
            {"captured", true},
            {"created", kLastDayLate},
            {"currency", currency},
            {"customer", nullptr},
            {"description", "講座"},
            {"livemode", false},
            {"paid", true},
            {"refunded", refunded == amount},
            {"status", "succeeded"}};
}

// A yen account: a foreign charge carries its own balance transaction in yen
// with the service's rate, which converts it. An account that settles in
// dollars learns a dollar rate from its yen charges, and that rate converts
// dollar charges only.
TEST(StripeFetch, ForeignChargesTakeTheRateTheirMoneyWasSettledAt) {
    struct Expect {
        const char* id;
        std::optional<int64_t> amount_jpy;
        std::optional<double> fx_rate;
    };
    auto check = [](Db& db, const std::vector<Expect>& want) {
        for (const auto& w : want) {
            auto st = db.prepare("SELECT amount_jpy, fx_rate FROM import_payment WHERE txn_id = ?1");
            ASSERT_TRUE(st);
            st->bind(1, w.id);
            ASSERT_TRUE(*st->step()) << w.id;
            EXPECT_EQ(st->is_null(0) ? std::nullopt : std::optional<int64_t>(st->int64(0)), w.amount_jpy) << w.id;
            EXPECT_EQ(st->is_null(1) ? std::nullopt : std::optional<double>(st->real(1)), w.fx_rate) << w.id;
        }
    };

    {
        FakeStripe fake;
        fake.store_key();
        fake.list("/v1/charges", {{official_charge("ch_jpy", "jpy", 47800, 0, "jpy", 47800, nullptr),
                                   official_charge("ch_usd", "usd", 2000, 0, "jpy", 3000, 150.0),
                                   official_charge("ch_eur", "eur", 1000, 200, "jpy", 1625, 162.5),
                                   official_charge("ch_krw", "krw", 10000, 0, "jpy", 1100, 0.11),
                                   official_charge("ch_half", "usd", 101, 0, "jpy", 152, 150.0)}});
        auto report = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->inserted, 5u);
        Db db = fake.open();
        check(db, {{"ch_jpy", 47800, 1.0},
                   {"ch_usd", 3000, 150.0},   // 20.00 dollars at the service's 150.0
                   {"ch_eur", 1300, 162.5},   // the net, 8.00 euros
                   {"ch_krw", 1100, 0.11},    // won have no cents
                   {"ch_half", 152, 150.0}});  // 151.5 rounds away from zero
        // Per currency: the net in its smallest units, how many make one unit,
        // and the yen.
        nlohmann::ordered_json j = *report;
        EXPECT_EQ(j["currencies"].dump(),
                  R"([["jpy",47800,1,47800],["usd",2101,100,3152],["eur",800,100,1300],["krw",10000,1,1100]])");
    }
    {
        FakeStripe fake;
        fake.store_key();
        fake.list("/v1/charges", {{official_charge("ch_yen", "jpy", 15010, 0, "usd", 10000, 0.006662),
                                   official_charge("ch_usd", "usd", 1000, 0, "usd", 1000, nullptr),
                                   official_charge("ch_eur", "eur", 1000, 0, "usd", 1080, 1.08)}});
        auto report = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
        ASSERT_TRUE(report) << report.error();
        Db db = fake.open();
        // The euro charge is no dollar charge: it waits for a rate of its own.
        check(db, {{"ch_yen", 15010, 1.0}, {"ch_usd", 1501, 150.1}, {"ch_eur", std::nullopt, std::nullopt}});
        nlohmann::ordered_json j = *report;
        EXPECT_EQ(j["currencies"].dump(), R"([["jpy",15010,1,15010],["usd",1000,100,1501],["eur",1000,100,null]])");
        FakeApp app;
        AppState state = fake.state();
        auto status = call_command("stripe_status", json::object(), &state, &app);
        ASSERT_TRUE(status.ok) << status.value.dump();
        EXPECT_EQ(status.value["sum_in_db"], 15010 + 1501);
        EXPECT_EQ(status.value["pending_fx_in_db"], 1);
    }
}

// A stored payment row as the tables that add up sales read it.
struct PaymentRow {
    int64_t amount = 0;
    std::optional<int64_t> amount_jpy;
    std::optional<double> fx_rate;
    std::string currency, raw, txn_date, customer_ref, product_ref, imported_at;
    bool operator==(const PaymentRow&) const = default;
};

std::map<std::string, PaymentRow> payment_rows(Db& db) {
    auto st = db.prepare("SELECT txn_id, amount, amount_jpy, fx_rate, currency, raw, txn_date, COALESCE(customer_ref,''), "
                         "COALESCE(product_ref,''), imported_at FROM import_payment WHERE source='stripe'");
    EXPECT_TRUE(st);
    std::map<std::string, PaymentRow> out;
    while (*st->step())
        out[st->text(0)] = {st->int64(1), st->opt_int64(2), st->opt_real(3), st->text(4), st->text(5),
                            st->text(6),  st->text(7),      st->text(8),     st->text(9)};
    return out;
}

json refunded(json charge, int64_t amount_refunded) {
    charge["amount_refunded"] = amount_refunded;
    charge["refunded"] = amount_refunded == charge["amount"].get<int64_t>();
    return charge;
}

// (A page is written json(list) or json::array({…}): a braced single value
// is a copy with one compiler and an array of one with another.)
// Pulled once, then one dollar charge refunded in full and a yen charge by
// half at the service, pulled again: the stored rows are what a first pull of
// the new answer stores, and the refunded dollars leave the month's yen.
TEST(StripeFetch, ARepeatPullFollowsRefundsMadeSinceTheFirst) {
    const std::vector<json> before = {
        official_charge("ch_jpy", "jpy", 19123, 0, "jpy", 19123, nullptr),
        official_charge("ch_usd", "usd", 12900, 0, "jpy", 19407, 150.44),    // $129
        official_charge("ch_half", "jpy", 8800, 0, "jpy", 8800, nullptr),
        official_charge("ch_eur", "eur", 5000, 0, "jpy", 8125, 162.5),
    };
    std::vector<json> after = {
        before[0],
        refunded(before[1], 12900),
        refunded(before[2], 4400),
        refunded(before[3], 1999),  // 30.01 euros left
    };
    // What the service says now of its customer and product does not move
    // the stored ones.
    after[2]["description"] = "講座（返金済み）";
    after[2]["billing_details"]["email"] = "other@example.com";

    FakeStripe fake;
    fake.store_key();
    fake.list("/v1/charges", {json(before)});
    ASSERT_TRUE(stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31"));
    Db db = fake.open();
    ASSERT_TRUE(db.exec("UPDATE import_payment SET imported_at = '2025-04-01 09:00:00'"));
    const auto first = payment_rows(db);
    EXPECT_EQ(count(db, "SELECT SUM(amount_jpy) FROM import_payment"), 19123 + 19407 + 8800 + 8125);

    fake.list("/v1/charges", {json(after)});
    auto again = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
    ASSERT_TRUE(again) << again.error();
    // the two lowered by a refund are told apart from the one left as it was
    EXPECT_EQ((std::vector<uint64_t>{again->found, again->inserted, again->skipped_existing, again->skipped_error,
                                     again->refunds_netted, again->refunds_lowered}),
              (std::vector<uint64_t>{4, 0, 1, 0, 1, 2}));

    FakeStripe fresh;
    fresh.store_key();
    fresh.list("/v1/charges", {json(after)});
    ASSERT_TRUE(stripe::stripe_fetch(fresh.state(), "2025-03-01", "2025-03-31"));
    Db fresh_db = fresh.open();
    const auto want = payment_rows(fresh_db);
    const auto got = payment_rows(db);

    // Refunded in full: kept at 0, as a first pull keeps it, so that a UTAGE
    // sale of the same payment still pairs with it.
    ASSERT_EQ(want.count("ch_usd"), 1u);
    EXPECT_EQ(want.at("ch_usd").amount, 0);
    EXPECT_EQ(want.at("ch_usd").amount_jpy, 0);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [id, w] : want) {
        ASSERT_EQ(got.count(id), 1u) << id;
        const PaymentRow& g = got.at(id);
        EXPECT_EQ(g.amount, w.amount) << id;
        EXPECT_EQ(g.amount_jpy, w.amount_jpy) << id;
        EXPECT_EQ(g.fx_rate, w.fx_rate) << id;
        EXPECT_EQ(g.currency, w.currency) << id;
        EXPECT_EQ(g.raw, w.raw) << id;
        // Nothing else of the row moves.
        const PaymentRow& f = first.at(id);
        EXPECT_EQ(std::tie(g.txn_date, g.customer_ref, g.product_ref, g.imported_at),
                  std::tie(f.txn_date, f.customer_ref, f.product_ref, f.imported_at))
            << id;
    }
    EXPECT_EQ(got.at("ch_half").amount, 4400);
    EXPECT_EQ(got.at("ch_half").amount_jpy, 4400);
    EXPECT_EQ(got.at("ch_half").customer_ref, "ch_half@example.com");
    EXPECT_EQ(got.at("ch_eur").amount_jpy, 4877);  // 30.01 euros at 162.5: 4876.625
    EXPECT_EQ(count(db, "SELECT SUM(amount_jpy) FROM import_payment"), 19123 + 4400 + 4877);
}

// A dollar account learns its dollar rate from yen charges. A pull without
// one no longer knows it: a charge refunded since keeps the rate it was
// converted at, its yen following its new amount, and is never cleared.
TEST(StripeFetch, ARepeatPullWithoutARateConvertsARefundAtTheStoredOne) {
    FakeStripe fake;
    fake.store_key();
    const json dollars = official_charge("ch_usd", "usd", 1000, 0, "usd", 1000, nullptr);
    fake.list("/v1/charges", {{official_charge("ch_yen", "jpy", 15010, 0, "usd", 10000, 0.006662), dollars}});
    ASSERT_TRUE(stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31"));
    Db db = fake.open();
    EXPECT_EQ(count(db, "SELECT amount_jpy FROM import_payment WHERE txn_id='ch_usd' AND fx_rate=150.1"), 1501);

    fake.list("/v1/charges", {json::array({refunded(dollars, 300)})});
    ASSERT_TRUE(stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31"));
    // 7.00 dollars at 150.1: 1050.7
    EXPECT_EQ(count(db, "SELECT amount_jpy FROM import_payment WHERE txn_id='ch_usd' AND amount=700 AND fx_rate=150.1"),
              1051);
}

TEST(StripeCharges, OwnBalanceRateNeedsAYenSettlementAndAUsableRate) {
    const stripe::BalanceRates none;
    struct Case {
        const char* what;
        json charge;
        std::optional<int64_t> amount_jpy;
    };
    const Case cases[] = {
        {"settled in yen", official_charge("ch_a", "usd", 2000, 0, "jpy", 3000, 150.0), 3000},
        {"rate as an integer", official_charge("ch_b", "usd", 2000, 0, "jpy", 3000, 150), 3000},
        {"settled in dollars", official_charge("ch_c", "usd", 2000, 0, "usd", 2000, nullptr), std::nullopt},
        {"no rate", official_charge("ch_d", "usd", 2000, 0, "jpy", 3000, nullptr), std::nullopt},
        {"rate zero", official_charge("ch_e", "usd", 2000, 0, "jpy", 3000, 0), std::nullopt},
        {"rate negative", official_charge("ch_f", "usd", 2000, 0, "jpy", 3000, -150.0), std::nullopt},
        {"rate as text", official_charge("ch_g", "usd", 2000, 0, "jpy", 3000, "150"), std::nullopt},
        {"rate beyond the bound", official_charge("ch_h", "usd", 999999999999, 0, "jpy", 3000, 150.0), std::nullopt},
        {"three decimals", official_charge("ch_i", "kwd", 10000, 0, "jpy", 4900, 490.0), 4900},
        {"not expanded", charge("ch_j", "succeeded", "usd", 2000, 0, nullptr, "txn_1"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = stripe::yen_amount(stripe::parse_charge(c.charge), none);
        EXPECT_EQ(got.amount_jpy, c.amount_jpy) << c.what;
        EXPECT_EQ(got.fx_rate.has_value(), c.amount_jpy.has_value()) << c.what;
    }
}

TEST(StripeFetch, TwoPagesImportSucceededChargesNetOfRefunds) {
    FakeStripe fake;
    fake.store_key();
    fake.list("/v1/charges", two_pages());
    Db db = fake.open();
    ASSERT_TRUE(db.exec("INSERT INTO customer (source, name, email) VALUES ('t', 'Aさん', ' A@Example.com '), ('t', 'Fさん', 'f@example.com');"
                        "INSERT INTO customer (source, name, email, ext_source, ext_id) VALUES ('t', 'Kさん', 'k@example.com', 'utage', 'r1');"));

    auto report = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->found, 6u);
    EXPECT_EQ(report->inserted, 3u);
    EXPECT_EQ(report->skipped_existing, 0u);
    EXPECT_EQ(report->skipped_error, 0u);
    EXPECT_EQ(report->refunds_netted, 1u);

    nlohmann::ordered_json j = *report;
    EXPECT_EQ(j.dump(),
              R"({"source":"stripe","period_from":"2025-03-01","period_to":"2025-03-31","found":6,"inserted":3,)"
              R"("skipped_existing":0,"skipped_error":0,"refunds_netted":1,"refunds_lowered":0,"links_failed":0,"currencies":[["jpy",20050,1,20050],["usd",1000,100,1505]],)"
              R"("sample":[{"amount":15050,"amount_jpy":15050,"currency":"jpy","date":"2025-03-31","email":"a@example.com","txn_id":"ch_1"},)"
              R"({"amount":1000,"amount_jpy":1505,"currency":"usd","date":"2025-03-31","email":null,"txn_id":"ch_4"},)"
              R"({"amount":5000,"amount_jpy":5000,"currency":"jpy","date":"2025-03-31","email":null,"txn_id":"ch_6"}],"errors":[]})");

    auto st = db.prepare("SELECT txn_id, amount, currency, amount_jpy, fx_rate, customer_ref, product_ref, genre "
                         "FROM import_payment WHERE source='stripe' ORDER BY txn_id");
    ASSERT_TRUE(st);
    struct Stored {
        std::string id;
        int64_t amount;
        std::string currency;
        int64_t jpy;
        double rate;
    };
    // The charge refunded in full is kept at 0.
    const std::vector<Stored> want = {{"ch_1", 15050, "jpy", 15050, 1.0}, {"ch_4", 1000, "usd", 1505, 150.5},
                                      {"ch_5", 0, "jpy", 0, 1.0}, {"ch_6", 5000, "jpy", 5000, 1.0}};
    for (const auto& w : want) {
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->text(0), w.id);
        EXPECT_EQ(st->int64(1), w.amount) << w.id;
        EXPECT_EQ(st->text(2), w.currency) << w.id;
        EXPECT_EQ(st->int64(3), w.jpy) << w.id;
        EXPECT_DOUBLE_EQ(st->real(4), w.rate) << w.id;
        EXPECT_EQ(st->text(7), "money");
    }
    EXPECT_FALSE(*st->step());

    // Linked by mail, the failed charge's customer too; a set outside id stays.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM customer WHERE ext_source='stripe' AND ext_id='cus_A' AND name='Aさん'"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM customer WHERE ext_source='stripe' AND ext_id='cus_F' AND name='Fさん'"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM customer WHERE ext_id='r1' AND ext_source='utage'"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM customer WHERE ext_id='cus_K'"), 0);

    // The requests: query order, the cursor, the key only as Basic authentication.
    auto seen = fake.server().requests_to("/v1/charges");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target,
              "/v1/charges?limit=100&created%5Bgte%5D=1740787200&created%5Blte%5D=1743465599"
              "&expand%5B%5D=data.customer&expand%5B%5D=data.balance_transaction");
    EXPECT_EQ(seen[1].target, seen[0].target + "&starting_after=ch_3");
    EXPECT_EQ(seen[0].header("Authorization"), basic_auth_header(kTestStripeKey, ""));
}

TEST(StripeFetch, AnImportIsAlsoTheFirstCommandOnANewDatabase) {
    FakeStripe fake;
    fake.store_key();
    fake.list("/v1/charges", two_pages());
    // The database goes: the import opens it through the shared opener, which
    // sets up the whole schema.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(fake.state().db_path + suffix);

    auto report = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->inserted, 3u);
    EXPECT_EQ(report->skipped_error, 0u);
    Db db = fake.open();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM import_payment WHERE source='stripe' AND amount > 0"), 3);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='view' AND name='customer_purchase'"), 1);
}

TEST(StripeFetch, RepeatedImportsFillMissingCurrencyFieldsAndNeverClearThem) {
    FakeStripe fake;
    fake.store_key();
    Db db = fake.open();
    const std::vector<json> dollars_only = {json::array({charge("ch_4", "succeeded", "usd", 1000)})};

    // No yen charge settled abroad: the dollar charge waits for a rate.
    fake.list("/v1/charges", dollars_only);
    ASSERT_TRUE(stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31"));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM import_payment WHERE txn_id='ch_4' AND amount_jpy IS NULL AND fx_rate IS NULL"), 1);

    // A period with a rate fills it; the rest is skipped as stored. A row
    // stored without its currency gets it back, and one whose amount strayed
    // takes the charge's again.
    fake.list("/v1/charges", two_pages());
    ASSERT_TRUE(stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31"));
    ASSERT_TRUE(db.exec("UPDATE import_payment SET currency=NULL, amount_jpy=NULL, fx_rate=NULL WHERE txn_id='ch_6';"
                        "UPDATE import_payment SET amount=1 WHERE txn_id='ch_1';"));
    auto again = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->inserted, 0u);
    EXPECT_EQ(again->skipped_existing, 3u);
    EXPECT_EQ(again->refunds_netted, 1u);
    EXPECT_TRUE(again->currencies.empty());
    EXPECT_TRUE(again->sample.empty());
    EXPECT_EQ(count(db, "SELECT amount_jpy FROM import_payment WHERE txn_id='ch_4' AND fx_rate=150.5"), 1505);
    EXPECT_EQ(count(db, "SELECT amount_jpy FROM import_payment WHERE txn_id='ch_6' AND currency='jpy' AND fx_rate=1.0"), 5000);
    EXPECT_EQ(count(db, "SELECT amount FROM import_payment WHERE txn_id='ch_1'"), 15050);

    // Without a rate again: what is stored is never cleared.
    fake.list("/v1/charges", dollars_only);
    auto plain = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->skipped_existing, 1u);
    EXPECT_EQ(count(db, "SELECT amount_jpy FROM import_payment WHERE txn_id='ch_4' AND fx_rate=150.5"), 1505);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM import_payment"), 4);  // the refunded one at 0
}

// Two customers with one mail address: the card customer cannot be linked
// to either, and each pull says so once, in the owner's words, naming both.
TEST(StripeFetch, AMailAddressTwoCustomersShareIsSaidOnceAndLinksNobody) {
    const std::vector<json> charges = {charge("ch_a", "succeeded", "jpy", 1000, 0, customer("cus_A", "a@example.com")),
                                       charge("ch_b", "succeeded", "jpy", 2000, 0, customer("cus_A", "a@example.com"))};
    FakeStripe fake;
    fake.store_key();
    fake.list("/v1/charges", {json(charges)});
    Db db = fake.open();
    ASSERT_TRUE(db.exec("INSERT INTO customer (source, name, email) VALUES ('t', 'Aさん', 'a@example.com'), "
                        "('t', 'A商店', ' a@example.com');"));
    const std::string said = "cus_A（a@example.com）：このメールアドレスの顧客が2人います（Aさん、A商店）。"
                             "どちらかのメールアドレスを直すまで、この決済は顧客につながりません";
    for (int pull = 1; pull <= 2; ++pull) {
        auto r = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->errors, std::vector<std::string>{said}) << "pull " << pull;
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM customer WHERE ext_id IS NOT NULL"), 0) << "pull " << pull;
    }
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM import_payment"), 2);

    // Once one of them is changed, the next pull links the other.
    ASSERT_TRUE(db.exec("UPDATE customer SET email = 'shop@example.com' WHERE name = 'A商店';"));
    auto r = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->errors.empty());
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM customer WHERE ext_id = 'cus_A' AND name = 'Aさん'"), 1);
}

// A write the database refuses is that charge's (or that link's) error and
// the import goes on; a failure that ends the transaction ends the import,
// and nothing of it stays.
TEST(StripeFetch, RefusedWritesAreReportedAndALostTransactionLeavesNothing) {
    const std::vector<json> charges = {charge("ch_a", "succeeded", "jpy", 1000, 0, customer("cus_A", "a@example.com")),
                                       charge("ch_b", "succeeded", "jpy", 2000), charge("ch_c", "succeeded", "jpy", 3000)};
    const std::string link_refused = "cus_A（a@example.com）：顧客につなげませんでした：";
    struct Case {
        const char* what;
        const char* trigger;
        std::string error;  // the import's own, when it fails
        std::vector<std::string> errors;
        uint64_t inserted, skipped_error;
        const char* stored;  // the ids, in order
        int64_t linked;
        uint64_t links_failed = 0;
    };
    const std::vector<Case> cases = {
        {"a refused charge", "BEFORE INSERT ON import_payment WHEN NEW.txn_id='ch_b' BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "", {"ch_b：refused"}, 2, 1, "ch_a,ch_c", 1},
        {"a refused link", "BEFORE UPDATE OF ext_id ON customer BEGIN SELECT RAISE(ABORT, '台帳は書けません'); END", "",
         {link_refused + "台帳は書けません"}, 3, 0, "ch_a,ch_b,ch_c", 0, 1},
        {"lost on a charge", "BEFORE INSERT ON import_payment WHEN NEW.txn_id='ch_b' BEGIN SELECT RAISE(ROLLBACK, 'boom'); END",
         "コミット失敗：boom", {}, 0, 0, "", 0},
        {"lost on a link", "BEFORE UPDATE OF ext_id ON customer BEGIN SELECT RAISE(ROLLBACK, 'boom'); END",
         "コミット失敗：" + link_refused + "boom", {}, 0, 0, "", 0},
    };
    for (const auto& c : cases) {
        FakeStripe fake;
        fake.store_key();
        fake.list("/v1/charges", {json(charges)});
        Db db = fake.open();
        ASSERT_TRUE(db.exec("INSERT INTO customer (source, name, email) VALUES ('t', 'Aさん', 'a@example.com');"));
        ASSERT_TRUE(db.exec(std::string("CREATE TRIGGER refuse ") + c.trigger)) << c.what;
        auto r = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
        if (!c.error.empty()) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        } else {
            ASSERT_TRUE(r) << c.what << ": " << r.error();
            EXPECT_EQ(r->errors, c.errors) << c.what;
            EXPECT_EQ(r->inserted, c.inserted) << c.what;
            EXPECT_EQ(r->skipped_error, c.skipped_error) << c.what;
            EXPECT_EQ(r->links_failed, c.links_failed) << c.what;
        }
        auto ids = db.prepare("SELECT COALESCE(group_concat(txn_id), '') FROM (SELECT txn_id FROM import_payment ORDER BY txn_id)");
        ASSERT_TRUE(ids);
        ASSERT_TRUE(*ids->step());
        EXPECT_EQ(ids->text(0), c.stored) << c.what;
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM customer WHERE ext_id='cus_A'"), c.linked) << c.what;
    }

    // A repeat pull whose refresh is refused (to 0 after a full refund, or to
    // what is left) keeps the row as it was and counts it as failed, neither
    // as stored nor as refunded.
    FakeStripe fake;
    fake.store_key();
    fake.list("/v1/charges", {json(charges)});
    ASSERT_TRUE(stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31"));
    Db db = fake.open();
    ASSERT_TRUE(db.exec("CREATE TRIGGER keep BEFORE UPDATE ON import_payment WHEN OLD.txn_id='ch_a' "
                        "BEGIN SELECT RAISE(ABORT, '0 にできません'); END;"
                        "CREATE TRIGGER fixed BEFORE UPDATE ON import_payment WHEN OLD.txn_id='ch_b' "
                        "BEGIN SELECT RAISE(ABORT, '直せません'); END;"));
    fake.list("/v1/charges", {{refunded(charges[0], 1000), refunded(charges[1], 500), charges[2]}});
    auto again = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((std::vector<uint64_t>{again->skipped_existing, again->skipped_error, again->refunds_netted}),
              (std::vector<uint64_t>{1, 2, 0}));
    EXPECT_EQ(again->errors, (std::vector<std::string>{"ch_a：0 にできません", "ch_b：直せません"}));
    EXPECT_EQ(count(db, "SELECT SUM(amount) FROM import_payment WHERE txn_id IN ('ch_a','ch_b')"), 3000);
}

TEST(StripeFetch, MoreThanFiveHundredPagesWriteNothing) {
    FakeStripe fake;
    fake.store_key();
    int served = 0;
    fake.server().on("/v1/charges", [&served](const httplib::Request&, httplib::Response& res) {
        ++served;
        json page = {{"object", "list"},
                     {"has_more", true},
                     {"data", {charge("ch_" + std::to_string(served), "succeeded", "jpy", 100)}}};
        res.set_content(page.dump(), "application/json");
    });
    auto r = stripe::stripe_fetch(fake.state(), "2025-01-01", "2025-12-31");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ページが 500 を超えました。期間を狭めて取り直してください。");
    EXPECT_EQ(served, 500);
    Db db = fake.open();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM import_payment"), 0);
}

TEST(StripeFetch, ImplausibleAmountsAreRefusedWithTheirReason) {
    FakeStripe fake;
    fake.store_key();
    // A yen charge settled for one cent makes a rate of 1,505,000 yen per dollar.
    json one_cent = charge("ch_cent", "succeeded", "jpy", 15050, 0, nullptr, {{"amount", 1}, {"currency", "usd"}});
    fake.list("/v1/charges",
              {{charge("ch_ok", "succeeded", "jpy", 3000),
                charge("ch_net", "succeeded", "jpy", 1000, -9223372036854775000),  // the net saturated
                charge("ch_big", "succeeded", "jpy", 9111111111111111111),
                charge("ch_back", "succeeded", "jpy", 1000, 5111111111111111111),
                charge("ch_fail", "failed", "jpy", 9111111111111111111), one_cent,
                charge("ch_usd", "succeeded", "usd", 999999999999)}});
    auto report = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
    ASSERT_TRUE(report) << report.error();
    // found, inserted, skipped as stored, failed, refunded in full
    EXPECT_EQ((std::vector<uint64_t>{report->found, report->inserted, report->skipped_existing, report->skipped_error,
                                     report->refunds_netted}),
              (std::vector<uint64_t>{7, 3, 0, 3, 0}));
    const std::string tail = "。1 件の上限は 999,999,999,999）。Stripe の管理画面でこの決済を確かめてください。";
    EXPECT_EQ(report->errors,
              (std::vector<std::string>{
                  "ch_net：金額が大きすぎるので入れませんでした（amount 1000・amount_refunded -9223372036854775000" + tail,
                  "ch_big：金額が大きすぎるので入れませんでした（amount 9111111111111111111・amount_refunded 0" + tail,
                  "ch_back：金額が大きすぎるので入れませんでした（amount 1000・amount_refunded 5111111111111111111" + tail,
              }));

    Db db = fake.open();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM import_payment"), 3);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM import_payment WHERE amount NOT BETWEEN -999999999999 AND 999999999999"), 0);
    // The dollar charge is stored in its own currency; the rate would make
    // its yen implausible, so it has none yet.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM import_payment WHERE txn_id='ch_usd' AND amount=999999999999 "
                        "AND amount_jpy IS NULL AND fx_rate IS NULL"),
              1);
    FakeApp app;
    AppState state = fake.state();
    auto status = call_command("stripe_status", json::object(), &state, &app);
    ASSERT_TRUE(status.ok) << status.value.dump();
    EXPECT_EQ(status.value["rows_in_db"], 3);
    EXPECT_EQ(status.value["sum_in_db"], 3000 + 15050);  // the dollar charge has no yen amount yet
    EXPECT_EQ(status.value["pending_fx_in_db"], 1);
}

TEST(StripeCharges, YenAndRatesLeaveAmountsBeyondTheBoundOut) {
    // A refused charge sets no rate for the others.
    const std::vector<ChargeRow> rows = {
        stripe::parse_charge(settled_yen("a", nullptr)),
        stripe::parse_charge(charge("big", "succeeded", "jpy", 9111111111111111111, 0, nullptr,
                                    {{"amount", 10000}, {"currency", "usd"}})),
        stripe::parse_charge(charge("cents", "succeeded", "jpy", 15050, 0, nullptr,
                                    {{"amount", 9111111111111111111}, {"currency", "usd"}})),
    };
    EXPECT_EQ(stripe::rate_from_charges(rows), (stripe::BalanceRates{{"usd", 150.5}}));

    EXPECT_EQ(stripe::to_yen(999999999999, 100.0), 999999999999);
    EXPECT_EQ(stripe::to_yen(999999999999, 101.0), std::nullopt);
    EXPECT_EQ(stripe::to_yen(-999999999999, 101.0), std::nullopt);
    EXPECT_EQ(stripe::to_yen(100, std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(stripe::to_yen(100, std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

TEST(StripeFetch, CustomerLinksNeverDoubleAnId) {
    FakeStripe fake;
    fake.store_key();
    Db db = fake.open();
    ASSERT_TRUE(db.exec(
        "INSERT INTO customer (source, name, email) VALUES ('t', '双子1', 'twin@example.com'), ('t', '双子2', ' TWIN@example.com');"
        "INSERT INTO customer (source, name, email, ext_source, ext_id) VALUES ('t', '先客', 'first@example.com', 'stripe', 'cus_S');"
        "INSERT INTO customer (source, name, email) VALUES ('t', '後客', 'second@example.com');"));
    fake.list("/v1/charges", {{charge("ch_1", "succeeded", "jpy", 100, 0, customer("cus_T", "twin@example.com")),
                               charge("ch_2", "succeeded", "jpy", 100, 0, customer("cus_S", "second@example.com"))}});
    auto r = stripe::stripe_fetch(fake.state(), "2025-03-31", "2025-03-31");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->inserted, 2u);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM customer WHERE ext_id='cus_T'"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM customer WHERE ext_id='cus_S'"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM customer WHERE name='後客' AND ext_id IS NULL"), 1);
}

TEST(StripeFetch, RefusalsAndBadInputAnswerTheirTexts) {
    const std::string long_body(250, 'x');
    const std::string permission =
        "鍵は届きましたが、読む権限が付いていません。Stripe の「制限付きのキー」で、Charges and Refunds と Customers と "
        "Subscriptions を、どれも「読み取り」にしてください（付けるのはこの3つだけです）。";
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string fetch_text;
        std::string verify_text;
    };
    const std::vector<Case> cases = {
        {"401", 401, R"({"error":{"message":"Invalid API Key"}})",
         R"(Stripe が 401 を返しました：{"error":{"message":"Invalid API Key"}})",
         "秘密鍵が Stripe に受け付けられませんでした（401）。鍵をもう一度確かめてください。"},
        {"403 permission", 403, R"({"error":{"message":"lacks the required permissions"}})", permission, permission},
        {"403 other", 403, "forbidden", "Stripe が 403 を返しました：forbidden", "Stripe が 403 を返しました：forbidden"},
        {"500 long body", 500, long_body, "Stripe が 500 を返しました：" + std::string(200, 'x') + "…",
         "Stripe が 500 を返しました：" + std::string(200, 'x') + "…"},
        {"500 at 200 characters", 500, std::string(200, 'y'), "Stripe が 500 を返しました：" + std::string(200, 'y'),
         "Stripe が 500 を返しました：" + std::string(200, 'y')},
    };
    std::vector<std::string> lines;
    auto previous = set_log_sink([&lines](LogLevel, std::string_view, std::string_view text) { lines.emplace_back(text); });
    for (const auto& c : cases) {
        FakeStripe fake;
        fake.store_key();
        fake.reply("/v1/charges", c.status, c.body);
        auto fetched = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
        ASSERT_FALSE(fetched) << c.name;
        EXPECT_EQ(fetched.error(), c.fetch_text) << c.name;
        // The pull keeps how the request failed beside its words.
        EXPECT_EQ(fetched.error().kind, AppError::Kind::Service) << c.name;
        EXPECT_EQ(fetched.error().service, ServiceError::Kind::Status) << c.name;
        EXPECT_EQ(fetched.error().status, c.status) << c.name;
        auto verified = stripe::stripe_verify();
        ASSERT_FALSE(verified) << c.name;
        EXPECT_EQ(verified.error(), c.verify_text) << c.name;
        EXPECT_EQ(verified.error().kind, AppError::Kind::Service) << c.name;
    }
    {
        FakeStripe fake;
        fake.store_key();
        fake.reply("/v1/charges", 200, "<html>");
        auto fetched = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().display().rfind("Stripe の返事が読めません：", 0), 0u) << fetched.error();
        EXPECT_EQ(fetched.error().service, ServiceError::Kind::Unreadable);
        auto verified = stripe::stripe_verify();
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), fetched.error().display());
    }
    set_log_sink(previous);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(line.find(kTestStripeKey), std::string::npos) << line;
}

TEST(StripeFetch, PeriodAndKeyAreCheckedBeforeAnyRequest) {
    FakeStripe fake;
    fake.list("/v1/charges", two_pages());
    struct Case {
        const char* from;
        const char* to;
        std::string text;
    };
    auto missing = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Stripe の秘密鍵がまだ入っていません。上の欄に貼って「鍵を保存」を先に押してください。");
    fake.store_key();
    const std::vector<Case> cases = {
        {"2025-04-01", "2025-03-31", "期間の指定がおかしいです（「いつから」が「いつまで」より後になっています）"},
        {"2025/03/01", "2025-03-31", ymd_to_unix_start("2025/03/01").error()},
        {"2025-03-01", "31-03-2025", ymd_to_unix_end("31-03-2025").error()},
    };
    for (const auto& c : cases) {
        auto r = stripe::stripe_fetch(fake.state(), c.from, c.to);
        ASSERT_FALSE(r) << c.from;
        EXPECT_EQ(r.error(), c.text);
    }
    EXPECT_EQ(fake.server().count(), 0u);
    // One day is a valid period: 00:00:00 to 23:59:59 UTC.
    ASSERT_TRUE(stripe::stripe_fetch(fake.state(), "2025-03-31", "2025-03-31"));
    EXPECT_NE(fake.server().requests()[0].target.find("created%5Bgte%5D=1743379200&created%5Blte%5D=1743465599"),
              std::string::npos);
}

// A damaged database file reaches the answer on the error of every Stripe
// command that opens the database, with the opener's text; the import has
// read the charges by then.
TEST(StripeDamagedFile, TheStatusAndTheImportCarryTheFileTheyMet) {
    FakeStripe fake;
    fake.store_key();
    fake.list("/v1/charges", {json::array()});
    TempHome home;
    const std::string path = write_damaged_db(home);
    const AppState state{path};

    const std::pair<const char*, Result<Unit, AppError>> cases[] = {
        {"stripe_status", error_of(stripe::stripe_status(state))},
        {"stripe_fetch", error_of(stripe::stripe_fetch(state, "2025-03-01", "2025-03-31"))},
    };
    expect_each_tells_the_damaged_file(cases, path);
    EXPECT_EQ(fake.server().count(), 1u);
}


// A balance transaction in the service's own shape, of a refund or a
// dispute's withdrawal: `yen` paid out (negative), at `rate` when the money
// was another currency.
json withdrawal_bt(const std::string& id, const std::string& source, int64_t yen, json rate, const char* type,
                   const char* category, int64_t created, int64_t fee = 0) {
    return {{"id", id},       {"object", "balance_transaction"}, {"amount", yen},  {"available_on", created},
            {"created", created}, {"currency", "jpy"},            {"description", nullptr},
            {"exchange_rate", std::move(rate)}, {"fee", fee},     {"fee_details", json::array()},
            {"net", yen - fee}, {"reporting_category", category}, {"source", source},
            {"status", "available"}, {"type", type}};
}

// A refund object as the refunds list sends it, its balance transaction and
// (when given) its charge expanded.
json official_refund(const std::string& id, json charge, int64_t amount, const std::string& currency, int64_t created,
                     int64_t yen, json rate = nullptr) {
    return {{"id", id},
            {"object", "refund"},
            {"amount", amount},
            {"balance_transaction", withdrawal_bt("txn_" + id, id, -yen, std::move(rate), "refund", "refund", created)},
            {"charge", std::move(charge)},
            {"created", created},
            {"currency", currency},
            {"metadata", json::object()},
            {"payment_intent", nullptr},
            {"reason", "requested_by_customer"},
            {"receipt_number", nullptr},
            {"source_transfer_reversal", nullptr},
            {"status", "succeeded"},
            {"transfer_reversal", nullptr}};
}

// A dispute object: its withdrawal (the fee beside it) among its balance
// transactions.
json official_dispute(const std::string& id, json charge, int64_t amount, const std::string& status,
                      int64_t created) {
    return {{"id", id},
            {"object", "dispute"},
            {"amount", amount},
            {"balance_transactions",
             json::array({withdrawal_bt("txn_" + id, id, -amount, nullptr, "adjustment", "dispute", created, 1500)})},
            {"charge", std::move(charge)},
            {"created", created},
            {"currency", "jpy"},
            {"evidence", json::object()},
            {"is_charge_refundable", false},
            {"livemode", false},
            {"metadata", json::object()},
            {"payment_intent", nullptr},
            {"reason", "fraudulent"},
            {"status", status}};
}

json dated(json charge, int64_t created) {
    charge["created"] = created;
    charge["balance_transaction"]["created"] = created;
    return charge;
}

// A UTAGE sale and the card charge of the same payment (one day, one amount,
// one e-mail in another letter case) count once, as the charge: after each
// refund the daily sales and this month's card show what is left of it, and
// nothing once it is refunded in full.
TEST(StripeFetch, AUtageSaleAndItsCardChargeCountOnceThroughTheChargesRefunds) {
    ZoneScope zone{"UTC0"};  // the month card reads local days
    FakeStripe fake;
    fake.store_key();
    fake.list("/v1/subscriptions", {json::array()});
    // 2025-06-03 10:00 UTC.
    const int64_t paid = 1748944800;
    json card = dated(official_charge("ch_twin", "jpy", 10000, 0, "jpy", 10000, nullptr), paid);
    card["billing_details"]["email"] = "Kumiko@Salon-Ex.jp";
    {
        Db db = fake.open();
        ASSERT_TRUE(db.exec("INSERT INTO import_payment (source, txn_id, txn_date, amount, amount_jpy, customer_ref) "
                            "VALUES ('utage_kessai', 'u1', '2025-06-03', 10000, 10000, 'kumiko@salon-ex.jp')"));
    }
    const struct {
        int64_t refunded;
        int64_t shown;
    } steps[] = {{0, 10000}, {3000, 7000}, {5000, 5000}, {10000, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.refunded);
        fake.list("/v1/charges", {json::array({refunded(card, step.refunded)})});
        ASSERT_TRUE(stripe::stripe_fetch(fake.state(), "2025-06-01", "2025-06-30"));
        Db db = fake.open();
        auto daily = uriage::uriage_daily_from(db, "2025-06", "2025-06-10");
        ASSERT_TRUE(daily) << daily.error();
        EXPECT_EQ((*daily)["total"], step.shown);
        auto card_of_month = stripe::stripe_subs_this_month_at(fake.state(), paid + 7 * 86400);
        ASSERT_TRUE(card_of_month) << card_of_month.error();
        EXPECT_EQ((*card_of_month)["paid_jpy"], step.shown);
    }
}

// A repeat pull asks what changed since the last one: a refund or a lost
// dispute of a charge created before the pulled period (October's charge
// refunded in November, pulled for November only) reaches the stored charge.
TEST(StripeFetch, RefundsAndLostDisputesOfEarlierChargesReachTheStoredOnes) {
    const int64_t october = 1729850400;  // 2024-10-25 10:00 UTC
    const int64_t november = 1731319200; // 2024-11-11 10:00 UTC
    const json refunded_one = dated(official_charge("ch_oct", "jpy", 10000, 0, "jpy", 10000, nullptr), october);
    json lost_one = dated(official_charge("ch_lost", "jpy", 20000, 0, "jpy", 20000, nullptr), october);
    FakeStripe fake;
    fake.store_key();
    fake.list("/v1/charges", {json::array({refunded_one, lost_one})});
    ASSERT_TRUE(stripe::stripe_fetch(fake.state(), "2024-10-01", "2024-10-31"));
    const auto after_october = fake.server().requests_to("/v1/refunds");
    ASSERT_EQ(after_october.size(), 1u);

    lost_one["disputed"] = true;
    fake.list("/v1/charges", {json::array()});
    fake.list("/v1/refunds", {json::array({official_refund("re_1", refunded(refunded_one, 4000), 4000, "jpy",
                                                           november, 4000)})});
    fake.list("/v1/disputes", {json::array({official_dispute("dp_1", lost_one, 20000, "lost", november)})});
    auto report = stripe::stripe_fetch(fake.state(), "2024-11-01", "2024-11-30");
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->errors.empty()) << report->errors.front();
    Db db = fake.open();
    const auto rows = payment_rows(db);
    ASSERT_EQ(rows.count("ch_oct"), 1u);
    EXPECT_EQ(rows.at("ch_oct").amount, 6000);
    EXPECT_EQ(rows.at("ch_oct").amount_jpy, 6000);
    EXPECT_EQ(rows.at("ch_oct").txn_date, "2024-10-25");
    ASSERT_EQ(rows.count("ch_lost"), 1u);
    EXPECT_EQ(rows.at("ch_lost").amount_jpy, 0);
    EXPECT_EQ(count(db, "SELECT SUM(amount_jpy) FROM import_payment"), 6000);

    // The November pull asked for refunds made since before the refund.
    const auto refunds = fake.server().requests_to("/v1/refunds");
    ASSERT_EQ(refunds.size(), 2u);
    const std::string gte = "created%5Bgte%5D=";
    const size_t at = refunds[1].target.find(gte);
    ASSERT_NE(at, std::string::npos) << refunds[1].target;
    EXPECT_LE(std::stoll(refunds[1].target.substr(at + gte.size())), november) << refunds[1].target;
    EXPECT_NE(refunds[1].target.find("expand%5B%5D=data.balance_transaction"), std::string::npos) << refunds[1].target;

    // Pulling November again changes nothing more: the refund is the charge's,
    // not taken a second time.
    ASSERT_TRUE(stripe::stripe_fetch(fake.state(), "2024-11-01", "2024-11-30"));
    EXPECT_EQ(count(db, "SELECT SUM(amount_jpy) FROM import_payment"), 6000);
}

// A foreign charge settled in yen keeps what its money brought less what each
// refund paid back at its own rate: 100.00 dollars at 150 less 50.00 at 140 is
// 8,000 yen, whether the refund is among those listed since the last pull or
// has to be asked for by its charge.
TEST(StripeFetch, AForeignRefundTakesTheYenOfItsOwnBalanceTransaction) {
    const json dollars = official_charge("ch_usd", "usd", 10000, 5000, "jpy", 15000, 150.0);
    const json refund = official_refund("re_usd", "ch_usd", 5000, "usd", kLastDayLate + 3600, 7000, 140.0);
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed since the last pull" : "asked by its charge");
        FakeStripe fake;
        fake.store_key();
        fake.list("/v1/charges", {json::array({dollars})});
        if (listed) {
            fake.list("/v1/refunds", {json::array({refund})});
        } else {
            fake.server().on("/v1/refunds", [&](const httplib::Request& req, httplib::Response& res) {
                json data = req.get_param_value("charge") == "ch_usd" ? json::array({refund}) : json::array();
                res.set_content(json{{"object", "list"}, {"data", data}, {"has_more", false}}.dump(),
                                "application/json");
            });
        }
        auto report = stripe::stripe_fetch(fake.state(), "2025-03-01", "2025-03-31");
        ASSERT_TRUE(report) << report.error();
        Db db = fake.open();
        const auto rows = payment_rows(db);
        ASSERT_EQ(rows.count("ch_usd"), 1u);
        EXPECT_EQ(rows.at("ch_usd").amount, 5000);
        EXPECT_EQ(rows.at("ch_usd").amount_jpy, 8000);
        EXPECT_EQ(fake.server().requests_to("/v1/refunds").size(), listed ? 1u : 2u);
    }
}

}  // namespace
}  // namespace quorvane::testing
