/*
 * Runs the SQLite helpers against real databases, in memory for the most part and on disk where
 * two connections or a damaged file are needed. The query helpers differ in what they tell:
 * first_row folds a failure and an empty result into one empty answer, while query_one and
 * query_row return a result that can succeed and still hold nothing. Column tests change a table
 * and read it back through table_columns. Transaction tests mix a Tx guard with plain exec calls,
 * because both act on the state of the same connection.
 */
#include "base/sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "base/strict_read.h"
#include "support/fixtures.h"
#include "support/temp_home.h"

namespace quorvane {
namespace {

using quorvane::testing::memory_db;

using Names = std::vector<std::string>;

// An absent table also gives an empty list here without failing the test, so an empty answer does
// not by itself mean that the read went wrong. When the read does fail, the test is marked as
// failed and carries on with an empty list. The conditional in the message keeps error() from
// being asked of a good result.
Names columns(Db& db, std::string_view table, std::string_view schema = "main") {
    auto names = table_columns(db, schema, table);
    EXPECT_TRUE(names.ok()) << (names.ok() ? "" : names.error().message);
    return names.ok() ? *names : Names{};
}

// The name is bound as a value, so quotes and semicolons in it are compared as plain characters.
// An unqualified sqlite_master is that of the main database, so attached schemas are not searched.
// A step that fails reads as false.
bool table_exists(Db& db, std::string_view name) {
    auto st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    EXPECT_TRUE(st.ok());
    st->bind(1, name);
    auto row = st->step();
    return row.ok() && *row;
}

// Each error says what kind it is: a row that is not there, a file that is
// damaged or no database (with the file, so that whoever answers can tell
// the owner which one), the database held by another connection past the
// wait, or anything else; the text is the one the owner reads.
TEST(SqlErrorKind, EachErrorSaysItsKindAndADamagedFileNamesTheFile) {
    testing::TempHome home;
    std::filesystem::create_directories(home.config_dir());
    const std::string junk_path = (home.config_dir() / "junk.db").string();
    { std::ofstream(junk_path) << std::string(8192, 'z'); }
    const std::string locked_path = (home.config_dir() / "locked.db").string();

    // SQLite reads a file's header lazily, so opening the junk file succeeds and the first
    // statement that needs the schema reports the damage.
    auto junk = Db::open(junk_path);
    ASSERT_TRUE(junk.ok());
    auto damaged = junk->exec("SELECT * FROM sqlite_master");
    ASSERT_FALSE(damaged.ok());

    auto holder = Db::open(locked_path);
    ASSERT_TRUE(holder.ok());
    // The script ends with its transaction still open. BEGIN IMMEDIATE takes the write lock and
    // holder keeps it, so the same statement on waiter cannot get it.
    ASSERT_TRUE(holder->exec("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)").ok());
    auto waiter = Db::open(locked_path);
    ASSERT_TRUE(waiter.ok());
    auto busy = waiter->exec("BEGIN IMMEDIATE");
    ASSERT_FALSE(busy.ok());

    Db mem = memory_db();
    auto other = mem.exec("SELECT * FROM no_such_table");
    ASSERT_FALSE(other.ok());

    struct Case {
        SqlError e;
        SqlError::Kind kind;
        std::string file;
        std::string text_starts;
    };
    const Case cases[] = {
        {no_row_error(), SqlError::Kind::NoRow, "", "該当する行がありません"},
        {damaged.error(), SqlError::Kind::Damaged, junk_path, "データベースのファイルが壊れているか、データベースではありません。"},
        {busy.error(), SqlError::Kind::Busy, "", "データベースを別の処理が使っていて、待っても空きませんでした。"},
        {other.error(), SqlError::Kind::Other, "", "no such table: no_such_table"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.e.kind, c.kind) << c.e.message;
        EXPECT_EQ(c.e.damaged_file, c.file) << c.e.message;
        // Searching backwards from position 0 can match at the start only, so this is a prefix
        // test. Whatever follows the prefix is left unchecked.
        EXPECT_EQ(c.e.display().rfind(c.text_starts, 0), 0u) << c.e.display();
        EXPECT_EQ(err_to_string(c.e), c.e.display());
    }
}

// Inside a quoted identifier SQLite reads two double quotes as one, so a"b has to be written
// "a""b". A name that is a lone quote grows to four characters: the outer pair and the doubled
// one. An empty name still gets its pair.
TEST(QuoteIdent, WrapsInDoubleQuotesAndDoublesTheInnerOnes) {
    struct Case {
        const char* name;
        const char* quoted;
    };
    const Case cases[] = {
        {"customer", "\"customer\""},
        {"", "\"\""},
        {"a\"b", "\"a\"\"b\""},
        {"\"", "\"\"\"\""},
        {"x\"); DROP TABLE keep; --", "\"x\"\"); DROP TABLE keep; --\""},
        {"顧客 名", "\"顧客 名\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_ident(c.name), c.quoted) << c.name;
}

// Names that would end or change the statement if spliced raw.
const char* const kHostileTables[] = {
    "plain",
    "with space",
    "x); DROP TABLE keep; --",
    "q\"uote",
    "\"); DROP TABLE keep; --",
    "表",
};

TEST(TableColumns, ReadsAnyTableNameAsANameAndNothingElse) {
    Db db = memory_db();
    // This is the table that the hostile names would drop if they ran as SQL. Finding it still
    // there after each round shows that they were taken as names.
    ASSERT_TRUE(db.exec("CREATE TABLE keep (id INTEGER)").ok());
    for (const char* table : kHostileTables) {
        SCOPED_TRACE(table);
        EXPECT_EQ(columns(db, table), Names{}) << "an absent table has no columns";
        // The column written "c""d" in SQL is stored as c"d, and the list below expects that
        // stored form, without the quoting.
        ASSERT_TRUE(db.exec("CREATE TABLE " + quote_ident(table) + " (id INTEGER, \"a b\" TEXT, \"c\"\"d\" TEXT, 名 TEXT)")
                        .ok());
        EXPECT_EQ(columns(db, table), (Names{"id", "a b", "c\"d", "名"}));
        EXPECT_TRUE(table_exists(db, "keep"));
    }
}

TEST(TableColumns, ReadsTheNamedSchemaOnly) {
    Db db = memory_db();
    // Both tables are called t and share the column b, so reading the wrong schema, or both at
    // once, would show in the lists.
    ASSERT_TRUE(db.exec("ATTACH ':memory:' AS s;"
                        "CREATE TABLE main.t (a TEXT, b TEXT);"
                        "CREATE TABLE s.t (b TEXT, c TEXT, d TEXT);")
                    .ok());
    EXPECT_EQ(columns(db, "t"), (Names{"a", "b"}));
    EXPECT_EQ(columns(db, "t", "main"), (Names{"a", "b"}));
    EXPECT_EQ(columns(db, "t", "s"), (Names{"b", "c", "d"}));
    // An unknown schema is an error, unlike an absent table in a known schema, which yields an
    // empty list.
    auto unknown = table_columns(db, "nowhere", "t");
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().message.find("nowhere"), std::string::npos) << unknown.error().message;
}

TEST(AddMissingColumns, AddsOnlyWhatIsMissingInTheOrderGiven) {
    Db db = memory_db();
    ASSERT_TRUE(db.exec("CREATE TABLE keep (id INTEGER)").ok());
    for (const char* table : kHostileTables) {
        SCOPED_TRACE(table);
        ASSERT_TRUE(db.exec("CREATE TABLE " + quote_ident(table) + " (id INTEGER, kept TEXT)").ok());
        // The row goes in before the columns are added, so the reads further down show what an
        // existing row gets: the default for engine and NULL for at.
        ASSERT_TRUE(db.exec("INSERT INTO " + quote_ident(table) + " (id, kept) VALUES (1, 'x')").ok());
        // The column kept is present already, so its INTEGER declaration has no effect. The name
        // engine comes twice: the first entry adds it, and the second then finds it present. Two
        // old columns and three new ones make the five counted at the end. SQLite adds a NOT NULL
        // column to an existing table only with a default that is not null, hence DEFAULT 'B'.
        auto r = add_missing_columns(db, table,
                                     {
                                         {"kept", "INTEGER"},
                                         {"engine", "TEXT NOT NULL DEFAULT 'B'"},
                                         {"x\"); DROP TABLE keep; --", "TEXT"},
                                         {"engine", "TEXT"},
                                         {"at", "TEXT"},
                                     });
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(columns(db, table), (Names{"id", "kept", "engine", "x\"); DROP TABLE keep; --", "at"}));
        EXPECT_TRUE(table_exists(db, "keep"));

        auto st = db.prepare("SELECT kept, engine, at FROM " + quote_ident(table));
        ASSERT_TRUE(st.ok());
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->text(0), "x") << "a present column keeps its values and its type";
        EXPECT_EQ(st->text(1), "B") << "the declaration after the name is the column's";
        EXPECT_TRUE(st->is_null(2));

        // With nothing missing the call succeeds and changes nothing, so it can be repeated on a
        // table that is already up to date.
        auto again = add_missing_columns(db, table, {{"engine", "TEXT"}, {"at", "TEXT"}});
        ASSERT_TRUE(again.ok()) << again.error().message;
        EXPECT_EQ(columns(db, table).size(), 5u);
    }
}

TEST(AddMissingColumns, AnAbsentTableOrABadDeclarationIsTheError) {
    Db db = memory_db();
    auto absent = add_missing_columns(db, "absent", {{"a", "TEXT"}});
    ASSERT_FALSE(absent.ok());
    EXPECT_NE(absent.error().message.find("absent"), std::string::npos) << absent.error().message;

    ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER)").ok());
    // Columns go in one at a time, and a failure does not undo the earlier ones: a is added and
    // stays, b is a syntax error, and c is not reached.
    auto bad = add_missing_columns(db, "t", {{"a", "TEXT"}, {"b", "NOT A TYPE ("}, {"c", "TEXT"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(columns(db, "t"), (Names{"id", "a"})) << "the first failure ends the step";
}

TEST(FirstRow, StandsOnTheFirstRowOrAnswersNothing) {
    Db db = memory_db();
    ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT, v INTEGER); INSERT INTO t VALUES ('a', 1), ('b', 2), ('b', 3);").ok());

    // The statement that comes back already stands on its row, so columns are read without another
    // step. Key b has the values 2 and 3, and ORDER BY puts 2 first.
    auto one = first_row(db, "SELECT v FROM t WHERE k = ?1 ORDER BY v", "b");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->int64(0), 2);
    // Values bind in the order given, "b" to ?1 and 2 to ?2. The condition v > 2 leaves one row,
    // so the count is 1 and the maximum 3.
    auto two = first_row(db, "SELECT COUNT(*), MAX(v) FROM t WHERE k = ?1 AND v > ?2", std::string("b"), 2);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->int64(0), 1);
    EXPECT_EQ(two->int64(1), 3);
    auto unbound = first_row(db, "SELECT COUNT(*) FROM t");
    ASSERT_TRUE(unbound.has_value());
    EXPECT_EQ(unbound->int64(0), 3);

