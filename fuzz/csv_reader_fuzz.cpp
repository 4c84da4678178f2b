// libFuzzer target of the CSV reader: any bytes go through the decoder, the
// record parser, the header map and the value parsers. Whatever comes out
// must be valid UTF-8 (it goes into JSON answers), records must never hold
// an empty single-field row, no cell or record may pass the reader's
// bounds, and nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "csv_import/reader.h"

using namespace quorvane;
using namespace quorvane::csv_import;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

void require_text(std::string_view s) { require(is_valid_utf8(s)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Decoded d = decode_bytes(bytes);
    require_text(d.text);
    require(d.encoding == "utf-8" || d.encoding == "shift_jis");

    // The reader's bounds: cells cut at a character boundary, fields counted
    // past the kept ones, an open quote only on the last record.
    CsvReader reader(d.text);
    Record rec;
    while (reader.next(rec)) {
        const RecordNotes& notes = reader.notes();
        require(rec.size() <= kMaxFields && notes.fields >= rec.size());
        require(notes.long_cell.has_value() == (notes.long_cell_bytes > kMaxCellBytes));
        for (const auto& f : rec) require(f.size() <= kMaxCellBytes);
    }
    if (const auto& open = reader.open_quote()) require(open->record == reader.records());

    auto records = parse_csv(d.text);
    for (const auto& rec : records) {
        require(!(rec.size() == 1 && rec[0].empty()));
        for (const auto& f : rec) require_text(f);
        std::string raw = trunc(join_fields(rec));
        require_text(raw);
        nlohmann::json j = {{"raw", raw}, {"first", rec.empty() ? "" : rec[0]}};
        (void)j.dump();
    }
    if (records.empty()) return 0;

    auto header = build_header_map(records[0], {"name", "金額"});
    if (!header.ok()) require_text(header.error());
    for (size_t i = 1; i < records.size() && i < 64; ++i) {
        for (const auto& f : records[i]) {
            if (auto r = parse_date(f); r.ok()) require(r->size() == 10); else require_text(r.error());
            if (auto r = parse_month(f); r.ok()) require(r->size() == 7); else require_text(r.error());
            if (auto r = parse_amount(f); !r.ok()) require_text(r.error());
            if (auto r = parse_real(f); !r.ok()) require_text(r.error());
        }
    }
    require_text(derive_source(std::string_view(d.text).substr(0, 64), std::nullopt));
    return 0;
}
