// The label map: for one reader label key, the layer, type and strength slot
// a customer carrying that label should get. Listing, insert-or-update and
// delete of map rows, and the one pass that fills the empty layer, type and
// strength slot of labelled customers from the map.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"

namespace quorvane::kokyaku {

// {"count", "items"}: the map rows by name (the key where there is none),
// byte order. A row that cannot be read is left out.
Result<nlohmann::json, AppError> label_map_list(const AppState& state);

// The five values of one map row; each absent or blank value stores NULL.
struct LabelMapFields {
    std::optional<std::string> label_name;
    std::optional<std::string> layer;
    std::optional<std::string> type;
    std::optional<std::string> strength_slot;
    std::optional<std::string> memo;
};

// Inserts the row, or replaces all five values of an existing key (its
// created_at stays). Answers the list afterwards. A key blank after
// trimming: "ラベル（label_key）は必ず入れてください", nothing opened.
Result<nlohmann::json, AppError> label_map_upsert(const AppState& state, std::string_view label_key,
                                                     const LabelMapFields& fields);

// {"deleted": 0 or 1}. A blank key: the same error as the upsert.
Result<nlohmann::json, AppError> label_map_delete(const AppState& state, std::string_view label_key);

// Fills each labelled customer's NULL layer, type and strength slot with the
// first value the customer's labels give in key order; a column holding any
// value, the empty text included, is never overwritten. Answers
// {"already_filled_layer_customers", "applied_customers", "labels_without_map"}.
// A failing update answers its text, and no customer keeps a value of the
// pass.
Result<nlohmann::json, AppError> label_map_apply(const AppState& state);

}  // namespace quorvane::kokyaku
