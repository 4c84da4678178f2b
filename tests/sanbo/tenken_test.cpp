/*
 * Checks the JSON object of figures that read_bansou_tenken_snapshot computes from the shop
 * database: how fresh the fetched accounts are, what the payments add up to, how one month's sales
 * compare with its payments, and how many customer fields are empty. The helpers write rows
 * straight into the tables, then the snapshot is read and compared key by key. Two kinds of null
 * are kept apart: a figure with nothing to start from is just null, while one whose query failed
 * is also named under "unread". The table-driven tests share one database between their cases, so
 * each case empties the tables it depends on before filling them.
 */
#include "sanbo/tenken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/db.h"
#include "support/call_command.h"
#include "support/damaged_db.h"
#include "support/fake_app.h"
#include "support/fixtures.h"
#include "support/temp_home.h"

namespace quorvane {
namespace {

using nlohmann::ordered_json;
using testing::ShopDb;

ordered_json snapshot(ShopDb& shop) { return sanbo::read_bansou_tenken_snapshot(shop.db()); }

// One payment row; every row gets its own payment id.
void pay(ShopDb& shop, std::string_view source, std::optional<std::string> customer_ref, int64_t amount,
         std::string_view txn_date, std::string_view imported_at = "2026-09-01 00:00:00") {
    // Static, so the numbers run on when a test deletes its payments and inserts new ones, or when
    // the next test starts with another database.
    static int next = 1;
    // The fifth parameter fills both amount and amount_jpy, so the two columns agree and the
    // expected sums hold whichever of them is added up.
    auto r = shop.db().run(
        "INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount, imported_at, amount_jpy) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?5)",
        source, "t" + std::to_string(next++), txn_date, customer_ref, amount, imported_at);
    // A failed ASSERT returns from this helper but not from the test that called it; the test is
    // marked as failed and goes on with the row missing.
    ASSERT_TRUE(r.ok()) << r.error().message;
}

// The account is fixed, so rows differ by source, month and bumon. The month comparison below
// counts bumon "sales" of source "moneyforward" and leaves out "kotei" and "manual".
void strac_row(ShopDb& shop, std::string_view source, std::string_view month, std::string_view bumon, int64_t amount,
               std::string_view created_at = "2026-09-01 00:00:00") {
    auto r = shop.db().run(
        "INSERT INTO strac (source, month, account, bumon, amount, created_at) VALUES (?1, ?2, '売上高', ?3, ?4, ?5)",
        source, month, bumon, amount, created_at);
    ASSERT_TRUE(r.ok()) << r.error().message;
}

// The id is left to the table, so the order of the calls is the id order, and that order decides
// which successful fetch is the last one.
void fetch_log(ShopDb& shop, std::string_view ran_at, bool ok) {
    auto r = shop.db().run("INSERT INTO mf_sync_log (ran_at, ok) VALUES (?1, ?2)", ran_at, ok ? 1 : 0);
    ASSERT_TRUE(r.ok()) << r.error().message;
}

// Compared as text, so the order of the keys is part of what is checked. Counts and sums over
// empty tables are 0, while stamps, day counts and the month comparison need a row to start from
// and are null. The key "unread" is absent when no query failed.
const char* const kEmptySnapshot =
    R"({"mf_last_ok_at":null,"strac_max_at":null,"import_payment_max_at":null,"stale_days":null,)"
    R"("n_unmapped_accounts":0,"n_pay":0,"n_pay_matched":0,"n_pay_unmatched":0,"sum_pay_unmatched":0,)"
    R"("diff_month":null,"diff_sales_yen":null,"diff_payment_yen":null,"diff_abs_yen":null,)"
    R"("gap_days_pay_vs_month":null,"n_customer":0,"n_email_missing":0,"n_layer_missing":0,"n_type_missing":0,)"
    R"("n_rhombix_missing":0,"n_strength_missing":0,"n_inflow_missing":0,"total_missing":0,"n_product":0})";

TEST(BansouTenkenSnapshot, FreshDatabaseAnswersEveryKeyInOrderWithZerosAndNulls) {
    testing::TempHome home;
    testing::FakeApp app;
    AppState state{home.db_path()};
    // The test creates no table itself. The zeros in the answer show that the tables exist by the
    // time the figures are read; without them the counts would be null, as in the next test.
    Answer a = testing::call_command("bansou_tenken_snapshot", nlohmann::json::object(), &state, &app);
    ASSERT_TRUE(a.ok) << answer_text(a);
    EXPECT_EQ(answer_text(a), kEmptySnapshot);
}

TEST(BansouTenkenSnapshot, MissingTablesLeaveTheirFiguresUnread) {
    testing::TempHome home;
    std::filesystem::create_directories(home.config_dir());
    auto db = Db::open(home.db_path());  // no schema step has run: every query fails
    ASSERT_TRUE(db.ok());
    ordered_json none = sanbo::read_bansou_tenken_snapshot(*db);
    // Nothing could be read: no figure is given as 0, each is listed.
    EXPECT_EQ(none["n_customer"], nullptr);
    EXPECT_EQ(none["total_missing"], nullptr);
    EXPECT_EQ(none["n_product"], nullptr);
    // The empty snapshot above has 23 keys and this list holds 21, so "unread" need not name every
    // figure of the object.
    EXPECT_EQ(none["unread"].size(), 21u) << none.dump();

    // Second half: two tables are gone and the others are intact, so a failed query must cost its
    // own figures and leave the rest as real numbers.
    ShopDb shop;
    shop.customer("青木", "a@example.jp");
    shop.exec("DROP TABLE seiri_incident; DROP TABLE strac;");
    pay(shop, "stripe", std::nullopt, 500, "2026-08-03");
    ordered_json s = snapshot(shop);
    EXPECT_EQ(s["n_unmapped_accounts"], nullptr);
    EXPECT_EQ(s["strac_max_at"], nullptr);
    // The list follows the order of the keys in the snapshot, not the order of the DROP
    // statements. The month's sales come from strac too but are not listed: no purchase is stored,
    // so there is no month to ask about.
    EXPECT_EQ(s["unread"], (ordered_json{"strac_max_at", "n_unmapped_accounts"}));
    EXPECT_EQ(s["n_pay_unmatched"], 1);
    EXPECT_EQ(s["n_customer"], 1);
    EXPECT_EQ(s["n_email_missing"], 0);
}

// A damaged customer table: the counts that went through it could not be
// read, and the snapshot says so instead of taking them for 0 (which
// would make every customer one with nothing filled in). The command
// answers the damaged file, as any other command that meets it does.
TEST(BansouTenkenSnapshot, CountsADamagedTableCouldNotGiveAreSaidNeverTakenForZero) {
    testing::TempHome home;
    const std::string path = testing::write_damaged_customer_table(home, 125);
    auto db = open_app_db(AppState{path});
    ASSERT_TRUE(db.ok()) << db.error().display();
    ordered_json s = sanbo::read_bansou_tenken_snapshot(*db);
    ASSERT_TRUE(s.contains("unread")) << s.dump();
    // total_missing adds up the counts of the empty fields, so a 0 in place of an unreadable part
    // would give a sum that looks like a real figure.
    EXPECT_EQ(s["total_missing"], nullptr) << s.dump();
    EXPECT_EQ(s["n_layer_missing"], nullptr) << s.dump();
    for (const auto& key : s["unread"]) EXPECT_EQ(s[key.get<std::string>()], nullptr) << key;
    EXPECT_NE(std::find(s["unread"].begin(), s["unread"].end(), "total_missing"), s["unread"].end()) << s.dump();

    // The same file through the command: the reader above hands back a snapshot with gaps, while
    // the command fails as a whole and carries the path in damaged_file.
    auto r = sanbo::bansou_tenken_snapshot(AppState{path});
    ASSERT_FALSE(r.ok()) << ordered_json(*r).dump();
    EXPECT_EQ(r.error().damaged_file, path);
    EXPECT_NE(r.error().display().find("壊れている"), std::string::npos) << r.error();
}

TEST(BansouTenkenSnapshot, ACommandThatCannotOpenTheDatabaseAnswersTheOpenersText) {
    testing::TempHome home;
    std::filesystem::create_directories(home.config_dir());
    testing::write_file(home.config_dir() / "blocker", "a file, not a folder");
    // The path runs through "blocker", which is a plain file, so the database's folder neither
    // exists nor can be made, whatever rights the test runs with.
    AppState state{(home.config_dir() / "blocker" / "quorvane.db").string()};
    auto opened = open_app_db(state);
    ASSERT_FALSE(opened.ok());
    auto r = sanbo::bansou_tenken_snapshot(state);
    ASSERT_FALSE(r.ok());
    // Compared with the text of the opener's own error instead of a copy of it, so a change of
    // wording there does not break this test.
    EXPECT_EQ(r.error(), opened.error().display());
}

TEST(BansouTenkenSnapshot, PaymentsOfARetiredSourceCountNowhere) {
    ShopDb shop;
    // This purchase sets both the month that is compared, 2026-08, and the date from which the gap
    // is counted.
    shop.purchase(shop.customer("青木"), "2026-08-15", 1000);
    pay(shop, "stripe", "a@example.jp", 3000, "2026-08-10", "2026-09-02 10:00:00");
    pay(shop, "utage_kessai", std::nullopt, 2000, "2026-08-12", "2026-09-03 10:00:00");
    // newer in every respect, with and without a customer: must change nothing
    pay(shop, "utage_kessai_deprecated_daily", std::nullopt, 90000, "2026-08-30", "2026-09-09 10:00:00");
    pay(shop, "utage_kessai_deprecated_applicant", "b@example.jp", 70000, "2026-08-31", "2026-09-09 11:00:00");

    ordered_json s = snapshot(shop);
    // Only the first two payments count: 3000 with a customer_ref is matched, 2000 without one is
    // unmatched, and together they give the 5000 of diff_payment_yen. The gap is 2026-08-12 minus
    // 2026-08-15, which is -3; the retired 2026-08-31 would have made it 16.
    EXPECT_EQ(s["n_pay"], 2);
    EXPECT_EQ(s["n_pay_matched"], 1);
    EXPECT_EQ(s["n_pay_unmatched"], 1);
    EXPECT_EQ(s["sum_pay_unmatched"], 2000);
    EXPECT_EQ(s["import_payment_max_at"], "2026-09-03 10:00:00");
    EXPECT_EQ(s["diff_payment_yen"], 5000);
    EXPECT_EQ(s["gap_days_pay_vs_month"], -3);  // 2026-08-12, not the retired 2026-08-31

    // only the word framed by underscores retires a source
    pay(shop, "stripe-deprecated", std::nullopt, 100, "2026-08-01");
    EXPECT_EQ(snapshot(shop)["n_pay"], 3);
}

TEST(BansouTenkenSnapshot, StaleDaysRunFromTheRurezDateToTheLastSuccessfulFetch) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, bool>> fetches;  // in id order
        std::vector<std::pair<const char*, const char*>> strac;  // source, created_at
        // A nullptr here is the JSON null expected when no day count can be formed; last_ok can
        // still hold a stamp in that case.
        ordered_json stale;
        ordered_json last_ok;
    };
    // Only the dates are subtracted, not the times: 2026-09-07 21:00 to 2026-09-10 08:00 is 59
    // hours, yet the answer is 3. The result keeps its sign, so RUREZ rows dated 2026-09-12
    // against a fetch on 2026-09-10 give -2. A stamp that is no date makes stale_days null, but
    // mf_last_ok_at still shows it as stored.
    const std::vector<Case> cases = {
        {"three days", {{"2026-09-10 08:00:00", true}}, {{"moneyforward", "2026-09-07 21:00:00"}}, 3,
         "2026-09-10 08:00:00"},
        {"ISO form", {{"2026-09-10T08:00:00Z", true}}, {{"moneyforward", "2026-09-07T21:00:00"}}, 3,
         "2026-09-10T08:00:00Z"},
        {"a later failed fetch is not the last good one",
         {{"2026-09-10 08:00:00", true}, {"2026-09-12 08:00:00", false}}, {{"moneyforward", "2026-09-07 21:00:00"}},
         3, "2026-09-10 08:00:00"},
        {"the newest good row by id",
         {{"2026-09-12 08:00:00", true}, {"2026-09-10 08:00:00", true}}, {{"moneyforward", "2026-09-10 01:00:00"}},
         0, "2026-09-10 08:00:00"},
        {"RUREZ newer than the fetch", {{"2026-09-10 08:00:00", true}}, {{"moneyforward", "2026-09-12 00:00:00"}}, -2,
         "2026-09-10 08:00:00"},
        {"RUREZ rows of another source do not count", {{"2026-09-10 08:00:00", true}},
         {{"manual", "2026-09-01 00:00:00"}}, nullptr, "2026-09-10 08:00:00"},
        {"no fetch yet", {{"2026-09-10 08:00:00", false}}, {{"moneyforward", "2026-09-07 21:00:00"}}, nullptr,
         nullptr},
        {"a stamp that is no date", {{"yesterday", true}}, {{"moneyforward", "2026-09-07 21:00:00"}}, nullptr,
         "yesterday"},
        // The first ten characters are the date, exactly as written.
        {"white space before the fetch time", {{" 2026-09-10 08:00:00", true}},
         {{"moneyforward", "2026-09-07 21:00:00"}}, nullptr, " 2026-09-10 08:00:00"},
        {"white space before the RUREZ time", {{"2026-09-10 08:00:00", true}},
         {{"moneyforward", "\t2026-09-07 21:00:00"}}, nullptr, "2026-09-10 08:00:00"},
        {"a date without its zeros", {{"2026-9-10 08:00:00", true}}, {{"moneyforward", "2026-09-07 21:00:00"}},
         nullptr, "2026-9-10 08:00:00"},
        {"a bare fetch date", {{"2026-09-10", true}}, {{"moneyforward", "2026-09-07 21:00:00"}}, 3, "2026-09-10"},
    };
    ShopDb shop;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows left by the case before would supply a fetch or a RUREZ date to the cases that
        // expect null for want of one.
        shop.exec("DELETE FROM mf_sync_log; DELETE FROM strac;");
        for (auto& [at, ok] : c.fetches) fetch_log(shop, at, ok);
        for (auto& [source, at] : c.strac) strac_row(shop, source, "2026-08", "sales", 1, at);
        ordered_json s = snapshot(shop);
        EXPECT_EQ(s["stale_days"], c.stale);
        EXPECT_EQ(s["mf_last_ok_at"], c.last_ok);
    }
}

