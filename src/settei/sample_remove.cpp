// Taking the sample out again: the nine tables emptied of the sample's
// rows, the owner's own rows and settings left as they are, in one
// transaction.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/db.h"
#include "base/text.h"
#include "base/tx_failure.h"
#include "settei/sample_data.h"
#include "settei/sample_rows.h"

namespace quorvane::settei {

namespace {

constexpr const char* kDeleteMarker = "DELETE FROM app_meta WHERE key = 'sample_installed'";
// The columns of row 1 that the thresholds card saves together. When the
// owner saved the card while the sample was in, these stay on removal;
// every other column that still holds the sample's value goes back to what
// it was before the install (the fiscal month, the template, the day of
// decision), since the owner never chose it.
constexpr std::array<const char*, 4> kSavedLines = {"threshold_amount", "threshold_lapse", "threshold_stay_low",
                                                    "threshold_stay_hi"};
constexpr const char* kForgetSampleRows =
    "DELETE FROM app_meta WHERE key GLOB 'sample_*_ids' OR key GLOB 'sample_settings_*'";
constexpr const char* kSeedSettings =
    "INSERT INTO customer_settings (id, industry_template, threshold_amount, threshold_lapse, threshold_stay_low, "
    "threshold_stay_hi, fiscal_month) SELECT 1, 'default_devadi', 70000, 240, 90, 210, 12 WHERE NOT EXISTS "
    "(SELECT 1 FROM customer_settings WHERE id=1);";
// Every foreign key of a main table: child table, its column, the parent
// table, and whether the column is NOT NULL.
constexpr const char* kForeignKeys =
    "SELECT m.name, f.\"from\", f.\"table\", COALESCE((SELECT c.\"notnull\" FROM pragma_table_info(m.name) AS c "
    "WHERE c.name = f.\"from\"), 0) FROM sqlite_master AS m, pragma_foreign_key_list(m.name) AS f "
    "WHERE m.type = 'table'";

constexpr const char* kNotInstalled = "サンプルデータは入っていません";

bool is_sample_table(std::string_view name) {
    return std::any_of(kSampleTables.begin(), kSampleTables.end(),
                       [&](const char* t) { return ascii_iequals(name, t); });
}

// Rows outside the nine tables that point into them would stop the
// emptying half-way: a NOT NULL reference goes with its row, a nullable one
// is cleared.
Result<void, AppError> unlink_references(Db& db) {
    struct Ref {
        std::string child, column;
        bool not_null;
    };
    std::vector<Ref> refs;
    {
        auto st = db.prepare(kForeignKeys);
        if (!st) return err(AppError::sql_text(st.error()));
        for (;;) {
            auto row = st->step();
            if (!row) return err(AppError::sql_text(row.error()));
            if (!*row) break;
            std::string child = st->text(0), parent = st->text(2);
            if (is_sample_table(child) || !is_sample_table(parent)) continue;
            refs.push_back({child, st->text(1), st->int64(3) != 0});
        }
    }
    for (const Ref& r : refs) {
        std::string col = quote_ident(r.column);
        std::string sql = r.not_null ? "DELETE FROM " + quote_ident(r.child) + " WHERE " + col + " IS NOT NULL"
                                     : "UPDATE " + quote_ident(r.child) + " SET " + col + " = NULL WHERE " + col +
                                           " IS NOT NULL";
        if (auto e = db.exec(sql); !e) return err(sql_text_after(r.child + ": ", e.error()));
    }
    return {};
}

// The remembered value of `key`, parsed; null when absent or unreadable.
Result<nlohmann::json, SqlError> remembered_json(Db& db, const char* key) {
    auto row = query_row(db, "SELECT value FROM app_meta WHERE key = ?1", key);
    if (!row) return err(row.error());
    if (!*row) return nlohmann::json();
    return nlohmann::json::parse((*row)->opt_text(0).value_or(""), nullptr, /*allow_exceptions=*/false);
}

// Row 1 outlived the removal because the owner saved thresholds while the
// sample was in: every column other than the saved lines that still holds
// the sample's value gets back its value from before the install.
Result<void, SqlError> restore_unchosen_settings(Db& db) {
    auto before = remembered_json(db, kSettingsBeforeKey);
    if (!before) return err(before.error());
    auto sample = remembered_json(db, kSettingsSampleKey);
    if (!sample) return err(sample.error());
    if (!before->is_object() || !sample->is_object()) return {};
    auto cols = table_columns(db, "main", "customer_settings");
    if (!cols) return err(cols.error());
    nlohmann::json now;
    {
        auto row = query_row(db, "SELECT " + settings_row_object(*cols) + " FROM main.customer_settings WHERE id = 1");
        if (!row) return err(row.error());
        if (!*row) return {};
        now = nlohmann::json::parse((*row)->opt_text(0).value_or(""), nullptr, false);
    }
    if (!now.is_object()) return {};
    for (const std::string& c : *cols) {
        bool line = std::any_of(kSavedLines.begin(), kSavedLines.end(), [&](const char* l) { return c == l; });
        if (line || c == "id" || c == "updated_at") continue;
        if (!before->contains(c) || !sample->contains(c) || !now.contains(c)) continue;
        if (now[c] != (*sample)[c] || now[c] == (*before)[c]) continue;
        std::string sql = "UPDATE main.customer_settings SET " + quote_ident(c) +
                          " = (SELECT value FROM json_each(?1) WHERE key = ?2) WHERE id = 1";
        if (auto r = db.run(sql, before->dump(), c); !r) return err(r.error());
    }
    return {};
}

// Whether a sample is in to remove.
Result<void, AppError> may_remove(Db& db) {
    auto at = sample_installed_at(db);
    if (!at) return err(AppError::sql_text(at.error()));
    if (!*at) return err(AppError::plain(kNotInstalled));
    return {};
}


}  // namespace

Result<nlohmann::json, AppError> sample_remove_from(Db& db) {
    if (auto r = may_remove(db); !r) return err(std::move(r).error());

    auto tx = Tx::begin(db);
    if (!tx) return err(AppError::sql_text(tx.error()));
    // A failure puts every row back before it is answered.
    auto undone = [&](AppError e) { return rolled_back(*tx, "sample_data: the removal", std::move(e)); };
    // A removal that ran between the first look and this lock took the
    // sample's remembered ids with it; emptying the tables now would take the
    // owner's rows.
    if (auto r = may_remove(db); !r) return undone(std::move(r).error());
    if (auto r = unlink_references(db); !r) return undone(r.error());
    for (auto it = kSampleTables.rbegin(); it != kSampleTables.rend(); ++it) {
        const std::string table = *it;
        std::string sql = "DELETE FROM " + quote_ident(table);
        std::string key = sample_ids_key(table);
        auto remembered = query_one<int64_t>(db, "SELECT COUNT(*) FROM app_meta WHERE key = ?1", key);
        if (!remembered) return undone(AppError::sql_text(remembered.error()));
        // An install made before the sample's rows were remembered replaced
        // the owner's rows of the same id; the whole table goes, as it did then.
        if (kept_table(table) && remembered->value_or(0) > 0) {
            sql += " WHERE id IN (SELECT j.value FROM app_meta AS m, json_each(m.value) AS j WHERE m.key = ?1)";
            if (table == "customer_settings") {
                // Thresholds the owner saved while the sample was in are theirs.
                auto cols = table_columns(db, "main", table);
                if (!cols) return undone(sql_text_after(table + ": ", cols.error()));
                sql += " AND (id <> 1 OR " + settings_row_image(*cols) +
                       " IS (SELECT value FROM app_meta WHERE key = '" + kSettingsRowKey + "'))";
            }
        }
        auto r = sql.find("?1") == std::string::npos ? db.exec(sql) : db.run(sql, key);
        if (!r) return undone(sql_text_after(table + ": ", r.error()));
        if (table == "customer_settings") {
            if (auto u = restore_unchosen_settings(db); !u) return undone(sql_text_after(table + ": ", u.error()));
        }
    }
    if (auto r = db.exec(kSeedSettings); !r) return undone(AppError::sql_text(r.error()));
    if (auto r = db.exec(kForgetSampleRows); !r) return undone(AppError::sql_text(r.error()));
    if (auto r = db.exec(kDeleteMarker); !r) return undone(AppError::sql_text(r.error()));
    if (auto r = tx->commit(); !r) return err(AppError::sql_text(r.error()));
    return nlohmann::json{{"ok", true}};
}

Result<nlohmann::json, AppError> sample_data_remove(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return sample_remove_from(*db);
}

}  // namespace quorvane::settei
