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

#include "commands/result.h"

namespace quorvane::csv_import {

// Decoded file text (always valid UTF-8) and the label of the decoding.
struct Decoded {
    std::string text;
    std::string encoding;  // "utf-8" or "shift_jis"
};

// BOM, then plain UTF-8, then UTF-16 with a BOM, else Shift_JIS (the CP932
// repertoire). Never fails: what cannot be decoded becomes U+FFFD.
Decoded decode_bytes(std::string_view bytes);

// Reads a regular file and decodes it. Error: "{} を読めません: {}".
Result<Decoded, std::string> read_csv_file(const std::string& path);

using Record = std::vector<std::string>;

// Splits the text into records of fields. Quotes toggle anywhere in a
// field, "" inside quotes is one quote, LF, CR and CR LF end a record, and a
// record of exactly one empty field is dropped. Fields are not trimmed.
std::vector<Record> parse_csv(std::string_view text);

// Trimmed column name → position (the later one wins for a repeated name).
using HeaderMap = std::unordered_map<std::string, size_t>;

// Error: "ヘッダに必須列がありません：{}（見つかった：{}）".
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
