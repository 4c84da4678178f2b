/*
 * Keeps one API key in the secret store and uses it to ask UTAGE for its totals. save_key checks a
 * pasted key before storing it, and the readers share readable_key, so an unreadable store, a
 * missing entry and an empty one look the same to them. utage_verify passes the stored key to
 * fetch_account, which makes four requests one after another, while utage_status sends nothing to
 * UTAGE and reports on the key beside figures from the local database.
 */
#include "utage/key.h"

#include "base/db.h"
#include "base/secret_store.h"
#include "base/stored_figures.h"
#include "base/text.h"
#include "utage/client.h"

namespace quorvane::utage {

namespace {

constexpr size_t kKeyMinBytes = 32;
constexpr size_t kKeyMaxBytes = 256;

constexpr std::string_view kCustomerRows = "SELECT COUNT(*) FROM customer WHERE source='utage'";
constexpr std::string_view kCustomerUniq =
    "SELECT COUNT(DISTINCT LOWER(TRIM(email))) FROM customer WHERE source='utage' AND email IS NOT NULL AND "
    "TRIM(email)<>''";

bool key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The stored key when it can be read and is not empty.
std::optional<std::string> readable_key() {
    auto r = read_secret(kSecretUtageApiKey);
    if (!r || !r->has_value() || (*r)->empty()) return std::nullopt;
    return std::move(**r);
}

// An answer without a numeric meta.total counts as 0 and is no error; each level is checked before
// the next is reached, since find on a missing object has nothing to search.
int64_t meta_total(const nlohmann::json& answer) {
    if (!answer.is_object()) return 0;
    auto meta = answer.find("meta");
    if (meta == answer.end() || !meta->is_object()) return 0;
    auto total = meta->find("total");
    if (total == meta->end()) return 0;
    return json_i64(*total).value_or(0);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const UtageAccount& a) {
    j = nlohmann::ordered_json{{"funnels_count", a.funnels_count},
                               {"events_count", a.events_count},
                               {"paid_events_count", a.paid_events_count},
                               {"members_count", a.members_count},
                               {"accounts_count", a.accounts_count}};
}

Result<void, AppError> save_key(std::string_view key) {
    std::string_view trimmed = trim_unicode(key);
    if (trimmed.empty()) return err(AppError::plain("UTAGE の API キーが空です"));
    // The length is in bytes and is checked before the characters: eleven three-byte kana make 33
    // bytes, pass here and are refused by the loop below.
    if (trimmed.size() < kKeyMinBytes || trimmed.size() > kKeyMaxBytes)
        return err(AppError::plain("UTAGE の API キーの形が違います（32〜256 文字の英数字）"));
    for (char c : trimmed)
        if (!key_char(c)) return err(AppError::plain("UTAGE の API キーに使えない文字が入っています"));
    if (auto r = store_secret(kSecretUtageApiKey, trimmed); !r)
        return err(AppError::plain("鍵の保存に失敗：" + r.error().display()));
    return {};
}

std::string mask_key(std::string_view key) {
    if (char_count(key) <= 7) return "••••";
    // Back over four code points (continuation bytes belong to the one before).
    size_t start = key.size();
    // Steps back bytewise and counts only bytes that start a code point. For "abcdéfgh" it passes
    // h, g, f and the second byte of é uncounted, then stops on é's first byte, so the tail is
    // "éfgh" and no character is cut.
    for (int seen = 0; seen < 4 && start > 0;) {
        --start;
        if ((static_cast<unsigned char>(key[start]) & 0xC0) != 0x80) ++seen;
    }
    return "••••••••" + std::string(key.substr(start));
}

std::optional<std::string> masked_key() {
    auto key = readable_key();
    if (!key) return std::nullopt;
    return mask_key(*key);
}

Result<std::string, AppError> stored_key() {
    auto key = readable_key();
    if (!key) return err(AppError::plain(kMissingKey));
    return std::move(*key);
}

// The first failing request ends the check and its error is returned; counts already gathered are
// dropped with the local account.
Result<UtageAccount, ServiceError> fetch_account(const HttpClient& client, std::string_view key) {
    const std::string base = base_url();
    UtageAccount account;
    auto funnels = get_json(client, base + "/v1/funnels?per_page=1", key);
    if (!funnels) return err(funnels.error());
    account.funnels_count = meta_total(*funnels);

    // Asks for up to 100 items where the other requests ask for one, because the loop below reads
    // fee_type from the items themselves.
    auto events = get_json(client, base + "/v1/events?per_page=100", key);
    if (!events) return err(events.error());
    account.events_count = meta_total(*events);
    if (events->is_object()) {
        auto data = events->find("data");
        if (data != events->end() && data->is_array()) {
            for (const auto& item : *data) {
                if (!item.is_object()) continue;
                auto fee = item.find("fee_type");
                // get_ref throws on a value of another type, so is_string has to come first.
                if (fee != item.end() && fee->is_string() && fee->get_ref<const std::string&>() == "paid")
                    ++account.paid_events_count;
            }
        }
    }

    auto members = get_json(client, base + "/v1/members?per_page=1", key);
    if (!members) return err(members.error());
    account.members_count = meta_total(*members);

    auto accounts = get_json(client, base + "/v1/accounts?per_page=1", key);
    if (!accounts) return err(accounts.error());
    account.accounts_count = meta_total(*accounts);
    return account;
}

Result<void, AppError> utage_save_key(std::string_view api_key) { return save_key(api_key); }

Result<void, AppError> utage_delete_key() {
    if (auto r = delete_secret(kSecretUtageApiKey); !r)
        return err(AppError::plain("鍵の削除に失敗：" + r.error().display()));
    return {};
}

Result<nlohmann::json, AppError> utage_status(const AppState& state) {
    // A key that cannot be read is no error here: has_key becomes false and masked_key null, while
    // a database failure below ends the command.
    auto key = readable_key();
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    auto customer_rows = stored_count(*db, kCustomerRows);
    if (!customer_rows) return err(std::move(customer_rows).error());
    auto customer_uniq = stored_count(*db, kCustomerUniq);
    if (!customer_uniq) return err(std::move(customer_uniq).error());
    auto payments = payment_figures(*db, "utage_kessai");
    if (!payments) return err(std::move(payments).error());

    nlohmann::json out = nlohmann::json::object();
    out["has_key"] = key.has_value();
    out["masked_key"] = key ? nlohmann::json(mask_key(*key)) : nlohmann::json(nullptr);
    out["customer_rows_in_db"] = *customer_rows;
    out["customer_uniq_in_db"] = *customer_uniq;
    out["payment_rows_in_db"] = payments->rows;
    out["payment_sum_in_db"] = payments->sum;
    return out;
}

Result<UtageAccount, AppError> utage_verify() {
    auto key = stored_key();
    if (!key) return err(std::move(key).error());
    auto account = fetch_account(http_client(), *key);
    if (!account) return err(AppError::service_failure(account.error(), utage_error_text(account.error())));
    return std::move(*account);
}

}  // namespace quorvane::utage