TEST(BansouTenkenSnapshot, UnmappedAccountsAreTheShreddingIncidentsOfTheAccountingSource) {
    ShopDb shop;
    // A row counts when source, phase and reason all fit. The first two rows fit and are
    // identical, so repeated incidents are counted one by one; each of the other three differs in
    // exactly one of the columns.
    shop.exec(
        "INSERT INTO seiri_incident (source, phase, reason) VALUES "
        "('moneyforward','shred','unmapped_account'), ('moneyforward','shred','unmapped_account'), "
        "('moneyforward','fetch','unmapped_account'), ('moneyforward','shred','other'), "
        "('utage','shred','unmapped_account');");
    EXPECT_EQ(snapshot(shop)["n_unmapped_accounts"], 2);
}

TEST(BansouTenkenSnapshot, MonthComparisonUsesTheLatestPurchaseMonth) {
    struct Case {
        const char* name;
        int64_t sales;  // 0: no sales row for the month
        int64_t payments;
        int64_t abs;
    };
    // The difference has no sign: 480000 against 455000 gives 25000 either way round. A month
    // without a sales row has sales of 0, not null, so the whole 455000 of payments is the
    // difference.
    const std::vector<Case> cases = {
        {"sales larger", 480000, 455000, 25000},
        {"payments larger", 455000, 480000, 25000},
        {"no sales row", 0, 455000, 455000},
    };
    ShopDb shop;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shop.exec("DELETE FROM strac; DELETE FROM import_payment; DELETE FROM customer_month; DELETE FROM customer;");
        int64_t id = shop.customer("青木");
        // Purchases in two months, so the later one has to be picked; sales and payments of
        // 2026-07 are stored below and would show up in the sums if it were not.
        shop.purchase(id, "2026-07-20", 1);
        shop.purchase(id, "2026-08-15", 1);
        if (c.sales) strac_row(shop, "moneyforward", "2026-08", "sales", c.sales);
        strac_row(shop, "moneyforward", "2026-08", "kotei", 777);  // not sales
        strac_row(shop, "moneyforward", "2026-07", "sales", 999);  // another month
        strac_row(shop, "manual", "2026-08", "sales", 555);        // another source
        // The month's payments are split over two sources and over both ends of the month. The
        // 1000 yen paid in the last second of 2026-08-31 would be lost if the stored text were
        // compared with the bare last date, since the longer text sorts after it.
        pay(shop, "stripe", std::nullopt, c.payments - 1000, "2026-08-01");
        pay(shop, "utage_kessai", "a@example.jp", 1000, "2026-08-31 23:59:59");
        pay(shop, "stripe", std::nullopt, 888, "2026-07-31");
        ordered_json s = snapshot(shop);
        EXPECT_EQ(s["diff_month"], "2026-08");
        EXPECT_EQ(s["diff_sales_yen"], c.sales);
        EXPECT_EQ(s["diff_payment_yen"], c.payments);
        EXPECT_EQ(s["diff_abs_yen"], c.abs);
    }
}

