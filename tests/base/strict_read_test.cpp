/*
 * Checks readers that accept a column when its stored type is the one asked for, without the
 * conversions that SQLite's own column functions make. One table of literals goes through the
 * single-column functions and then through RowReader, which returns plain values and keeps the
 * first fault for the caller to look at afterwards. Both ways must name the column and its stored
 * type.
 */
#include "base/strict_read.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/fixtures.h"

namespace quorvane {
namespace {

using quorvane::testing::memory_db;

// A one-row statement positioned on its row.
Stmt row_of(Db& db, const std::string& select) {
    // The statement is handed back after its one step, so callers can read columns at once.
    // Another step would leave the row.
    auto st = db.prepare(select);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message) << " in " << select;
    auto row = st->step();
    EXPECT_TRUE(row.ok() && *row) << select;
    return std::move(*st);
}

// One stored value of each kind SQLite keeps, with the column named "v".
struct Stored {
    const char* literal;
    const char* shown;  // the type as the fault names it
    bool integer;
    bool text;  // a TEXT value in valid UTF-8
};
// The number 42 and the text '42' are both here because neither may pass for the other. The last
// two are typed TEXT but hold bytes that are not UTF-8: FF never occurs in it, and E3 81 lacks its
// third byte. An empty text is valid and is not NULL.
const Stored kStored[] = {
    {"42", "INTEGER", true, false},
    {"1.5", "REAL", false, false},
    {"'四十二'", "TEXT", false, true},
    {"''", "TEXT", false, true},
    {"'42'", "TEXT", false, true},
    {"X'3432'", "BLOB", false, false},
    {"NULL", "NULL", false, false},
    {"CAST(X'FF41' AS TEXT)", "TEXT", false, false},
    {"CAST(X'E381' AS TEXT)", "TEXT", false, false},
};

// For the column v and the type REAL this gives 列の型が違います（v：REAL）.
std::string fault_naming(const char* column, const char* type) {
    return std::string("列の型が違います（") + column + "：" + type + "）";
}

TEST(StrictRead, EachReaderTakesOnlyItsTypeAndTheFaultNamesTheColumn) {
    Db db = memory_db();
    for (const Stored& c : kStored) {
        SCOPED_TRACE(c.literal);
        Stmt st = row_of(db, std::string("SELECT ") + c.literal + " AS v");
        const bool is_null = std::string(c.shown) == "NULL";

        auto i = strict_int64(st, 0);
        EXPECT_EQ(i.has_value(), c.integer);
        if (c.integer && i) {
            EXPECT_EQ(*i, 42);
        }

        auto t = strict_text(st, 0);
        EXPECT_EQ(t.has_value(), c.text);
        if (c.text && t) {
            EXPECT_EQ(*t, st.text(0));
        }

        // The result has two layers: an empty outer one means an unreadable column, and an empty
        // inner one means NULL.
        auto o = strict_opt_text(st, 0);
        EXPECT_EQ(o.has_value(), c.text || is_null);
        if (o && is_null) {
            EXPECT_FALSE(o->has_value());
        }
        if (o && c.text) {
            EXPECT_EQ(**o, st.text(0));
        }

        // The error is built for readable values too, since it describes the column and does not
        // judge a read. For broken UTF-8 it says TEXT.
        SqlError e = column_type_error(st, 0);
        EXPECT_EQ(e.code, SQLITE_MISMATCH);
        EXPECT_EQ(e.message, fault_naming("v", c.shown));
    }
}

TEST(StrictRead, RowReaderKeepsTheFaultOfItsFirstUnreadableColumn) {
    Db db = memory_db();
    for (const Stored& c : kStored) {
        SCOPED_TRACE(c.literal);
        const bool is_null = std::string(c.shown) == "NULL";
        struct Read {
            const char* name;
            bool ok;
        };
        const Read reads[] = {{"integer", c.integer}, {"text", c.text}, {"opt_text", c.text || is_null}};
        for (const Read& r : reads) {
            SCOPED_TRACE(r.name);
            // A fault stays once it is set, so each kind of read gets a fresh statement and
            // reader.
            Stmt st = row_of(db, std::string("SELECT 7 AS id, ") + c.literal + " AS v, 1.5 AS later");
            RowReader reader(st);
            EXPECT_EQ(reader.integer(0), 7);
            EXPECT_FALSE(reader.fault());
            std::string kind = r.name;
            if (kind == "integer") {
                // The return value is a plain integer, so a failed read shows in fault() alone and
                // the value is compared only when the read should succeed.
                int64_t v = reader.integer(1);
                if (r.ok) {
                    EXPECT_EQ(v, 42);
                }
            } else if (kind == "text") {
                std::string v = reader.text(1);
                if (r.ok) {
                    EXPECT_EQ(v, st.text(1));
                }
            } else {
                auto v = reader.opt_text(1);
                if (r.ok) {
                    EXPECT_EQ(v, is_null ? std::nullopt : std::optional<std::string>(st.text(1)));
                }
            }
            EXPECT_EQ(reader.fault().has_value(), !r.ok);
            // A later column that cannot be read either leaves the first fault.
            (void)reader.text(2);
            ASSERT_TRUE(reader.fault());
            EXPECT_EQ(reader.fault()->code, SQLITE_MISMATCH);
            // Reading 42 as an integer succeeds, so the fault comes from the third column: later,
            // REAL. Reading 1.5 as an integer fails first, so the fault stays with v.
            EXPECT_EQ(reader.fault()->message, r.ok ? fault_naming("later", "REAL") : fault_naming("v", c.shown));
        }
    }
}

}  // namespace
}  // namespace quorvane
