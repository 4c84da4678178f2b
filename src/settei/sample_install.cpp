// Putting the sample in: the copy of the nine tables beside what the owner
// keeps, in one transaction, and the commands that install the shipped
// sample or one the page sends.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/calendar.h"
#include "base/damaged_words.h"
#include "base/db.h"
#include "base/tx_failure.h"
#include "settei/sample_attach.h"
#include "settei/sample_data.h"
#include "settei/sample_rows.h"

namespace quorvane::settei {

namespace {

constexpr const char* kWriteMarker = "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('sample_installed', ?1)";
constexpr const char* kOwnerIds = "SELECT json_group_array(id) FROM main.";
// The settings row as the opener seeds it: thresholds nobody has chosen.
// Only this row gives way to the sample's row 1; removal puts the seed back
// unless the owner saved thresholds of their own meanwhile.
constexpr const char* kUnchosenSettings =
    " FROM main.customer_settings WHERE id = 1 AND industry_template = 'default_devadi' AND "
    "threshold_amount = 70000 AND threshold_lapse = 240 AND threshold_stay_low = 90 AND threshold_stay_hi = 210 "
    "AND fiscal_month = 12 AND decided_at IS NULL AND EXISTS (SELECT 1 FROM s.customer_settings WHERE id = 1)";
constexpr const char* kAlreadyInstalled = "サンプルデータはもう入っています";
constexpr const char* kOwnDataPresent = "すでにデータが入っているので、サンプルは入れません（自社のデータの上には重ねません）";
// How the answers name a sample sent as bytes (the page's file, which has no
// path here).
constexpr const char* kSentSampleName = "画面から送られたサンプル";
constexpr const char* kNotSqlite = "サンプルのファイルではありません（SQLite の形になっていません）";

int64_t millis_since_epoch() {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max<int64_t>(0, ms.count());
}

// Remembers row 1 as a JSON object under `key`, when `from` (a FROM clause
// of main.customer_settings) answers it.
Result<void, SqlError> remember_settings(Db& db, const char* key, const std::vector<std::string>& cols,
                                         const std::string& from) {
    std::string sql = "INSERT OR REPLACE INTO app_meta (key, value) SELECT ?1, " + settings_row_object(cols) + from;
    if (auto r = db.run(sql, key); !r) return err(r.error());
    return {};
}

// Copies the sample's rows of a kept table beside the owner's and
// remembers the ids they took. Answers the number of rows inserted.
Result<int64_t, SqlError> copy_beside_owner(Db& db, const KeptTable& kept, const std::vector<std::string>& theirs,
                                            const std::vector<std::string>& ours,
                                            const std::vector<std::string>& shared) {
    const std::string t = quote_ident(kept.table);
    std::string owner_ids;
    {
        auto row = query_row(db, std::string(kOwnerIds) + t);
        if (!row) return err(row.error());
        if (*row) owner_ids = (*row)->text(0);
    }
    std::string same;
    for (const char* k : kept.key) {
        if (!has_column(ours, k)) continue;
        std::string c = quote_ident(k);
        same += " AND m." + c + " IS " + (has_column(theirs, k) ? "x." + c : std::string("NULL"));
    }
    std::string where =
        same.empty() ? "1" : "NOT EXISTS (SELECT 1 FROM main." + t + " AS m WHERE 1" + same + ")";
    auto from_sample = [](const std::string& c) { return "x." + quote_ident(c); };
    auto insert = [&](const std::vector<std::string>& cols, const std::string& cond) {
        return "INSERT INTO main." + t + " (" + column_list(cols, quote_ident) + ") SELECT " +
               column_list(cols, from_sample) + " FROM s." + t + " AS x WHERE " + cond;
    };

    int64_t inserted = 0;
    if (has_column(shared, "id")) {
        // First under the sample's own ids where those are free, then the
        // rest under new ids after every id in the table.
        std::vector<std::string> without_id;
        std::copy_if(shared.begin(), shared.end(), std::back_inserter(without_id),
                     [](const std::string& c) { return c != "id"; });
        auto free_ids = insert(shared, where + " AND NOT EXISTS (SELECT 1 FROM main." + t +
                                           " AS o WHERE o.id = x.id) ORDER BY x.id");
        if (auto r = db.exec(free_ids); !r) return err(r.error());
        inserted += db.changes();
        if (!without_id.empty()) {
            auto taken_ids = insert(without_id, where + " AND x.id IN (SELECT value FROM json_each(?1)) ORDER BY x.id");
            if (auto r = db.run(taken_ids, owner_ids); !r) return err(r.error());
            inserted += db.changes();
        }
    } else {
        if (auto r = db.exec(insert(shared, where)); !r) return err(r.error());
        inserted += db.changes();
    }
    std::string remember = "INSERT OR REPLACE INTO app_meta (key, value) SELECT ?1, json_group_array(id) FROM (SELECT id "
                           "FROM main." + t + " WHERE id NOT IN (SELECT value FROM json_each(?2)) ORDER BY id)";
    if (auto r = db.run(remember, sample_ids_key(kept.table), owner_ids); !r) return err(r.error());
    return inserted;
}

// What the sample's purchase rows put in `product_id`: the product of the
// same name in the application's table (the sample's, under whatever id it
// took, or the owner's where the owner has that product already).
std::string purchase_product(const std::vector<std::string>& sample_product) {
    if (!has_column(sample_product, "id") || !has_column(sample_product, "name")) return "NULL";
    return "(SELECT m.id FROM main.product AS m, s.product AS p WHERE p.id = x.product_id AND m.name = p.name "
           "ORDER BY m.id LIMIT 1)";
}

// Copies the sample's rows of a table only the sample and imports fill,
// as they are.
Result<int64_t, SqlError> copy_as_is(Db& db, std::string_view table, const std::vector<std::string>& shared) {
    std::string product;
    if (table == "customer_month" && has_column(shared, "product_id")) {
        auto theirs = table_columns(db, "s", "product");
        if (!theirs) return err(theirs.error());
        product = purchase_product(*theirs);
    }
    auto expr = [&](const std::string& c) {
        return !product.empty() && c == "product_id" ? product : "x." + quote_ident(c);
    };
    const std::string t = quote_ident(table);
    std::string sql = "INSERT OR REPLACE INTO main." + t + " (" + column_list(shared, quote_ident) + ") SELECT " +
                      column_list(shared, expr) + " FROM s." + t + " AS x";
    if (auto r = db.exec(sql); !r) return err(r.error());
    return static_cast<int64_t>(db.changes());
}

// Whether a sample may go in now: none is in, and the owner has no data of
// their own. Asked once before the sample is attached, and again under the
// write lock, where the copy is made.
Result<void, AppError> may_install(Db& db) {
    auto at = sample_installed_at(db);
    if (!at) return err(AppError::sql_text(at.error()));
    if (*at) return err(AppError::plain(kAlreadyInstalled));
    auto own = own_data_count(db);
    if (!own) return err(AppError::sql_text(own.error()));
    if (*own > 0) {
        // Outside the lock the two looks are two reads: an install that went in
        // between them shows its rows here and its mark only now.
        auto now = sample_installed_at(db);
        if (!now) return err(AppError::sql_text(now.error()));
        return err(AppError::plain(*now ? kAlreadyInstalled : kOwnDataPresent));
    }
    return {};
}


// Copies the attached sample's tables in one transaction, beside what the
// owner keeps.
Result<nlohmann::json, AppError> copy_attached_sample(Db& db, const std::string& stamp) {
    if (auto r = check_sample_tables(db); !r) return err(std::move(r).error());
    auto tx = Tx::begin(db);
    if (!tx) return err(AppError::sql_text(tx.error()));
    // A failure undoes the copy before it is answered.
    auto undone = [&](AppError e) { return rolled_back(*tx, "sample_data: the install", std::move(e)); };
    // Another install (or an import) may have written between the first
    // look and this lock: asked again where nobody else can write.
    if (auto r = may_install(db); !r) return undone(std::move(r).error());
    auto in_table = [](const char* table, const SqlError& e) { return sql_text_after(std::string(table) + ": ", e); };

    nlohmann::json copied = nlohmann::json::object();
    for (const char* table : kSampleTables) {
        auto theirs = table_columns(db, "s", table);
        if (!theirs) return undone(AppError::sql_text(theirs.error()));
        auto ours = table_columns(db, "main", table);
        if (!ours) return undone(AppError::sql_text(ours.error()));
        if (ours->empty()) return undone(AppError::plain(std::string(table) + ": 表が見つかりません（migration 未適用）"));

        std::vector<std::string> shared;
        std::copy_if(theirs->begin(), theirs->end(), std::back_inserter(shared),
                     [&](const std::string& c) { return has_column(*ours, c); });
        if (shared.empty()) return undone(AppError::plain(std::string(table) + ": 共通の列がありません"));

        const KeptTable* kept = kept_table(table);
        const bool settings = std::string_view(table) == "customer_settings";
        if (settings && has_column(*theirs, "id")) {
            if (auto r = remember_settings(db, kSettingsBeforeKey, *ours, kUnchosenSettings); !r)
                return undone(in_table(table, r.error()));
            if (auto r = db.exec(std::string("DELETE") + kUnchosenSettings); !r)
                return undone(in_table(table, r.error()));
        }
        auto n = kept ? copy_beside_owner(db, *kept, *theirs, *ours, shared) : copy_as_is(db, table, shared);
        if (!n) return undone(in_table(table, n.error()));
        copied[table] = *n;
        if (settings) {
            std::string keep = "INSERT OR REPLACE INTO app_meta (key, value) SELECT ?1, " + settings_row_image(*ours) +
                               " FROM main.customer_settings WHERE id = 1 AND 1 IN (SELECT j.value FROM app_meta AS m, "
                               "json_each(m.value) AS j WHERE m.key = ?2)";
            if (auto r = db.run(keep, kSettingsRowKey, sample_ids_key(table)); !r) return undone(AppError::sql_text(r.error()));
            std::string taken = " FROM main.customer_settings WHERE id = 1 AND EXISTS (SELECT 1 FROM app_meta WHERE "
                                "key = '" + std::string(kSettingsBeforeKey) + "')";
            if (auto r = remember_settings(db, kSettingsSampleKey, *ours, taken); !r) return undone(AppError::sql_text(r.error()));
        }
    }
    if (auto r = db.run(kWriteMarker, stamp); !r) return undone(AppError::sql_text(r.error()));
    if (auto r = tx->commit(); !r) return err(AppError::sql_text(r.error()));
    return nlohmann::json{{"copied", std::move(copied)}, {"ok", true}};
}


}  // namespace

Result<nlohmann::json, AppError> sample_install_into(Db& db, const std::filesystem::path& sample,
                                                     const std::string& stamp) {
    if (auto r = may_install(db); !r) return err(std::move(r).error());
    auto attached = AttachedSample::attach(db, sample);
    if (!attached) return err(sample_damage(AppError::sql_text(attached.error()), sample));
    auto copied = copy_attached_sample(db, stamp);
    if (!copied) return err(whose_damage(db, sample, std::move(copied).error()));
    return copied;
}

Result<nlohmann::json, AppError> sample_install_via_temp(Db& db, const std::filesystem::path& shipped,
                                                         const std::string& stamp) {
    std::string stem =
        "quorvane_sample_" + std::to_string(::getpid()) + "_" + std::to_string(millis_since_epoch());
    auto cannot_copy = [&](const std::string& to, const std::string& why) {
        return AppError::plain("サンプルを一時フォルダに写せません（" + shipped.string() + " → " + to + "）: " + why);
    };
    auto tmp = TempSample::create(stem);
    if (!tmp) {
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec);
        return err(cannot_copy((dir / (stem + "_XXXXXX.db")).string(), tmp.error()));
    }
    if (auto r = tmp->copy_from(shipped); !r) return err(cannot_copy(tmp->path(), r.error()));
    return sample_install_into(db, tmp->path(), stamp);
}

