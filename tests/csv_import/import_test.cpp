/*
 * Runs the CSV imports against a real SQLite file in a temporary home. Tests send a file through
 * the command dispatcher or call an import function directly, then compare the report's counts,
 * its listed errors and the rows read back over a separate connection. A row of the file ends as
 * inserted, updated, existing or failed, so these four counts add up to the total. Purchases look
 * up their customer and product, so those have to be stored first. Many tests do a dry run before
 * the real one, as it must leave the database as it was.
 */
#include <gtest/gtest.h>
#include <iconv.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/registry.h"
#include "base/db.h"
#include "base/format.h"
#include "csv_import/commands.h"
#include "csv_import/importers.h"
#include "kokyaku/xray.h"
#include "support/temp_home.h"

using namespace quorvane;
using namespace quorvane::csv_import;
using quorvane::testing::TempHome;
using nlohmann::json;

namespace {

// A database made by the start-up opener, as the app has it before any
// import, and the command surface over it.
class IntakeDb {
public:
    // How the database stands before the test's first command.
    enum class Start {
        Opened,          // brought up to date by the shared opener
        StartUpTexts,    // only the start-up texts, as the program's setup leaves a new file
        NoFile,          // not there yet
    };

    // The connection made here belongs to its branch and is gone before the test's first command,
    // which opens the file itself. For NoFile neither branch runs, so that first command also has
    // to create the database.
    explicit IntakeDb(Start start = Start::Opened) {
        state_.db_path = home_.db_path();
        if (start == Start::Opened) {
            auto db = open_app_db(state_);
            EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().display());
        } else if (start == Start::StartUpTexts) {
            auto db = open_db(state_.db_path);
            EXPECT_TRUE(db.ok() && apply_migrations(*db).ok());
        }
    }

    const AppState& state() const { return state_; }
    const TempHome& home() const { return home_; }

    // A connection of the test's own, beside the one of the command.
    Db open() {
        auto db = open_db(state_.db_path);
        EXPECT_TRUE(db.ok());
        return std::move(*db);
    }

    // Takes several statements in one text, as the trigger tests use it. The ASSERT on failure
    // leaves this method but not the test calling it, so a later check in the test may fail as a
    // consequence.
    void exec(const std::string& sql) {
        Db db = open();
        auto r = db.exec(sql);
        ASSERT_TRUE(r.ok()) << r.error().message;
    }

    // Every row of the given query, columns joined with "|", rows with "\n".
    std::string rows(const std::string& sql) {
        Db db = open();
        auto st = db.prepare(sql);
        EXPECT_TRUE(st.ok()) << sql;
        // A query that doesn't prepare has already failed the test here; the empty text lets it go
        // on to its other checks.
        if (!st) return {};
        std::string out;
        while (*st->step()) {
            for (int i = 0; i < st->column_count(); ++i) {
                if (i > 0) out += "|";
                // NULL is written out as a word so that it differs from an empty text in the
                // expected strings. A stored text "NULL" would look the same.
                out += st->is_null(i) ? "NULL" : st->text(i);
            }
            out += "\n";
        }
        return out;
    }

    // rows() gives a number with a newline, such as "3\n", and stoll stops reading at the newline.
    // An unknown table gives an empty text, on which stoll throws.
    int64_t count(const std::string& table) { return std::stoll(rows("SELECT count(*) FROM " + table)); }

    // Every row the CSV imports can write.
    std::string intake_dump() {
        // Takes whole rows in id order, so two dumps are equal only if no column of these five
        // tables changed in between. Tests take one before a dry run or a repeated import and
        // compare it afterwards.
        std::string out;
        for (const char* t : {"atmark", "product", "customer", "customer_month", "import_payment"})
            out += std::string(t) + ":\n" + rows(std::string("SELECT * FROM ") + t + " ORDER BY id");
        return out;
    }

    Answer call(const std::string& name, json args) {
        // The reply is written into this local by reference, which relies on dispatch answering
        // before it returns. If the callback isn't called, the "no reply" rejection remains and a
        // check on ok fails, rather than a default passing as an answer.
        Answer out = Answer::reject("no reply");
        bool handled = dispatch(name, std::move(args), &state_, nullptr, [&](const Answer& a) { out = a; });
        EXPECT_TRUE(handled) << name;
        return out;
    }

    // A byte import through the command surface; the answer's value.
    ordered_json upload(const std::string& command, const std::string& filename, const std::string& content,
                        bool dry_run) {
        // The command takes the file as a JSON array of numbers. Reading the bytes as unsigned
        // char matters for text outside ASCII: 0xEF has to go in as 239, where a signed char would
        // give -17.
        json bytes = json::array();
        for (unsigned char b : content) bytes.push_back(b);
        Answer a = call(command, {{"filename", filename}, {"bytes", bytes}, {"source", nullptr}, {"dryRun", dry_run}});
        EXPECT_TRUE(a.ok) << a.value.dump();
        return a.value;
    }

private:
    TempHome home_;
    AppState state_;
};

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string convert(const std::string& text, const char* to) {
    // Converts from the UTF-8 of this source. A character the target lacks makes iconv fail and so
    // fails the test, instead of putting a damaged sample into the import.
    iconv_t cd = iconv_open(to, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four bytes of room for each input byte, plus 8, is more than the targets used here need: an
    // ASCII letter takes 2 bytes in UTF-16LE, and a kanji shrinks from 3 bytes to 2 in both CP932
    // and UTF-16LE.
    std::string out(text.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(text.data());
    size_t src_left = text.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<size_t>(-1));
    iconv_close(cd);
    // iconv counts dst_left down as it writes, so the difference is the length of the result. For
    // "a" to UTF-16LE the buffer has 1 × 4 + 8 = 12 bytes, 10 stay unused and 2 are kept. Without
    // this the file would end in zero bytes.
    out.resize(out.size() - dst_left);
    return out;
}

std::string sample(IntakeDb& db, const std::string& kind) {
    Answer a = db.call("csv_sample_get", {{"kind", kind}});
    EXPECT_TRUE(a.ok) << kind;
    return a.value.get<std::string>();
}

// Filled by position, so the order matters: {5, 1, 2, 0, 2} means 5 rows read, 1 inserted, 2
// existing, 0 failed and 2 updated. The count of updates stands last with a default so that
// imports which never update can leave it out.
struct Counts {
    uint64_t total, inserted, existing, error;
    uint64_t updated = 0;  // rows that changed a customer already there
};

void expect_counts(const ordered_json& report, Counts c, const std::string& what) {
    EXPECT_EQ(report["total_rows"], c.total) << what;
    EXPECT_EQ(report["inserted"], c.inserted) << what;
    EXPECT_EQ(report["updated"], c.updated) << what;
    EXPECT_EQ(report["skipped_existing"], c.existing) << what;
    // A wrong number of failed rows prints the error list too, as its reasons usually tell why a
    // row was refused.
    EXPECT_EQ(report["skipped_error"], c.error) << what << "\n" << report["errors"].dump();
}

void expect_counts(const ImportReport& r, Counts c, const std::string& what) {
    // Goes through the JSON form, so a report from a direct call is checked by the same keys as
    // one that came through the command surface.
    ordered_json j = r;
    expect_counts(j, c, what);
}

// The UTAGE key, computed here on its own from its definition.
std::string expected_txn_id(const std::string& key) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), d);
    std::string out = "utage_csv_";
    // Takes the first 8 of the 32 digest bytes, two hex digits each, so an id is the 10 characters
    // of "utage_csv_" and 16 digits. The tests need this exact form, since a stored payment is
    // recognised again by its id.
    for (int i = 0; i < 8; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", d[i]);
        out += hex;
    }
    return out;
}

