// Long arrays of an answer written straight as JSON text. A list of a large business is hundreds
// of thousands of entries: written from its records one array per field, it needs no JSON value
// per entry (each an allocation or several), and the host hands the text on as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane {

// One array of a value, its elements already written as compact JSON text, as nlohmann's dump
// writes them (bytes that are not UTF-8 replaced by U+FFFD), in chunks of whole elements.
struct WrittenArray {
    // The keys from the value down to the array: a written array is always the value of an
    // object's key, and the value holds it there empty.
    nlohmann::ordered_json where = nlohmann::ordered_json::array();
    std::vector<std::string> chunks;  // each a run of elements separated by ','
    size_t count = 0;                 // elements in all

    // The length of the elements' text with the separators between them, without brackets.
    size_t bytes() const;
};

// A value whose long arrays were written already: `value` holds each of them empty where its
// `where` points.
struct WrittenJson {
    nlohmann::ordered_json value;
    std::vector<WrittenArray> arrays;
};

// Writes one array element by element; a chunk is closed once it holds `chunk` bytes or more.
class ArrayWriter {
public:
    explicit ArrayWriter(nlohmann::ordered_json where, size_t chunk = 64 * 1024);

    void integer(int64_t v);
    void boolean(bool v);
    void text(std::string_view v);
    void null();

    // Reserves room for about `elements` elements of about `each` bytes.
    void expect(size_t elements, size_t each);

    WrittenArray done() &&;

private:
    std::string& next();  // the chunk the next element goes into, its separator written

    WrittenArray array_;
    size_t chunk_;
    size_t room_ = 0;  // bytes to reserve for each new chunk
};

// Appends `text` as a JSON string, as nlohmann's dump writes it.
void append_json_string(std::string& out, std::string_view text);

// The value's compact text with its written arrays in their places.
std::string written_text(const nlohmann::ordered_json& value, const std::vector<WrittenArray>& arrays);
void append_written_text(std::string& out, const nlohmann::ordered_json& value,
                         const std::vector<WrittenArray>& arrays);

// Writes the object's members as compact JSON, '{', then each key, ':' and its value, '}', the
// values by `value`; `where` has each member's key at its end while its value is written.
void write_members(std::string& out, const nlohmann::ordered_json& object, nlohmann::ordered_json& where,
                   const std::function<void(const nlohmann::ordered_json& value)>& value);

// The written array whose `where` is `where`, or null.
const WrittenArray* written_at(const std::vector<WrittenArray>& arrays, const nlohmann::ordered_json& where);

}  // namespace quorvane
