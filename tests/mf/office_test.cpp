/*
 * Feeds fixed reply bodies, date texts and clock values to the office functions and compares the
 * results, so nothing here depends on a server, a database or the current time. Where a test is a
 * table, a loop runs each case and prints its input on a mismatch. The tables separate two kinds
 * of odd input: some missing or mistyped fields fall back to a default, while a body that cannot
 * be used gives std::nullopt or false. Two tests also pin the exact JSON text a record turns into.
 */
#include "mf/office.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

using namespace quorvane::mf;

namespace {

// Offsets count from zero, so "2025-04-01" yields "04" and 4, while "2025-4-01" yields "4-", which
// is no number. A leading plus sign is accepted. The range is not checked: "00" gives 0, so a
// caller that needs 1 to 12 has to check for itself.
TEST(MonthOf, ReadsBytesFiveAndSix) {
    struct Case {
        std::string date;
        std::optional<uint32_t> month;
    };
    const Case cases[] = {
        {"2025-04-01", 4u}, {"2025-12", 12u}, {"2025-+4-01", 4u}, {"2025-4-01", std::nullopt},
        {"2025-0", std::nullopt}, {"2025-ab-01", std::nullopt}, {"2025-00-01", 0u},
        // Bytes 5 and 6 must be whole characters.
        {"2025-04あ", 4u}, {"2025-0あ", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(month_of(c.date), c.month) << c.date;
}

TEST(ParseOffice, ReadsNameFormFirstMonthAndOldestPeriod) {
    auto o = parse_office(R"({"name":"テスト商店","code":"C1","type":"INDIVIDUAL",
        "accounting_periods":[{"start_date":"2025-04-01"},{"start_date":"2022-04-01"},{"start_date":"2019-04-01"}]})");
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->name, "テスト商店");
    EXPECT_EQ(o->code, "C1");
    // Only the exact text INDIVIDUAL gives kojin; lower case, CORPORATE and an absent type all
    // give hojin in the cases below.
    EXPECT_EQ(o->katachi, "kojin");
    EXPECT_EQ(o->start_month, 4u);
    // Taken from the last entry in list order, not by comparing dates: for a list running from
    // 2024 to 2025 the answer is the 2025 date.
    EXPECT_EQ(o->since, "2019-04-01");
    // ordered_json keeps keys in insertion order, where plain nlohmann::json would sort them, so
    // the text below fixes the field order too.
    nlohmann::ordered_json j = *o;
    EXPECT_EQ(j.dump(), R"({"name":"テスト商店","code":"C1","katachi":"kojin","start_month":4,"since":"2019-04-01"})");

    struct Case {
        const char* body;
        bool some;
        std::string katachi;
        std::string name;
        uint32_t start_month;
        std::string since;
    };
    // An accounting_periods value that is no array counts as no periods, leaving month 1 and an
    // empty since. Inside an array the rule is stricter: an entry whose start_date is not text
    // rejects the whole reply, even beside a good entry. A text date with an unreadable month
    // still passes: "2025-4-01" is kept as sent in since, and the month falls back to 1.
    const Case cases[] = {
        {R"({"name":null})", true, "hojin", "", 1, ""},
        {R"({"name":"A","type":"CORPORATE","accounting_periods":[]})", true, "hojin", "A", 1, ""},
        {R"({"name":"A","type":"individual"})", true, "hojin", "A", 1, ""},
        {R"({"name":"A","code":5,"accounting_periods":{"start_date":"2025-04-01"}})", true, "hojin", "A", 1, ""},
        {R"({"name":"A","accounting_periods":[{"start_date":"2025-4-01"}]})", true, "hojin", "A", 1, "2025-4-01"},
        // The service leaving out the name still answers the other fields.
        {R"({"code":"C9","type":"INDIVIDUAL","accounting_periods":[{"start_date":"2025-04-01"}]})", true, "kojin", "",
         4, "2025-04-01"},
        {R"({"code":"C9","type":"CORPORATE"})", true, "hojin", "", 1, ""},
        // A reply that is no object at all names no business.
        {R"(["name"])", false, "", "", 0, ""},
        {"null", false, "", "", 0, ""},
        {"[]", false, "", "", 0, ""},
        {"42", false, "", "", 0, ""},
        {R"("テスト商店")", false, "", "", 0, ""},
        {R"({"name":"A","accounting_periods":[{"start_date":"2025-04-01"},{"start_date":20190401}]})", false, "", "", 0, ""},
        {R"({"name":"A","accounting_periods":[1]})", false, "", "", 0, ""},
        {"not json", false, "", "", 0, ""},
    };
    for (const auto& c : cases) {
        auto r = parse_office(c.body);
        // ASSERT ends the test on a mismatch, so r is read below only when it holds an office.
        ASSERT_EQ(r.has_value(), c.some) << c.body;
        if (!r) continue;
        EXPECT_EQ(r->katachi, c.katachi) << c.body;
        EXPECT_EQ(r->name, c.name) << c.body;
        EXPECT_EQ(r->start_month, c.start_month) << c.body;
        EXPECT_EQ(r->since, c.since) << c.body;
    }
}

// With today at 2025-08-15 the second term is running, giving year 2025 from its start month 4 to
// today's month 8. On 2026-05-10 both terms are over, so the first one listed is taken whole, from
// month 4 to its end month 3. The start day itself already counts as running.
TEST(PeriodFromTermSettings, TheRunningTermUpToThisMonthElseTheFirstTermWhole) {
    const char* two_terms = R"({"term_settings":[
        {"fiscal_year":2024,"start_date":"2024-04-01","end_date":"2025-03-31"},
        {"fiscal_year":2025,"start_date":"2025-04-01","end_date":"2026-03-31"}]})";
    struct Case {
        const char* body;
        const char* today;
        std::optional<ReportPeriod> period;
    };
    // fiscal_year has to be a JSON integer: -3 passes, while 2025.0 and "2025" give no period.
    const Case cases[] = {
        {two_terms, "2025-08-15", ReportPeriod{2025, 4, 8}},
        {two_terms, "2024-04-01", ReportPeriod{2024, 4, 4}},
        {two_terms, "2026-05-10", ReportPeriod{2024, 4, 3}},
        {R"({"term_settings":[{"fiscal_year":2025.0,"start_date":"2025-04-01","end_date":"2026-03-31"}]})", "2025-08-15",
         std::nullopt},
        {R"({"term_settings":[{"fiscal_year":-3,"start_date":"2025-01-01","end_date":"2025-12-31"}]})", "2025-02-01",
         ReportPeriod{-3, 1, 2}},
        {R"({"term_settings":[{"fiscal_year":"2025","start_date":"2025-01-01","end_date":"2025-12-31"}]})",
         "2025-02-01", std::nullopt},
        // A term with an empty end date never counts as running.
        {R"({"term_settings":[{"fiscal_year":1,"start_date":"2025-01-01","end_date":"2025-12-31"},
            {"fiscal_year":2,"start_date":"2025-01-01","end_date":""}]})", "2030-01-01", ReportPeriod{1, 1, 12}},
        {R"({"term_settings":[{"fiscal_year":1,"start_date":"2025-1-01","end_date":"2025-12-31"}]})", "2025-02-01",
         std::nullopt},
        {R"({"term_settings":[]})", "2025-02-01", std::nullopt},
        {R"({"terms":[]})", "2025-02-01", std::nullopt},
        {"<html>", "2025-02-01", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(period_from_term_settings(c.body, c.today), c.period) << c.body << " " << c.today;
}