TEST(CsvImport, SamplesGoInOnceAndADryRunWritesNothing) {
    IntakeDb db;
    struct Case {
        const char* kind;
        const char* command;
        uint64_t rows;
    };
    // The order in which the samples are meant to go in.
    const Case cases[] = {
        {"customer", "csv_import_customer_bytes", 3},
        {"product", "csv_import_product_bytes", 4},
        {"customer_month", "csv_import_customer_month_bytes", 3},
        {"atmark", "csv_import_atmark_bytes", 3},
    };
    // One database serves all four samples, so their order counts: the purchases of the
    // customer_month sample refer to customers and products that the earlier rounds stored.
    for (const auto& c : cases) {
        std::string csv = sample(db, c.kind);
        std::string before = db.intake_dump();
        // The dry run comes first, while the rows are still new to the database; after the real
        // run the same file would count as existing. Its counts must equal those of the first real
        // run that follows.
        ordered_json dry = db.upload(c.command, std::string(c.kind) + ".csv", csv, true);
        expect_counts(dry, {c.rows, c.rows, 0, 0}, std::string(c.kind) + " dry run");
        EXPECT_EQ(dry["dry_run"], true);
        EXPECT_EQ(db.intake_dump(), before) << c.kind << ": the dry run wrote";

        ordered_json first = db.upload(c.command, std::string(c.kind) + ".csv", csv, false);
        expect_counts(first, {c.rows, c.rows, 0, 0}, std::string(c.kind) + " first run");
        EXPECT_EQ(first["source"], std::string("csv:") + c.kind + ".csv");
        EXPECT_EQ(first["encoding"], "utf-8");
        // The third pass shows that a file can be sent again by mistake: all its rows are found
        // and none is written twice.
        ordered_json again = db.upload(c.command, std::string(c.kind) + ".csv", csv, false);
        expect_counts(again, {c.rows, 0, c.rows, 0}, std::string(c.kind) + " second run");
    }
    EXPECT_EQ(db.count("customer"), 3);
    EXPECT_EQ(db.count("product"), 4);
    // Three lifetime totals from the customer sample, three purchases.
    EXPECT_EQ(db.count("customer_month"), 6);
    EXPECT_EQ(db.rows("SELECT amount_incl, transacted_at FROM customer_month WHERE memo = '初回申込'"),
              "1200000|2026-08-01\n");
    EXPECT_EQ(db.rows("SELECT transacted_at FROM customer_month WHERE memo = '追加購入'"), "2026-08-29\n");
    EXPECT_EQ(db.rows("SELECT month, gross_profit, headcount FROM atmark ORDER BY month"),
              "2026-06|3800000|2.5\n2026-07|4200000|2.5\n2026-08|4500000|2.5\n");

    // This list has an import command but no sample, so the request for one is rejected with the
    // unknown kind named in the text.
    Answer unknown = db.call("csv_sample_get", {{"kind", "utage_uriage"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "見本 CSV の種類が不明です: utage_uriage");
}

TEST(CsvImport, ReportShape) {
    IntakeDb db;
    ordered_json r = db.upload("csv_import_atmark_bytes", "a.csv", "month,gross_profit,headcount\n2026-06,100,2\nx,1,1\n",
                               false);
    std::vector<std::string> keys;
    // ordered_json keeps keys in the order they were put in, so this compares the order of the
    // report's fields as well as their names.
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"table", "dry_run", "encoding", "source", "total_rows", "inserted",
                                              "updated", "skipped_existing", "skipped_error", "errors", "preview",
                                              "warnings"}));
    EXPECT_EQ(r["warnings"].dump(), "[]");
    EXPECT_EQ(r["table"], "atmark");
    EXPECT_EQ(r["errors"].dump(), R"([{"line":3,"reason":"月として読めません（x・期待は YYYY-MM）","raw":"x,1,1"}])");
    // A preview row has its keys in alphabetical order, while an error goes line, reason, raw. The
    // comparison is on text, so a changed order or a number type would show: headcount 2 is kept
    // as a floating number and comes out as 2.0.
    EXPECT_EQ(r["preview"].dump(), R"([{"gross_profit":100,"headcount":2.0,"line":2,"month":"2026-06"}])");
}

TEST(CsvImport, EveryEncodingGivesTheSameRows) {
    // 髙 and ① are in CP932 but not in the basic Shift_JIS set, so a decoder for the narrower set
    // would lose them. The first customer also carries a slashed date and a total with separators;
    // the second leaves e-mail, date and total empty, which must be stored as NULL.
    const std::string csv =
        "name,name_kana,email,layer,first_paid_at,total_paid_amount\r\n"
        "山田 花子,ヤマダ ハナコ,hanako@example.com,ベーシック,2026/4/1,\"1,200,000\"\r\n"
        "髙橋 ①郎,タカハシ,,リーダー,,\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        const char* label;
    };
    const Case cases[] = {
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + csv, "utf-8"},
        {"Shift_JIS", convert(csv, "CP932"), "shift_jis"},
        {"UTF-16LE with BOM", "\xFF\xFE" + convert(csv, "UTF-16LE"), "shift_jis"},
    };
    const std::string expected =
        "山田 花子|ヤマダ ハナコ|hanako@example.com|ベーシック|2026-04-01\n"
        "髙橋 ①郎|タカハシ|NULL|リーダー|NULL\n";
    for (const auto& c : cases) {
        // A new database for each encoding, since the second file would otherwise find its
        // customers already there and count 0 inserted.
        IntakeDb db;
        auto r = csv_import_customer_bytes(db.state(), "k.csv", bytes_of(c.bytes), std::nullopt, false);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_EQ(r->encoding, c.label) << c.what;
        expect_counts(*r, {2, 2, 0, 0}, c.what);
        EXPECT_EQ(db.rows("SELECT name, name_kana, email, layer, first_paid_at FROM customer ORDER BY id"), expected)
            << c.what;
        // One row, because the second customer has no total and so gets no entry here.
        EXPECT_EQ(db.rows("SELECT amount_incl FROM customer_month"), "1200000\n") << c.what;
    }
}

TEST(CsvImport, BadRowsAreListedWithTheirLineWhileGoodRowsLand) {
    IntakeDb db;
    std::string long_name(250, 'N');
    // Blank lines don't take a number in the report. The header is 1, A is 2, the nameless row 3,
    // B 4, the long name 5 and D 6, although the file has two more lines in between. The long row
    // also has just two of the three fields, and what fails it is its price.
    std::string csv = "name,price,layer\n"
                      "\n"
                      "A,\"1,000\",front\n"
                      ",5,back\n"
                      "\r\n"
                      "B,abc,back\n" +
                      long_name + ",1.5\n" +
                      "D,,middle\n";
    auto r = csv_import_product_bytes(db.state(), "p.csv", bytes_of(csv), std::nullopt, false);
    ASSERT_TRUE(r.ok()) << r.error();
    expect_counts(*r, {5, 2, 0, 3}, "product");
    ASSERT_EQ(r->errors.size(), 3u);
    struct Want {
        uint64_t line;
        std::string reason, raw;
    };
    // The raw text is cut at 200 characters with "…" after them, so the row with a name of 250
    // letters shows nothing of its price; the reason still names the value 1.5.
    const Want want[] = {
        {3, "name が空です", ",5,back"},
        {4, "金額として読めません（abc）: 数字でない文字が入っています", "B,abc,back"},
        {5, "金額として読めません（1.5）: 数字でない文字が入っています", std::string(200, 'N') + "…"},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r->errors[i].line, want[i].line);
        EXPECT_EQ(r->errors[i].reason, want[i].reason);
        EXPECT_EQ(r->errors[i].raw, want[i].raw);
    }
    // The header has no ppm_quadrant, which is allowed and gives NULL. D's empty price is NULL too
    // and not 0, so an unknown price stays apart from a free product.
    EXPECT_EQ(db.rows("SELECT name, price, layer, ppm_quadrant FROM product ORDER BY id"),
              "A|1000|front|NULL\nD|NULL|middle|NULL\n");
    ordered_json j = *r;
    EXPECT_EQ(j["preview"].dump(), R"([{"layer":"front","line":2,"name":"A","price":1000},)"
                                   R"({"layer":"middle","line":6,"name":"D","price":null}])");
}

TEST(CsvImport, WholeRunFailures) {
    IntakeDb db;
    struct Case {
        const char* what;
        std::string csv;
        std::string error;
    };
    // A line holding just an empty quoted field counts as blank. Header names are compared with
    // their letter case, so "Month" doesn't serve as "month"; the error lists the missing columns
    // and then those that were found.
    const Case cases[] = {
        {"empty file", "", "CSV が空です"},
        {"only blank lines", "\r\n\n\"\"\n", "CSV が空です"},
        {"missing column", "Month,gross_profit\n2026-08,1\n",
         "ヘッダに必須列がありません：month, headcount（見つかった：Month, gross_profit）"},
    };
    for (const auto& c : cases) {
        Answer a = db.call("csv_import_atmark_bytes",
                           {{"filename", "a.csv"}, {"bytes", json(bytes_of(c.csv))}, {"dryRun", false}});
        EXPECT_FALSE(a.ok) << c.what;
        EXPECT_EQ(a.value, c.error) << c.what;
    }
    // A header without rows is a successful run with zero counts, unlike a file with nothing in
    // it, which is an error of the whole run.
    auto header_only = csv_import_atmark_bytes(db.state(), "a.csv", bytes_of("month,gross_profit,headcount\n"),
                                               std::nullopt, false);
    ASSERT_TRUE(header_only.ok());
    expect_counts(*header_only, {0, 0, 0, 0}, "header only");
    EXPECT_TRUE(header_only->errors.empty());

    // A missing argument is refused while the arguments are read, with a text naming the key and
    // the command. The "source" key is left out as well and isn't complained about, so that one is
    // optional.
    Answer no_bytes = db.call("csv_import_atmark_bytes", {{"filename", "a.csv"}, {"dryRun", false}});
    EXPECT_FALSE(no_bytes.ok);
    EXPECT_EQ(no_bytes.value,
              "invalid args `bytes` for command `csv_import_atmark_bytes`: command csv_import_atmark_bytes missing "
              "required key bytes");

    // The database cannot be opened where a plain file stands as its folder.
    quorvane::testing::write_file(db.home().root() / "blocker", "x");
    AppState broken{(db.home().root() / "blocker" / "quorvane.db").string()};
    auto r = csv_import_atmark_bytes(broken, "a.csv", bytes_of("month,gross_profit,headcount\n"), std::nullopt, false);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 can match just at the start, so this checks the prefix; the rest of
    // the text is left open because it comes from the database layer.
    EXPECT_EQ(r.error().display().rfind("DB オープン失敗: ", 0), 0u) << r.error();
}

