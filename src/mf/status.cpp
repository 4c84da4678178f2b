/*
 * Gathers the link's status from two places, the secret store and the sync log, and shapes it for
 * the answer. build_status reads the secrets first, then the log through read_last_status, and
 * lets a stored refusal override the log's error at the end. Failures on the way are turned into
 * empty fields or false.
 */
#include "mf/status.h"

#include "base/db.h"
#include "base/log.h"
#include "base/or_null.h"
#include "base/secret_store.h"
#include "mf/credentials.h"

namespace quorvane::mf {

namespace {

constexpr const char* kLastOkSql = "SELECT ran_at FROM mf_sync_log WHERE ok=1 ORDER BY id DESC LIMIT 1";
constexpr const char* kNewestRunSql = "SELECT ran_at FROM mf_sync_log ORDER BY id DESC LIMIT 1";
constexpr const char* kNewestErrorSql =
    "SELECT error FROM mf_sync_log WHERE ran_at = ?1 AND ok = 0 ORDER BY id DESC LIMIT 1";

}  // namespace

void to_json(nlohmann::ordered_json& j, const MfStatus& s) {
    j = nlohmann::ordered_json::object();
    j["has_credentials"] = s.has_credentials;
    j["connected"] = s.connected;
    j["last_sync_at"] = or_null(s.last_sync_at);
    j["last_sync_error"] = or_null(s.last_sync_error);
    j["redirect_uri"] = s.redirect_uri;
    j["key_unreadable"] = s.key_unreadable;
}

// Database errors leave the two sync fields null: the status never fails.
LastSync read_last_status(Db& db) {
    LastSync out;
    // value_or folds a failed query into the same empty value as a missing row.
    out.last_sync_at = query_one<std::string>(db, kLastOkSql).value_or(std::nullopt);
    // The newest run is looked up whatever its outcome, so an error from before a later success is
    // not shown. After a success and then a failure, both the older success time and the new error
    // are filled.
    auto newest = query_one<std::string>(db, kNewestRunSql).value_or(std::nullopt);
    if (newest) out.last_sync_error = query_one<std::string>(db, kNewestErrorSql, *newest).value_or(std::nullopt);
    return out;
}

std::string relink_text(std::string_view refusal) {
    return "マネーフォワードとの連携が切れています（マネーフォワードが連携の更新を受け付けませんでした。連携を取り消したか、"
           "期限が切れたか、鍵が変わったためです）。「マネーフォワードとの連携」で「マネーフォワードと連携」を押して、"
           "もう一度繋いでください。取り込んだ数字は消えません。（" +
           std::string(refusal) + "）";
}

MfStatus build_status(const std::string& db_path) {
    MfStatus s;
    s.has_credentials = has_credentials();
    auto refresh = read_secret(kSecretMfRefreshToken);
    auto refused = read_secret(kSecretMfRefreshRefused);
    // A refusal entry that cannot be read counts as no refusal; one that is present makes the
    // relink necessary.
    s.relink_needed = refused && refused->has_value();
    // A refresh token the service has refused links nothing: it stays
    // stored beside the refusal until the next grant replaces it.
    s.connected = refresh && refresh->has_value() && !s.relink_needed;
    if (auto db = open_app_db(AppState{db_path})) {
        LastSync last = read_last_status(*db);
        s.last_sync_at = std::move(last.last_sync_at);
        s.last_sync_error = std::move(last.last_sync_error);
    } else {
        log_warn("mf status: the database did not open: " + db.error().display());
    }
    // This must come after the log has been read, or the log's error would replace the relink
    // text. Dereferencing `refused` twice is valid because `relink_needed` is true only when it
    // holds a text.
    if (s.relink_needed) s.last_sync_error = relink_text(**refused);
    s.redirect_uri = kRedirectUri;
    s.key_unreadable = is_key_unreadable();
    return s;
}

}  // namespace quorvane::mf
