// The expense mapping: which of the four kinds (human, fixed, future,
// variable) each expense account, or one of its sub-accounts, belongs to.
// The table is replaced as a whole on every save; the RUREZ rebuild turns
// it into the monthly RUREZ rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "mf/mf_error.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::mf {

// One mapping row. No sub-account name: the whole account is meant.
struct MappingRow {
    std::optional<std::string> account_id;
    std::string account_name;
    std::optional<std::string> sub_account_id;
    std::optional<std::string> sub_account_name;
    std::string kind;  // "human", "fixed", "future" or "variable"
};

void to_json(nlohmann::ordered_json& j, const MappingRow& r);
// An object (unknown keys ignored, absent optional fields null) or an
// array of the five values in order. Error: the JSON reader's text.
Result<MappingRow, std::string> mapping_row_from_json(const nlohmann::json& j);
// The same for the command's argument reader; throws a JSON exception.
void from_json(const nlohmann::json& j, MappingRow& r);


// Every row, by account name then sub-account name (a whole-account row
// before its sub-account rows). A row that cannot be read fails with Db.
Result<std::vector<MappingRow>, MfError> read_mapping(const AppState& state);

// Checks every row, then replaces the whole table in one transaction.
// Answers the number of rows stored. A failure changes nothing.
Result<size_t, MfError> save_mapping(const AppState& state, const std::vector<MappingRow>& items);

// mapping_get.
Result<std::vector<MappingRow>, MfError> mapping_get(const AppState& state);

// mapping_set: saves, then rebuilds the RUREZ rows (a failed rebuild is
// dropped; the save stands). Answers the number of rows stored.
Result<size_t, MfError> mapping_set(const AppState& state, const std::vector<MappingRow>& items);

}  // namespace quorvane::mf