TEST(DefaultPeriod, ReadsTheUtcCalendar) {
    // 2025-12-31 23:30 UTC: already 1 January in Japan.
    std::time_t late_december = 1767223800;
    // The period runs from January to the current month. Read in Japan time, the same moment would
    // give {2026, 1, 1}. The outer parentheses keep the macro from splitting the braces at their
    // commas.
    EXPECT_EQ(default_period_at(late_december), (ReportPeriod{2025, 1, 12}));
    // Covers the other direction: west of UTC, a local reading of second zero would fall in
    // December 1969.
    EXPECT_EQ(default_period_at(0), (ReportPeriod{1970, 1, 1}));
}

TEST(BodyHasRows, OnlyANonEmptyRowsArray) {
    struct Case {
        const char* body;
        bool rows;
    };
    const Case cases[] = {
        {R"({"rows":[{}]})", true}, {R"({"rows":[null]})", true}, {R"({"rows":[]})", false},
        {R"({"rows":{"a":1}})", false}, {R"({"columns":[1]})", false}, {"not json", false}, {"[1]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(body_has_rows(c.body), c.rows) << c.body;
}

TEST(AccountRecords, KeepTheirFieldOrderAndNulls) {
    // An unset optional is written as null, not left out, so the key is present either way.
    Account a{std::nullopt, "売上高", "REVENUE", {SubAccount{"s1", "物販"}, SubAccount{std::nullopt, "講座"}}};
    nlohmann::ordered_json j = a;
    EXPECT_EQ(j.dump(),
              R"({"id":null,"name":"売上高","category":"REVENUE","sub_accounts":[{"id":"s1","name":"物販"},{"id":null,"name":"講座"}]})");
}

}  // namespace
