/*
 * Checks the calendar functions with tables of inputs and expected results, from leap years and
 * day numbers up to whole periods. Day numbers count from 1970-01-01, and the later tests build on
 * them: the expected values of the stamp reading are computed with days_from_civil, and those of
 * the period check with the day bounds. Several readers of date texts are run over the same rows,
 * because they differ on purpose in what they accept. Refusals are compared by their wording too,
 * so changing an error text breaks tests here. Only the test of the current time depends on the
 * clock and the time zone.
 */
#include "base/calendar.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <optional>
#include <string>

#include "support/scoped_env.h"

using namespace quorvane;
using quorvane::testing::ScopedEnv;

namespace {

TEST(Calendar, LeapYearsAndMonthLengths) {
    struct Case {
        int64_t year;
        bool leap;
    };
    // The rule of 4, 100 and 400 runs on through year 0 and below: 0 is divisible by 400 and is a
    // leap year, -4 is one, -100 is not. A remainder may be negative here (-1 % 4 is -1), so the
    // rule may only ask whether it is zero.
    const Case cases[] = {{1900, false}, {2000, true}, {2024, true}, {2023, false}, {2100, false},
                          {2400, true},  {0, true},    {-4, true},   {-1, false},   {-100, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(is_leap_year(c.year), c.leap) << c.year;
        EXPECT_EQ(days_in_month(c.year, 2), c.leap ? 29 : 28) << c.year;
        EXPECT_EQ(is_calendar_day(c.year, 2, 29), c.leap) << c.year;
        EXPECT_FALSE(is_calendar_day(c.year, 2, 30)) << c.year;
    }
    const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(days_in_month(2023, m), lengths[m - 1]) << m;
        EXPECT_TRUE(is_calendar_day(2023, m, lengths[m - 1])) << m;
        // Each month is tried at its last day, one day past it and at day 0; the two lines after
        // the loop do the same for the month, with 0 and 13.
        EXPECT_FALSE(is_calendar_day(2023, m, lengths[m - 1] + 1)) << m;
        EXPECT_FALSE(is_calendar_day(2023, m, 0)) << m;
    }
    EXPECT_FALSE(is_calendar_day(2023, 0, 1));
    EXPECT_FALSE(is_calendar_day(2023, 13, 1));
}

TEST(Calendar, DayNumbersBothWays) {
    struct Case {
        CivilDate date;
        int64_t days;
    };
    // Day 0 is 1970-01-01 and earlier days are negative. The rows sit where a slip by one would
    // show: both sides of day 0, 29 February and 1 March 2000 (11016 and 11017), and the turn from
    // year -1 to year 0 (-719529 and -719528).
    const Case cases[] = {
        {{1970, 1, 1}, 0},          {{1969, 12, 31}, -1},       {{2000, 2, 29}, 11016},   {{2000, 3, 1}, 11017},
        {{2024, 2, 29}, 19782},     {{2025, 1, 1}, 20089},      {{2026, 1, 1}, 20454},    {{1900, 3, 1}, -25508},
        {{0, 1, 1}, -719528},       {{-1, 12, 31}, -719529},    {{9999, 12, 31}, 2932896},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(days_from_civil(c.date), c.days) << iso_date_text(c.date);
        EXPECT_EQ(days_from_civil(c.date.year, c.date.month, c.date.day), c.days) << iso_date_text(c.date);
        EXPECT_EQ(civil_from_days(c.days), c.date) << c.days;
    }
    // Every day of four centuries (one whole leap cycle and its edges) reads
    // back as itself, one day after the one before.
    int64_t expect = days_from_civil(1899, 12, 31);
    // The count starts at 1899-12-31, so the first ++expect is the number of 1900-01-01. The
    // assertions are fatal because one slip would otherwise be reported again for each of the more
    // than 146,000 days.
    for (int64_t y = 1900; y <= 2300; ++y)
        for (int64_t m = 1; m <= 12; ++m)
            for (int64_t d = 1; d <= days_in_month(y, m); ++d) {
                const int64_t days = days_from_civil(y, m, d);
                ASSERT_EQ(days, ++expect) << y << "-" << m << "-" << d;
                ASSERT_EQ(civil_from_days(days), (CivilDate{y, m, d})) << days;
            }
}

TEST(Calendar, DateTexts) {
    // The year is padded to four digits but never cut: 24 becomes "0024" and 12345 keeps its five.
    EXPECT_EQ(iso_date_text({2024, 2, 3}), "2024-02-03");
    EXPECT_EQ(iso_date_text({24, 12, 31}), "0024-12-31");
    EXPECT_EQ(iso_date_text({12345, 1, 1}), "12345-01-01");
}

// The three readings of a date text side by side: the strict one, the short
// form people type, and the date at the front of a stored time stamp.
TEST(Calendar, ReadingsOfDateTexts) {
    using D = std::optional<CivilDate>;
    const D none;
    struct Case {
        const char* text;
        D iso;    // parse_iso_date
        D typed;  // read_short_date with '-'
        D front;  // leading_date_day
    };
    const CivilDate feb3{2024, 2, 3};
    // The strict reading wants exactly ten characters, while the typed one also takes "2024-2-3"
    // and "24-2-3". The stamp reading takes year, month and day from fixed places, lets other
    // characters stand between them and ignores what follows the tenth. A sign may fill a place of
    // a field, so "+024" is year 24, but the "-3" in "2024-02--3" is no day. All three refuse a
    // day its month does not have.
    const Case cases[] = {
        {"2024-02-03", feb3, feb3, feb3},
        {"2024-02-29", CivilDate{2024, 2, 29}, CivilDate{2024, 2, 29}, CivilDate{2024, 2, 29}},  // a leap year
        {"2000-02-29", CivilDate{2000, 2, 29}, CivilDate{2000, 2, 29}, CivilDate{2000, 2, 29}},
        {"1900-02-29", none, none, none},  // not a leap year
        {"2023-02-29", none, none, none},
        {"2024-02-30", none, none, none},
        {"2024-04-31", none, none, none},
        {"2024-13-01", none, none, none},  // month 13
        {"2024-00-10", none, none, none},
        {"2024-05-00", none, none, none},  // day 0
        {"2024-2-3", none, feb3, none},    // short forms
        {"2024-02-3", none, feb3, none},
        {"24-2-3", none, CivilDate{24, 2, 3}, none},
        {"2024-02-03T10:00", none, none, feb3},  // a time after the date
        {"2024-02-03 10:00:00", none, none, feb3},
        {"2024/02/03", none, none, feb3},        // another separator
        {"2024.02x03", none, none, feb3},
        {"+024-02-03", none, none, CivilDate{24, 2, 3}},  // a sign
        {"-001-12-31", none, none, CivilDate{-1, 12, 31}},
        {"2024-+2-03", none, none, feb3},
        {"2024-02--3", none, none, none},
        {"20240203", none, none, none},
        {"2024-02", none, none, none},
        {"", none, none, none},
        {" 2024-02-03", none, none, none},
        {"2024-02-03 ", none, none, feb3},
        {"２０２４-02-03", none, none, none},  // full-width digits
        {"2024年02月03", none, none, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_iso_date(c.text), c.iso) << c.text;
        auto typed = read_short_date(c.text);
        EXPECT_EQ(typed.ok() ? D(*typed) : none, c.typed) << c.text;
        // This reading gives a day number and not a date, so the expected date is converted first.
        EXPECT_EQ(leading_date_day(c.text), c.front ? std::optional<int64_t>(days_from_civil(*c.front)) : std::nullopt)
            << c.text;
    }
    // The separator passed in is the only one accepted: with '/' the dashed form is refused.
    auto slash = read_short_date("2024/2/3", '/');
    ASSERT_TRUE(slash.ok());
    EXPECT_EQ(*slash, feb3);
    EXPECT_FALSE(read_short_date("2024-02-03", '/').ok());
}

TEST(Calendar, WhyAShortFormIsRefused) {
    struct Case {
        const char* text;
        DateFault fault;
        const char* reason;
    };
    // The fault shows where reading stopped. The year takes at most four digits, so in
    // "20245-01-01" the 5 stands where a separator must be and is invalid. The day takes at most
    // two, so in "2024-02-031" the last 1 is left over as trailing input. Out of range is for
    // texts that were read to the end but name no real day.
    const Case cases[] = {
        {"", DateFault::too_short, "premature end of input"},
        {"2024-02", DateFault::too_short, "premature end of input"},
        {"2024-02-", DateFault::too_short, "premature end of input"},
        {"x2024-02-03", DateFault::invalid, "input contains invalid characters"},
        {"2024/02/03", DateFault::invalid, "input contains invalid characters"},
        {"20245-01-01", DateFault::invalid, "input contains invalid characters"},
        {"+2024-02-03", DateFault::invalid, "input contains invalid characters"},
        {"2024-02-03T10:00", DateFault::trailing, "trailing input"},
        {"2024-02-031", DateFault::trailing, "trailing input"},
        {"2024-02-30", DateFault::out_of_range, "input is out of range"},
        {"2024-13-01", DateFault::out_of_range, "input is out of range"},
        {"2024-01-00", DateFault::out_of_range, "input is out of range"},
    };
    for (const Case& c : cases) {
        auto r = read_short_date(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.fault) << c.text;
        EXPECT_EQ(date_fault_text(r.error()), c.reason) << c.text;
    }
}

TEST(Calendar, NowIsLocalTimeInTwentyFourHourForm) {
    ScopedEnv env;
    env.set("TZ", "Asia/Tokyo");
    // The C library reads TZ again at tzset, so each change of the variable is followed by a call.
    tzset();
    // The second may turn while the text is being made, so the clock is read on both sides and
    // either reading may match.
    std::time_t before = std::time(nullptr);
    std::string now = now_ymd_hms();
    std::time_t after = std::time(nullptr);
    // TZ is taken away before the first assertion, because a failing ASSERT leaves the test at
    // once and would skip this.
    env.unset("TZ");
    tzset();

    ASSERT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << now;
    // The same instant formatted from UTC plus nine hours.
    auto expect = [](std::time_t t) {
        // Tokyo has no summer time, so a fixed 32400 seconds is right all year. gmtime_r ignores
        // TZ, which keeps the expected text independent of the zone handling under test.
        t += 9 * 3600;
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[32];
        strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(buf);
    };
    EXPECT_TRUE(now == expect(before) || now == expect(after)) << now;
}

TEST(Calendar, DayBoundsOfADate) {
    struct Case {
        const char* in;
        int64_t start;
    };
    // The bounds are in UTC, whatever the local zone: 2026-01-01 is day 20454, and 20454 * 86400 =
    // 1767225600. White space around the date is dropped, the full-width space U+3000 included. A
    // start of 0 is a valid result, so only ok() tells a failure.
    const Case cases[] = {
        {"2026-01-01", 1767225600},
        {"1970-01-01", 0},
        {"2024-02-29", 1709164800},
        {"  2026-01-01\n", 1767225600},
        {"\u30002026-01-01\t", 1767225600},
        {"2026-1-1", 1767225600},
        {"1969-12-31", -86400},
    };
    for (const Case& c : cases) {
        auto s = ymd_to_unix_start(c.in);
        auto e = ymd_to_unix_end(c.in);
        ASSERT_TRUE(s.ok() && e.ok()) << c.in << (s.ok() ? "" : s.error());
        EXPECT_EQ(*s, c.start) << c.in;
        // The end is the last second of the day and belongs to it: 1767225600 + 86399 =
        // 1767311999, one second before the next day starts.
        EXPECT_EQ(*e, c.start + 86399) << c.in;
    }
}

TEST(Calendar, DateErrorsNameTheUntrimmedInputAndTheReason) {
    struct Case {
        const char* in;
        const char* reason;
    };
    const Case cases[] = {
        {"2026-02-30", "input is out of range"},
        {"2025-02-29", "input is out of range"},
        {"2026-13-01", "input is out of range"},
        {"2026-00-10", "input is out of range"},
        {"2026-04-31", "input is out of range"},
        {"2026/05/01", "input contains invalid characters"},
        {"x2026-05-01", "input contains invalid characters"},
        {"2026-05", "premature end of input"},
        {"2026-05-", "premature end of input"},
        {"", "premature end of input"},
        {"   ", "premature end of input"},
        {"2026-05-01 10:00", "trailing input"},
        {"2026-05-011", "trailing input"},
        {" 2026/05/01 ", "input contains invalid characters"},
    };
    for (const Case& c : cases) {
        // The message quotes the input with its outer spaces, although the date is read without
        // them: " 2026/05/01 " appears with both.
        std::string want = std::string("日付の形が違います（") + c.in + "）：" + c.reason;
        auto s = ymd_to_unix_start(c.in);
        auto e = ymd_to_unix_end(c.in);
        ASSERT_FALSE(s.ok()) << c.in;
        ASSERT_FALSE(e.ok()) << c.in;
        EXPECT_EQ(s.error(), want);
        EXPECT_EQ(e.error(), want);
    }
}

}  // namespace

