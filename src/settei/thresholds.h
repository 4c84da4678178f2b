// The classification lines, the industry template they were taken from and
// the fiscal month, kept in settings row 1; and the six industry templates
// with their recommended lines. A template only fills the four lines; the
// user then overwrites them with the business's own figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"

namespace quorvane::settei {

struct TemplateLines {
    int64_t amount = 0;
    int64_t lapse = 0;
    int64_t stay_low = 0;
    int64_t stay_hi = 0;
};

struct IndustryTemplate {
    int64_t amount = 0;
    std::string key;
    std::string label;
    int64_t lapse = 0;
    int64_t stay_hi = 0;
    int64_t stay_low = 0;
};
void to_json(nlohmann::ordered_json& j, const IndustryTemplate& t);

// The four lines of the template with exactly that key; none for any other.
std::optional<TemplateLines> template_defaults(std::string_view key);

// The six templates, in their fixed order.
std::vector<IndustryTemplate> settings_templates();

struct ThresholdSettings {
    int64_t fiscal_month = 12;
    std::string industry_template;
    std::vector<IndustryTemplate> templates;
    int64_t threshold_amount = 0;
    int64_t threshold_lapse = 0;
    int64_t threshold_stay_hi = 0;
    int64_t threshold_stay_low = 0;
};
void to_json(nlohmann::ordered_json& j, const ThresholdSettings& s);

// What a change asks for; an absent field keeps the stored value.
struct ThresholdChange {
    std::optional<std::string> industry_template;
    std::optional<int64_t> threshold_amount;
    std::optional<int64_t> threshold_lapse;
    std::optional<int64_t> threshold_stay_low;
    std::optional<int64_t> threshold_stay_hi;
    std::optional<int64_t> fiscal_month;
};

// Error: the opener's, or SQLite's text as it stands, each with the damaged
// file it met.
Result<ThresholdSettings, AppError> settings_get_thresholds(const AppState& state);

// Applies the template first (all four lines), then every explicit value,
// validates the result and writes the whole row. A rejected change writes
// nothing and answers its refusal as it is.
Result<ThresholdSettings, AppError> settings_set_thresholds(const AppState& state, const ThresholdChange& change);

}  // namespace quorvane::settei
