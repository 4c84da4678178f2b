/*
 * Builds the full record of one customer as JSON and writes edits of its profile columns. The
 * record joins the stored profile, the purchase aggregates, the class worked out on a given date,
 * the reader labels and the values those labels suggest. An edit is written column by column and
 * then answered with a freshly read record. Three lists must stay in step: the profile columns of
 * the customer query, the column names and the edit fields are matched by position alone.
 */
#include "kokyaku/xray.h"

#include <array>
#include <utility>

#include "base/db.h"
#include "base/or_null.h"
#include "base/strict_read.h"
#include "base/text.h"
#include "kokyaku/kokyaku.h"

namespace quorvane::kokyaku {

namespace {

using json = nlohmann::json;

// Columns are read by position, so a column added in the middle shifts every index after it. The
// left join keeps a customer without purchases: its dates are NULL, and COUNT(cm.id) gives 0 where
// COUNT(*) would give 1. GROUP BY makes an unknown id return no row at all instead of one row of
// NULLs.
constexpr const char* kSelectCustomer =
    "SELECT c.id, c.name, c.name_kana, c.email, c.inflow_source, c.assignee, c.rhombix_position, c.layer, "
    "c.type, c.strength_slot, c.kuchiguse, c.first_paid_at, c.created_at, MIN(cm.transacted_at) AS min_paid, "
    "MAX(cm.transacted_at) AS max_paid, COALESCE(SUM(cm.amount_incl), 0) AS total, COUNT(cm.id) AS purchases "
    "FROM customer c LEFT JOIN customer_purchase cm ON cm.customer_id = c.id WHERE c.id = ?1 GROUP BY c.id";

// The labels of one customer with their map rows, in key order. The label
// list and the suggestion are both read from it.
constexpr const char* kSelectLabels =
    "SELECT rl.label_key, m.label_name, m.layer, m.type, m.strength_slot FROM customer_reader_label rl "
    "LEFT JOIN customer_label_map m ON m.label_key = rl.label_key WHERE rl.customer_id = ?1 "
    "ORDER BY rl.label_key";

constexpr const char* kCountCustomer = "SELECT COUNT(*) FROM customer WHERE id=?1";

// The nine profile columns: the record's key, which is also the column name.
constexpr std::array<const char*, 9> kProfileColumns = {
    "name_kana", "email", "inflow_source", "assignee", "rhombix_position",
    "layer",     "type",  "strength_slot", "kuchiguse",
};

// The edit's fields in the same order as kProfileColumns.
using EditField = std::optional<std::string> KokyakuXrayEdit::*;
// Entry i is written to column i of kProfileColumns; reordering one array alone would store values
// in the wrong columns.
constexpr std::array<EditField, 9> kEditFields = {
    &KokyakuXrayEdit::name_kana,     &KokyakuXrayEdit::email,     &KokyakuXrayEdit::inflow_source,
    &KokyakuXrayEdit::assignee,      &KokyakuXrayEdit::rhombix_position, &KokyakuXrayEdit::layer,
    &KokyakuXrayEdit::type,          &KokyakuXrayEdit::strength_slot,    &KokyakuXrayEdit::kuchiguse,
};

// One label of the customer. The four optional fields are all empty when the map has no row for
// the key.
struct LabelRow {
    std::string label_key;
    std::optional<std::string> label_name;
    std::optional<std::string> layer;
    std::optional<std::string> type;
    std::optional<std::string> strength_slot;
};

// The customer's labels; any fault leaves what was read so far unused and
// answers none (the record then shows no label and no suggestion).
std::vector<LabelRow> read_labels(Db& db, int64_t customer_id) {
    std::vector<LabelRow> rows;
    auto st = db.prepare(kSelectLabels);
    if (!st) return {};
    st->bind(1, customer_id);
    for (;;) {
        auto more = st->step();
        if (!more) return {};
        if (!*more) break;
        auto key = strict_text(*st, 0);
        auto name = strict_opt_text(*st, 1);
        auto layer = strict_opt_text(*st, 2);
        auto type = strict_opt_text(*st, 3);
        auto slot = strict_opt_text(*st, 4);
        // An empty outer optional means a column of another type, and only this label is dropped;
        // a NULL is an accepted value.
        if (!key || !name || !layer || !type || !slot) continue;
        rows.push_back({std::move(*key), std::move(*name), std::move(*layer), std::move(*type), std::move(*slot)});
    }
    return rows;
}

// A label without a map row, or without a name there, is shown under its key, so label_name is
// never null.
json labels_json(const std::vector<LabelRow>& rows) {
    json out = json::array();
    for (const LabelRow& r : rows) {
        out.push_back({{"label_key", r.label_key},
                       {"label_name", r.label_name ? *r.label_name : r.label_key},
                       {"layer", or_null<json>(r.layer)},
                       {"type", or_null<json>(r.type)},
                       {"strength_slot", or_null<json>(r.strength_slot)}});
    }
    return out;
}

// Each field is the first non-NULL value in label order; every label whose
// map row gives any of the three and has a name is named in from_labels.
json suggest_json(const std::vector<LabelRow>& rows) {
    std::optional<std::string> layer, type, slot;
    json from = json::array();
    for (const LabelRow& r : rows) {
        if (!r.layer && !r.type && !r.strength_slot) continue;
        if (r.label_name) from.push_back(*r.label_name);
        // The three fields are settled separately. If label A gives only layer x, and label B
        // gives layer y and type z, the suggestion is layer x with type z, and both names are
        // listed. A label is named even when all its values came too late to be used.
        if (!layer) layer = r.layer;
        if (!type) type = r.type;
        if (!slot) slot = r.strength_slot;
    }
    return {{"layer", or_null<json>(layer)}, {"type", or_null<json>(type)}, {"strength_slot", or_null<json>(slot)},
            {"from_labels", std::move(from)}};
}

// A present text trimmed; nothing left stores NULL.
std::optional<std::string> norm(const std::string& v) {
    std::string_view t = trim_unicode(v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

// A fault in the thresholds or in the customer's row fails the whole record, while a fault in the
// labels only leaves them empty. An unknown id is answered with the no-row error.
Result<json, AppError> kokyaku_xray_on(Db& db, int64_t customer_id, std::string_view as_of) {
    auto thresholds = kokyaku_thresholds(db);
    if (!thresholds) return err(AppError::sql_text(thresholds.error()));

    auto row = query_row(db, kSelectCustomer, customer_id);
    if (!row) return err(AppError::sql_text(row.error()));
    if (!*row) return err(AppError::sql_text(no_row_error()));
    // This refers to the statement held inside row, so row has to live until the last column is
    // read.
    const Stmt& st = **row;

    json rec = json::object();
    auto id = strict_int64(st, 0);
    if (!id) return err(AppError::sql_text(column_type_error(st, 0)));
    auto name = strict_text(st, 1);
    if (!name) return err(AppError::sql_text(column_type_error(st, 1)));
    rec["id"] = *id;
    rec["name"] = *name;
    for (size_t i = 0; i < kProfileColumns.size(); ++i) {
        // The profile starts at column 2, after id and name; the ninth entry is column 10, just
        // before first_paid_at at 11.
        int col = static_cast<int>(2 + i);
        auto v = strict_opt_text(st, col);
        if (!v) return err(AppError::sql_text(column_type_error(st, col)));
        rec[kProfileColumns[i]] = or_null<json>(*v);
    }
    auto first_paid_at = strict_opt_text(st, 11);
    if (!first_paid_at) return err(AppError::sql_text(column_type_error(st, 11)));
    // created_at is checked for its type but not put in the record.
    if (!strict_text(st, 12)) return err(AppError::sql_text(column_type_error(st, 12)));
    auto min_paid = strict_opt_text(st, 13);
    if (!min_paid) return err(AppError::sql_text(column_type_error(st, 13)));
    auto max_paid = strict_opt_text(st, 14);
    if (!max_paid) return err(AppError::sql_text(column_type_error(st, 14)));
    auto total = strict_int64(st, 15);
    if (!total) return err(AppError::sql_text(column_type_error(st, 15)));
    auto purchases = strict_int64(st, 16);
    if (!purchases) return err(AppError::sql_text(column_type_error(st, 16)));

    // The first date the classification uses, not the stored column alone.
    auto first = kokyaku_first_date(*first_paid_at, *min_paid);
    rec["first_paid_at"] = or_null<json>(first);
    rec["last_paid_at"] = or_null<json>(*max_paid);
    rec["total_paid"] = *total;
    rec["purchases"] = *purchases;

    // A customer with a first date is classified here even with a zero total or no purchase line,
    // cases that kokyaku_classify leaves out.
    if (first) {
        // Without a purchase line the first date also serves as the last, so the stay is 0 and the
        // class 5. Otherwise, a first purchase 90 days before as_of and a last one 30 days before
        // give a stay of 60.
        const std::string& last = *max_paid ? **max_paid : *first;
        int64_t since_first = date_diff_days(*first, as_of);
        int64_t since_last = date_diff_days(last, as_of);
        int64_t stay = since_first - since_last;
        KokyakuClass k = kokyaku_class(stay, *total, since_last, *thresholds);
        rec["days_since_first"] = since_first;
        rec["days_since_last"] = since_last;
        rec["stay_days"] = stay;
        rec["class"] = k.klass;
        rec["active"] = k.active;
    } else {
        // The keys are still written, as nulls, so the record has the same shape with or without a
        // first date.
        for (const char* key : {"days_since_first", "days_since_last", "stay_days", "class", "active"})
            rec[key] = nullptr;
    }

    std::vector<LabelRow> labels = read_labels(db, customer_id);
    rec["labels"] = labels_json(labels);
    rec["suggest"] = suggest_json(labels);
    rec["thresholds"] = {{"amount", thresholds->amount},
                         {"lapse", thresholds->lapse},
                         {"stay_low", thresholds->stay_low},
                         {"stay_hi", thresholds->stay_hi}};
    rec["as_of"] = std::string(as_of);
    return rec;
}

Result<json, AppError> kokyaku_xray_get(const AppState& state, int64_t customer_id, std::string_view as_of) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return kokyaku_xray_on(*db, customer_id, as_of);
}

Result<json, AppError> kokyaku_xray_get(const AppState& state, int64_t customer_id) {
    return kokyaku_xray_get(state, customer_id, today_ymd());
}

// An absent field leaves its column alone; a field that is blank after trimming clears it to NULL.
// The customer is looked up first, because an UPDATE on an unknown id would succeed without
// changing anything.
Result<json, AppError> kokyaku_xray_update(const AppState& state, int64_t customer_id,
                                           const KokyakuXrayEdit& edit) {
    {
        auto db = open_app_db(state);
        if (!db) return err(AppError(std::move(db).error()));
        auto found = query_one<int64_t>(*db, kCountCustomer, customer_id);
        if (!found) return err(AppError::sql_text(found.error()));
        if (found->value_or(0) == 0)
            return err(AppError::plain("customer.id=" + std::to_string(customer_id) + " が居ません"));

        // One statement per column, each taking effect on its own.
        for (size_t i = 0; i < kProfileColumns.size(); ++i) {
            const std::optional<std::string>& given = edit.*kEditFields[i];
            if (!given) continue;
            // A column name cannot be a bound parameter, so it is taken from the fixed table; the
            // value and the id are bound.
            std::string sql = std::string("UPDATE customer SET \"") + kProfileColumns[i] + "\" = ?1 WHERE id = ?2";
            // The first failure ends the edit, and columns written before it keep their new
            // values.
            if (auto r = db->run(sql, norm(*given), customer_id); !r) return err(AppError::sql_text(r.error()));
        }
    }
    // The record is read through a new connection, after the block above has released its own, and
    // is classified on today's date. If this read fails, its error is returned although the edit
    // is already stored.
    auto after = kokyaku_xray_get(state, customer_id);
    return after;
}

}  // namespace quorvane::kokyaku
