/*
 * Builds JSON text from a value and from arrays whose elements were already written as text.
 * ArrayWriter collects elements into chunks, and done gives up the finished array.
 * append_written_text then walks the value's objects through write_members, which keeps the path
 * of keys in one shared array; where an array's path matches a written one, its chunks go out in
 * place of the value's own. Everything else is dumped by nlohmann.
 */
#include "base/written_json.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/text.h"

namespace quorvane {

namespace {

using nlohmann::ordered_json;

void append_compact(std::string& out, const ordered_json& v) {
    out += v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Whether the text goes into a JSON string as it stands: no quote, backslash or control byte
// to escape, and whole UTF-8.
bool plain_string(std::string_view text) {
    // Pure ASCII needs no UTF-8 check, so the second pass runs only when a byte of 0x80 or more
    // was seen.
    bool high = false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == '"' || c == '\\') return false;
        high = high || c >= 0x80;
    }
    return !high || is_valid_utf8(text);
}

void write_object(std::string& out, const ordered_json& v, ordered_json& where,
                  const std::vector<WrittenArray>& arrays) {
    write_members(out, v, where, [&](const ordered_json& value) {
        // Only members of objects are looked up; an array without a match is dumped whole, objects
        // within it included.
        const WrittenArray* written = value.is_array() ? written_at(arrays, where) : nullptr;
        if (written) {
            out += '[';
            for (size_t k = 0; k < written->chunks.size(); ++k) {
                if (k) out += ',';
                out += written->chunks[k];
            }
            out += ']';
        } else if (value.is_object()) {
            write_object(out, value, where, arrays);
        } else {
            append_compact(out, value);
        }
    });
}

}  // namespace

size_t WrittenArray::bytes() const {
    // Counts the commas write_object puts between chunks; those within a chunk are already in its
    // text.
    size_t n = chunks.empty() ? 0 : chunks.size() - 1;
    for (const std::string& c : chunks) n += c.size();
    return n;
}

// A chunk size of 0 becomes 1, because expect divides by it.
ArrayWriter::ArrayWriter(ordered_json where, size_t chunk) : chunk_(chunk == 0 ? 1 : chunk) {
    array_.where = std::move(where);
}

void ArrayWriter::expect(size_t elements, size_t each) {
    // One byte more per element pays for its comma. With 1000 elements of 9 bytes and 65536-byte
    // chunks, bytes is 10000: one chunk is reserved, with room for 10000.
    const size_t bytes = elements * (each + 1);
    array_.chunks.reserve(bytes / chunk_ + 1);
    room_ = std::min(bytes, chunk_ + 2 * each + 16);
}

std::string& ArrayWriter::next() {
    // A full chunk is left without a trailing comma. Size is tested only between elements, so none
    // is split and a chunk may run past the limit.
    if (array_.chunks.empty() || array_.chunks.back().size() >= chunk_) {
        array_.chunks.emplace_back();
        if (room_) array_.chunks.back().reserve(room_);
    } else {
        array_.chunks.back() += ',';
    }
    ++array_.count;
    return array_.chunks.back();
}

void ArrayWriter::integer(int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    next().append(buf, r.ptr);
}

void ArrayWriter::boolean(bool v) { next() += v ? "true" : "false"; }

void ArrayWriter::text(std::string_view v) { append_json_string(next(), v); }

void ArrayWriter::null() { next() += "null"; }

WrittenArray ArrayWriter::done() && { return std::move(array_); }

void append_json_string(std::string& out, std::string_view text) {
    if (!plain_string(text)) return append_compact(out, ordered_json(text));
    out += '"';
    out += text;
    out += '"';
}

std::string written_text(const ordered_json& value, const std::vector<WrittenArray>& arrays) {
    std::string out;
    size_t bytes = 256;
    for (const WrittenArray& a : arrays) bytes += a.bytes() + 2;
    out.reserve(bytes);
    append_written_text(out, value, arrays);
    return out;
}

void append_written_text(std::string& out, const ordered_json& value, const std::vector<WrittenArray>& arrays) {
    if (arrays.empty() || !value.is_object()) return append_compact(out, value);
    ordered_json where = ordered_json::array();
    write_object(out, value, where, arrays);
}

// `where` must be a JSON array. Each key is removed once its value is written, so nested calls can
// share it and find it as they left it.
void write_members(std::string& out, const ordered_json& object, ordered_json& where,
                   const std::function<void(const ordered_json& value)>& value) {
    out += '{';
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        where.push_back(it.key());
        value(it.value());
        where.erase(where.size() - 1);
    }
    out += '}';
}

const WrittenArray* written_at(const std::vector<WrittenArray>& arrays, const ordered_json& where) {
    for (const WrittenArray& a : arrays)
        if (a.where == where) return &a;
    return nullptr;
}

}  // namespace quorvane