    // Four different causes give the same empty answer from here on. A caller who has to tell a
    // missing row from a failure needs query_one or query_row.
    EXPECT_FALSE(first_row(db, "SELECT v FROM t WHERE k = ?1", "z").has_value());  // no row
    EXPECT_FALSE(first_row(db, "SELECT v FROM missing").has_value());            // not prepared
    EXPECT_FALSE(first_row(db, "SELECT v FROM t", 1).has_value());  // a value with no place to go
    // The argument is the smallest 64-bit integer, whose absolute value does not fit in 64 bits.
    // Preparing the statement works, and SQLite raises the overflow when it is stepped.
    EXPECT_FALSE(first_row(db, "SELECT abs(-9223372036854775807 - 1)").has_value());  // fails while run
}

TEST(QueryOne, AnswersTheValueNoneOrTheError) {
    Db db = memory_db();
    // The column v has no declared type, so SQLite converts nothing on insert: '12' stays a text
    // and 7 an integer. The single byte in the last row begins a UTF-8 sequence that is never
    // finished.
    ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT, v); INSERT INTO t VALUES ('int', 7), ('null', NULL), ('real', 2.5), "
                        "('text', 'abc'), ('digits', '12'), ('bad', CAST(X'E3' AS TEXT));")
                    .ok());
    constexpr const char* kOne = "SELECT v FROM t WHERE k = ?1";
    struct Case {
        const char* key;
        std::optional<int64_t> integer;  // the value, when query_one<int64_t> answers one
        std::optional<std::string> text;
        // The error flags are needed beside the values because an empty value is ambiguous: NULL
        // and a missing row are successes that hold nothing, while a wrong type is an error.
        bool integer_error;
        bool text_error;
    };
    const Case cases[] = {
        {"int", 7, std::nullopt, false, true},
        {"null", std::nullopt, std::nullopt, false, false},
        {"missing", std::nullopt, std::nullopt, false, false},  // no row
        {"real", std::nullopt, std::nullopt, true, true},
        {"text", std::nullopt, "abc", true, false},
        {"digits", std::nullopt, "12", true, false},  // a text of digits is no integer
        {"bad", std::nullopt, std::nullopt, true, true},  // text that is not UTF-8
    };
    for (const Case& c : cases) {
        auto n = query_one<int64_t>(db, kOne, c.key);
        ASSERT_EQ(!n.ok(), c.integer_error) << c.key;
        if (n.ok()) {
            EXPECT_EQ(*n, c.integer) << c.key;
        } else {
            EXPECT_NE(n.error().message.find("列の型が違います"), std::string::npos) << n.error().message;
        }
        auto t = query_one<std::string>(db, kOne, c.key);
        ASSERT_EQ(!t.ok(), c.text_error) << c.key;
        if (t.ok()) {
            EXPECT_EQ(*t, c.text) << c.key;
        }
    }

    // The statement's own faults are the error, never none.
    for (const char* sql : {"SELECT v FROM missing", "SELECT abs(-9223372036854775807 - 1)"}) {
        // The first statement fails when it is prepared and the second when it is stepped, so both
        // paths have to hand their error on.
        auto n = query_one<int64_t>(db, sql);
        ASSERT_FALSE(n.ok()) << sql;
        EXPECT_FALSE(n.error().message.empty()) << sql;
    }
    EXPECT_FALSE(query_one<int64_t>(db, "SELECT COUNT(*) FROM t", 1).ok()) << "a value with no place to go";
    // The table has six rows and one of them has the key int, which leaves five.
    auto count = query_one<int64_t>(db, "SELECT COUNT(*) FROM t WHERE k <> ?1", std::string("int"));
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, std::optional<int64_t>(5));
}

