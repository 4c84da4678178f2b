#include "kokyaku/label_map.h"

#include <array>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/db.h"
#include "base/or_null.h"
#include "base/strict_read.h"
#include "base/text.h"
#include "base/tx_failure.h"

namespace quorvane::kokyaku {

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

// One labelled customer as its rows are read: which of the three columns
// hold a value, and for each the first value a label of the map gives
// (pointing into the map, which outlives the pass).
struct Labelled {
    int64_t id = 0;
    std::array<bool, 3> is_set{};
    std::array<const std::string*, 3> candidate{};

    // The columns to fill, one bit each in the order of kFillColumns: NULL
    // ones a label gives a value for. 0 when there is nothing to fill.
    unsigned fill_mask() const {
        unsigned mask = 0;
        for (size_t f = 0; f < kFillColumns.size(); ++f)
            if (!is_set[f] && candidate[f]) mask |= 1u << f;
        return mask;
    }
};

// One prepared UPDATE per set of columns to fill ("layer = ?1, type = ?2 …
// WHERE id = ?N"), at most seven, each made when first needed and reset
// for every customer after.
class FillStatements {
public:
    explicit FillStatements(Db& db) : db_(db) {}

    // Sets the customer's columns of its fill mask; answers whether a row
    // changed.
    Result<bool, SqlError> fill(const Labelled& c, unsigned mask) {
        std::optional<Stmt>& st = by_mask_[mask];
        if (!st) {
            auto made = db_.prepare(update_text(mask));
            if (!made) return err(made.error());
            st.emplace(std::move(*made));
        } else {
            (void)st->reset();
        }
        int n = 0;
        for (size_t f = 0; f < kFillColumns.size(); ++f)
            if (mask & (1u << f)) st->bind(++n, *c.candidate[f]);
        st->bind(n + 1, c.id);
        if (auto r = st->run(); !r) return err(r.error());
        return db_.changes() > 0;
    }

private:
    static std::string update_text(unsigned mask) {
        std::string sql = "UPDATE customer SET ";
        int n = 0;
        for (size_t f = 0; f < kFillColumns.size(); ++f) {
            if (!(mask & (1u << f))) continue;
            if (n) sql += ", ";
            sql += std::string(kFillColumns[f]) + " = ?" + std::to_string(++n);
        }
        return sql + " WHERE id = ?" + std::to_string(n + 1);
    }

    Db& db_;
    std::array<std::optional<Stmt>, 1u << kFillColumns.size()> by_mask_;
};

// Whether a column of the row holds a value: nothing when it holds another
// type than text (or text that is not UTF-8), and the row is passed over.
std::optional<bool> holds_text(const Stmt& st, int col) {
    if (st.is_null(col)) return false;
    if (!strict_text(st, col)) return std::nullopt;
    return true;
}

}  // namespace

Result<json, AppError> label_map_list(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    auto st = db->prepare(kSelectMap);
    if (!st) return err(AppError::sql_text(st.error()));
    json items = json::array();
    for (;;) {
        auto more = st->step();
        if (!more) return err(AppError::sql_text(more.error()));
        if (!*more) break;
        if (auto item = read_item(*st)) items.push_back(std::move(*item));
    }
    const size_t count = items.size();
    return json{{"items", std::move(items)}, {"count", count}};
}

Result<json, AppError> label_map_upsert(const AppState& state, std::string_view label_key,
                                           const LabelMapFields& fields) {
    std::string_view key = trim_unicode(label_key);
    if (key.empty()) return err(AppError::plain(std::string(kBlankKey)));
    {
        auto db = open_app_db(state);
        if (!db) return err(AppError(std::move(db).error()));
        auto r = db->run(kUpsert, key, norm(fields.label_name), norm(fields.layer), norm(fields.type),
                         norm(fields.strength_slot), norm(fields.memo));
        if (!r) return err(AppError::sql_text(r.error()));
    }
    return label_map_list(state);
}

