/*
 * Reads the fields of one record from JSON that is either an object, looked up by key, or an
 * array, taken by position. The constructor checks the shape and keeps any failure, which every
 * typed reader returns before it touches the value. For arrays the readers share a cursor, so they
 * must be called once per field, in the record's field order.
 */
#include "mf/record_read.h"

#include "base/json_error.h"

namespace quorvane::mf {

using nlohmann::json;

RecordReader::RecordReader(const json& v, std::string record, size_t field_count) : v_(v), record_(std::move(record)) {
    if (v.is_object()) return;
    if (!v.is_array()) {
        failure_ = invalid_type(v, record_);
        return;
    }
    if (v.size() != field_count)
        failure_ = "invalid length " + std::to_string(v.size()) + ", expected " + record_ + " with " +
                   std::to_string(field_count) + " elements";
}

// An array ignores `key`: skipping or repeating a call shifts every later field.
const json* RecordReader::field(const char* key) {
    if (v_.is_array()) return next_ < v_.size() ? &v_[next_++] : nullptr;
    auto it = v_.find(key);
    return it == v_.end() ? nullptr : &*it;
}

Result<std::string, std::string> RecordReader::text(const char* key) {
    if (failure_) return err(*failure_);
    const json* f = field(key);
    if (!f) return err(missing_field(key));
    if (!f->is_string()) return err(invalid_type(*f, "a string"));
    return f->get<std::string>();
}

Result<std::optional<std::string>, std::string> RecordReader::opt_text(const char* key) {
    if (failure_) return err(*failure_);
    const json* f = field(key);
    // A null array element still uses up its position.
    if (!f || f->is_null()) return std::optional<std::string>();
    if (!f->is_string()) return err(invalid_type(*f, "a string"));
    return std::optional<std::string>(f->get<std::string>());
}

Result<std::optional<int64_t>, std::string> RecordReader::opt_i64(const char* key) {
    if (failure_) return err(*failure_);
    const json* f = field(key);
    if (!f || f->is_null()) return std::optional<int64_t>();
    // is_number_integer is also true for unsigned values, which need the range check below:
    // 9223372036854775807 passes, 9223372036854775808 is an invalid value.
    if (f->is_number_integer() && !f->is_number_unsigned()) return std::optional<int64_t>(f->get<int64_t>());
    if (f->is_number_unsigned()) {
        uint64_t u = f->get<uint64_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX)) return std::optional<int64_t>(static_cast<int64_t>(u));
        return err(invalid_value(*f, "i64"));
    }
    return err(invalid_type(*f, "i64"));
}

}  // namespace quorvane::mf