// An amount column holds what a damaged or hand-edited file put there: a
// fractional amount makes the month's sum REAL, and the sum still counts, by
// its whole part, rather than as nothing.
TEST(BansouTenkenSnapshot, AMonthSumMadeFractionalByAStrayAmountCountsByItsWholePart) {
    ShopDb shop;
    int64_t id = shop.customer("青木");
    shop.purchase(id, "2026-08-15", 1);
    strac_row(shop, "moneyforward", "2026-08", "sales", 480000);
    pay(shop, "stripe", std::nullopt, 455000, "2026-08-01");
    // Written as plain SQL because the helpers take whole amounts and could not store a fraction.
    shop.exec("INSERT INTO strac (source, month, account, bumon, amount, created_at) "
              "VALUES ('moneyforward', '2026-08', '売上高', 'sales', 0.75, '2026-09-01 00:00:00')");
    shop.exec("INSERT INTO import_payment (source, txn_id, txn_date, amount, imported_at, amount_jpy) "
              "VALUES ('stripe', 'fractional', '2026-08-02', 100.5, '2026-09-01 00:00:00', 100.5)");
    // Sales are 480000 + 0.75, read as 480000, and payments are 455000 + 100.5, read as 455100, so
    // the difference is 24900.
    ordered_json s = snapshot(shop);
    EXPECT_EQ(s["diff_sales_yen"], 480000);
    EXPECT_EQ(s["diff_payment_yen"], 455100);
    EXPECT_EQ(s["diff_abs_yen"], 24900);
}

