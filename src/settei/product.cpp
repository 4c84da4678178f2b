/*
 * Adds hand-entered products to the product table and reads the table back as JSON. Input is
 * checked before the database is opened, so a refused product never reaches storage. Each call
 * opens its own connection, and the listing has no source filter: it returns every row, highest id
 * first.
 */
#include "settei/product.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/db.h"
#include "base/or_null.h"
#include "base/text.h"

namespace quorvane::settei {

namespace {

// The source and genre are fixed here; the run call must pass name, price, quadrant and layer in
// this order.
constexpr const char* kInsertManual =
    "INSERT INTO product (source, genre, name, price, ppm_quadrant, layer) VALUES ('manual', 'product', ?1, ?2, ?3, ?4)";
// product_list_manual reads these columns by position, 0 to 4, so a change of order must be made
// in both places.
constexpr const char* kListAll = "SELECT id, name, price, ppm_quadrant, layer FROM product ORDER BY id DESC";

constexpr std::array<std::string_view, 4> kQuadrants = {"star", "problem_child", "cash_cow", "dog"};
constexpr std::array<std::string_view, 3> kLayers = {"front", "middle", "back"};

// The match is exact, including case: "Star" is not "star".
template <size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view v) {
    return std::find(words.begin(), words.end(), v) != words.end();
}

}  // namespace

Result<nlohmann::json, AppError> product_add_manual(const AppState& state, const std::string& name,
                                                    std::optional<int64_t> price,
                                                    const std::optional<std::string>& ppm_quadrant,
                                                    const std::optional<std::string>& layer) {
    // The trimmed name is what gets stored, and a name of blanks alone is refused as empty.
    std::string trimmed(trim_unicode(name));
    if (trimmed.empty()) return err(AppError::plain("商品名を入れてください"));
    if (ppm_quadrant && !one_of(kQuadrants, *ppm_quadrant))
        return err(AppError::plain("PPM 4象限は star / problem_child / cash_cow / dog のどれか（受け取った値：" +
                                   *ppm_quadrant + "）"));
    // An empty layer is treated as not given, so it passes the check instead of being refused as
    // an unknown word.
    std::optional<std::string> layer_given = layer && !layer->empty() ? layer : std::nullopt;
    if (layer_given && !one_of(kLayers, *layer_given))
        return err(AppError::plain("段は front / middle / back のどれか（受け取った値：" + *layer_given + "）"));

    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    if (auto r = db->run(kInsertManual, trimmed, price, ppm_quadrant, layer_given); !r)
        return err(AppError::sql_text(r.error()));
    // The row id belongs to the connection, so it must be read from the one that ran the insert,
    // before any further insert on it.
    return nlohmann::json{{"id", db->last_insert_rowid()}, {"ok", true}};
}

Result<nlohmann::json, AppError> product_list_manual(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    auto st = db->prepare(kListAll);
    if (!st) return err(AppError::sql_text(st.error()));
    nlohmann::json out = nlohmann::json::array();
    for (;;) {
        auto row = st->step();
        // A failed step drops the rows gathered so far and returns the error, so a partial list is
        // never returned as complete.
        if (!row) return err(AppError::sql_text(row.error()));
        if (!*row) break;
        nlohmann::json item = nlohmann::json::object();
        item["id"] = st->int64(0);
        item["name"] = st->text(1);
        // Price, quadrant and layer may be absent in a row and then appear as null, with their
        // keys still present.
        auto price = st->opt_int64(2);
        item["price"] = or_null<nlohmann::json>(price);
        item["ppm_quadrant"] = or_null<nlohmann::json>(st->opt_text(3));
        item["layer"] = or_null<nlohmann::json>(st->opt_text(4));
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace quorvane::settei