TEST(QueryRow, KeepsTheErrorApartFromNoRow) {
    Db db = memory_db();
    ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT, v INTEGER); INSERT INTO t VALUES ('a', 1), ('a', 2);").ok());
    // The answer has two layers: the outer one says whether the statement ran, the inner one
    // whether it gave a row. The two rows of a, 1 and 2, form one group with the sum 3.
    auto row = query_row(db, "SELECT k, SUM(v) FROM t WHERE k = ?1 GROUP BY k", "a");
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ((*row)->text(0), "a");
    EXPECT_EQ((*row)->int64(1), 3);
    auto none = query_row(db, "SELECT v FROM t WHERE k = ?1", "z");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    auto missing = query_row(db, "SELECT v FROM missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("missing"), std::string::npos) << missing.error().message;
}

// The values of t in order, joined by commas.
std::string values(Db& db) {
    // Over no rows group_concat gives NULL. COALESCE turns that into an empty string, so an empty
    // table reads differently from a query that failed.
    auto row = first_row(db, "SELECT COALESCE(group_concat(v, ','), '') FROM (SELECT v FROM t ORDER BY v)");
    return row ? row->text(0) : "(unreadable)";
}

TEST(Tx, RollbackUndoesTheWritesAndLetsTheLockAndTheGuardGo) {
    quorvane::testing::TempHome home;
    // The test needs a file because a plain in-memory database belongs to the one connection that
    // opened it, and here two connections must compete for one lock.
    const std::string path = (home.root() / "tx.db").string();
    auto db = Db::open(path);
    auto other = Db::open(path);
    ASSERT_TRUE(db.ok() && other.ok());
    ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);").ok());

    // Declared outside the block so that the second transaction outlives the first guard, which is
    // destroyed at the closing brace.
    std::optional<Tx> later;
    {
        auto tx = Tx::begin(*db);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (2)").ok());
        ASSERT_FALSE(other->exec("BEGIN IMMEDIATE").ok()) << "the transaction holds the write lock";
        ASSERT_TRUE(tx->rollback().ok());
        EXPECT_EQ(values(*db), "1");
        // No connection waits for the lock any more (neither has a busy timeout).
        EXPECT_TRUE(other->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (3); COMMIT;").ok());

        // A new transaction on the same connection, begun while the first guard still stands:
        // the first guard's end must leave it alone.
        auto begun = Tx::begin(*db);
        ASSERT_TRUE(begun.ok()) << begun.error().message;
        // Moving the guard hands over the duty to end the transaction. At the closing brace the
        // moved-from begun is destroyed first, then tx. If either one still rolled back, the 4
        // would be lost and the commit below would find no transaction.
        later.emplace(std::move(*begun));
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (4)").ok());
    }
    auto committed = later->commit();
    EXPECT_TRUE(committed.ok()) << committed.error().message;
    // The 1 comes from the set-up, the 3 from the other connection and the 4 from the second
    // transaction, while the 2 went with the rollback. Reading the same from the other connection
    // shows that the commit reached the file.
    EXPECT_EQ(values(*db), "1,3,4");
    EXPECT_EQ(values(*other), "1,3,4");
}

