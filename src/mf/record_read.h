// Reading plain records out of parsed JSON with the JSON reader's own
// wording for what is wrong ("missing field `kind`", "invalid type: null,
// expected a string"). Optional fields may be absent or null; unknown keys
// are ignored. Used for records that arrive from the page or from a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quorvane::mf {

// The fields of one record, read from an object or, in declared order,
// from an array. `record` names it in errors ("struct MappingRow").
class RecordReader {
public:
    RecordReader(const nlohmann::json& v, std::string record, size_t field_count);

    // The shape failure of the value itself (neither object nor array, or
    // an array of the wrong length); none when fields can be read.
    const std::optional<std::string>& failure() const { return failure_; }

    Result<std::string, std::string> text(const char* key);
    Result<std::optional<std::string>, std::string> opt_text(const char* key);
    Result<std::optional<int64_t>, std::string> opt_i64(const char* key);

private:
    // The field's value; null when absent.
    const nlohmann::json* field(const char* key);

    const nlohmann::json& v_;
    std::string record_;
    size_t next_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace quorvane::mf