// The readings of notes and time stamps keep a day up to 31 in any month as
// written; everything else impossible is no date. Each row is tried at the
// front of its text by all three readings.
TEST(Calendar, ReadingsThatKeepTheDayAsWritten) {
    using T = std::optional<std::string>;
    const T none;
    struct Case {
        const char* text;
        T dashed, compact, japanese;
    };
    // The dashed form checks neither month nor day, so "2024-13-45" passes, but its fields have
    // fixed widths. The compact and Japanese forms want a month from 1 to 12 and a day from 1 to
    // 31, without looking at the month's length. The Japanese form takes one or two digits and
    // pads them, so "2024年2月3日" gives "2024-02-03". What follows the date is ignored.
    const Case cases[] = {
        {"2024-02-03", "2024-02-03", none, none},
        {"2024-13-45 memo", "2024-13-45", none, none},  // dashed: as it stands
        {"2024-1-02", none, none, none},
        {"1999-01-02", none, none, none},  // another century
        {"2024-01-0", none, none, none},   // cut short
        {"20240203", none, "2024-02-03", none},
        {"20240230", none, "2024-02-30", none},  // day 30 of February as written
        {"20241231-notes.md", none, "2024-12-31", none},
        {"20241301", none, none, none},  // month 13
        {"20240001", none, none, none},
        {"20240132", none, none, none},  // day 32
        {"20240100", none, none, none},
        {"2024123", none, none, none},
        {"2024年2月3日", none, none, "2024-02-03"},
        {"2024年12月31日です", none, none, "2024-12-31"},
        {"2024年2月30日", none, none, "2024-02-30"},
        {"2024年13月5日", none, none, none},
        {"2024年0月5日", none, none, none},
        {"2024年1月32日", none, none, none},
        {"2024年1月0日", none, none, none},
        {"2024年123月5日", none, none, none},
        {"2024年 1月5日", none, none, none},
        {"1999年1月5日", none, none, none},
        {"", none, none, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dashed_date_at(c.text), c.dashed) << c.text;
        EXPECT_EQ(compact_date_at(c.text), c.compact) << c.text;
        EXPECT_EQ(japanese_date_at(c.text), c.japanese) << c.text;
    }

    struct Field {
        const char* text;
        bool minus;
        std::optional<int64_t> value;
    };
    // The flag says whether a leading minus is allowed; a plus is taken either way. After at most
    // one sign there must be digits and nothing else, so "+", "5x" and "+-1" give no value.
    const Field fields[] = {
        {"2024", true, 2024}, {"+024", true, 24}, {"-001", true, -1}, {"-1", false, std::nullopt},
        {"+5", false, 5},     {"5x", false, std::nullopt}, {"+", false, std::nullopt}, {"", false, std::nullopt},
        {"+-1", true, std::nullopt},
    };
    for (const Field& f : fields) EXPECT_EQ(stamp_field(f.text, f.minus), f.value) << f.text;

    // The same reading at fixed places of a longer text, whole characters only.
    struct At {
        std::string text;
        size_t from, len;
        bool minus;
        std::optional<int64_t> value;
    };
    // Places and lengths count bytes. In "2025-0あ" the two bytes from 5 would cut into the three
    // bytes of あ, so there is no value. In "2025-04あ" the field ends just before the character and
    // reads as 4, while the stray byte \x80 continues a character and makes the same place a
    // split.
    const At at[] = {
        {"2025-04-01", 5, 2, false, 4},
        {"2025-04-01", 0, 4, true, 2025},
        {"2025-+4-01", 5, 2, false, 4},
        {"-024-04", 0, 4, true, -24},
        {"2025-04", 5, 2, false, 4},          // the field ends the text
        {"2025-0", 5, 2, false, std::nullopt}, // the text ends inside it
        {"2025", 5, 2, false, std::nullopt},   // or before it
        {"2025-04\x80", 5, 2, false, std::nullopt},  // a character split at its end
        {"2025-04あ", 5, 2, false, 4},
        {"2025-0あ", 5, 2, false, std::nullopt},
        {"2025-ab-01", 5, 2, false, std::nullopt},
    };
    for (const At& a : at)
        EXPECT_EQ(stamp_field_at(a.text, a.from, a.len, a.minus), a.value) << a.text << " at " << a.from;

    EXPECT_TRUE(is_month_and_day(2, 31));  // carries over or is kept as written
    EXPECT_TRUE(is_month_and_day(12, 1));
    EXPECT_FALSE(is_month_and_day(13, 1));
    EXPECT_FALSE(is_month_and_day(0, 1));
    EXPECT_FALSE(is_month_and_day(1, 32));
    EXPECT_FALSE(is_month_and_day(1, 0));
}