TEST(Tx, ATransactionSqliteEndedItselfCountsAsRolledBack) {
    Db db = memory_db();
    // RAISE(ROLLBACK) ends the whole transaction and not just the failing insert, so the 1
    // inserted before it is gone too.
    ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER);"
                        "CREATE TRIGGER no_nine BEFORE INSERT ON t WHEN new.v = 9 BEGIN SELECT RAISE(ROLLBACK, 'nine'); END;")
                    .ok());
    auto tx = Tx::begin(db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)").ok());
    EXPECT_FALSE(db.exec("INSERT INTO t VALUES (9)").ok());
    // The connection has already left the transaction here, and a bare ROLLBACK statement would
    // fail in SQLite. The guard reports success because the writes are undone, which is what was
    // asked for.
    auto rolled = tx->rollback();
    EXPECT_TRUE(rolled.ok()) << rolled.error().message;
    EXPECT_EQ(values(db), "");

    // The first guard is still alive at this point, and the connection must nevertheless take a
    // fresh transaction and commit it.
    auto again = Tx::begin(db);
    ASSERT_TRUE(again.ok()) << again.error().message;
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (5)").ok());
    ASSERT_TRUE(again->commit().ok());
    EXPECT_EQ(values(db), "5");
}

}  // namespace
}  // namespace quorvane
