// Builders for stored accounting reports: trial-balance and transition
// report bodies in the accounting service's shape, and rows of
// `import_accounting` holding them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/sqlite.h"

namespace quorvane::testing {

using nlohmann::json;

// A trial-balance row: cells [0, 0, 0, closing, ratio] (ratio left out when
// none), with children when given.
json tb_row(std::string_view name, int64_t closing, std::optional<double> ratio = std::nullopt,
            std::vector<json> children = {});

// A trial-balance body with its period and rows.
std::string trial_balance(std::string_view start_date, std::string_view end_date, std::vector<json> rows);

// A transition row: the given cells under `name`.
json tr_row(std::string_view name, std::vector<int64_t> cells);

// A monthly transition body: `months` monthly columns headed "1", "2", …
// followed by a "合計" column, for the fiscal year starting at `start_date`.
std::string transition(std::optional<int64_t> fiscal_year, std::string_view start_date, size_t months,
                       std::vector<json> rows);

// Adds an `import_accounting` row from the accounting service; answers its id.
int64_t store_report(Db& db, std::string_view row_type, const std::optional<std::string>& raw);

}  // namespace quorvane::testing
