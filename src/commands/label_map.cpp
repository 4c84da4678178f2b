#include "commands/label_map.h"

#include <array>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/db.h"
#include "commands/helpers.h"
#include "commands/or_null.h"
#include "commands/strict_read.h"
#include "commands/text.h"

namespace quorvane {

namespace {

using json = nlohmann::json;

constexpr const char* kBlankKey = "ラベル（label_key）は必ず入れてください";

constexpr const char* kSelectMap =
    "SELECT id, label_key, label_name, layer, type, strength_slot, memo, updated_at FROM customer_label_map "
    "ORDER BY COALESCE(label_name, label_key)";

constexpr const char* kUpsert =
    "INSERT INTO customer_label_map (label_key, label_name, layer, type, strength_slot, memo, updated_at, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'), datetime('now')) ON CONFLICT(label_key) DO "
    "UPDATE SET label_name = excluded.label_name, layer = excluded.layer, type = excluded.type, "
    "strength_slot = excluded.strength_slot, memo = excluded.memo, updated_at = datetime('now')";

constexpr const char* kDelete = "DELETE FROM customer_label_map WHERE label_key = ?1";

constexpr const char* kSelectMapValues = "SELECT label_key, layer, type, strength_slot FROM customer_label_map";

// Several labels of one customer are visited in key order, so that the first
// key that gives a field wins, as in the X-ray's suggestion.
constexpr const char* kSelectLabelled =
    "SELECT c.id, c.layer, c.type, c.strength_slot, rl.label_key FROM customer c "
    "JOIN customer_reader_label rl ON rl.customer_id = c.id ORDER BY c.id, rl.label_key";

// The three columns the apply fills, in the order of its assignments.
constexpr std::array<const char*, 3> kFillColumns = {"layer", "type", "strength_slot"};
using Triple = std::array<std::optional<std::string>, 3>;

// Absent, or nothing left after trimming: NULL.
std::optional<std::string> norm(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    std::string_view t = trim_unicode(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// One map row as an item; none when a column has another type.
std::optional<json> read_item(const Stmt& st) {
    auto id = strict_int64(st, 0);
    auto key = strict_text(st, 1);
    if (!id || !key) return std::nullopt;
    json item = {{"id", *id}, {"label_key", *key}};
    int col = 2;
    for (const char* name : {"label_name", "layer", "type", "strength_slot", "memo"}) {
        auto v = strict_opt_text(st, col++);
        if (!v) return std::nullopt;
        item[name] = or_null<json>(*v);
    }
    auto updated = strict_text(st, 7);
    if (!updated) return std::nullopt;
    item["updated_at"] = *updated;
    return item;
}

// One labelled customer: the three columns as stored and the candidates.
struct Labelled {
    int64_t id = 0;
    Triple current;
    Triple candidate;
};

// True when a column is NULL and a label gives a value for it.
bool needs_fill(const Labelled& c) {
    for (size_t f = 0; f < kFillColumns.size(); ++f)
        if (!c.current[f] && c.candidate[f]) return true;
    return false;
}

// Sets the customer's NULL columns that a candidate fills, in one statement
// ("layer = ?1, type = ?2 … WHERE id = ?N"). Answers whether a row changed;
// false without a statement when there is nothing to fill.
Result<bool, SqlError> fill_customer(Db& db, const Labelled& c) {
    std::string sql = "UPDATE customer SET ";
    std::vector<const std::string*> values;
    for (size_t f = 0; f < kFillColumns.size(); ++f) {
        if (c.current[f] || !c.candidate[f]) continue;
        if (!values.empty()) sql += ", ";
        values.push_back(&*c.candidate[f]);
        sql += std::string(kFillColumns[f]) + " = ?" + std::to_string(values.size());
    }
    if (values.empty()) return false;
    sql += " WHERE id = ?" + std::to_string(values.size() + 1);
    auto st = db.prepare(sql);
    if (!st) return err(st.error());
    for (size_t v = 0; v < values.size(); ++v) st->bind(static_cast<int>(v + 1), *values[v]);
    st->bind(static_cast<int>(values.size() + 1), c.id);
    if (auto r = st->run(); !r) return err(r.error());
    return db.changes() > 0;
}

}  // namespace

Result<json, std::string> label_map_list(const AppState& state) {
    auto db = open_quorvane_db(state);
    if (!db) return err(db.error());
    auto st = db->prepare(kSelectMap);
    if (!st) return err(err_to_string(st.error()));
    json items = json::array();
    for (;;) {
        auto more = st->step();
        if (!more) return err(err_to_string(more.error()));
        if (!*more) break;
        if (auto item = read_item(*st)) items.push_back(std::move(*item));
    }
    const size_t count = items.size();
    return json{{"items", std::move(items)}, {"count", count}};
}

Result<json, std::string> label_map_upsert(const AppState& state, std::string_view label_key,
                                           const LabelMapFields& fields) {
    std::string_view key = trim_unicode(label_key);
    if (key.empty()) return err(std::string(kBlankKey));
    {
        auto db = open_quorvane_db(state);
        if (!db) return err(db.error());
        auto r = db->run(kUpsert, key, norm(fields.label_name), norm(fields.layer), norm(fields.type),
                         norm(fields.strength_slot), norm(fields.memo));
        if (!r) return err(err_to_string(r.error()));
    }
    return label_map_list(state);
}

Result<json, std::string> label_map_delete(const AppState& state, std::string_view label_key) {
    std::string_view key = trim_unicode(label_key);
    if (key.empty()) return err(std::string(kBlankKey));
    auto db = open_quorvane_db(state);
    if (!db) return err(db.error());
    if (auto r = db->run(kDelete, key); !r) return err(err_to_string(r.error()));
    return json{{"deleted", db->changes()}};
}

Result<json, std::string> label_map_apply(const AppState& state) {
    auto db = open_quorvane_db(state);
    if (!db) return err(db.error());

    std::unordered_map<std::string, Triple> map;
    {
        auto st = db->prepare(kSelectMapValues);
        if (!st) return err(err_to_string(st.error()));
        for (;;) {
            auto more = st->step();
            if (!more) return err(err_to_string(more.error()));
            if (!*more) break;
            auto key = strict_text(*st, 0);
            auto layer = strict_opt_text(*st, 1);
            auto type = strict_opt_text(*st, 2);
            auto slot = strict_opt_text(*st, 3);
            if (!key || !layer || !type || !slot) continue;
            map[std::move(*key)] = {std::move(*layer), std::move(*type), std::move(*slot)};
        }
    }

    std::vector<Labelled> customers;
    int64_t without_map = 0;
    {
        auto st = db->prepare(kSelectLabelled);
        if (!st) return err(err_to_string(st.error()));
        for (;;) {
            auto more = st->step();
            if (!more) return err(err_to_string(more.error()));
            if (!*more) break;
            auto id = strict_int64(*st, 0);
            auto layer = strict_opt_text(*st, 1);
            auto type = strict_opt_text(*st, 2);
            auto slot = strict_opt_text(*st, 3);
            auto key = strict_text(*st, 4);
            if (!id || !layer || !type || !slot || !key) continue;
            if (customers.empty() || customers.back().id != *id)
                customers.push_back({*id, {std::move(*layer), std::move(*type), std::move(*slot)}, {}});
            auto found = map.find(*key);
            if (found == map.end()) {
                without_map += 1;
                continue;
            }
            Triple& candidate = customers.back().candidate;
            for (size_t f = 0; f < candidate.size(); ++f)
                if (!candidate[f]) candidate[f] = found->second[f];
        }
    }

    // The updates run in one write transaction, begun at the first customer
    // with something to fill, so that a large pass costs one commit, not one
    // per customer. A failing update still answers its text at once, and
    // the customers updated before it are committed and keep their values.
    std::optional<Tx> tx;
    int64_t applied = 0;
    int64_t already_filled_layer = 0;
    for (const Labelled& c : customers) {
        if (c.current[0]) already_filled_layer += 1;
        if (!needs_fill(c)) continue;
        if (!tx) {
            auto begun = Tx::begin(*db);
            if (!begun) return err(err_to_string(begun.error()));
            tx.emplace(std::move(*begun));
        }
        auto changed = fill_customer(*db, c);
        if (!changed) {
            (void)tx->commit();
            return err(err_to_string(changed.error()));
        }
        if (*changed) applied += 1;
    }
    if (tx) {
        if (auto r = tx->commit(); !r) return err(err_to_string(r.error()));
    }
    return json{{"applied_customers", applied},
                {"already_filled_layer_customers", already_filled_layer},
                {"labels_without_map", without_map}};
}

}  // namespace quorvane