Result<json, AppError> label_map_delete(const AppState& state, std::string_view label_key) {
    std::string_view key = trim_unicode(label_key);
    if (key.empty()) return err(AppError::plain(std::string(kBlankKey)));
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    if (auto r = db->run(kDelete, key); !r) return err(AppError::sql_text(r.error()));
    return json{{"deleted", db->changes()}};
}

Result<json, AppError> label_map_apply(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));

    std::unordered_map<std::string, Triple> map;
    {
        auto st = db->prepare(kSelectMapValues);
        if (!st) return err(AppError::sql_text(st.error()));
        for (;;) {
            auto more = st->step();
            if (!more) return err(AppError::sql_text(more.error()));
            if (!*more) break;
            auto key = strict_text(*st, 0);
            auto layer = strict_opt_text(*st, 1);
            auto type = strict_opt_text(*st, 2);
            auto slot = strict_opt_text(*st, 3);
            if (!key || !layer || !type || !slot) continue;
            map[std::move(*key)] = {std::move(*layer), std::move(*type), std::move(*slot)};
        }
    }

    // Each customer is settled as its rows end (the query is ordered by
    // customer); only those with something to fill are kept for the writes.
    // The writes wait for the end of the read, so that the write lock is
    // taken, with its busy timeout, on a fresh snapshot and not on the one
    // the read began on.
    std::vector<Labelled> to_fill;
    int64_t without_map = 0;
    int64_t already_filled_layer = 0;
    {
        auto st = db->prepare(kSelectLabelled);
        if (!st) return err(AppError::sql_text(st.error()));
        std::optional<Labelled> open;
        auto settle = [&] {
            if (open && open->fill_mask() != 0) to_fill.push_back(*open);
        };
        for (;;) {
            auto more = st->step();
            if (!more) return err(AppError::sql_text(more.error()));
            if (!*more) break;
            auto id = strict_int64(*st, 0);
            if (!id) continue;
            const bool same = open && open->id == *id;
            std::array<bool, 3> is_set{};
            if (!same) {
                bool readable = true;
                for (int f = 0; f < 3 && readable; ++f) {
                    auto held = holds_text(*st, f + 1);
                    if (held)
                        is_set[f] = *held;
                    else
                        readable = false;
                }
                if (!readable) continue;
            }
            auto key = strict_text(*st, 4);
            if (!key) continue;
            if (!same) {
                settle();
                open = Labelled{*id, is_set, {}};
                if (is_set[0]) already_filled_layer += 1;
            }
            auto found = map.find(*key);
            if (found == map.end()) {
                without_map += 1;
                continue;
            }
            for (size_t f = 0; f < kFillColumns.size(); ++f)
                if (!open->candidate[f] && found->second[f]) open->candidate[f] = &*found->second[f];
        }
        settle();
    }

    // The updates run in one write transaction, begun at the first customer
    // with something to fill, so that a large pass costs one commit, not one
    // per customer. A failing update answers its text at once, and the
    // transaction rolls back: the pass changes every customer or none.
    FillStatements statements(*db);
    std::optional<Tx> tx;
    int64_t applied = 0;
    for (const Labelled& c : to_fill) {
        if (!tx) {
            auto begun = Tx::begin(*db);
            if (!begun) return err(AppError::sql_text(begun.error()));
            tx.emplace(std::move(*begun));
        }
        auto changed = statements.fill(c, c.fill_mask());
        if (!changed) return rolled_back(*tx, "label_map: the pass", AppError::sql_text(changed.error()));
        if (*changed) applied += 1;
    }
    if (tx) {
        if (auto r = tx->commit(); !r) return err(AppError::sql_text(r.error()));
    }
    return json{{"applied_customers", applied},
                {"already_filled_layer_customers", already_filled_layer},
                {"labels_without_map", without_map}};
}

}  // namespace quorvane::kokyaku
