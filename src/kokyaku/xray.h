// The customer X-ray: one customer's profile columns, purchase figures,
// class and state under the current thresholds, the reader labels with what
// the label map says of them, and a layer, type and strength slot suggested
// from those labels; and the edit of the nine profile columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::kokyaku {

// The X-ray record of one customer on `as_of`, on an open connection (keys
// in ascending order). Unlike the classification of the customer list,
// every customer with a first date is classified, with or without
// purchases. Errors: the thresholds' or the main query's SQLite text, the
// no-row text for an unknown id, each with the damaged file it met. Labels
// and suggestion never fail it.
Result<nlohmann::json, AppError> kokyaku_xray_on(Db& db, int64_t customer_id, std::string_view as_of);

// The same through its own connection, on `as_of` or today.
Result<nlohmann::json, AppError> kokyaku_xray_get(const AppState& state, int64_t customer_id,
                                                  std::string_view as_of);
Result<nlohmann::json, AppError> kokyaku_xray_get(const AppState& state, int64_t customer_id);

// The nine profile columns an edit may change; an absent field leaves its
// column alone, a present one is trimmed of Unicode white space and stored
// (NULL when nothing is left).
struct KokyakuXrayEdit {
    std::optional<std::string> name_kana;
    std::optional<std::string> email;
    std::optional<std::string> inflow_source;
    std::optional<std::string> assignee;
    std::optional<std::string> rhombix_position;
    std::optional<std::string> layer;
    std::optional<std::string> type;
    std::optional<std::string> strength_slot;
    std::optional<std::string> kuchiguse;
};

// Writes the given columns one statement each, in the fixed column order,
// and answers the fresh X-ray record. An unknown id answers
// "customer.id={id} が居ません" and writes nothing; a failing statement
// answers its text and keeps the columns written before it.
Result<nlohmann::json, AppError> kokyaku_xray_update(const AppState& state, int64_t customer_id,
                                                        const KokyakuXrayEdit& edit);

}  // namespace quorvane::kokyaku
