/*
 * Checks the figures that payment_figures gives for one source and the error texts it has in
 * common with stored_count. Odd amounts are put straight into a small table, or a view stands in
 * its place, so that the functions meet values that are out of bounds, of the wrong type or that
 * fail while being read. Errors are compared by their wording, a lead for the owner followed by
 * the cause, and a damaged file also leaves its path on the error.
 */
#include "base/stored_figures.h"

#include <gtest/gtest.h>

#include <string>

#include "base/amounts.h"
#include "support/damaged_db.h"
#include "support/fixtures.h"

namespace quorvane {
namespace {

using quorvane::testing::memory_db;

// INTEGER affinity converts what it can and keeps the rest as it is: 'abc' stays a text and 1e30 a
// real, so such values do reach the figures.
constexpr std::string_view kPayments = "CREATE TABLE import_payment (source TEXT, amount INTEGER);";

TEST(StoredFigures, AmountsBeyondTheBoundAreCountedButNotSummed) {
    struct Case {
        const char* what;
        std::string rows;  // VALUES of (source, amount)
        PaymentFigures want;
    };
    const std::string max = std::to_string(kMaxAmount);
    // The figures are rows, sum and implausible count, in that order. For the two 19-digit amounts
    // and 700, three rows count, two are implausible and the sum is 700. Adding the large ones
    // would give 14222222222222222222, past the 64-bit limit of 9223372036854775807.
    const std::vector<Case> cases = {
        {"no rows", "", {0, 0, 0}},
        {"the bound's two ends are plausible", "('s', " + max + "), ('s', -" + max + "), ('s', 5)", {3, 5, 0}},
        {"one past either end is not", "('s', " + max + " + 1), ('s', -" + max + " - 1), ('s', 5)", {3, 5, 2}},
        {"two 19-digit amounts whose sum overflows",
         "('s', 9111111111111111111), ('s', 5111111111111111111), ('s', 700)", {3, 700, 2}},
        {"the 64-bit ends", "('s', 9223372036854775807), ('s', -9223372036854775807 - 1)", {2, 0, 2}},
        {"a text, a huge real and a null", "('s', 'abc'), ('s', 1e30), ('s', NULL), ('s', 40)", {4, 40, 2}},
        {"other sources count nowhere", "('t', 9111111111111111111), ('t', 3), ('s', 4)", {1, 4, 0}},
    };
    for (const Case& c : cases) {
        Db db = memory_db(kPayments);
        // VALUES with nothing after it is a syntax error, so the case without rows skips the
        // insert. Its sum must still be 0, although SUM over no rows is NULL in SQL.
        if (!c.rows.empty()) {
            ASSERT_TRUE(db.exec("INSERT INTO import_payment (source, amount) VALUES " + c.rows)) << c.what;
        }
        auto got = payment_figures(db, "s");
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        EXPECT_EQ(got->rows, c.want.rows) << c.what;
        EXPECT_EQ(got->sum, c.want.sum) << c.what;
        EXPECT_EQ(got->implausible, c.want.implausible) << c.what;
    }
}

TEST(StoredFigures, AStatementThatFailsIsAnErrorNotZeros) {
    // Reading the amount overflows: abs() of the smallest 64-bit integer.
    Db db = memory_db("CREATE VIEW import_payment AS SELECT 's' AS source, abs(-9223372036854775807 - 1) AS amount;"
                      "CREATE VIEW failing AS SELECT 1 AS n WHERE abs(-9223372036854775807 - 1) > 0;");
    // The lead ends with an opening bracket. The expectations below append the cause and then the
    // closing bracket.
    const std::string lead = "取り込んだデータの件数と合計を数えられませんでした。少し待ってから画面を開き直してください。"
                             "続くときはデータベースが傷んでいるかもしれないので、コピーから戻してください（";
    // SQLite's overflow reads in words the owner can act on, its own text after them.
    const std::string overflow = "金額の合計が大きすぎて計算できませんでした。桁を間違えて取り込んだ金額がないか確かめて、"
                                 "その行を直してから、もう一度試してください。（integer overflow）";
    auto figures = payment_figures(db, "s");
    ASSERT_FALSE(figures);
    EXPECT_EQ(figures.error(), lead + overflow + "）");
    // The overflow sits in the view's WHERE clause, so it strikes while the rows are being
    // counted.
    auto count = stored_count(db, "SELECT COUNT(*) FROM failing");
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(), lead + overflow + "）");
    // This statement already fails when it is prepared. Its cause is no overflow, so SQLite's text
    // stands in the brackets unchanged.
    auto missing = stored_count(db, "SELECT COUNT(*) FROM no_such_table");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), lead + "no such table: no_such_table）");
}

// A file that shows its damage only when the figures are read: the owner's
// words with SQLite's text, and the file on the error.
TEST(StoredFigures, TheDamagedFileTheFiguresMetRidesTheError) {
    testing::TempHome home;
    const std::string path = testing::write_damaged_db(home);
    auto db = Db::open(path);
    ASSERT_TRUE(db.ok());

    auto figures = payment_figures(*db, "s");
    ASSERT_FALSE(figures.ok());
    auto count = stored_count(*db, "SELECT COUNT(*) FROM import_payment");
    ASSERT_FALSE(count.ok());

    EXPECT_EQ(figures.error().display(), count.error().display());
    // Waiting mends no damaged file: the text does not ask for it.
    EXPECT_EQ(figures.error().display().rfind("取り込んだデータの件数と合計を数えられませんでした。データベースのファイルが壊れています（", 0), 0u)
        << figures.error();
    EXPECT_EQ(figures.error().display().find("少し待って"), std::string::npos) << figures.error();
    EXPECT_EQ(figures.error().damaged_file, path);
    EXPECT_EQ(count.error().damaged_file, path);
}

}  // namespace
}  // namespace quorvane
