/*
 * Reads and changes row 1 of customer_settings, and serves the constant template table that goes
 * out with every successful answer. Both commands load the row through read_row, which leaves the
 * template list empty, and attach the list just before answering. A change is laid over the loaded
 * row in memory, checked as a whole and written back inside one transaction. The read has to come
 * first, because the update writes six columns and takes those the caller left out from the loaded
 * row.
 */
#include "settei/thresholds.h"

#include <array>

#include "base/db.h"
#include "base/sqlite.h"
#include "base/strict_read.h"
#include "base/tx_failure.h"

namespace quorvane::settei {

namespace {

// read_row picks these columns by position, so their order here and the indexes there change
// together.
constexpr const char* kSelectSettings =
    "SELECT industry_template, threshold_amount, threshold_lapse, threshold_stay_low, threshold_stay_hi, "
    "fiscal_month FROM customer_settings WHERE id=1";

constexpr const char* kUpdateSettings =
    "UPDATE customer_settings SET industry_template = ?1, threshold_amount = ?2, threshold_lapse = ?3, "
    "threshold_stay_low = ?4, threshold_stay_hi = ?5, fiscal_month = ?6, updated_at = datetime('now') WHERE id=1";

struct TemplateRow {
    const char* key;
    const char* label;
    TemplateLines lines;
};

// Each inner list fills TemplateLines by position: amount, lapse, stay_low, stay_hi. For shokuhin
// that is 30000, 120, 60 and 180.
constexpr std::array<TemplateRow, 6> kTemplates = {{
    {"default_devadi", "既定（やずやの型）", {70000, 240, 90, 210}},
    {"shokuhin", "食品", {30000, 120, 60, 180}},
    {"service", "サービス", {50000, 180, 90, 210}},
    {"kyoiku", "教育", {100000, 365, 180, 365}},
    {"shigyo", "士業", {200000, 400, 180, 365}},
    {"hardware", "ハードウェア", {80000, 540, 180, 365}},
}};

// The stored row, before the template list is attached.
Result<ThresholdSettings, SqlError> read_row(Db& db) {
    auto row = query_row(db, kSelectSettings);
    if (!row) return err(row.error());
    // A missing row 1 is an error, not a set of defaults. It also stops a change early, since the
    // update would match no row and store nothing.
    if (!*row) return err(no_row_error());
    const Stmt& st = **row;
    auto key = strict_text(st, 0);
    if (!key) return err(column_type_error(st, 0));
    std::array<int64_t, 5> v{};
    for (int i = 0; i < 5; ++i) {
        // Column 0 is the template key, so the numbers start one further on: v[0] is column 1, the
        // amount, and v[4] is column 5, the fiscal month.
        auto x = strict_int64(st, i + 1);
        if (!x) return err(column_type_error(st, i + 1));
        v[i] = *x;
    }
    ThresholdSettings s;
    s.industry_template = std::move(*key);
    s.threshold_amount = v[0];
    s.threshold_lapse = v[1];
    s.threshold_stay_low = v[2];
    s.threshold_stay_hi = v[3];
    s.fiscal_month = v[4];
    return s;
}

std::optional<std::string> invalid(const ThresholdSettings& s) {
    if (s.threshold_amount < 0 || s.threshold_lapse < 0 || s.threshold_stay_low < 0 || s.threshold_stay_hi < 0)
        return "閾値に負の数は入れられません";
    // Equal lines pass: 180 and 180 are accepted, 181 and 180 are refused.
    if (s.threshold_stay_low > s.threshold_stay_hi)
        return "滞在の線・下（優良の入口）が、上（優良の日数）より大きくなっています";
    if (s.fiscal_month < 1 || s.fiscal_month > 12) return "決算月は 1〜12 で指定してください";
    return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const IndustryTemplate& t) {
    // An ordered_json object keeps its keys in the order they are assigned, so the order of these
    // lines is the order in the output.
    j = nlohmann::ordered_json::object();
    j["amount"] = t.amount;
    j["key"] = t.key;
    j["label"] = t.label;
    j["lapse"] = t.lapse;
    j["stay_hi"] = t.stay_hi;
    j["stay_low"] = t.stay_low;
}

void to_json(nlohmann::ordered_json& j, const ThresholdSettings& s) {
    j = nlohmann::ordered_json::object();
    j["fiscal_month"] = s.fiscal_month;
    j["industry_template"] = s.industry_template;
    j["templates"] = s.templates;
    j["threshold_amount"] = s.threshold_amount;
    j["threshold_lapse"] = s.threshold_lapse;
    j["threshold_stay_hi"] = s.threshold_stay_hi;
    j["threshold_stay_low"] = s.threshold_stay_low;
}

std::optional<TemplateLines> template_defaults(std::string_view key) {
    for (const TemplateRow& t : kTemplates)
        if (key == t.key) return t.lines;
    return std::nullopt;
}

std::vector<IndustryTemplate> settings_templates() {
    std::vector<IndustryTemplate> out;
    for (const TemplateRow& t : kTemplates)
        out.push_back({t.lines.amount, t.key, t.label, t.lines.lapse, t.lines.stay_hi, t.lines.stay_low});
    return out;
}

Result<ThresholdSettings, AppError> settings_get_thresholds(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    auto s = read_row(*db);
    if (!s) return err(AppError::sql_text(s.error()));
    s->templates = settings_templates();
    return std::move(*s);
}

namespace {

// The change laid over the stored settings: a template's four lines first,
// then each line given. The refusal when the template is unknown or the
// lines do not hold together.
std::optional<std::string> lay_over(ThresholdSettings& s, const ThresholdChange& change) {
    // With shokuhin and a stay_low of 200, the template gives 60 and 180, the explicit value makes
    // it 200 and 180, and the check refuses the pair. Giving a stay_hi of 250 as well makes it
    // pass. The fiscal month is not part of a template and stays as stored.
    if (change.industry_template) {
        auto lines = template_defaults(*change.industry_template);
        if (!lines)
            return "業種テンプレの名前が違います：" + *change.industry_template +
                   "（default_devadi / shokuhin / service / kyoiku / shigyo / hardware から選んでください）";
        s.industry_template = *change.industry_template;
        s.threshold_amount = lines->amount;
        s.threshold_lapse = lines->lapse;
        s.threshold_stay_low = lines->stay_low;
        s.threshold_stay_hi = lines->stay_hi;
    }
    if (change.threshold_amount) s.threshold_amount = *change.threshold_amount;
    if (change.threshold_lapse) s.threshold_lapse = *change.threshold_lapse;
    if (change.threshold_stay_low) s.threshold_stay_low = *change.threshold_stay_low;
    if (change.threshold_stay_hi) s.threshold_stay_hi = *change.threshold_stay_hi;
    if (change.fiscal_month) s.fiscal_month = *change.fiscal_month;
    // Checked only once everything is laid over, so a single new value is also held against the
    // stored ones: a stay_low of 220 alone is refused while the stored stay_hi is 210. By then `s`
    // is already altered, so the caller must drop it on a refusal.
    return invalid(s);
}

}  // namespace

Result<ThresholdSettings, AppError> settings_set_thresholds(const AppState& state, const ThresholdChange& change) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    // The read and the write are one transaction, so that a change made by
    // another connection in between is not overwritten with stale values.
    auto tx = Tx::begin(*db);
    if (!tx) return err(AppError::sql_text(tx.error()));
    auto current = read_row(*db);
    if (!current) return rolled_back(*tx, "thresholds: the transaction", AppError::sql_text(current.error()));
    ThresholdSettings s = std::move(*current);
    if (auto refused = lay_over(s, change)) {
        // Nothing was written; the write lock goes before the refusal is answered.
        return rolled_back(*tx, "thresholds: the transaction", AppError::plain(std::move(*refused)));
    }

    // The arguments follow ?1 to ?6 of kUpdateSettings. The four lines are all int64_t, so a
    // swapped pair would compile and be stored in the wrong columns.
    auto written = db->run(kUpdateSettings, s.industry_template, s.threshold_amount, s.threshold_lapse,
                           s.threshold_stay_low, s.threshold_stay_hi, s.fiscal_month);
    if (!written) return rolled_back(*tx, "thresholds: the transaction", AppError::sql_text(written.error()));
    if (auto r = tx->commit(); !r) return err(AppError::sql_text(r.error()));
    // The answer is the row as just written, not read again, so only the template list is still to
    // be filled in.
    s.templates = settings_templates();
    return s;
}

}  // namespace quorvane::settei