// A damaged database file stays on the error an import answers, up to the
// command's answer, and the text is the one the opener answers.
TEST(CsvImport, ADamagedDatabaseRidesTheErrorOfTheImport) {
    TempHome home;
    const std::string junk = (home.root() / "junk.db").string();
    // 8192 letters are no SQLite file, as such a file begins with a fixed header. The path itself
    // is readable, so this meets the case of a damaged file and not that of a missing one.
    quorvane::testing::write_file(home.root() / "junk.db", std::string(8192, 'z'));
    const std::string csv_path = (home.root() / "p.csv").string();
    quorvane::testing::write_file(home.root() / "p.csv", "name,price,ppm_quadrant,layer\nA,1,star,back\n");
    const AppState state{junk};
    auto opened = open_app_db(state);
    ASSERT_FALSE(opened.ok());
    const std::string text = "DB オープン失敗: " + opened.error().display();
    // These are product rows, and the atmark and UTAGE imports would miss required columns in
    // them. They are expected to answer the database error all the same, so the database has to be
    // opened before the header is judged.
    const Bytes bytes = bytes_of("name,price,ppm_quadrant,layer\nA,1,star,back\n");
    struct Case {
        const char* what;
        Result<ImportReport, AppError> r;
    };
    const Case cases[] = {
        {"product bytes", csv_import_product_bytes(state, "p.csv", bytes, std::nullopt, false)},
        {"product path", csv_import_product(state, csv_path, std::nullopt, false)},
        {"utage bytes", csv_import_utage_uriage_bytes(state, "u.csv", bytes, false)},
        {"atmark bytes", csv_import_atmark_bytes(state, "a.csv", bytes, std::nullopt, false)},
        {"customer bytes", csv_import_customer_bytes(state, "c.csv", bytes, std::nullopt, false)},
        {"customer month bytes", csv_import_customer_month_bytes(state, "m.csv", bytes, std::nullopt, false)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.r.ok()) << c.what;
        EXPECT_EQ(c.r.error(), text) << c.what;
        // The path of the damaged file must survive next to the text, so that whoever receives the
        // error can tell which file it is about without taking the message apart.
        EXPECT_EQ(c.r.error().damaged_file, junk) << c.what;
    }
}

TEST(CsvImport, AtmarkMonthsGoInOnce) {
    IntakeDb db;
    // "2026/8" and "2026-08" are the same month once read. The columns stand in another order than
    // in the other tests, since they are found by header name, and the amount may carry separators
    // and the yen sign.
    const std::string csv =
        "headcount,month,gross_profit\n"
        "2.5,2026/8,\"1,200,000円\"\n"
        "3,2026-08,5\n"
        "two,2026-09,5\n";
    auto dry = csv_import_atmark_bytes(db.state(), "a.csv", bytes_of(csv), std::nullopt, true);
    ASSERT_TRUE(dry.ok());
    // This dry run counts both August rows as new, giving 2 inserted: it doesn't notice that the
    // second repeats a month of the same file. The real run stores the first and then finds the
    // month taken, which gives 1 inserted and 1 existing.
    expect_counts(*dry, {3, 2, 0, 1}, "dry run");
    auto r = csv_import_atmark_bytes(db.state(), "a.csv", bytes_of(csv), std::nullopt, false);
    ASSERT_TRUE(r.ok());
    expect_counts(*r, {3, 1, 1, 1}, "real run");
    EXPECT_EQ(r->errors[0].line, 4u);
    EXPECT_EQ(r->errors[0].reason, "数値として読めません（two）: 数値の形ではありません");
    // The first row of a month wins; the later one with 5 neither replaces it nor adds to it.
    EXPECT_EQ(db.rows("SELECT month, gross_profit, headcount, genre FROM atmark"), "2026-08|1200000|2.5|money\n");
}

TEST(CsvImport, CustomersAreOnePerNameAndEmail) {
    IntakeDb db;
    auto run = [&](const std::string& csv) {
        auto r = csv_import_customer_bytes(db.state(), "c.csv", bytes_of(csv), std::nullopt, false);
        EXPECT_TRUE(r.ok()) << r.error();
        return std::move(*r);
    };
    // The first 佐藤 is new. The second loses its spaces, meets the first and changes it, which is
    // the one update. 田中 and 鈴木 are new, 伊藤 fails on month 13 and 加藤 on an amount with decimals.
    // That makes 3 inserted, 1 updated and 2 failed out of 6.
    ImportReport first = run(
        "name,first_paid_at,total_paid_amount\n"
        "佐藤,2026-05-10,1000\n"
        " 佐藤 ,2026-03-01,2000\n"
        "田中,2026-01-01,0\n"
        "鈴木,,5000\n"
        "伊藤,2026-13-01,\n"
        "加藤,,12.50\n");
    expect_counts(first, {6, 3, 0, 2, 1}, "first file");
    EXPECT_EQ(first.errors[0].reason,
              "first_paid_at の日付が読めません：日付として読めません（2026-13-01・期待は YYYY-MM-DD か YYYY/MM/DD）");
    EXPECT_EQ(first.errors[1].reason,
              "total_paid_amount の金額が読めません：金額として読めません（12.50）: 数字でない文字が入っています");
    // The second 佐藤 row met the first and updated it: its earlier day won,
    // and its total is the customer's one list total.
    EXPECT_EQ(db.rows("SELECT name, email, first_paid_at FROM customer ORDER BY id"),
              "佐藤|NULL|2026-03-01\n田中|NULL|2026-01-01\n鈴木|NULL|NULL\n");
    // One total is stored although three customers got in: 田中's total is 0, and 鈴木 has no first
    // payment day to put a total on, so neither gets a row.
    EXPECT_EQ(db.rows("SELECT transacted_at, amount_incl, memo, product_id FROM customer_month ORDER BY id"),
              "2026-03-01|2000|csv:累計購入額（合計を初回日に集約）|NULL\n");

    // A later day leaves the stored one; the same figures again change nothing.
    ImportReport later = run("name,first_paid_at,total_paid_amount\n佐藤,2026-06-01,\n佐藤,2026-03-01,2000\n");
    expect_counts(later, {2, 0, 2, 0}, "later file");
    EXPECT_EQ(db.rows("SELECT first_paid_at FROM customer WHERE name = '佐藤'"), "2026-03-01\n");
    EXPECT_EQ(db.count("customer_month"), 1);

    // Written rows carry the long preview, a dry run the short one.
    ImportReport written = run("name,email,layer,first_paid_at\n新井,a@example.com,リーダー,2026-02-02\n");
    ordered_json j = written;
    EXPECT_EQ(j["preview"].dump(), R"([{"email":"a@example.com","first_paid_at":"2026-02-02","layer":"リーダー",)"
                                   R"("line":2,"name":"新井","total_paid_amount":null}])");
    auto dry = csv_import_customer_bytes(db.state(), "c.csv", bytes_of("name\n新井\n"), std::nullopt, true);
    ordered_json d = *dry;
    // In the short form a missing e-mail or layer is an empty text, where the long form above uses
    // null for a missing total. The page's reader has to expect both.
    EXPECT_EQ(d["preview"].dump(), R"([{"email":"","layer":"","line":2,"name":"新井"}])");
}

// A corrected customer list: its dry run counts what the import will do
// (new, updated, unchanged), the same as the import then does, and keeps
// nothing of it.
TEST(CsvImport, ACustomerListDryRunCountsWhatTheImportWillDo) {
    IntakeDb db;
    const std::string first = "name,email,first_paid_at,total_paid_amount\n"
                              "青木,a@example.jp,2026-01-05,1000\n"
                              "井上,i@example.jp,2026-02-05,2000\n"
                              "上田,u@example.jp,2026-03-05,3000\n";
    auto r = csv_import_customer_bytes(db.state(), "c.csv", bytes_of(first), std::nullopt, false);
    ASSERT_TRUE(r.ok()) << r.error();
    // Both queries are joined into one text, so a dry run that touched either the customers or
    // their totals would be noticed.
    const std::string before = db.rows("SELECT name, first_paid_at FROM customer ORDER BY id") +
                               db.rows("SELECT customer_id, transacted_at, amount_incl FROM customer_month ORDER BY id");

    // 井上's total grew, 上田 paid earlier than thought, 江藤 is new and
    // listed twice; 青木 stands as before.
    const std::string corrected = "name,email,first_paid_at,total_paid_amount\n"
                                  "青木,a@example.jp,2026-01-05,1000\n"
                                  "井上,i@example.jp,2026-02-05,2500\n"
                                  "上田,u@example.jp,2026-02-20,3000\n"
                                  "江藤,e@example.jp,2026-04-05,4000\n"
                                  "江藤,e@example.jp,2026-04-05,4000\n";
    auto dry = csv_import_customer_bytes(db.state(), "c.csv", bytes_of(corrected), std::nullopt, true);
    ASSERT_TRUE(dry.ok()) << dry.error();
    // 江藤 is inserted once and found on the second line, 青木 is unchanged, and 井上 and 上田 are
    // updated: 1 + 2 + 2 = 5. For the second 江藤 to count as existing, the dry run must take the
    // file's earlier rows into account.
    expect_counts(*dry, {5, 1, 2, 0, 2}, "dry run");
    EXPECT_EQ(db.rows("SELECT name, first_paid_at FROM customer ORDER BY id") +
                  db.rows("SELECT customer_id, transacted_at, amount_incl FROM customer_month ORDER BY id"),
              before)
        << "a dry run keeps nothing";

    // The same file for real, from the same state, must give the same five numbers; that's what
    // makes the dry run usable as a forecast.
    auto real = csv_import_customer_bytes(db.state(), "c.csv", bytes_of(corrected), std::nullopt, false);
    ASSERT_TRUE(real.ok()) << real.error();
    expect_counts(*real, {5, 1, 2, 0, 2}, "the import");
    EXPECT_EQ(db.count("customer"), 4);
}

// The customer lists of one shop as its spreadsheet exports them, month by
// month: Shift_JIS, CR LF, slashed dates, totals with separators.
const std::string kCustomerListHeader = "name,email,first_paid_at,total_paid_amount\r\n";
// The memo marks a customer_month row as a lifetime total taken from a list; a purchase line has
// its own memo or none. The text has to equal the one the import writes, or the query finds
// nothing and the expected rows don't match.
const std::string kListTotalRows =
    "SELECT source, transacted_at, amount_incl FROM customer_month WHERE memo = '" +
    std::string("csv:累計購入額（合計を初回日に集約）") + "' ORDER BY id";