namespace {

// Damage met in the sample, not in the owner's database: the answer names
// the sample and says the owner's data is as it was, in place of the words
// that tell the owner to move their database aside.
Result<nlohmann::json, AppError> told_as_sample(Result<nlohmann::json, AppError> r, const AppState& state,
                                                const std::string& sample_name) {
    if (r || r.error().damaged_file.empty()) return r;
    std::error_code ec;
    if (std::filesystem::equivalent(r.error().damaged_file, state.db_path, ec) && !ec) return r;
    AppError e = std::move(r).error();
    const std::string said = "サンプルのファイル（" + sample_name +
                             "）が壊れているか、データベースではありません。あなたのデータには何も書き込んでいません。";
    const std::string_view owner = damaged_db_sentence();
    if (size_t at = e.text.find(owner); at != std::string::npos) e.text.replace(at, owner.size(), said);
    else e.text = said + "（" + e.text + "）";
    return err(std::move(e));
}

}  // namespace

Result<nlohmann::json, AppError> sample_data_install(AppHandle& app, const AppState& state) {
    auto dir = app.resource_dir();
    if (!dir) return err(AppError::plain("サンプルの置き場所が分かりません: リソースのフォルダがありません"));
    std::filesystem::path file = *dir / kSampleFileName;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return err(AppError::plain("サンプルのファイルが見つかりません: " + file.string()));
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return told_as_sample(sample_install_via_temp(*db, file, now_ymd_hms()), state, file.string());
}

Result<nlohmann::json, AppError> sample_data_install_bytes(const AppState& state,
                                                           const std::vector<uint8_t>& bytes) {
    static const char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    if (bytes.size() < 100 || std::memcmp(bytes.data(), kHeader, sizeof kHeader) != 0)
        return err(AppError::plain(kNotSqlite));
    if (bytes.size() > kMaxSampleBytes) return err(AppError::plain(too_large_text()));
    auto tmp = TempSample::create("quorvane_sample_" + std::to_string(::getpid()));
    if (!tmp) return err(AppError::plain("一時ファイルに書けません: " + tmp.error()));
    if (auto r = tmp->write_and_close(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); !r)
        return err(AppError::plain("一時ファイルに書けません: " + r.error()));
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return told_as_sample(sample_install_into(*db, tmp->path(), now_ymd_hms()), state, kSentSampleName);
}

}  // namespace quorvane::settei
