/*
 * Checks the CSV import path stage by stage with tables of inputs and expected results: bytes
 * become text and an encoding label, text becomes records, a header row becomes a name-to-column
 * map, and single cells become amounts, numbers, dates or months. The record tests use both
 * parse_csv and CsvReader, which is pulled record by record and reports side facts about limits
 * and unclosed quotes. Error texts are compared character by character in most cases, so rewording
 * a message means editing the tables here too. The file tests at the end touch the disk, inside a
 * temporary directory.
 */
#include "csv_import/reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/temp_home.h"

using namespace quorvane::csv_import;
using quorvane::testing::TempHome;
using quorvane::testing::write_file;

namespace {

// UTF-8 bytes of U+FFFD, the replacement character. The tables join it with + so that the number
// of replacements for a broken input can be read off directly.
const std::string kFffd = "\xEF\xBF\xBD";

// A BOM settles the encoding even when later bytes are broken. Without one, text that is valid
// UTF-8 is taken as such and the rest is read as Shift_JIS.
TEST(CsvDecode, DetectsTheEncodingAndReplacesWhatCannotBeDecoded) {
    struct Case {
        const char* what;
        // Inputs holding NUL are built with an explicit length, since a plain literal would end at
        // the first NUL. Literals are split after some hex escapes because an escape would
        // otherwise swallow a following letter such as b or A.
        std::string bytes;
        std::string text;
        // UTF-16 input recognised by its BOM is also expected to carry shift_jis, so the label
        // alone does not tell those two apart.
        const char* label;
    };
    // The count of replacements is part of the contract. In UTF-8, the surrogate ED A0 80 gives
    // three and the overlong C0 AF two, but the cut-off E3 81 gives one. In UTF-16, a lead
    // surrogate followed by a single odd byte gives one for both, while a trail surrogate and an
    // odd byte give two. In Shift_JIS, the unmapped pair 85 41 gives one and the 41 is read again
    // as A, so an ASCII byte such as a comma is not lost.
    const std::vector<Case> cases = {
        {"UTF-8 with BOM", "\xEF\xBB\xBFname,email\n", "name,email\n", "utf-8"},
        {"BOM then a broken sequence", "\xEF\xBB\xBF" "a\xFF" "b\xE3\x81", "a" + kFffd + "b" + kFffd, "utf-8"},
        {"BOM then a surrogate and an overlong form", "\xEF\xBB\xBF\xED\xA0\x80x\xC0\xAF",
         kFffd + kFffd + kFffd + "x" + kFffd + kFffd, "utf-8"},
        {"plain UTF-8", "名前,金額\r\n", "名前,金額\r\n", "utf-8"},
        {"nothing at all", "", "", "utf-8"},
        {"UTF-16LE with BOM", std::string("\xFF\xFEn\0a\0m\0e\0\x0D\x54", 12), "name名", "shift_jis"},
        {"UTF-16BE with BOM", std::string("\xFE\xFF\0n\0a\x54\x0D", 8), "na名", "shift_jis"},
        {"UTF-16LE surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", "shift_jis"},
        {"UTF-16LE lone surrogate", std::string("\xFF\xFE\x00\xD8" "A\0", 6), kFffd + "A", "shift_jis"},
        {"UTF-16LE odd length", std::string("\xFF\xFE" "A\0B", 5), "A" + kFffd, "shift_jis"},
        {"UTF-16LE lead surrogate, then an odd byte", std::string("\xFF\xFE" "A\0\x3D\xD8" "B", 7), "A" + kFffd,
         "shift_jis"},
        {"UTF-16BE lead surrogate, then an odd byte", std::string("\xFE\xFF\0A\xD8\x3D" "B", 7), "A" + kFffd,
         "shift_jis"},
        {"UTF-16LE lead surrogate at the end", std::string("\xFF\xFE" "A\0\x3D\xD8", 6), "A" + kFffd, "shift_jis"},
        {"UTF-16LE trail surrogate, then an odd byte", std::string("\xFF\xFE" "A\0\x00\xDC" "B", 7),
         "A" + kFffd + kFffd, "shift_jis"},
        // Without a BOM, UTF-16 is not recognised: ASCII in UTF-16 happens to
        // be valid UTF-8 (with NULs), anything else is read as Shift_JIS.
        {"UTF-16LE without BOM, valid UTF-8", std::string("n\0a\0", 4), std::string("n\0a\0", 4), "utf-8"},
        {"UTF-16LE without BOM, not UTF-8", std::string("\xE9\0", 2), kFffd + std::string("\0", 1), "shift_jis"},
        {"Shift_JIS header", "\x96\xBC\x91\x4F\x2C\x8B\xE0\x8A\x7A\r\n", "名前,金額\r\n", "shift_jis"},
        {"CP932 extensions (NEC, NEC-selected IBM, IBM)", "\x87\x40\x87\x8A\xEE\xE0\xED\x40\xFB\xFC", "①㈱髙纊髙",
         "shift_jis"},
        {"half-width katakana, backslash, tilde", "\xB1\xDF\x5C\x7E", "ｱﾟ\\~", "shift_jis"},
        {"user-defined area", "\xF0\x40\xF9\xFC", "\xEE\x80\x80\xEE\x9D\x97", "shift_jis"},
        {"0x80 is U+0080", "\x80\x96\xBC", "\xC2\x80名", "shift_jis"},
        {"bad single byte in the middle", "\x96\xBC\xFF\x91\x4F", "名" + kFffd + "前", "shift_jis"},
        {"0xA0, 0xFD, 0xFE", "\xA0\xFD\xFE\x96\xBC", kFffd + kFffd + kFffd + "名", "shift_jis"},
        {"unmapped pair with an ASCII trail: the trail is read again", "\x85\x41\x96\xBC", kFffd + "A名",
         "shift_jis"},
        {"unmapped pair with a non-ASCII trail: both go", "\x85\xA0" "B\x96\xBC", kFffd + "B名", "shift_jis"},
        {"lead byte with a trail out of range", "\x96\xFDx", kFffd + "x", "shift_jis"},
        {"lead byte at the end", "\x96\xBC\x91", "名" + kFffd, "shift_jis"},
        {"NUL bytes pass", std::string("\x96\xBC\0\x91\x4F", 5), std::string("名\0前", 7), "shift_jis"},
    };
    // The what text is streamed into each check, so a failure names its row. EXPECT rather than
    // ASSERT lets the remaining rows run.
    for (const auto& c : cases) {
        Decoded d = decode_bytes(c.bytes);
        EXPECT_EQ(d.text, c.text) << c.what;
        EXPECT_EQ(d.encoding, c.label) << c.what;
    }
}

// A record whose single field is empty counts as blank and is dropped, whether it was written as
// nothing or as a pair of quotes. A line of commas has several fields and stays.
TEST(CsvParse, RecordRules) {
    using Rows = std::vector<Record>;
    struct Case {
        const char* what;
        std::string text;
        Rows rows;
    };
    // A quote switches quoting on or off wherever it stands, and a doubled one inside quotes
    // yields one literal quote. So ab"c,d"e becomes the single field abc,de, while a""b outside
    // quotes just opens and closes, giving ab. Line ends inside quotes are kept byte for byte, CR
    // LF included.
    const std::vector<Case> cases = {
        {"LF", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        {"CR LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"CR alone", "a\rb\r", {{"a"}, {"b"}}},
        {"mixed, no final line end", "a\r\nb\rc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"blank lines disappear", "a\n\n\r\n\rb\n\n", {{"a"}, {"b"}}},
        {"a pair of quotes alone is a blank line", "a\n\"\"\nb", {{"a"}, {"b"}}},
        {"a line of commas stays", "a\n,,\n", {{"a"}, {"", "", ""}}},
        {"trailing comma gives an empty field", "a,\n", {{"a", ""}}},
        {"quotes toggle anywhere", "ab\"c,d\"e\n", {{"abc,de"}}},
        {"thousands inside quotes", "\"1,200,000\",x\n", {{"1,200,000", "x"}}},
        {"doubled quote inside quotes", "\"say \"\"hi\"\"\",b\n", {{"say \"hi\"", "b"}}},
        {"doubled quote outside quotes opens and closes", "a\"\"b\n", {{"ab"}}},
        {"line break inside quotes", "\"one\r\ntwo\",x\ny\n", {{"one\r\ntwo", "x"}, {"y"}}},
        {"quote at the very end", "\"abc\"", {{"abc"}}},
        {"unclosed quote takes the rest", "a,\"b\nc,d\n", {{"a", "b\nc,d\n"}}},
        {"tab and semicolon are ordinary", "a;b\tc,d\n", {{"a;b\tc", "d"}}},
        {"fields are not trimmed", " a , b \n", {{" a ", " b "}}},
        {"empty text", "", {}},
        {"only line ends", "\r\n\n\r", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_csv(c.text), c.rows) << c.what;
}

// Reads every record and its notes.
struct ReadRecord {
    Record fields;
    // Taken right after the record was read, because the reader's notes describe the latest record
    // and change with the next one.
    RecordNotes notes;
};
std::vector<ReadRecord> read_all(CsvReader& reader) {
    std::vector<ReadRecord> out;
    // The same Record is handed to next() each time and copied into the result. next() must
    // therefore replace its old contents, or fields of one record would show up in the following
    // one.
    Record r;
    while (reader.next(r)) out.push_back({r, reader.notes()});
    return out;
}

// An oversized cell does not fail the read: its kept text is shortened, and the notes tell which
// cell it was and how long it had been.
TEST(CsvParse, CellsPastTheBoundAreCutAndNoted) {
    const std::string at_bound(kMaxCellBytes, 'a');
    // Three-byte characters that do not end on the bound: the cut falls
    // before the character it would split.
    std::string kana;
    while (kana.size() <= kMaxCellBytes) kana += "あ";
    struct Case {
        const char* what;
        std::string text;
        // Zero-based position of the first cell over the bound. When two cells are too long, the
        // second is cut as well but not named here.
        std::optional<size_t> long_cell;
        // Length before the cut, counted after quotes are resolved. In the quoted case, four quote
        // characters and a z follow the bound; they stand for two quotes and a z, hence
        // kMaxCellBytes + 3.
        size_t long_bytes;
        std::string kept;  // the long cell as kept, or the second cell when none is long
    };
    // Integer division gives the last whole three-byte character within the bound: a bound of 10
    // would keep 9 bytes.
    const std::vector<Case> cases = {
        {"exactly at the bound", "x," + at_bound + "\n", std::nullopt, 0, at_bound},
        {"one byte past it", "x," + at_bound + "b\n", 1u, kMaxCellBytes + 1, at_bound},
        {"quoted, with doubled quotes after the bound", "x,\"" + at_bound + "\"\"\"\"z\"\n", 1u, kMaxCellBytes + 3,
         at_bound},
        {"multi-byte characters", "x," + kana + ",y\n", 1u, kana.size(), kana.substr(0, kMaxCellBytes / 3 * 3)},
        {"the first of two long cells", at_bound + "1," + at_bound + "22\n", 0u, kMaxCellBytes + 1, at_bound},
    };
    for (const auto& c : cases) {
        CsvReader reader(c.text);
        auto records = read_all(reader);
        ASSERT_EQ(records.size(), 1u) << c.what;
        const auto& r = records[0];
        EXPECT_EQ(r.notes.long_cell, c.long_cell) << c.what;
        EXPECT_EQ(r.notes.long_cell_bytes, c.long_bytes) << c.what;
        // When no cell is long, the cell that exactly fills the bound sits at index 1, after the
        // x.
        size_t at = c.long_cell.value_or(1);
        ASSERT_LT(at, r.fields.size()) << c.what;
        EXPECT_EQ(r.fields[at], c.kept) << c.what;
        EXPECT_TRUE(quorvane::is_valid_utf8(r.fields[at])) << c.what;
    }
    // A long record does not spill into the next one.
    const std::string text = "a," + at_bound + "b\nc,d\n";
    // Both the cut and the note must be reset between records, so the short second record has to
    // come back whole and without a long_cell.
    CsvReader two(text);
    auto records = read_all(two);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].fields, (Record{"c", "d"}));
    EXPECT_EQ(records[1].notes.long_cell, std::nullopt);
    EXPECT_EQ(two.records(), 2u);
}

TEST(CsvParse, FieldsPastTheBoundAreCountedNotKept) {
    // n commas separate n + 1 fields, so kMaxFields + 4 commas make five fields too many.
    const std::string wide = std::string(kMaxFields + 4, ',') + "\nx,y\n";  // kMaxFields + 5 empty fields
    CsvReader reader(wide);
    auto records = read_all(reader);
    ASSERT_EQ(records.size(), 2u);
    // The record keeps the first kMaxFields fields, while notes.fields still gives the true count,
    // which lets a caller notice that something was dropped.
    EXPECT_EQ(records[0].fields.size(), kMaxFields);
    EXPECT_EQ(records[0].notes.fields, kMaxFields + 5);
    EXPECT_EQ(records[1].notes.fields, 2u);

    // One comma fewer than the bound gives exactly kMaxFields fields. The text has no line end, so
    // this also needs the last record to be delivered at the end of input.
    std::string at_bound(kMaxFields - 1, ',');
    CsvReader exact(at_bound);
    auto one = read_all(exact);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].fields.size(), kMaxFields);
    EXPECT_EQ(one[0].notes.fields, kMaxFields);
}

TEST(CsvParse, AQuoteLeftOpenAtTheEndIsReported) {
    struct Case {
        const char* what;
        std::string text;
        // Counted from 1 with the header included and blank lines left out. In the last row the
        // open quote is on the sixth line of the text but in record 3.
        std::optional<uint64_t> record;  // none: no open quote
        // Lines swallowed by the open quote after the one it starts on. A final line end adds
        // nothing: "B, C, D, E gives 3. Blank lines do count here, since inside quotes they are
        // content: "B, an empty line and C give 2.
        uint64_t lines_after;
        size_t records;
    };
    // A lone quote on the last line leaves one empty field, which is a blank record, so neither a
    // record nor an open quote is reported. After A and a comma the record has two fields and is
    // kept, so the quote is reported.
    const std::vector<Case> cases = {
        {"closed quotes", "name\n\"a,b\"\n\"c\"\"\"\n", std::nullopt, 0, 3},
        {"a quote that closes at the very end", "name\n\"abc\"", std::nullopt, 0, 2},
        {"open on the third record, three lines after it", "name\nA\n\"B\nC\nD\nE\n", 3u, 3, 3},
        {"CR LF and CR line ends", "name\r\nA,\"B\r\nC\rD\r\n", 2u, 2, 2},
        {"open on the last line, nothing after it", "name\nA\n\"B", 3u, 0, 3},
        {"a lone quote after the last line end", "name\nA\n\"", std::nullopt, 0, 2},
        {"open after a comma at the end", "name\nA,\"", 2u, 0, 2},
        {"blank lines before it are not counted", "name\n\n\nA\n\n\"B\n\nC", 3u, 2, 3},
    };
    for (const auto& c : cases) {
        CsvReader reader(c.text);
        auto records = read_all(reader);
        EXPECT_EQ(records.size(), c.records) << c.what;
        // Asked only after read_all has drained the reader, because whether a quote stays open is
        // known only at the end of the text.
        const auto& open = reader.open_quote();
        ASSERT_EQ(open.has_value(), c.record.has_value()) << c.what;
        if (!open) continue;
        EXPECT_EQ(open->record, *c.record) << c.what;
        EXPECT_EQ(open->lines_after, c.lines_after) << c.what;
    }
}

TEST(CsvHeader, TrimsNamesMatchesExactlyAndNamesWhatIsMissing) {
    // Trimming covers the full-width space U+3000 (E3 80 80) and tabs as well as plain spaces.
    // Columns outside the required list, such as x, are mapped too.
    auto ok = build_header_map({" name ", "\xE3\x80\x80" "email\t", "x", "x"}, {"name", "email"});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(column(*ok, "name"), 0u);
    EXPECT_EQ(column(*ok, "email"), 1u);
    EXPECT_EQ(column(*ok, "x"), 3u);  // the later position wins
    EXPECT_EQ(column(*ok, "memo"), std::nullopt);

    // Matching is case-sensitive, so Name does not satisfy name, while " email" does after
    // trimming. The message lists the missing names in the required order and the found ones
    // untrimmed, which is why two spaces stand before email.
    auto missing = build_header_map({"Name", " email"}, {"name", "email", "transacted_at"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "ヘッダに必須列がありません：name, transacted_at（見つかった：Name,  email）");

    // A row shorter than the header, or a column the header lacks, reads as an empty cell instead
    // of an error.
    Record short_row = {"a"};
    EXPECT_EQ(cell(short_row, 0), "a");
    EXPECT_EQ(cell(short_row, 3), "");
    EXPECT_EQ(cell(short_row, std::nullopt), "");
}

TEST(CsvValues, Amounts) {
    struct Case {
        const char* cell;
        std::optional<int64_t> value;
        const char* error;
    };
    // Yen signs, the yen suffix, commas and spaces are dropped before the digits are read, so an
    // empty cell and one holding only 円 get different errors. Full-width digits are refused.
    // INT64_MIN must be accepted although its magnitude does not fit int64_t, so reading a
    // positive value and negating it would not do. Twenty nines before an x are reported as too
    // large, but 9223372036854775808x is reported for the x: that number still fits 64 unsigned
    // bits.
    const std::vector<Case> cases = {
        {"¥1,200", 1200, nullptr},
        {"1,200円", 1200, nullptr},
        {" ￥ 3 000\xE3\x80\x80", 3000, nullptr},
        {"-500", -500, nullptr},
        {"+7", 7, nullptr},
        {"9223372036854775807", INT64_MAX, nullptr},
        {"-9223372036854775808", INT64_MIN, nullptr},
        {"", std::nullopt, "金額が空です"},
        {"  ", std::nullopt, "金額が空です"},
        {"1200.5", std::nullopt, "金額として読めません（1200.5）: 数字でない文字が入っています"},
        {"１２００", std::nullopt, "金額として読めません（１２００）: 数字でない文字が入っています"},
        {"abc", std::nullopt, "金額として読めません（abc）: 数字でない文字が入っています"},
        {"-", std::nullopt, "金額として読めません（-）: 数字でない文字が入っています"},
        {"円", std::nullopt, "金額として読めません（円）: 数字が残りません"},
        {"9223372036854775808", std::nullopt,
         "金額として読めません（9223372036854775808）: 大きすぎます（64 ビットの範囲外）"},
        {"-9223372036854775809", std::nullopt,
         "金額として読めません（-9223372036854775809）: 小さすぎます（64 ビットの範囲外）"},
        // Digits are read up to the first other character: what they already
        // say about the range is said first.
        {"0012", 12, nullptr},
        {"-0", 0, nullptr},
        {"+", std::nullopt, "金額として読めません（+）: 数字でない文字が入っています"},
        {"12a", std::nullopt, "金額として読めません（12a）: 数字でない文字が入っています"},
        {"99999999999999999999x", std::nullopt,
         "金額として読めません（99999999999999999999x）: 大きすぎます（64 ビットの範囲外）"},
        {"-99999999999999999999+", std::nullopt,
         "金額として読めません（-99999999999999999999+）: 小さすぎます（64 ビットの範囲外）"},
        {"9223372036854775808x", std::nullopt,
         "金額として読めません（9223372036854775808x）: 数字でない文字が入っています"},
        {"-9223372036854775808x", std::nullopt,
         "金額として読めません（-9223372036854775808x）: 数字でない文字が入っています"},
    };
    for (const auto& c : cases) {
        auto r = parse_amount(c.cell);
        // Accepted rows hold nullptr as their error, so the message is compared only in the other
        // branch.
        if (c.value) {
            ASSERT_TRUE(r.ok()) << c.cell << ": " << r.error();
            EXPECT_EQ(*r, *c.value) << c.cell;
        } else {
            ASSERT_FALSE(r.ok()) << c.cell;
            EXPECT_EQ(r.error(), c.error) << c.cell;
        }
    }
}

TEST(CsvValues, Numbers) {
    struct Case {
        const char* cell;
        std::optional<double> value;
        const char* error;
    };
    // Too small and too large are treated differently: 1e-400 becomes 0, while 1e999 is an error.
    // The words inf and NaN are refused, though common number parsers such as strtod accept them.
    const std::vector<Case> cases = {
        {"2.5", 2.5, nullptr},
        {" 1,234.5 ", 1234.5, nullptr},
        {"+1e3", 1000, nullptr},
        {"-.5", -0.5, nullptr},
        {"5.", 5, nullptr},
        {"1e-400", 0, nullptr},
        {"", std::nullopt, "数値が空です"},
        {"two", std::nullopt, "数値として読めません（two）: 数値の形ではありません"},
        {"inf", std::nullopt, "数値として読めません（inf）: 数値の形ではありません"},
        {"NaN", std::nullopt, "数値として読めません（NaN）: 数値の形ではありません"},
        {"1e", std::nullopt, "数値として読めません（1e）: 数値の形ではありません"},
        {"1e999", std::nullopt, "数値として読めません（1e999）: 大きすぎます"},
        {",", std::nullopt, "数値として読めません（,）: 数字が残りません"},
    };
    for (const auto& c : cases) {
        auto r = parse_real(c.cell);
        if (c.value) {
            ASSERT_TRUE(r.ok()) << c.cell << ": " << r.error();
            // Compares within a few units in the last place, so tiny rounding differences do not
            // fail the row.
            EXPECT_DOUBLE_EQ(*r, *c.value) << c.cell;
        } else {
            ASSERT_FALSE(r.ok()) << c.cell;
            EXPECT_EQ(r.error(), c.error) << c.cell;
        }
    }
}

TEST(CsvValues, DatesAndMonths) {
    struct Case {
        const char* cell;
        const char* date;   // parse_date's answer or error
        const char* month;  // parse_month's answer or error
    };
    // Answers are zero-padded and use hyphens: 2026/8/9 gives 2026-08-09 and 2026-08. A month may
    // be read from a full date, but that date must exist, so 2026-02-30 fails for both. Mixed
    // separators and a trailing time are refused.
    const std::vector<Case> cases = {
        {"2026-08-29", "2026-08-29", "2026-08"},
        {" 2026/8/9 ", "2026-08-09", "2026-08"},
        {"2024-02-29", "2024-02-29", "2024-02"},
        {"2026-8", "日付として読めません（2026-8・期待は YYYY-MM-DD か YYYY/MM/DD）", "2026-08"},
        {"2026/08", "日付として読めません（2026/08・期待は YYYY-MM-DD か YYYY/MM/DD）", "2026-08"},
        {"2026-02-30", "日付として読めません（2026-02-30・期待は YYYY-MM-DD か YYYY/MM/DD）",
         "月として読めません（2026-02-30・期待は YYYY-MM）"},
        {"2026-08-29 10:00", "日付として読めません（2026-08-29 10:00・期待は YYYY-MM-DD か YYYY/MM/DD）",
         "月として読めません（2026-08-29 10:00・期待は YYYY-MM）"},
        {"2026-08/29", "日付として読めません（2026-08/29・期待は YYYY-MM-DD か YYYY/MM/DD）",
         "月として読めません（2026-08/29・期待は YYYY-MM）"},
        {"2026-13", "日付として読めません（2026-13・期待は YYYY-MM-DD か YYYY/MM/DD）",
         "月として読めません（2026-13・期待は YYYY-MM）"},
        {"", "日付が空です", "月が空です"},
    };
    for (const auto& c : cases) {
        auto d = parse_date(c.cell);
        // Value and error are folded into one string, so a row can hold either in the same column.
        EXPECT_EQ(d.ok() ? *d : d.error(), c.date) << c.cell;
        auto m = parse_month(c.cell);
        EXPECT_EQ(m.ok() ? *m : m.error(), c.month) << c.cell;
    }
}

// あ takes three bytes in UTF-8, so s200 is 600 bytes long and a limit counted in bytes would cut
// it. The ellipsis comes on top of the 200 kept characters, making 201.
TEST(CsvText, TruncationCountsCharacters) {
    std::string s200, s250;
    for (int i = 0; i < 200; ++i) s200 += "あ";
    s250 = s200;
    for (int i = 0; i < 50; ++i) s250 += "い";
    EXPECT_EQ(trunc(s200), s200);
    EXPECT_EQ(trunc(s250), s200 + "…");
}

TEST(CsvText, SourceLabel) {
    struct Case {
        const char* path;
        std::optional<std::string> source;
        const char* label;
    };
    // A given source wins once trimmed and gets no csv: prefix; a blank one counts as not given.
    // Otherwise the last path component is used, and unknown stands in when there is none, when it
    // is .. or when it is not valid UTF-8.
    const std::vector<Case> cases = {
        {"/home/u/顧客.csv", std::nullopt, "csv:顧客.csv"},
        {"x.csv", std::string("  "), "csv:x.csv"},
        {"x.csv", std::string(" 手入力 "), "手入力"},
        {"", std::nullopt, "csv:unknown"},
        {"/", std::nullopt, "csv:unknown"},
        {"/data/..", std::nullopt, "csv:unknown"},
        {"bad\xFF.csv", std::nullopt, "csv:unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(derive_source(c.path, c.source), c.label) << c.path;
}

TEST(CsvFile, ReadsRegularFilesOnly) {
    TempHome home;
    auto file = home.root() / "a.csv";
    // Starts with a UTF-8 BOM to show that the file's bytes pass through the same decoding: the
    // text comes back without it.
    write_file(file, "\xEF\xBB\xBFname\nA\n");
    auto ok = read_csv_file(file.string());
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->text, "name\nA\n");
    EXPECT_EQ(ok->encoding, "utf-8");

    auto dir = read_csv_file(home.root().string());
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), home.root().string() + " を読めません: 通常のファイルではありません");

    // A FIFO must neither hang the open nor be read.
    auto fifo = home.root() / "pipe.csv";
    // Nothing ever opens the other end for writing. A plain blocking open for reading would wait
    // for a writer, so a regression here shows up as a hanging test, not a failed check.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto pipe = read_csv_file(fifo.string());
    ASSERT_FALSE(pipe.ok());
    EXPECT_EQ(pipe.error(), fifo.string() + " を読めません: 通常のファイルではありません");

    auto missing = read_csv_file((home.root() / "none.csv").string());
    ASSERT_FALSE(missing.ok());
    // rfind with position 0 tests for a prefix. The reason that follows it is not pinned down.
    EXPECT_EQ(missing.error().rfind((home.root() / "none.csv").string() + " を読めません: ", 0), 0u);
}

}  // namespace
