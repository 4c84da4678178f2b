// The common machinery of the CSV importers: from file bytes to decoded
// text, from text to records, from the header record to column positions,
// and from cell texts to dates, months, yen amounts and numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace quorvane::csv_import {

// Decoded file text (always valid UTF-8) and the label of the decoding.
struct Decoded {
    std::string text;
    std::string encoding;  // "utf-8" or "shift_jis"
};

// BOM, then plain UTF-8, then UTF-16 with a BOM, else Shift_JIS (the CP932
// repertoire). Never fails: what cannot be decoded becomes U+FFFD.
Decoded decode_bytes(std::string_view bytes);

// The largest CSV file read. Years of a small business's journal or sales
// exports stay far below it; the text is held whole, and decoded once more,
// while it is imported.
inline constexpr uint64_t kMaxCsvFileBytes = uint64_t{256} << 20;

// Reads a regular file of at most kMaxCsvFileBytes and decodes it.
// Error: "{} を読めません: {}".
Result<Decoded, std::string> read_csv_file(const std::string& path);

using Record = std::vector<std::string>;

// The longest cell a record may hold, in bytes. The longest texts the
// imports store are memos and product details of a few hundred characters;
// 4 KiB is over 1,300 Japanese characters. A longer cell is an unclosed
// quote that ran on over the following lines, or garbage; stored, it would
// be carried by every answer that shows the row and slow every index lookup
// that passes it. Its record fails.
inline constexpr size_t kMaxCellBytes = 4096;

// The most fields a record may hold. The widest export read here (UTAGE's
// sales list) has a few dozen columns. A longer record (a line of nothing
// but commas, say) fails; the fields past this count are not kept.
inline constexpr size_t kMaxFields = 1000;

// What the reader found in a record beyond its fields.
struct RecordNotes {
    size_t fields = 0;  // every field of the record, those past kMaxFields too
    // The first cell longer than kMaxCellBytes (kept cut to at most that
    // many bytes, at a character boundary) and its whole length.
    std::optional<size_t> long_cell;
    size_t long_cell_bytes = 0;
};

// Splits the text into records of fields, one record at a time. Quotes
// toggle anywhere in a field, "" inside quotes is one quote, LF, CR and
// CR LF end a record, and a record of exactly one empty field is dropped.
// Fields are not trimmed.
class CsvReader {
public:
    // The reader looks into the text, which must outlive it.
    explicit CsvReader(std::string_view text) : text_(text) {}
    explicit CsvReader(std::string&&) = delete;

    // The next record; false at the end of the text.
    bool next(Record& record);
    // The notes of the record `next` gave last.
    const RecordNotes& notes() const { return notes_; }
    // Records given so far.
    uint64_t records() const { return records_; }

    // Set once the text has ended inside quotes: the last record took the
    // rest of the text into one field.
    struct OpenQuote {
        uint64_t record;       // its number among the records, from 1
        uint64_t lines_after;  // lines after the quote's own that went into it
    };
    const std::optional<OpenQuote>& open_quote() const { return open_quote_; }

private:
    void add(std::string_view piece);
    void end_field(Record& record);

    std::string_view text_;
    size_t pos_ = 0;
    std::string field_;
    size_t field_bytes_ = 0;  // the field's whole length, cut or not
    RecordNotes notes_;
    uint64_t records_ = 0;
    std::optional<OpenQuote> open_quote_;
};

// Every record of the text, as CsvReader gives them.
std::vector<Record> parse_csv(std::string_view text);

// Trimmed column name → position (the later one wins for a repeated name).
using HeaderMap = std::unordered_map<std::string, size_t>;

// Error: "ヘッダに必須列がありません：{}（見つかった：{}）"; the cells found
// are cut at kMaxHeaderEcho characters. A real header of a few dozen
// columns fits whole; a first line that is the whole file run together
// does not come back to the page whole.
inline constexpr size_t kMaxHeaderEcho = 1000;
Result<HeaderMap, std::string> build_header_map(const Record& header, const std::vector<std::string_view>& required);

// A column's position, or none when the header lacks it.
std::optional<size_t> column(const HeaderMap& header, std::string_view name);

// The record's cell of a column; the empty text when the column is absent or
// the record is short.
std::string_view cell(const Record& record, std::optional<size_t> column);

// "YYYY-MM-DD" from "%Y-%m-%d" or "%Y/%m/%d".
Result<std::string, std::string> parse_date(std::string_view cell);
// "YYYY-MM" from a month or a full date, either separator.
Result<std::string, std::string> parse_month(std::string_view cell);
// Whole yen; spaces, commas, "¥", "￥", "円" and U+3000 are ignored.
Result<int64_t, std::string> parse_amount(std::string_view cell);
// A decimal number; spaces, commas and U+3000 are ignored.
Result<double, std::string> parse_real(std::string_view cell);

// At most 200 characters, then "…" when cut.
std::string trunc(std::string_view text);

// The trimmed source argument when it is not empty, else "csv:" with the last
// component of the path or file name ("unknown" when there is none).
std::string derive_source(std::string_view path_or_name, const std::optional<std::string>& source);

// The fields joined with "," (no quoting).
std::string join_fields(const Record& record);

}  // namespace quorvane::csv_import