// One period check for every pull: the days compare as days, so a short form
// such as "2026-1-5" sorts before "2026-1-10" as its day does.
TEST(YmdPeriod, TheDaysCompareAsDays) {
    struct Case {
        const char* from;
        const char* to;
        const char* text;  // the error begins with it; null: a period
    };
    // Compared as texts, "2026-1-10" would sort before "2026-1-5", since '1' is less than '5', and
    // the second and fifth rows would come out the wrong way round. Equal days are a valid period
    // of one day. A date that cannot be read is reported as such, with the text of the one at
    // fault.
    const Case cases[] = {
        {"2026-01-05", "2026-01-10", nullptr},
        {"2026-1-5", "2026-1-10", nullptr},
        {"2026-03-01", "2026-03-01", nullptr},
        {"2026-03-01", "2026-02-01", "期間の指定がおかしいです（「いつから」が「いつまで」より後になっています）"},
        {"2026-1-10", "2026-1-5", "期間の指定がおかしいです"},
        {"2026-02-30", "2026-03-01", "日付の形が違います（2026-02-30）："},
        {"2026-01-01", "2026/03/01", "日付の形が違います（2026/03/01）："},
    };
    for (const Case& c : cases) {
        auto p = ymd_period(c.from, c.to);
        if (!c.text) {
            ASSERT_TRUE(p.ok()) << c.from << " " << p.error();
            // Both ends are included: 2026-01-05 to 2026-01-10 runs from the first second of the
            // 5th to the last second of the 10th, 6 * 86400 - 1 = 518399 seconds later.
            EXPECT_EQ(p->from, *ymd_to_unix_start(c.from));
            EXPECT_EQ(p->to, *ymd_to_unix_end(c.to));
            continue;
        }
        ASSERT_FALSE(p.ok()) << c.from;
        // Only the beginning is compared, so the reason after the colon may change without
        // touching this table.
        EXPECT_EQ(p.error().rfind(c.text, 0), 0u) << p.error();
    }
}