TEST(BansouTenkenSnapshot, DateGapNeedsTwoPlainDates) {
    struct Case {
        const char* latest_pay;
        const char* latest_purchase;
        ordered_json gap;
        ordered_json month;
    };
    // The gap is the latest payment date minus the latest purchase date: 2026-08-31 minus
    // 2026-08-02 is 29, and 2026-07-01 minus 2026-08-10 is -40. The month is taken from the
    // purchase alone and asks less of it, so a purchase date with a time or a trailing space gives
    // no gap but still gives 2026-08.
    const std::vector<Case> cases = {
        {"2026-08-31", "2026-08-02", 29, "2026-08"},
        {"2026-08-31", "2026-08-01", 30, "2026-08"},
        {"2026-07-01", "2026-08-10", -40, "2026-08"},
        {"2026-08-31 10:00:00", "2026-08-02", nullptr, "2026-08"},
        {"2026-08-31", "2026-08-02 09:00", nullptr, "2026-08"},
        {"", "2026-08-02", nullptr, "2026-08"},   // a blank date is no payment date
        // Exactly "YYYY-MM-DD": no white space around it, no short form.
        {" 2026-09-02", "2026-08-15", nullptr, "2026-08"},
        {"2026-09-02 ", "2026-08-15", nullptr, "2026-08"},
        {"2026-09-02", "2026-08-15 ", nullptr, "2026-08"},
        {"2026-9-2", "2026-08-15", nullptr, "2026-08"},
        {"2026-09-02", "2026-08-15", 18, "2026-08"},
        {"2026-08-31", "2026-8", nullptr, nullptr},  // too short for a month
    };
    ShopDb shop;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.latest_pay) + " / " + c.latest_purchase);
        shop.exec("DELETE FROM import_payment; DELETE FROM customer_month; DELETE FROM customer;");
        shop.purchase(shop.customer("青木"), c.latest_purchase, 1);
        pay(shop, "stripe", std::nullopt, 1, c.latest_pay);
        ordered_json s = snapshot(shop);
        EXPECT_EQ(s["gap_days_pay_vs_month"], c.gap);
        EXPECT_EQ(s["diff_month"], c.month);
        // Without a month there is nothing to compare, and a difference of 0 would read as sales
        // and payments in agreement.
        if (c.month.is_null()) {
            EXPECT_EQ(s["diff_abs_yen"], nullptr);
        }
    }
}