std::string customer_list(const std::string& rows) { return convert(kCustomerListHeader + rows, "CP932"); }

// What the X-ray says of a customer's purchases: "{total}|{purchases}".
std::string xray_figures(IntakeDb& db, int64_t id) {
    // Every call passes the same date, so the figures compared don't depend on the day the tests
    // run.
    auto r = kokyaku::kokyaku_xray_get(db.state(), id, "2026-07-01");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    if (!r) return {};
    return (*r)["total_paid"].dump() + "|" + (*r)["purchases"].dump();
}

TEST(CsvImport, ACorrectedCustomerListReplacesTheListTotal) {
    struct Case {
        const char* what;
        std::string row;  // the corrected list's line of the customer
        Counts counts;
        std::string totals;      // the list-total rows afterwards
        std::string first_paid;  // the customer's first payment afterwards
        std::string xray;        // total and purchases the X-ray shows
    };
    // The source tells whether the total was written again: an updated total carries the May
    // file's name, while an unchanged one keeps April's even though the May file was read. An
    // earlier first day moves both the customer and the total's row to that day. An empty total
    // says nothing and leaves the stored one. The last case also has a space before the address,
    // which must not make a new customer.
    const Case cases[] = {
        {"a larger total", "田中 美咲,misaki@example.jp,2026/4/1,\"125,000\"\r\n", {1, 0, 0, 0, 1},
         "csv:顧客_5月.csv|2026-04-01|125000\n", "2026-04-01", "125000|2"},
        {"an earlier first day", "田中 美咲,misaki@example.jp,2026/3/15,\"120,000\"\r\n", {1, 0, 0, 0, 1},
         "csv:顧客_5月.csv|2026-03-15|120000\n", "2026-03-15", "120000|2"},
        {"the same figures in a file of another name", "田中 美咲,misaki@example.jp,2026/4/1,\"120,000\"\r\n",
         {1, 0, 1, 0}, "csv:顧客_4月.csv|2026-04-01|120000\n", "2026-04-01", "120000|2"},
        {"no total in the corrected list", "田中 美咲,misaki@example.jp,2026/4/1,\r\n", {1, 0, 1, 0},
         "csv:顧客_4月.csv|2026-04-01|120000\n", "2026-04-01", "120000|2"},
        // One address to a mail system: the same customer, not a second one
        // with the total counted again.
        {"the address in capitals", "田中 美咲, MISAKI@Example.JP,2026/4/1,\"120,000\"\r\n", {1, 0, 1, 0},
         "csv:顧客_4月.csv|2026-04-01|120000\n", "2026-04-01", "120000|2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new database for each case keeps the customer's id at 1, which xray_figures is asked
        // for below.
        IntakeDb db;
        expect_counts(db.upload("csv_import_customer_bytes", "顧客_4月.csv",
                                customer_list("田中 美咲,misaki@example.jp,2026/4/1,\"120,000\"\r\n"), false),
                      {1, 1, 0, 0}, "April list");
        // One purchase line after the list's first day.
        expect_counts(db.upload("csv_import_customer_month_bytes", "取引.csv",
                                convert("name,email,transacted_at,amount_incl\r\n"
                                        "田中 美咲,misaki@example.jp,2026/6/10,\"5,500\"\r\n",
                                        "CP932"),
                                false),
                      {1, 1, 0, 0}, "purchase");
        // Two rows are stored, 120,000 and 5,500, yet the total is 120,000 and not 125,500: a
        // list's lifetime total already holds the purchases made after its first day, so adding
        // them would count them twice.
        ASSERT_EQ(xray_figures(db, 1), "120000|2");

        const std::string corrected = customer_list(c.row);
        expect_counts(db.upload("csv_import_customer_bytes", "顧客_5月.csv", corrected, false), c.counts, c.what);
        EXPECT_EQ(db.rows(kListTotalRows), c.totals);
        EXPECT_EQ(db.rows("SELECT first_paid_at FROM customer"), c.first_paid + "\n");
        EXPECT_EQ(xray_figures(db, 1), c.xray);

        // The same list again changes nothing.
        const std::string before = db.intake_dump();
        expect_counts(db.upload("csv_import_customer_bytes", "顧客_5月.csv", corrected, false), {1, 0, 1, 0},
                      "the corrected list again");
        // Comparing whole rows catches what the counts can't show, such as a total rewritten with
        // the same figures under a new source.
        EXPECT_EQ(db.intake_dump(), before);
    }
}

// A purchase line finds its customer by an address in any letter case.
TEST(CsvImport, APurchaseFindsItsCustomerWhateverTheAddressCase) {
    IntakeDb db;
    expect_counts(db.upload("csv_import_customer_bytes", "顧客_4月.csv",
                            customer_list("田中 美咲,misaki@example.jp,2026/4/1,\"120,000\"\r\n"), false),
                  {1, 1, 0, 0}, "April list");
    expect_counts(db.upload("csv_import_customer_month_bytes", "取引.csv",
                            convert("name,email,transacted_at,amount_incl\r\n"
                                    "田中 美咲,Misaki@EXAMPLE.jp,2026/6/10,\"5,500\"\r\n",
                                    "CP932"),
                            false),
                  {1, 1, 0, 0}, "purchase");
    // The other spelling of the address must lead to the stored customer; had it been taken as a
    // different one, the purchase would have failed for want of a customer.
    EXPECT_EQ(db.count("customer"), 1);
    EXPECT_EQ(xray_figures(db, 1), "120000|2");
}

TEST(CsvImport, TheNextListFoldsTotalsAnOlderVersionAddedBesideEachOther) {
    IntakeDb db;
    expect_counts(db.upload("csv_import_customer_bytes", "顧客_4月.csv",
                            customer_list("田中 美咲,misaki@example.jp,2026/4/1,\"120,000\"\r\n"), false),
                  {1, 1, 0, 0}, "April list");
    // What an older version left after a corrected list and a purchase line.
    db.exec("INSERT INTO customer_month (source, genre, customer_id, transacted_at, amount_incl, memo) "
            "VALUES ('csv:顧客_5月.csv', 'customer', 1, '2026-04-01', 125000, 'csv:累計購入額（合計を初回日に集約）'),"
            "('csv:取引.csv', 'customer', 1, '2026-06-10', 5500, NULL)");
    // Two list totals, 120,000 and 125,000, now stand beside the purchase of 5,500. The figure is
    // what comes out when the purchase is taken off each total and counted once: 114,500 + 119,500
    // + 5,500 = 239,500, nearly double what was paid.
    ASSERT_EQ(xray_figures(db, 1), "239500|3");

    expect_counts(db.upload("csv_import_customer_bytes", "顧客_6月.csv",
                            customer_list("田中 美咲,misaki@example.jp,2026/4/1,\"125,000\"\r\n"), false),
                  {1, 0, 0, 0, 1}, "June list");
    // The June total takes the place of both older ones, leaving one list row. The purchase row
    // isn't a list total and stays, so the X-ray again shows two entries, with 125,000 in all.
    EXPECT_EQ(db.rows(kListTotalRows), "csv:顧客_6月.csv|2026-04-01|125000\n");
    EXPECT_EQ(xray_figures(db, 1), "125000|2");
}

// A write the database refuses fails its row: the row is listed with the
// database's text, counted as failed, and nothing of it stays; the rows
// around it go on.
TEST(CsvImport, AFailedWriteOfACustomerRowFailsTheRowAndLeavesNothingOfIt) {
    struct Case {
        const char* what;
        std::string before;   // a list imported before the refusal, or none
        std::string refusal;  // the trigger's event and condition
        std::string row;      // the line that meets it
        std::string customers, purchases;  // what is stored afterwards
    };
    const std::string april = "佐藤 健,ken@example.jp,2026/4/1,\"120,000\"\r\n";
    // In the first case the customer is written before its total is refused, so the new customer
    // has to go as well. In the last one the earlier day could be stored but the total can't, and
    // the day must return to 2026-04-01: a row's writes count together or not at all.
    const Case cases[] = {
        {"the list total of a new customer", "", "INSERT ON customer_month WHEN NEW.memo LIKE 'csv:累計%'", april,
         "鈴木|2026-05-01\n", ""},
        {"the earlier first day of a known customer", april, "UPDATE OF first_paid_at ON customer",
         "佐藤 健,ken@example.jp,2026/3/1,\r\n", "佐藤 健|2026-04-01\n鈴木|2026-05-01\n", "2026-04-01|120000\n"},
        {"the corrected total of a known customer", april, "UPDATE ON customer_month",
         "佐藤 健,ken@example.jp,2026/4/1,\"125,000\"\r\n", "佐藤 健|2026-04-01\n鈴木|2026-05-01\n",
         "2026-04-01|120000\n"},
        {"a new first day with a corrected total, the total refused", april, "UPDATE ON customer_month",
         "佐藤 健,ken@example.jp,2026/3/1,\"125,000\"\r\n", "佐藤 健|2026-04-01\n鈴木|2026-05-01\n",
         "2026-04-01|120000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntakeDb db;
        if (!c.before.empty())
            expect_counts(db.upload("csv_import_customer_bytes", "前.csv", customer_list(c.before), false),
                          {1, 1, 0, 0}, "the list before");
        // Made after the earlier list is in, or that import would meet the trigger itself.
        // RAISE(ABORT) undoes the refused statement and keeps the transaction open, so whatever
        // the row wrote before it has to be undone by the import.
        db.exec("CREATE TRIGGER refuse BEFORE " + c.refusal + " BEGIN SELECT RAISE(ABORT, '書けません'); END;");
        // 鈴木 comes after the refused row, has no total and so meets none of the triggers; finding
        // that customer stored proves that the run went on.
        ordered_json r = db.upload("csv_import_customer_bytes", "後.csv",
                                   customer_list(c.row + "鈴木,,2026/5/1,\r\n"), false);
        expect_counts(r, {2, 1, 0, 1}, c.what);
        ASSERT_EQ(r["errors"].size(), 1u);
        EXPECT_EQ(r["errors"][0]["line"], 2);
        EXPECT_EQ(r["errors"][0]["reason"], "SQL: 書けません");
        EXPECT_EQ(db.rows("SELECT name, first_paid_at FROM customer ORDER BY id"), c.customers);
        EXPECT_EQ(db.rows("SELECT transacted_at, amount_incl FROM customer_month ORDER BY id"), c.purchases);
    }
}

// Two customers of one name, told apart by their e-mail, and purchase files
// that name them.
// Names that differ only in white space are one name, as the same-name
// merge candidates take them: a line without an e-mail is refused between
// such namesakes whatever its spelling, and finds the one customer of its
// name however it spaces the name.
TEST(CsvImport, APurchaseLineWithoutEmailTakesNamesApartOnlyBeyondWhiteSpace) {
    IntakeDb db;
    // The first two names differ by a full-width space alone and are still two customers, because
    // their e-mails differ. 鈴木 一郎 is stored with a space and has no namesake.
    expect_counts(db.upload("csv_import_customer_bytes", "顧客.csv",
                            "name,email\n山田太郎,taro@example.jp\n山田　太郎,t.yamada@example.com\n"
                            "鈴木 一郎,ichiro@example.jp\n",
                            false),
                  {3, 3, 0, 0}, "customers");
    ordered_json r = db.upload("csv_import_customer_month_bytes", "取引.csv",
                               "name,transacted_at,amount_incl\n"
                               "山田太郎,2026-05-01,1000\n"
                               "山田　太郎,2026-05-02,2000\n"
                               "山田 太郎,2026-05-03,3000\n"
                               "鈴木一郎,2026-05-04,4000\n",
                               false);
    // The three 山田 lines are refused, including the one whose half-width space matches neither
    // stored spelling. 鈴木一郎 finds 鈴木 一郎, which is the one insert.
    expect_counts(r, {4, 1, 0, 3}, "purchases");
    std::vector<std::string> reasons;
    for (const auto& e : r["errors"]) reasons.push_back(e["reason"]);
    const std::string lead = "同じ名前のお客さまが 2 人います。どなたの取引か決められないので入れませんでした。"
                             "email の列にメールアドレスを入れてください: name=";
    // The reason repeats the name as the line spells it, so the user can find the line in the
    // file.
    EXPECT_EQ(reasons, (std::vector<std::string>{lead + "山田太郎", lead + "山田　太郎", lead + "山田 太郎"}));
    EXPECT_EQ(db.rows("SELECT c.name, m.amount_incl FROM customer_month m JOIN customer c ON c.id = m.customer_id"),
              "鈴木 一郎|4000\n");
}

TEST(CsvImport, APurchaseLineWithoutEmailIsNotGuessedBetweenNamesakes) {
    IntakeDb db;
    expect_counts(db.upload("csv_import_customer_bytes", "顧客.csv",
                            customer_list("田中 美咲,misaki@example.jp,2026/4/1,\r\n"
                                          "田中 美咲,m.tanaka@example.com,2026/5/1,\r\n"
                                          "佐藤 健,ken@example.jp,2026/4/1,\r\n"),
                            false),
                  {3, 3, 0, 0}, "customers");
    const std::string reason =
        "同じ名前のお客さまが 2 人います。どなたの取引か決められないので入れませんでした。"
        "email の列にメールアドレスを入れてください: name=田中 美咲";
    struct Case {
        const char* what;
        std::string file;
        Counts counts;
        std::vector<uint64_t> refused;  // lines refused for the namesakes
    };
    const Case cases[] = {
        {"no e-mail column",
         "name,transacted_at,amount_incl\r\n"
         "田中 美咲,2026/5/1,\"11,000\"\r\n"
         "田中 美咲,2026/6/1,\"11,000\"\r\n"
         "佐藤 健,2026/5/2,\"8,000\"\r\n"
         "田中 美咲,2026/6/15,\"33,000\"\r\n",
         {4, 1, 0, 3}, {2, 3, 5}},
        {"an e-mail column, one line without",
         "name,email,transacted_at,amount_incl\r\n"
         "田中 美咲,misaki@example.jp,2026/5/1,\"11,000\"\r\n"
         "田中 美咲,,2026/6/1,\"11,000\"\r\n"
         "田中 美咲,m.tanaka@example.com,2026/6/15,\"33,000\"\r\n",
         {3, 2, 0, 1}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sjis = convert(c.file, "CP932");
        // The preview lists the refused lines as the import does.
        for (bool dry : {true, false}) {
            // Taken anew in each round, so that the check after the dry run compares with the
            // state right before it.
            const std::string before = db.intake_dump();
            ordered_json r = db.upload("csv_import_customer_month_bytes", "取引.csv", sjis, dry);
            expect_counts(r, c.counts, dry ? "dry run" : "real run");
            std::vector<uint64_t> refused;
            for (const auto& e : r["errors"]) {
                EXPECT_EQ(e["reason"], reason);
                refused.push_back(e["line"].get<uint64_t>());
            }
            EXPECT_EQ(refused, c.refused);
            if (dry) {
                EXPECT_EQ(db.intake_dump(), before);
            }
        }
        // Clears the purchases for the next file. Three of the four lines uploaded after the loop
        // appear in these cases too and would otherwise count as existing, not as inserted.
        db.exec("DELETE FROM customer_month");
    }
    // With their e-mails, each line is the named one's; a name of one
    // customer needs none.
    const std::string file =
        "name,email,transacted_at,amount_incl\r\n"
        "田中 美咲,misaki@example.jp,2026/5/1,\"11,000\"\r\n"
        "田中 美咲,misaki@example.jp,2026/6/1,\"11,000\"\r\n"
        "田中 美咲,m.tanaka@example.com,2026/6/15,\"33,000\"\r\n"
        "佐藤 健,,2026/5/2,\"8,000\"\r\n";
    expect_counts(db.upload("csv_import_customer_month_bytes", "取引.csv", convert(file, "CP932"), false),
                  {4, 4, 0, 0}, "with e-mails");
    // Ids follow the order of the customer list. The first 田中 has two purchases of 11,000, the
    // second the one of 33,000, and 佐藤 is found by name alone. None has a list total, so the
    // purchases are simply added up.
    EXPECT_EQ(xray_figures(db, 1), "22000|2");
    EXPECT_EQ(xray_figures(db, 2), "33000|1");
    EXPECT_EQ(xray_figures(db, 3), "8000|1");
}

TEST(CsvImport, PurchasesNeedKnownCustomersAndProducts) {
    IntakeDb db;
    const std::string purchases =
        "name,email,transacted_at,amount_incl,product_name,memo\n"
        "山田,y@example.com,2026/8/29,\"1,200,000\",BE-02,初回\n"
        "山田,,2026-08-30,500,,\n"
        "山田,,2026-08-30,500,,\n"
        "山田,other@example.com,2026-08-30,500,,\n"
        "山田,y@example.com,2026-08-31,500,XX,\n";
    auto before = csv_import_customer_month_bytes(db.state(), "m.csv", bytes_of(purchases), std::nullopt, true);
    ASSERT_TRUE(before.ok());
    // With no customers stored every line fails, and the dry run says so beforehand. The reason
    // shows an empty e-mail as nothing after "email=".
    expect_counts(*before, {5, 0, 0, 5}, "no customers yet, dry run");
    EXPECT_EQ(before->errors[0].reason,
              "顧客が customer 表に居ません（先に顧客を入れてください）: name=山田 email=y@example.com");
    EXPECT_EQ(before->errors[1].reason, "顧客が customer 表に居ません（先に顧客を入れてください）: name=山田 email=");

    // Written straight into the tables rather than imported, so that this test depends on the
    // purchase import alone.
    db.exec("INSERT INTO customer (source, name, email) VALUES ('t', '山田', 'y@example.com');"
            "INSERT INTO product (source, name) VALUES ('t', 'BE-02');");
    auto r = csv_import_customer_month_bytes(db.state(), "m.csv", bytes_of(purchases), std::nullopt, false);
    ASSERT_TRUE(r.ok());
    expect_counts(*r, {5, 2, 1, 2}, "real run");
    EXPECT_EQ(r->errors[0].line, 5u);
    EXPECT_EQ(r->errors[0].reason,
              "顧客が customer 表に居ません（先に顧客を入れてください）: name=山田 email=other@example.com");
    EXPECT_EQ(r->errors[1].reason, "商品が product 表に居ません（先に商品を入れてください）: XX");
    // An empty e-mail attaches to the one customer of the name.
    EXPECT_EQ(db.rows("SELECT customer_id, transacted_at, amount_incl, product_id, memo, source FROM customer_month "
                      "ORDER BY id"),
              "1|2026-08-29|1200000|1|初回|csv:m.csv\n1|2026-08-30|500|NULL|NULL|csv:m.csv\n");
    ordered_json j = *r;
    // The preview shows the ids that were found for the names and the date in its stored form, so
    // it tells which customer a line was attached to.
    EXPECT_EQ(j["preview"][0].dump(),
              R"({"amount_incl":1200000,"customer_id":1,"line":2,"product_id":1,"transacted_at":"2026-08-29"})");
}

// Rows built on this header have to follow its order of eight columns. The name and the product
// detail are separate cells, and both may be empty.
const std::string kUtageHeader = "売上日時,名前,メールアドレス,商品,商品詳細,金額,ステータス,決済モード\n";

TEST(CsvImport, UtageSalesListInShiftJis) {
    IntakeDb db;
    // The first two rows are one second apart and become two payments. The test-mode row is left
    // out and counted under existing. The row with "bad" and "abc" is counted there too and gives
    // no error, so a row is left out before its date and amount are judged. The last three fail on
    // a zero amount and on two date forms that aren't accepted.
    const std::string csv = kUtageHeader +
                            "2026-01-05 10:00:00,山田 花子,Buyer@Example.com,講座,一括,\"12,000\",決済成功,本番モード\n"
                            "\"2026-01-05 10:00:01\",山田 花子,buyer@example.com,講座,,12000,決済成功,本番モード\n"
                            "2026-01-06 09:00:00,佐藤,s@example.com,講座,,500,決済成功,テストモード\n"
                            "bad,佐藤,s@example.com,講座,,abc,継続中,本番モード\n"
                            "2026-01-07,鈴木,,,,0,決済成功,本番モード\n"
                            "2026年01月07日,鈴木,,,,100,決済成功,本番モード\n"
                            "2026-01,鈴木,,,,100,決済成功,本番モード\n";
    const std::string sjis = convert(csv, "CP932");
    ordered_json dry = db.upload("csv_import_utage_uriage_bytes", "売上一覧.csv", sjis, true);
    // A row that is left out has no count of its own: the 2 under skipped_existing are such rows,
    // as nothing is stored yet.
    expect_counts(dry, {7, 2, 2, 3}, "dry run");
    EXPECT_EQ(db.count("import_payment"), 0);

    ordered_json first = db.upload("csv_import_utage_uriage_bytes", "売上一覧.csv", sjis, false);
    expect_counts(first, {7, 2, 2, 3}, "first run");
    EXPECT_EQ(first["table"], "import_payment");
    EXPECT_EQ(first["encoding"], "shift_jis");
    EXPECT_EQ(first["source"], "csv:売上一覧.csv");
    EXPECT_EQ(first["errors"].dump(),
              R"([{"line":6,"reason":"金額が 0 円以下（0）","raw":"2026-01-07,鈴木,,,,0,決済成功,本番モード"},)"
              R"({"line":7,"reason":"売上日時が読めません（2026年01月07日）","raw":"2026年01月07日,鈴木,,,,100,決済成功,本番モード"},)"
              R"({"line":8,"reason":"売上日時が読めません（2026-01）","raw":"2026-01,鈴木,,,,100,決済成功,本番モード"}])");

    // The key joins the time, the amount without separators, the e-mail in lower case and the
    // product, with " / " and the detail if there is one. A change to any of these parts would
    // give known sales a new id, and importing a list again would then store them twice.
    const std::string id1 = expected_txn_id("2026-01-05 10:00:00|12000|buyer@example.com|講座 / 一括");
    const std::string id2 = expected_txn_id("2026-01-05 10:00:01|12000|buyer@example.com|講座");
    // The stored customer_ref keeps the e-mail as the file writes it; the lower case is used for
    // the key alone. The raw text joins the cells with commas and without quotes, so the amount
    // "12,000" can't be told from two cells there.
    EXPECT_EQ(db.rows("SELECT source, genre, txn_id, txn_date, customer_ref, amount, product_ref, raw, "
                      "imported_at IS NOT NULL FROM import_payment ORDER BY id"),
              "utage_kessai|money|" + id1 +
                  "|2026-01-05|Buyer@Example.com|12000|講座 / 一括|2026-01-05 10:00:00,山田 花子,Buyer@Example.com,"
                  "講座,一括,12,000,決済成功,本番モード|1\n"
                  "utage_kessai|money|" +
                  id2 + "|2026-01-05|buyer@example.com|12000|講座|2026-01-05 10:00:01,山田 花子,buyer@example.com,講座,,"
                        "12000,決済成功,本番モード|1\n");
    EXPECT_EQ(first["preview"][0].dump(),
              R"({"amount":12000,"date":"2026-01-05","email":"Buyer@Example.com","mode":"本番モード","name":"山田 花子",)"
              R"("product":"講座 / 一括","status":"決済成功","txn_id":")" +
                  id1 + R"("})");

    ordered_json again = db.upload("csv_import_utage_uriage_bytes", "売上一覧.csv", sjis, false);
    // The 4 are the two rows left out as before and the two sales that are now stored. The failed
    // rows fail again in the same way.
    expect_counts(again, {7, 0, 4, 3}, "second run");
    EXPECT_EQ(again["preview"].size(), 2u);  // shown whether new or not
    EXPECT_EQ(db.count("import_payment"), 2);

    // The same sale with the e-mail in another case is the same payment.
    ordered_json cased = db.upload("csv_import_utage_uriage_bytes", "x.csv",
                                   kUtageHeader +
                                       "2026-01-05 10:00:00,別名,BUYER@EXAMPLE.COM,講座,一括,12000,決済成功,本番モード\n",
                                   false);
    // The name differs as well and the sale is still recognised, because the name isn't part of
    // the key.
    expect_counts(cased, {1, 0, 1, 0}, "case of the e-mail");
}

TEST(CsvImport, UtageStatusesWithoutModeColumn) {
    IntakeDb db;
    // The columns stand in another order, and name, e-mail, product and mode are absent. The
    // import must go by header names and treat those four as optional.
    const std::string csv =
        "金額,ステータス,売上日時\n"
        "100,継続中,2026-02-01 00:00:00\n"
        "200,支払完了,2026-02-02 00:00:00\n"
        "300,支払成功,2026-02-03 00:00:00\n"
        "400,決済成功,2026-02-04 00:00:00\n"
        "500,解約済（2026-03）,2026-02-05 00:00:00\n"
        "600,解除済,2026-02-06\n";
    auto r = csv_import_utage_uriage_bytes(db.state(), "", bytes_of(csv), false);
    ASSERT_TRUE(r.ok()) << r.error();
    expect_counts(*r, {6, 4, 2, 0}, "statuses");
    // An empty file name would leave the source as a bare "csv:", so "unknown" is put in its
    // place.
    EXPECT_EQ(r->source, "csv:unknown");
    // The sum tells which rows went in: 100 + 200 + 300 + 400 = 1000, so those of 500 and 600 were
    // left out. count() passes over NULL, and the zeros show that absent columns are stored as
    // NULL and not as empty texts.
    EXPECT_EQ(db.rows("SELECT sum(amount), count(customer_ref), count(product_ref) FROM import_payment"), "1000|0|0\n");

    // The status can't be left out as the mode can, so this fails the whole run before any row is
    // read.
    auto missing = csv_import_utage_uriage_bytes(db.state(), "x.csv", bytes_of("金額,売上日時\n1,2\n"), false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "ヘッダに必須列がありません：ステータス（見つかった：金額, 売上日時）");
}

TEST(CsvImport, AFailedRowWriteIsARowErrorAndALostTransactionLeavesNothing) {
    IntakeDb db;
    const std::string csv =
        "month,gross_profit,headcount\n2026-06,1,1\n2026-07,1,1\n2026-08,1,1\n2026-09,1,1\n";
    // A write the database refuses: that row fails, the run goes on.
    db.exec("CREATE TRIGGER refuse_july BEFORE INSERT ON atmark WHEN NEW.month = '2026-07' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // RAISE(ABORT) takes back the one insert and leaves the transaction open, so June, August and
    // September can still be committed. The report answers the refusal with the trigger's text
    // after "SQL: ".
    auto r = csv_import_atmark_bytes(db.state(), "a.csv", bytes_of(csv), std::nullopt, false);
    ASSERT_TRUE(r.ok()) << r.error();
    expect_counts(*r, {4, 3, 0, 1}, "refused row");
    EXPECT_EQ(r->errors[0].line, 3u);
    EXPECT_EQ(r->errors[0].reason, "SQL: refused");
    EXPECT_EQ(db.rows("SELECT month FROM atmark ORDER BY month"), "2026-06\n2026-08\n2026-09\n");

    // A failure that ends the transaction ends the run: nothing of it stays,
    // neither the rows before it nor those after.
    db.exec("DELETE FROM atmark; DROP TRIGGER refuse_july;"
            "CREATE TRIGGER lose_tx BEFORE INSERT ON atmark WHEN NEW.month = '2026-07' "
            "BEGIN SELECT RAISE(ROLLBACK, 'boom'); END;");
    // RAISE(ROLLBACK) ends the transaction itself. June was already written inside it and goes
    // too, and if the run went on, the later rows would be written outside any transaction. The
    // run therefore fails as a whole.
    auto lost = csv_import_atmark_bytes(db.state(), "a.csv", bytes_of(csv), std::nullopt, false);
    ASSERT_FALSE(lost.ok());
    // The text after the prefix is the cause given by the trigger, not a complaint that there's no
    // transaction left to commit.
    EXPECT_EQ(lost.error(), "コミット失敗: boom");
    EXPECT_EQ(db.count("atmark"), 0);
}

TEST(CsvImport, ACustomerRowThatEndsTheTransactionIsAnsweredWithItsCause) {
    // A customer row's writes stand or fall together; a failure that ends
    // the whole transaction takes its undo with it, and the run answers
    // that failure, not the undo that had nothing left to undo.
    const std::string csv = "name,email,first_paid_at,total_paid_amount\n"
                            "A,a@example.com,2026-01-05,1000\n"
                            "B,b@example.com,2026-02-05,2000\n"
                            "C,c@example.com,2026-03-05,3000\n";
    struct Case {
        const char* what;
        const char* trigger;
    };
    // The first trigger fires on the first write of the row for B. The second waits for its total,
    // when the customer is already written, so the failure comes in the middle of a row that has
    // something to undo.
    const Case cases[] = {
        {"the customer itself", "CREATE TRIGGER lose_tx BEFORE INSERT ON customer WHEN NEW.name = 'B' "
                                "BEGIN SELECT RAISE(ROLLBACK, 'boom'); END;"},
        {"the row's list total, after its customer", "CREATE TRIGGER lose_tx BEFORE INSERT ON customer_month "
                                                     "WHEN NEW.amount_incl = 2000 BEGIN SELECT RAISE(ROLLBACK, 'boom'); END;"},
    };
    for (const auto& c : cases) {
        IntakeDb db;
        db.exec(c.trigger);
        auto lost = csv_import_customer_bytes(db.state(), "c.csv", bytes_of(csv), std::nullopt, false);
        ASSERT_FALSE(lost.ok()) << c.what;
        EXPECT_EQ(lost.error(), "コミット失敗: boom") << c.what;
        // A came before the failing row and had gone in without trouble. Finding no customer at
        // all shows that the rollback covered it and that C wasn't written afterwards.
        EXPECT_EQ(db.count("customer"), 0) << c.what;
        EXPECT_EQ(db.count("customer_month"), 0) << c.what;
    }
}

TEST(CsvImport, PathFormReadsTheNamedFile) {
    IntakeDb db;
    auto file = db.home().root() / "商品.csv";
    quorvane::testing::write_file(file, convert("name,price,layer\nBE-01,\"600,000\",後方\n", "CP932"));
    struct Case {
        std::optional<std::string> source;
        const char* label;
    };
    // Without a source the label is "csv:" and the file's name without its folder. A source of
    // blanks counts as none; a real one is taken as given, with no prefix.
    const Case cases[] = {{std::nullopt, "csv:商品.csv"}, {std::string("  "), "csv:商品.csv"}, {std::string("手入力"), "手入力"}};
    for (const auto& c : cases) {
        // These are dry runs, so the three cases don't affect one another and the product is still
        // new for the command below.
        auto r = csv_import_product(db.state(), file.string(), c.source, true);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->source, c.label);
        EXPECT_EQ(r->encoding, "shift_jis");
    }
    Answer a = db.call("csv_import_product", {{"path", file.string()}, {"source", nullptr}, {"dryRun", false}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(db.rows("SELECT source, name, price FROM product"), "csv:商品.csv|BE-01|600000\n");

    // A folder can exist and be named by a valid path, so it's refused for its kind with a text of
    // its own, and nothing is imported.
    Answer dir = db.call("csv_import_product", {{"path", db.home().root().string()}, {"dryRun", false}});
    EXPECT_FALSE(dir.ok);
    EXPECT_EQ(dir.value, db.home().root().string() + " を読めません: 通常のファイルではありません");

    // The sales list's command has no source: a sent one is ignored.
    Answer utage = db.call("csv_import_utage_uriage_bytes",
                           {{"filename", "u.csv"}, {"bytes", json(bytes_of(kUtageHeader))}, {"source", "他"}, {"dryRun", true}});
    ASSERT_TRUE(utage.ok);
    EXPECT_EQ(utage.value["source"], "csv:u.csv");
}

// The answer as the page receives it.
std::string answer_text(const ImportReport& r) {
    ordered_json j = r;
    return j.dump();
}

TEST(CsvImport, ACellPastTheBoundFailsItsRowAndNothingOfItIsStoredOrAnswered) {
    IntakeDb db;
    const std::string huge(5u << 20, 'e');  // 5 MiB
    const std::string csv = "name,email,layer\n"
                            "A,a@example.com,x\n"
                            "B," + huge + "@example.com,y\n"
                            "C,c@example.com,z\n";
    const std::string reason = "2 列目（email）のセルが長すぎます（5,242,892 バイト・扱えるのは 4,096 バイトまで）。"
                               "引用符の閉じ忘れがないか確かめてください";
    for (bool dry : {true, false}) {
        auto r = csv_import_customer_bytes(db.state(), "c.csv", bytes_of(csv), std::nullopt, dry);
        ASSERT_TRUE(r.ok()) << r.error();
        expect_counts(*r, {3, 2, 0, 1}, dry ? "dry run" : "real run");
        ASSERT_EQ(r->errors.size(), 1u);
        EXPECT_EQ(r->errors[0].line, 3u);
        EXPECT_EQ(r->errors[0].reason, reason);
        // The raw text has 200 characters before the mark: "B," takes 2 and leaves 198 letters of
        // the cell.
        EXPECT_EQ(r->errors[0].raw, "B," + std::string(198, 'e') + "…");
        // The answer is measured as a whole, so the huge cell can't come back through the preview
        // or any other field either.
        EXPECT_LT(answer_text(*r).size(), 4096u) << (dry ? "dry run" : "real run");
    }
    // Both stored addresses are 13 characters long, so nothing of the huge cell ended up in a
    // neighbouring row.
    EXPECT_EQ(db.rows("SELECT name, length(email) FROM customer ORDER BY id"), "A|13\nC|13\n");

    // A one-line file of one huge cell answers a short error as well.
    auto one = csv_import_product_bytes(db.state(), "p.csv", bytes_of("name\n" + huge), std::nullopt, true);
    ASSERT_TRUE(one.ok()) << one.error();
    expect_counts(*one, {1, 0, 0, 1}, "one huge cell");
    EXPECT_EQ(one->errors[0].reason, "1 列目（name）のセルが長すぎます（5,242,880 バイト・扱えるのは 4,096 バイトまで）。"
                                     "引用符の閉じ忘れがないか確かめてください");
    EXPECT_LT(answer_text(*one).size(), 4096u);

    // So does a record of too many fields.
    auto wide = csv_import_product_bytes(db.state(), "p.csv", bytes_of("name\nX" + std::string(2000, ',') + "\n"),
                                         std::nullopt, true);
    ASSERT_TRUE(wide.ok()) << wide.error();
    expect_counts(*wide, {1, 0, 0, 1}, "too many fields");
    EXPECT_EQ(wide->errors[0].reason, "列が多すぎます（2,001 列・扱えるのは 1,000 列まで）");
}

TEST(CsvImport, PreviewTextsAreCutAsRawIs) {
    IntakeDb db;
    const std::string name(300, 'N');
    // A real run, so that the shortened preview and the stored name can be compared: 200 letters
    // and a mark in the first, 300 letters in the second.
    auto r = csv_import_product_bytes(db.state(), "p.csv", bytes_of("name,layer\n" + name + ",front\n"), std::nullopt,
                                      false);
    ASSERT_TRUE(r.ok()) << r.error();
    ordered_json j = *r;
    EXPECT_EQ(j["preview"].dump(),
              R"([{"layer":"front","line":2,"name":")" + std::string(200, 'N') + R"(…","price":null}])");
    // What is stored stays whole.
    EXPECT_EQ(db.rows("SELECT length(name) FROM product"), "300\n");
}

TEST(CsvImport, AQuoteLeftOpenToTheEndIsAWarningOfTheReport) {
    IntakeDb db;
    // A thousand customers; the third line opens a quote that never closes.
    std::string csv = "name,name_kana,email\n顧客1,カナ,c1@example.com\n顧客2,\"カナ,c2@example.com\n";
    // Where the text after the open quote begins, found by taking the length of the tail off the
    // size so far. It must be taken before the loop adds more, since all that follows falls into
    // the same cell; the size at the end minus this offset is the cell's length.
    const size_t cell_from = csv.size() - std::string("カナ,c2@example.com\n").size();
    for (int i = 3; i <= 1000; ++i)
        csv += "顧客" + std::to_string(i) + ",カナ,c" + std::to_string(i) + "@example.com\n";
    const std::string cell_bytes = jp_comma(static_cast<int64_t>(csv.size() - cell_from));
    for (bool dry : {true, false}) {
        auto r = csv_import_customer_bytes(db.state(), "c.csv", bytes_of(csv), std::nullopt, dry);
        ASSERT_TRUE(r.ok()) << r.error();
        // The file has 1000 customers but reads as two records: the first customer, and the second
        // with the remaining 998 lines inside its kana cell. That cell is over the bound, so the
        // record fails, while the warning tells the real cause and how many lines were swallowed.
        expect_counts(*r, {2, 1, 0, 1}, dry ? "dry run" : "real run");
        ASSERT_EQ(r->errors.size(), 1u);
        EXPECT_EQ(r->errors[0].line, 3u);
        EXPECT_EQ(r->errors[0].reason, "2 列目（name_kana）のセルが長すぎます（" + cell_bytes +
                                           " バイト・扱えるのは 4,096 バイトまで）。引用符の閉じ忘れがないか確かめてください");
        ordered_json j = *r;
        EXPECT_EQ(j["warnings"].dump(),
                  R"(["L3 で開いた引用符（\"）が閉じないまま、ファイルが終わりました（その後ろの 998 行が L3 の 1 件に)"
                  R"(入っています）。引用符の閉じ忘れを直して、もう一度取り込んでください。"])");
    }
    EXPECT_EQ(db.rows("SELECT name FROM customer"), "顧客1\n");

    // A short run-on row still goes in; the warning says what happened.
    auto short_run = csv_import_customer_bytes(db.state(), "c.csv",
                                               bytes_of("name,name_kana\n顧客9,\"キュウ\n顧客10,ジュウ\n"), std::nullopt,
                                               false);
    ASSERT_TRUE(short_run.ok()) << short_run.error();
    // Here the swallowed line is short, so the cell stays within the bound and the row is stored
    // with a line break inside it. The counts show no failure at all, which makes the warning the
    // sole sign that 顧客10 is missing.
    expect_counts(*short_run, {1, 1, 0, 0}, "short run-on row");
    ASSERT_EQ(short_run->warnings.size(), 1u);
    EXPECT_EQ(short_run->warnings[0],
              "L2 で開いた引用符（\"）が閉じないまま、ファイルが終わりました（その後ろの 1 行が L2 の 1 件に入っています）。"
              "引用符の閉じ忘れを直して、もう一度取り込んでください。");

    // A quote left open in the header takes the whole file into it; the
    // header error quotes what it found cut.
    std::string run_on = "\"name";
    // Makes a header cell of nearly 4,900 characters; it has to be longer than kMaxHeaderEcho for
    // the cut to show.
    for (int i = 0; i < 1000; ++i) run_on += "\nA" + std::to_string(i);
    auto in_header = csv_import_product_bytes(db.state(), "p.csv", bytes_of(run_on), std::nullopt, true);
    ASSERT_FALSE(in_header.ok());
    // The substring starts at 1 because the opening quote isn't part of the cell. The text is
    // plain ASCII, so counting bytes and counting characters give the same cut.
    EXPECT_EQ(in_header.error(), "ヘッダに必須列がありません：name（見つかった：" + run_on.substr(1, kMaxHeaderEcho) + "…）");
}

TEST(CsvImport, ManyFailedRowsAnswerTheFirstAndCountThemAll) {
    IntakeDb db;
    // Goes past the limit by 50, so the length of the list and the count of failed rows can't be
    // equal by chance. It's taken from the constant and follows if the limit changes.
    const size_t failing = kMaxReportedErrors + 50;
    std::string csv = "name,price\nA,1\n";
    for (size_t i = 0; i < failing; ++i) csv += ",5\n";
    csv += "B,2\n";
    auto r = csv_import_product_bytes(db.state(), "p.csv", bytes_of(csv), std::nullopt, false);
    ASSERT_TRUE(r.ok()) << r.error();
    // The count covers all failed rows, including those the list leaves out; the 2 added to the
    // total are A and B. B stands after the last failing row, so reaching the limit must not stop
    // the run.
    expect_counts(*r, {failing + 2, 2, 0, failing}, "failing rows");
    ASSERT_EQ(r->errors.size(), kMaxReportedErrors);
    EXPECT_EQ(r->errors.front().line, 3u);
    EXPECT_EQ(r->errors.back().line, 2 + kMaxReportedErrors);
    EXPECT_EQ(r->errors.back().reason, "name が空です");
    EXPECT_EQ(db.rows("SELECT name FROM product ORDER BY id"), "A\nB\n");
}

TEST(CsvImport, ImplausibleAmountsFailTheirRowAtEveryIntake) {
    IntakeDb db;
    // The purchase case needs a 山田 to attach to, or its rows would fail for the customer and not
    // for the amount.
    db.exec("INSERT INTO customer (source, name) VALUES ('t', '山田')");
    const std::string tail = "。桁の誤りがないか確かめてください";
    struct Case {
        const char* command;
        std::string csv;
        Counts counts;
        std::vector<std::pair<uint64_t, std::string>> errors;
    };
    // The bound is inclusive on both sides: 999,999,999,999 goes in and one more fails, with
    // either sign. The 19-digit amounts still fit a signed 64-bit integer, so they're read as
    // numbers and then refused for their size, not as unreadable text. An empty price isn't
    // measured at all.
    const Case cases[] = {
        {"csv_import_atmark_bytes",
         "month,gross_profit,headcount\n2026-06,999999999999,1\n2026-07,\"1,000,000,000,000\",1\n"
         "2026-08,-999999999999,1\n",
         {3, 2, 0, 1},
         {{3, "gross_profit の金額が大きすぎます（1,000,000,000,000・扱えるのは ±999,999,999,999 円まで）" + tail}}},
        {"csv_import_product_bytes", "name,price\nA,999999999999\nB,-1000000000000\nC,\n",
         {3, 2, 0, 1},
         {{3, "price の金額が大きすぎます（-1,000,000,000,000・扱えるのは ±999,999,999,999 円まで）" + tail}}},
        {"csv_import_customer_bytes",
         "name,first_paid_at,total_paid_amount\n佐藤,2026-01-01,999999999999\n鈴木,2026-01-01,9111111111111111111\n",
         {2, 1, 0, 1},
         {{3, "total_paid_amount の金額が大きすぎます（9,111,111,111,111,111,111・扱えるのは ±999,999,999,999 円まで）" +
                  tail}}},
        {"csv_import_customer_month_bytes",
         "name,transacted_at,amount_incl\n山田,2026-02-01,-999999999999\n山田,2026-02-02,9111111111111111111\n"
         "山田,2026-02-03,5111111111111111111\n",
         {3, 1, 0, 2},
         {{3, "amount_incl の金額が大きすぎます（9,111,111,111,111,111,111・扱えるのは ±999,999,999,999 円まで）" + tail},
          {4, "amount_incl の金額が大きすぎます（5,111,111,111,111,111,111・扱えるのは ±999,999,999,999 円まで）" + tail}}},
        {"csv_import_utage_uriage_bytes",
         kUtageHeader + "2026-01-05 10:00:00,山田,y@example.com,講座,,999999999999,決済成功,本番モード\n"
                        "2026-01-06 10:00:00,山田,y@example.com,講座,,9111111111111111111,決済成功,本番モード\n",
         {2, 1, 0, 1},
         {{3, "金額が大きすぎます（9,111,111,111,111,111,111・扱えるのは ±999,999,999,999 円まで）" + tail}}},
    };
    for (const auto& c : cases) {
        // The dry run goes first, and since it keeps nothing, the real run must give the same
        // counts and the same errors.
        for (bool dry : {true, false}) {
            ordered_json r = db.upload(c.command, "x.csv", c.csv, dry);
            std::string what = std::string(c.command) + (dry ? " dry run" : " real run");
            expect_counts(r, c.counts, what);
            ASSERT_EQ(r["errors"].size(), c.errors.size()) << what;
            for (size_t i = 0; i < c.errors.size(); ++i) {
                EXPECT_EQ(r["errors"][i]["line"], c.errors[i].first) << what;
                EXPECT_EQ(r["errors"][i]["reason"], c.errors[i].second) << what;
            }
        }
    }
    // Nothing beyond the bound was stored anywhere.
    EXPECT_EQ(db.rows("SELECT max(abs(gross_profit)) FROM atmark"), "999999999999\n");
    EXPECT_EQ(db.rows("SELECT max(abs(price)) FROM product"), "999999999999\n");
    // The two rows are 佐藤's list total and the one purchase that was accepted, which is negative;
    // abs() brings both to the bound.
    EXPECT_EQ(db.rows("SELECT max(abs(amount_incl)), count(*) FROM customer_month"), "999999999999|2\n");
    EXPECT_EQ(db.rows("SELECT max(amount), count(*) FROM import_payment"), "999999999999|1\n");
    // 鈴木 is absent: an amount refused in the total column keeps the whole customer out, not just
    // the total.
    EXPECT_EQ(db.rows("SELECT name FROM customer ORDER BY id"), "山田\n佐藤\n");
}

TEST(CsvImport, TheFirstCommandOnANewDatabaseWritesEveryColumnItNeeds) {
    const std::string customers =
        "name,email,first_paid_at,total_paid_amount\n"
        "山田,y@example.com,2026-04-01,\"1,200,000\"\n"
        "佐藤,,2026-05-15,600000\n";
    const std::string sales = kUtageHeader + "2026-01-05 10:00:00,山田,y@example.com,講座,,12000,決済成功,本番モード\n";
    // Neither start goes through open_app_db, so the tables and columns these imports write have
    // to come from the import's own opening of the file. A first import that relied on the app
    // having opened the database before would fail here.
    for (auto start : {IntakeDb::Start::NoFile, IntakeDb::Start::StartUpTexts}) {
        const char* what = start == IntakeDb::Start::NoFile ? "no file yet" : "start-up texts only";
        IntakeDb db(start);
        ordered_json c = db.upload("csv_import_customer_bytes", "c.csv", customers, false);
        expect_counts(c, {2, 2, 0, 0}, what);
        EXPECT_EQ(db.rows("SELECT name, first_paid_at FROM customer ORDER BY id"), "山田|2026-04-01\n佐藤|2026-05-15\n")
            << what;
        // 佐藤 has no e-mail and still gets a total, as the name and a first payment day are enough
        // for it.
        EXPECT_EQ(db.rows("SELECT amount_incl FROM customer_month ORDER BY id"), "1200000\n600000\n") << what;
        // The sales list's key comes from the shared opener too: a second run adds nothing.
        expect_counts(db.upload("csv_import_utage_uriage_bytes", "u.csv", sales, false), {1, 1, 0, 0}, what);
        expect_counts(db.upload("csv_import_utage_uriage_bytes", "u.csv", sales, false), {1, 0, 1, 0}, what);
        EXPECT_EQ(db.count("import_payment"), 1) << what;
    }
}

}  // namespace
