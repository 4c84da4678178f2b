/*
 * Pins how customers are sorted into five classes, each active or lapsed, and what the figures
 * built on that answer. The first tests feed the pure helpers (class rule, day count, first date,
 * labels) with boundary values. The later ones fill a ShopDb with customers and purchases, then
 * call the figures directly with a fixed day or through the command registry, where the answer
 * takes today's date. The bubble, the status table and the list share one classification, so
 * unreadable data must fail all three alike, while the monthly series reads the purchase lines by
 * month. The last test covers a damaged file.
 */
#include "kokyaku/kokyaku.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kokyaku/data_status.h"
#include "kokyaku/xray.h"
#include "platform/handover.h"
#include "support/call_command.h"
#include "support/damaged_db.h"
#include "support/fixtures.h"

using namespace quorvane;
using namespace quorvane::kokyaku;
using quorvane::testing::ShopDb;

namespace {

// The same four values that a fresh database answers as its thresholds, so the class cases and the
// database tests below work with the same lines unless a test changes the settings.
const KokyakuThresholds kSeed{70000, 240, 210, 90};  // amount, lapse, stay_hi, stay_low
// A fixed day keeps day counts and active flags independent of the clock. With a lapse of 240
// days, a last purchase on 2024-05-06 is exactly 240 days old and lapsed, and one on 2024-05-07 is
// still active.
constexpr const char* kAsOf = "2025-01-01";

// A command through the registry, as the page calls it.
Answer invoke(const std::string& name, nlohmann::json args, const AppState& state) {
    return quorvane::testing::call_command(name, std::move(args), &state, nullptr);
}

// A failure is recorded with EXPECT, because ASSERT can't be used in a function that returns a
// value, and the caller then gets an empty bubble. An ASSERT on the size in the caller keeps later
// indexing in range.
KokyakuBubble bubble(ShopDb& shop, const char* as_of = kAsOf) {
    auto b = kokyaku_bubble(shop.state(), as_of);
    EXPECT_TRUE(b.ok()) << (b.ok() ? "" : b.error().display());
    return b.ok() ? std::move(*b) : KokyakuBubble{};
}

// ordered_json keeps keys in the order they were inserted, so this shows the order the answer was
// really built in. A plain json object would sort them and hide a misplaced key.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace

// ---- the class rule and the day count ----------------------------------------

TEST(KokyakuClass, BoundariesWithTheSeedLines) {
    struct Case {
        int64_t stay, total, since_last;
        int klass;
        bool active;
    };
    // The order of the checks matters: a stay of 0 or less gives 5, a stay under 90 gives 4, a
    // total under 70,000 gives 2, a stay under 210 gives 3, and the rest is 1. So a stay of 300
    // with 69,999 yen is class 2, and one more yen would make it class 1. The active flag depends
    // on the days since the last purchase alone.
    const Case cases[] = {
        {0, 1'000'000, 0, 5, true},     // one day of purchases only, whatever the amount
        {-3, 1'000'000, 0, 5, true},    // a stay below zero is still the first-purchase class
        {1, 0, 0, 4, true},
        {89, 1'000'000, 0, 4, true},
        {90, 69'999, 0, 2, true},
        {300, 69'999, 0, 2, true},      // the amount line comes before the upper stay line
        {90, 70'000, 0, 3, true},
        {150, 70'000, 0, 3, true},
        {209, 70'000, 0, 3, true},
        {210, 70'000, 0, 1, true},
        {5000, 70'000, 0, 1, true},
        {210, 70'000, 239, 1, true},
        {210, 70'000, 240, 1, false},   // exactly at the lapse line is lapsed
        {0, 1, 240, 5, false},
        {100, 70'000, -30, 3, true},    // a last purchase after today
    };
    for (const Case& c : cases) {
        KokyakuClass k = kokyaku_class(c.stay, c.total, c.since_last, kSeed);
        EXPECT_EQ(k.klass, c.klass) << "stay " << c.stay << " total " << c.total;
        EXPECT_EQ(k.active, c.active) << "since last " << c.since_last;
    }
}

// Active means strictly fewer days than the lapse line. With a line of 0, a purchase today fails 0
// < 0, and only a negative count, from a purchase dated after the day asked about, passes.
TEST(KokyakuClass, LapseLineOfZeroLeavesOnlyFuturePurchasesActive) {
    KokyakuThresholds t = kSeed;
    t.lapse = 0;
    EXPECT_FALSE(kokyaku_class(10, 1, 0, t).active);
    EXPECT_TRUE(kokyaku_class(10, 1, -1, t).active);
}

TEST(DateDiffDays, ReadsTheFirstTenBytesOnly) {
    struct Case {
        const char* a;
        const char* b;
        int64_t days;
    };
    // The year is read from bytes 0 to 3, the month from 5 and 6, the day from 8 and 9. If either
    // date can't be read the result is 0, the same as for two equal days, so a caller can't tell
    // the cases apart. The century rows pin the Gregorian rule: 2000 has a 29 February and 1900
    // has none.
    const Case cases[] = {
        {"2024-05-01", "2024-05-31", 30},
        {"2024-05-31", "2024-05-01", -30},
        {"2024/05/01", "2024-05-31", 30},           // separators are not looked at
        {"2024.05x01", "2024-05-31", 30},
        {"2024-05-01 10:30:00", "2024-05-31", 30},  // the time part is ignored
        {"2024-02-28", "2024-03-01", 2},            // a leap year
        {"2023-02-28", "2023-03-01", 1},
        {"2000-02-28", "2000-03-01", 2},
        {"1900-02-28", "1900-03-01", 1},
        {"1970-01-01", "2025-01-01", 20089},
        {"+024-01-01", "0024-01-02", 1},            // a year may carry a sign
        {"-001-12-31", "0000-01-01", 1},
        {"2024-+5-01", "2024-05-02", 1},            // month and day may carry a plus sign
        {"2024-05-+1", "2024-05-02", 1},
        {"2024-5-1", "2024-05-31", 0},              // too short
        {"2024-05-1", "2024-05-31", 0},
        {"", "2024-05-31", 0},
        {"2024-05-01", "", 0},
        {"2024-13-01", "2024-05-31", 0},            // not a calendar date
        {"2023-02-29", "2024-05-31", 0},
        {"2024-04-31", "2024-05-31", 0},
        {"2024-00-10", "2024-05-31", 0},
        {"2024-05-00", "2024-05-31", 0},
        {"2024-05--1", "2024-05-31", 0},            // no minus sign on the day
        {"2024- 5-01", "2024-05-31", 0},
        {"20x4-05-01", "2024-05-31", 0},
        {"2024年05月01日", "2024-05-31", 0},        // a field would start inside a character
        {"２０２４-05-01", "2024-05-31", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(date_diff_days(c.a, c.b), c.days) << c.a << " → " << c.b;
}

TEST(KokyakuFirstDate, SmallerNonEmptyTextWins) {
    using O = std::optional<std::string>;
    struct Case {
        O first_paid_at, min_paid, want;
    };
    // An empty string counts as missing, just like NULL; otherwise it would win every comparison,
    // being the smallest text. The comparison is on text, not on parsed dates, and the winner is
    // returned with its time part or slashes intact.
    const Case cases[] = {
        {"2019-01-10", "2019-03-01", "2019-01-10"},
        {"2019-03-01", "2019-01-10", "2019-01-10"},
        {"2019-01-10", "2019-01-10 09:00", "2019-01-10"},  // a prefix counts as smaller
        {"", "2019-01-10", "2019-01-10"},
        {std::nullopt, "2019/01/10", "2019/01/10"},        // taken unchanged
        {"2019-01-10", "", "2019-01-10"},
        {"", "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kokyaku_first_date(c.first_paid_at, c.min_paid), c.want)
            << c.first_paid_at.value_or("NULL") << " / " << c.min_paid.value_or("NULL");
}

TEST(KokyakuClassLabel, FiveLabels) {
    EXPECT_EQ(kokyaku_class_label(1), "1 優良");
    EXPECT_EQ(kokyaku_class_label(2), "2 コツコツ");
    EXPECT_EQ(kokyaku_class_label(3), "3 流行");
    EXPECT_EQ(kokyaku_class_label(4), "4 ヨチヨチ");
    EXPECT_EQ(kokyaku_class_label(5), "5 初回");
    // A number outside 1 to 5 gives an empty label rather than an error.
    EXPECT_EQ(kokyaku_class_label(0), "");
}

TEST(TodayYmd, IsTheLocalDate) {
    std::string t = today_ymd();
    ASSERT_EQ(t.size(), 10u);
    // An unreadable date would make the difference 0, so any other value shows that the text
    // parses as a calendar date.
    EXPECT_NE(date_diff_days("1970-01-01", t), 0);
}

// ---- kokyaku_bubble -----------------------------------------------------------

TEST(KokyakuBubble, FreshHomeThroughTheCommand) {
    ShopDb shop;
    Answer a = invoke("kokyaku_bubble", nlohmann::json::object(), shop.state());
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(keys_of(a.value), (std::vector<std::string>{"as_of", "groups", "has_data", "thresholds", "unfilled"}));
    EXPECT_EQ(a.value["has_data"], false);
    EXPECT_EQ(a.value["as_of"], today_ymd());
    // No threshold was set by the test, so these are the values a new database starts with.
    EXPECT_EQ(a.value["thresholds"].dump(), R"({"amount":70000,"lapse":240,"stay_hi":210,"stay_low":90})");
    EXPECT_TRUE(a.value["groups"].empty());
    EXPECT_EQ(a.value["unfilled"], 0);
}

TEST(KokyakuBubble, FirstAndLastDatesAndWhoIsLeftOut) {
    ShopDb shop;
    // Stay counted from the stored first date, earlier than every line.
    int64_t early = shop.customer("早い初回", "a@example.jp", "2019-01-10");
    shop.purchase(early, "2019-03-01", 50'000);
    shop.purchase(early, "2020-02-01", 30'000);
    // A stored first date later than the earliest line.
    int64_t late = shop.customer("遅い初回", "", "2024-10-01");
    shop.purchase(late, "2024-09-01", 10'000);
    // Left out: a first date but no line; lines summing to 0; nothing at all.
    shop.customer("行なし", std::nullopt, "2024-01-01");
    // Two lines exist here, but 500 - 500 leaves a total of 0, and a customer with that total is
    // counted as unfilled instead of being classified.
    int64_t zero = shop.customer("合計ゼロ");
    shop.purchase(zero, "2024-01-01", 500);
    shop.purchase(zero, "2024-02-01", -500);
    shop.customer("日付なし");
    // Only unreadable dates: both day counts are 0, so the stay is 0.
    int64_t odd = shop.customer("読めない日付");
    shop.purchase(odd, "2024-5-1", 200'000);

    KokyakuBubble b = bubble(shop);
    EXPECT_TRUE(b.has_data);
    // The six customers split without overlap: three classified and three unfilled.
    EXPECT_EQ(b.unfilled, 3);
    ASSERT_EQ(b.customers.size(), 3u);

    const KokyakuCustomer& e = b.customers[0];
    EXPECT_EQ(e.id, early);
    EXPECT_EQ(e.email, "a@example.jp");
    EXPECT_EQ(e.first_paid_at, "2019-01-10");
    EXPECT_EQ(e.last_paid_at, "2020-02-01");
    EXPECT_EQ(e.total_paid, 80'000);
    EXPECT_EQ(e.purchases, 2);
    EXPECT_EQ(e.days_since_first, date_diff_days("2019-01-10", kAsOf));
    EXPECT_EQ(e.days_since_last, date_diff_days("2020-02-01", kAsOf));
    EXPECT_EQ(e.stay_days, date_diff_days("2019-01-10", "2020-02-01"));
    // The stay from 2019-01-10 to 2020-02-01 is 387 days and the total is 80,000 yen, past both
    // the 210 day line and the 70,000 yen line. Counted from the first line, 2019-03-01, the stay
    // would be shorter, which is why stay_days is checked as well.
    EXPECT_EQ(e.klass, 1);
    EXPECT_FALSE(e.active);

    const KokyakuCustomer& l = b.customers[1];
    EXPECT_EQ(l.email, "");  // an empty email stays empty
    EXPECT_EQ(l.id, late);
    // The earlier purchase line wins over the stored 2024-10-01. First and last date are then the
    // same day, so the stay is 0 and the customer is in the first-purchase class.
    EXPECT_EQ(l.first_paid_at, "2024-09-01");
    EXPECT_EQ(l.stay_days, 0);
    EXPECT_EQ(l.klass, 5);
    EXPECT_TRUE(l.active);

    const KokyakuCustomer& o = b.customers[2];
    EXPECT_EQ(o.first_paid_at, "2024-5-1");
    EXPECT_EQ(o.days_since_first, 0);
    EXPECT_EQ(o.days_since_last, 0);
    // The 200,000 yen don't matter, because a stay of 0 decides the class before the amount is
    // looked at. In the same way 0 days since the last purchase is below the lapse line, so an
    // unreadable date leaves the customer active.
    EXPECT_EQ(o.klass, 5);
    EXPECT_TRUE(o.active);
}

TEST(KokyakuBubble, SlashDatesAreReadButSortAfterDashDates) {
    ShopDb shop;
    int64_t a = shop.customer("スラッシュ");
    shop.purchase(a, "2024/05/01", 80'000);
    shop.purchase(a, "2024-12-01 12:00:00", 1);
    KokyakuBubble b = bubble(shop);
    ASSERT_EQ(b.customers.size(), 1u);
    // MAX by text: "2024/…" sorts after "2024-…", so the slash date is the last one.
    EXPECT_EQ(b.customers[0].first_paid_at, "2024-12-01 12:00:00");
    EXPECT_EQ(b.customers[0].last_paid_at, "2024/05/01");
    EXPECT_EQ(b.customers[0].days_since_last, date_diff_days("2024-05-01", kAsOf));
    // The first date is later in the calendar than the last one, so the stay is -214 days. A
    // negative stay falls into class 5 even though the total of 80,001 yen is above the amount
    // line.
    EXPECT_EQ(b.customers[0].stay_days, date_diff_days("2024-12-01", "2024-05-01"));
    EXPECT_EQ(b.customers[0].klass, 5);
}

// A customer row the classification cannot read fails it, and every figure
// built on it, with the column it met: leaving the row out would answer fewer
// customers than there are, and say nothing of it.
TEST(KokyakuBubble, AnUnreadableCustomerRowFailsTheClassification) {
    struct Case {
        const char* what;
        const char* spoil;  // run with the spoilt customer's id appended
        const char* column;
    };
    // The column is the name the classification reads, not always the one that was spoilt: a
    // fraction in amount_incl shows up in the summed column, total.
    const Case cases[] = {
        {"a name stored as bytes", "UPDATE customer SET name = x'ff00' WHERE id = ", "name"},
        {"a name that is not UTF-8", "UPDATE customer SET name = CAST(x'e3' AS TEXT) WHERE id = ", "name"},
        {"an amount with a fraction", "UPDATE customer_month SET amount_incl = 10.5 WHERE customer_id = ", "total"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShopDb shop;
        // A readable customer stands beside the spoilt one, so an answer that skipped the bad row
        // would still look like a success and be caught here.
        int64_t fine = shop.customer("ふつう");
        shop.purchase(fine, "2024-01-01", 100);
        int64_t spoilt = shop.customer("x");
        shop.purchase(spoilt, "2024-01-01", 100);
        shop.exec(c.spoil + std::to_string(spoilt));

        auto b = kokyaku_bubble(shop.state(), kAsOf);
        ASSERT_FALSE(b.ok());
        // The error text carries the column between a full-width bracket and a full-width colon,
        // so matching both marks keeps a column name elsewhere in the message from passing.
        EXPECT_NE(b.error().display().find(std::string("（") + c.column + "："), std::string::npos)
            << b.error().display();
        for (const char* name : {"kokyaku_bubble", "kokyaku_status10", "kokyaku_xray_list"}) {
            Answer a = invoke(name, nlohmann::json::object(), shop.state());
            EXPECT_FALSE(a.ok) << name << " " << a.value.dump();
        }
    }
}

TEST(KokyakuBubble, GroupsAverageAndOrder) {
    ShopDb shop;
    // Two first-time customers, active, 100 and 101 yen.
    shop.purchase(shop.customer("a"), "2024-12-01", 100);
    shop.purchase(shop.customer("b"), "2024-12-02", 101);
    // Class 1, lapsed; stays of 300 and 301 days.
    int64_t c = shop.customer("c");
    shop.purchase(c, "2020-01-01", 100'000);
    shop.purchase(c, "2020-10-27", 1);
    int64_t d = shop.customer("d");
    shop.purchase(d, "2020-01-01", 100'000);
    shop.purchase(d, "2020-10-28", 1);
    // Class 4, active.
    int64_t e = shop.customer("e");
    shop.purchase(e, "2024-11-01", 1);
    shop.purchase(e, "2024-12-01", 1);

    KokyakuBubble b = bubble(shop);
    ASSERT_EQ(b.groups.size(), 3u);
    struct Want {
        int klass;
        bool active;
        int64_t count, avg_total, avg_stay;
    };
    // Groups come in class order, and a class and state without customers gets no group. Averages
    // are whole numbers with the half dropped: (100 + 101) / 2 gives 100 yen, and (300 + 301) / 2
    // gives 300 days.
    const Want want[] = {{1, false, 2, 100'001, 300}, {4, true, 1, 2, 30}, {5, true, 2, 100, 0}};
    for (size_t i = 0; i < 3; ++i) {
        const KokyakuGroup& g = b.groups[i];
        EXPECT_EQ(g.klass, want[i].klass) << i;
        EXPECT_EQ(g.active, want[i].active) << i;
        EXPECT_EQ(g.count, want[i].count) << i;
        EXPECT_EQ(g.avg_total, want[i].avg_total) << i;
        EXPECT_EQ(g.avg_stay_days, want[i].avg_stay) << i;
        // In a group this figure equals the average stay, whatever its name suggests. The class 1
        // customers first bought 1,827 days before the day asked about, yet 300 is expected.
        EXPECT_EQ(g.avg_days_since_first, g.avg_stay_days) << i;
    }
}

TEST(KokyakuBubble, ActiveBeforeLapsedWithinAClass) {
    ShopDb shop;
    // Both customers bought once and so are class 5. The lapsed one is created first, so plain row
    // order would fail the test.
    shop.purchase(shop.customer("lapsed"), "2020-01-01", 1);
    shop.purchase(shop.customer("active"), "2024-12-31", 1);
    KokyakuBubble b = bubble(shop);
    ASSERT_EQ(b.groups.size(), 2u);
    EXPECT_TRUE(b.groups[0].active);
    EXPECT_FALSE(b.groups[1].active);
}

TEST(KokyakuBubble, AnswerKeysAreSorted) {
    ShopDb shop;
    shop.purchase(shop.customer("a"), "2024-12-01", 100);
    nlohmann::ordered_json j = bubble(shop);
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"as_of", "groups", "has_data", "thresholds", "unfilled"}));
    // The C++ field klass is written as "class", a reserved word in C++, and it sorts between
    // avg_total and count.
    EXPECT_EQ(keys_of(j["groups"][0]), (std::vector<std::string>{"active", "avg_days_since_first", "avg_stay_days",
                                                                 "avg_total", "class", "count"}));
}

// The whole answer text as the page receives it, pinned byte for byte: key
// order, the groups with their averages, and no customer of its own (the
// chart draws the groups; a large business's customers would be a hundred
// megabytes that nothing reads), while the classification still holds them.
TEST(KokyakuBubble, AnswerTextIsPinnedByteForByte) {
    ShopDb shop;
    int64_t quoted = shop.customer("\"引用\"\\様\t\x01", "a\"b@example.jp", "2024-01-15");
    shop.purchase(quoted, "2024-02-01", 90'000);
    shop.purchase(quoted, "2024-11-30", 1);
    int64_t plain = shop.customer("山田 花子");  // no email: null
    // This purchase is two days after kAsOf, so the days since the last one are -2 and the
    // customer counts as active.
    shop.purchase(plain, "2025-01-03", 5'000);  // after the day asked about
    int64_t controls = shop.customer("改行\nと\x1f", "");
    // a total above the plausible size of one row, made of two rows within it
    shop.purchase(controls, "2023-03-03", 617'283'945'061);
    // 617,283,945,061 + 617,283,945,062 = 1,234,567,890,123, far beyond 32 bits, so the sum and
    // the average have to stay in 64-bit integers. Both rows share one date, which makes the stay
    // 0 and the class 5.
    shop.purchase(controls, "2023-03-03", 617'283'945'062);
    shop.customer("行なし");

    auto b = kokyaku_bubble(shop.state(), kAsOf);
    ASSERT_TRUE(b.ok()) << b.error();
    ASSERT_EQ(b->customers.size(), 3u);
    // The customers are checked before the next statement, since to_answer takes the result by
    // move and the answer text doesn't contain them.
    EXPECT_EQ(b->customers[2].total_paid, 1'234'567'890'123);
    EXPECT_EQ(answer_text(to_answer(std::move(b))),
              "{\"as_of\":\"2025-01-01\","
              "\"groups\":["
              "{\"active\":true,\"avg_days_since_first\":320,\"avg_stay_days\":320,\"avg_total\":90001,"
              "\"class\":1,\"count\":1},"
              "{\"active\":true,\"avg_days_since_first\":0,\"avg_stay_days\":0,\"avg_total\":5000,"
              "\"class\":5,\"count\":1},"
              "{\"active\":false,\"avg_days_since_first\":0,\"avg_stay_days\":0,"
              "\"avg_total\":1234567890123,\"class\":5,\"count\":1}],"
              "\"has_data\":true,"
              "\"thresholds\":{\"amount\":70000,\"lapse\":240,\"stay_hi\":210,\"stay_low\":90},"
              "\"unfilled\":1}");
}

TEST(KokyakuBubble, UnreadableThresholdsFailWithoutAPartialAnswer) {
    ShopDb shop;
    shop.purchase(shop.customer("a"), "2024-12-01", 100);
    // SQLite lets text be stored here, so the bad value only shows when the thresholds are read.
    // The customers themselves are fine, and still no figure may be answered.
    shop.exec("UPDATE customer_settings SET threshold_lapse = 'abc' WHERE id = 1");
    auto b = kokyaku_bubble(shop.state(), kAsOf);
    ASSERT_FALSE(b.ok());
    EXPECT_NE(b.error().display().find("threshold_lapse"), std::string::npos) << b.error();
    Answer s = invoke("kokyaku_status10", nlohmann::json::object(), shop.state());
    EXPECT_FALSE(s.ok);
    // The command's value is the very same error as the direct call's, so the page gets one
    // message whichever figure it asks for.
    EXPECT_EQ(s.value, b.error());
    Answer l = invoke("kokyaku_xray_list", nlohmann::json::object(), shop.state());
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.value, b.error());
}

// ---- kokyaku_status10 ---------------------------------------------------------

TEST(KokyakuStatus10, FiveRowsInClassOrder) {
    ShopDb shop;
    // Lowering the line to 50,000 shows that the stored setting is used: the customer with 50,001
    // yen and a stay of 335 days is class 1 here, but would be class 2 with the seed value of
    // 70,000.
    shop.exec("UPDATE customer_settings SET threshold_amount = 50000 WHERE id = 1");
    // Class 1 active: 100,000 and 50,001 yen.
    for (int64_t total : {100'000, 50'001}) {
        int64_t id = shop.customer("優良");
        // The total is split over two dates to give a stay above 210 days; a single purchase would
        // leave the customer in class 5.
        shop.purchase(id, "2024-01-01", total - 1);
        shop.purchase(id, "2024-12-01", 1);
    }
    // Class 5 lapsed only.
    shop.purchase(shop.customer("昔の初回"), "2020-01-01", 5'000);
    // Class 2 active and lapsed.
    int64_t k2a = shop.customer("コツコツ現役");
    shop.purchase(k2a, "2024-01-01", 100);
    shop.purchase(k2a, "2024-12-01", 100);
    int64_t k2l = shop.customer("コツコツ離脱");
    shop.purchase(k2l, "2021-01-01", 100);
    shop.purchase(k2l, "2022-01-01", 100);
    shop.customer("未取込");

    auto s = kokyaku_status10(shop.state(), kAsOf);
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_EQ(s->rows.size(), 5u);
    struct Want {
        int64_t active, lapsed, gross;
    };
    // The gross per person covers active customers only. Class 1 gives (100,000 + 50,001) / 2 =
    // 75,000 with the half dropped, and class 2 gives 200 from its one active customer. Class 5
    // has only a lapsed customer, so it answers 0 without dividing by zero.
    const Want want[] = {{2, 0, 75'000}, {1, 1, 200}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 5; ++i) {
        const KokyakuStatusRow& r = s->rows[i];
        EXPECT_EQ(r.klass, i + 1);
        EXPECT_EQ(r.class_label, kokyaku_class_label(i + 1));
        EXPECT_EQ(r.active, want[i].active) << i;
        EXPECT_EQ(r.lapsed, want[i].lapsed) << i;
        EXPECT_EQ(r.total, want[i].active + want[i].lapsed) << i;
        EXPECT_EQ(r.active_gross_per_person, want[i].gross) << i;
    }
    EXPECT_EQ(s->totals.active, 3);
    EXPECT_EQ(s->totals.lapsed, 2);
    EXPECT_EQ(s->totals.total, 5);
    // Both figures must cover the same customers; the one without purchases is missing from each
    // and appears as unfilled.
    EXPECT_EQ(s->totals.total, static_cast<int64_t>(bubble(shop).customers.size()));
    EXPECT_EQ(s->unfilled, 1);
    EXPECT_TRUE(s->has_data);
    EXPECT_EQ(s->as_of, kAsOf);

    nlohmann::ordered_json j = *s;
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"as_of", "has_data", "rows", "totals", "unfilled"}));
    EXPECT_EQ(j["rows"][0].dump(),
              R"({"active":2,"active_gross_per_person":75000,"class":1,"class_label":"1 優良","lapsed":0,"total":2})");
    EXPECT_EQ(j["totals"].dump(), R"({"active":3,"lapsed":2,"total":5})");
}

TEST(KokyakuStatus10, NoClassifiedCustomerGivesFiveRowsOfZeros) {
    ShopDb shop;
    shop.customer("行なし", std::nullopt, "2024-01-01");
    Answer a = invoke("kokyaku_status10", nlohmann::json::object(), shop.state());
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["has_data"], false);
    EXPECT_EQ(a.value["unfilled"], 1);
    EXPECT_EQ(a.value["as_of"], today_ymd());
    // Unlike the bubble, which leaves out empty groups, the status table keeps its five rows even
    // when nobody is classified.
    ASSERT_EQ(a.value["rows"].size(), 5u);
    for (const auto& r : a.value["rows"]) EXPECT_EQ(r["total"], 0);
    EXPECT_EQ(a.value["totals"].dump(), R"({"active":0,"lapsed":0,"total":0})");
}

// ---- kokyaku_xray_list --------------------------------------------------------

TEST(KokyakuXrayList, ByteOrderOfNamesAndIdOrderOnTies) {
    ShopDb shop;
    int64_t b = shop.customer("B様", "b@example.jp");
    int64_t a1 = shop.customer("A様");
    int64_t lower = shop.customer("a様");
    int64_t a2 = shop.customer("A様");
    shop.customer("未取込");
    for (int64_t id : {b, a1, lower, a2}) shop.purchase(id, "2024-12-01", 1000);

    auto l = kokyaku_xray_list(shop.state(), kAsOf);
    ASSERT_TRUE(l.ok()) << l.error();
    ASSERT_EQ(l->customers.size(), 4u);
    std::vector<std::pair<std::string, int64_t>> order;
    for (const auto& e : l->customers) order.emplace_back(e.name, e.id);
    // Names are compared byte by byte: "A" is 0x41, "B" is 0x42 and "a" is 0x61, so the lower-case
    // name comes last. The two equal names follow their ids, which keeps the order stable between
    // calls.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, int64_t>>{{"A様", a1}, {"A様", a2}, {"B様", b}, {"a様", lower}}));
    EXPECT_TRUE(l->has_data);
    EXPECT_EQ(l->unfilled, 1);
}

// The list as the page receives it, pinned byte for byte: one array per field in the key order,
// each in the list's order (by name), nulls, escapes of quotes, backslashes and control bytes,
// non-ASCII text as it stands, large totals; the same text in the window's reply.
TEST(KokyakuXrayList, AnswerTextIsOneArrayPerFieldPinnedByteForByte) {
    ShopDb shop;
    int64_t quoted = shop.customer("\"引用\"\\様\t\x01", "a\"b@example.jp", "2024-01-15");
    shop.purchase(quoted, "2024-02-01", 90'000);
    shop.purchase(quoted, "2024-11-30", 1);
    int64_t plain = shop.customer("山田 花子");
    shop.purchase(plain, "2025-01-03", 5'000);
    int64_t controls = shop.customer("改行\nと\x1f", "");
    shop.purchase(controls, "2023-03-03", 617'283'945'061);
    shop.purchase(controls, "2023-03-03", 617'283'945'062);
    shop.customer("行なし");

    // Position ties the arrays together: index 1 in each one belongs to id 2. A missing email must
    // therefore be written as null rather than skipped, or the later entries would shift to the
    // wrong customer. It also stays distinct from the empty email of id 3.
    const std::string want =
        "{\"customers\":{"
        "\"active\":[true,true,false],"
        "\"class\":[1,5,5],"
        "\"email\":[\"a\\\"b@example.jp\",null,\"\"],"
        "\"id\":[1,2,3],"
        "\"name\":[\"\\\"引用\\\"\\\\様\\t\\u0001\",\"山田 花子\",\"改行\\nと\\u001f\"],"
        "\"purchases\":[2,1,2],"
        "\"total_paid\":[90001,5000,1234567890123]},"
        "\"has_data\":true,\"unfilled\":1}";
    auto l = kokyaku_xray_list(shop.state(), kAsOf);
    ASSERT_TRUE(l.ok()) << l.error();
    // The result is moved into the answer, so from here on the checks work on the answer and not
    // on the list.
    Answer a = to_answer(std::move(l));
    EXPECT_EQ(answer_text(a), want);
    EXPECT_EQ(keys_of(a.value), (std::vector<std::string>{"customers", "has_data", "unfilled"}));
    EXPECT_EQ(platform::encode_answer(a), "{\"ok\":true,\"value\":" + want + "}");
    const AppState state = shop.state();
    Answer through = quorvane::testing::call_command_as_written("kokyaku_xray_list", nlohmann::json::object(), &state, nullptr);
    ASSERT_TRUE(through.ok) << answer_text(through);
    // The seven arrays are active, class, email, id, name, purchases and total_paid. A new field
    // in the list changes this count as well as the pinned text.
    EXPECT_EQ(through.arrays.size(), 7u) << "written straight, one array per field";
}

TEST(KokyakuXrayList, EmptyList) {
    ShopDb shop;
    auto l = kokyaku_xray_list(shop.state(), kAsOf);
    ASSERT_TRUE(l.ok());
    EXPECT_TRUE(l->customers.empty());
    EXPECT_FALSE(l->has_data);
    EXPECT_EQ(l->unfilled, 0);
}

// ---- kokyaku_monthly_series -----------------------------------------------------

TEST(KokyakuMonthlySeries, MonthsOfAllCustomersAndOfOne) {
    ShopDb shop;
    int64_t a = shop.customer("a");
    int64_t b = shop.customer("b");
    shop.purchase(a, "2024-05-01", 1000);
    shop.purchase(a, "2024-05-20", 2000);
    shop.purchase(b, "2024-05-31 23:59:00", 400);
    shop.purchase(b, "2024-06-01", 50);
    shop.purchase(a, "2024/04/01", 7);  // SQLite cannot read it: the month ""
    shop.purchase(b, "", 99999);        // not counted at all

    Answer all = invoke("kokyaku_monthly_series", nlohmann::json::object(), shop.state());
    ASSERT_TRUE(all.ok) << all.value.dump();
    // May holds 1,000 + 2,000 + 400 = 3,400 yen from three purchases by two customers; the time on
    // the 31st doesn't push that line out of the month. The unreadable slash date is kept under
    // the month "", which sorts first, while the 99,999 yen with an empty date appear nowhere.
    EXPECT_EQ(all.value.dump(),
              R"({"customer_id":null,"has_data":true,"months":[)"
              R"({"amount":7,"customers":1,"month":"","purchases":1},)"
              R"({"amount":3400,"customers":2,"month":"2024-05","purchases":3},)"
              R"({"amount":50,"customers":1,"month":"2024-06","purchases":1}]})");

    Answer one = invoke("kokyaku_monthly_series", {{"customerId", b}}, shop.state());
    ASSERT_TRUE(one.ok) << one.value.dump();
    EXPECT_EQ(one.value["customer_id"], b);
    // Customer b has three lines but two months, since the line with the empty date is dropped for
    // a single customer too.
    ASSERT_EQ(one.value["months"].size(), 2u);
    EXPECT_EQ(one.value["months"][0]["month"], "2024-05");
    EXPECT_EQ(one.value["months"][0]["amount"], 400);
    EXPECT_EQ(one.value["months"][1]["month"], "2024-06");
}

// A month the series cannot read fails it, as a customer row fails the
// classification, instead of leaving the month out.
TEST(KokyakuMonthlySeries, AnUnreadableMonthFailsTheSeries) {
    ShopDb shop;
    int64_t a = shop.customer("a");
    shop.purchase(a, "2024-05-01", 1000);
    shop.purchase(a, "2024-06-01", 1000);
    // Only the June line is spoilt. May could still be answered, so a series that skipped the bad
    // month would look complete while lacking 1,000 yen or more.
    shop.exec("UPDATE customer_month SET amount_incl = 10.5 WHERE transacted_at = '2024-06-01'");
    Answer all = invoke("kokyaku_monthly_series", nlohmann::json::object(), shop.state());
    EXPECT_FALSE(all.ok) << all.value.dump();
    Answer one = invoke("kokyaku_monthly_series", {{"customerId", a}}, shop.state());
    EXPECT_FALSE(one.ok) << one.value.dump();
}

TEST(KokyakuMonthlySeries, NoLines) {
    ShopDb shop;
    // A null customerId means the same as leaving it out: the series of all customers.
    Answer none = invoke("kokyaku_monthly_series", {{"customerId", nullptr}}, shop.state());
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.value.dump(), R"({"customer_id":null,"has_data":false,"months":[]})");
    // An id that no customer has is not an error. The answer repeats the id with an empty series,
    // as for a customer without purchases.
    Answer unknown = invoke("kokyaku_monthly_series", {{"customerId", 424242}}, shop.state());
    ASSERT_TRUE(unknown.ok);
    EXPECT_EQ(unknown.value.dump(), R"({"customer_id":424242,"has_data":false,"months":[]})");
    // A number written as text is refused instead of being converted.
    Answer text = invoke("kokyaku_monthly_series", {{"customerId", "7"}}, shop.state());
    EXPECT_FALSE(text.ok);
}

// ---- a damaged database file ------------------------------------------------------

// The customer figures and the table counts answer the opener's text as they
// did, and the damaged file they met rides on the error up to the answer.
TEST(KokyakuDamagedFile, EachFigureCarriesTheFileItMet) {
    quorvane::testing::TempHome home;
    const std::string path = quorvane::testing::write_damaged_db(home);
    const AppState state{path};

    using quorvane::testing::error_of;
    // The calls return results of different types, and error_of brings them to one type so that a
    // single table can hold them. Each call has already run by the time the table is checked. A
    // new figure that opens the database belongs in this list.
    const std::pair<const char*, Result<Unit, AppError>> cases[] = {
        {"data_status", error_of(data_status(state))},
        {"kokyaku_bubble", error_of(kokyaku_bubble(state, kAsOf))},
        {"kokyaku_status10", error_of(kokyaku_status10(state, kAsOf))},
        {"kokyaku_xray_list", error_of(kokyaku_xray_list(state, kAsOf))},
        {"kokyaku_monthly_series", error_of(kokyaku_monthly_series(state, std::nullopt))},
        {"kokyaku_monthly_series of one", error_of(kokyaku_monthly_series(state, 1))},
        {"kokyaku_xray_get", error_of(kokyaku_xray_get(state, 1, kAsOf))},
    };
    quorvane::testing::expect_each_tells_the_damaged_file(cases, path);
}