TEST(BansouTenkenSnapshot, MissingCustomerFieldsAddUp) {
    ShopDb shop;
    // In this new database the customer made for i gets id i + 1, which the UPDATE statements
    // below rely on. The first 60 have an address and 40 have none.
    for (int i = 0; i < 100; ++i) {
        std::optional<std::string> mail;
        if (i < 60) mail = "c" + std::to_string(i) + "@example.jp";
        shop.customer("客" + std::to_string(i), mail);
    }
    shop.exec("UPDATE customer SET email='' WHERE id=1;");  // an empty text is missing too
    // Type and inflow are filled for 30 of 100 customers, which leaves 70 missing in each. The
    // layer is left unset for everyone, so that count is the full 100.
    shop.exec("UPDATE customer SET type='A', inflow_source='広告' WHERE id<=30;");
    shop.exec("UPDATE customer SET rhombix_position='右上', strength_slot='1' WHERE id<=100;");
    shop.exec("INSERT INTO product (source, name) VALUES ('t', '講座'), ('t', '本');");
    ordered_json s = snapshot(shop);
    EXPECT_EQ(s["n_customer"], 100);
    EXPECT_EQ(s["n_email_missing"], 41);
    EXPECT_EQ(s["n_layer_missing"], 100);
    EXPECT_EQ(s["n_type_missing"], 70);
    EXPECT_EQ(s["n_rhombix_missing"], 0);
    EXPECT_EQ(s["n_strength_missing"], 0);
    EXPECT_EQ(s["n_inflow_missing"], 70);
    // The total counts empty fields, not customers: 41 + 100 + 70 + 70 is 281 for 100 customers,
    // because one customer can be missing several.
    EXPECT_EQ(s["total_missing"], 41 + 100 + 70 + 70);
    EXPECT_EQ(s["n_product"], 2);
}

}  // namespace
}  // namespace quorvane
