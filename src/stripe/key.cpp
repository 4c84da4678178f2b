/*
 * Checks, stores, masks and tries out the secret key. save_key lets a key into the secret store
 * only with a known prefix; masked_key, stripe_status and stripe_verify read it back through
 * read_key. stripe_status joins the masked key with figures from the database and sends no
 * request, while stripe_verify takes the stored key through fetch_account to the service, where
 * parse_account reduces the answer to a StripeAccount.
 */
#include "stripe/key.h"

#include "base/db.h"
#include "base/or_null.h"
#include "base/secret_store.h"
#include "base/stored_figures.h"
#include "base/text.h"
#include "stripe/client.h"

namespace quorvane::stripe {

namespace {

constexpr size_t kShortKeyBytes = 12;
constexpr const char* kFourBullets = "••••";
constexpr const char* kEightBullets = "••••••••";

// UTF-8 continuation bytes have the form 10xxxxxx; skipping them keeps a cut from falling inside a
// character.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte length of the first `n` code points.
size_t first_chars(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t seen = 0; i < s.size() && seen < n; ++seen) {
        ++i;
        while (i < s.size() && is_continuation(s[i])) ++i;
    }
    return i;
}

// The byte offset where the last `n` code points begin.
size_t last_chars(std::string_view s, size_t n) {
    size_t i = s.size();
    // Each round steps back over one character: past its continuation bytes to its lead byte. With
    // fewer than n characters the offset ends at 0.
    for (size_t seen = 0; i > 0 && seen < n; ++seen) {
        --i;
        while (i > 0 && is_continuation(s[i])) --i;
    }
    return i;
}

std::string form_error_text() {
    std::string text = "Stripe の秘密鍵の形が違います（";
    bool first = true;
    for (auto prefix : kKeyPrefixes) {
        if (!first) text += " / ";
        text += prefix;
        first = false;
    }
    return text + " で始まる文字列です）";
}

// An empty name counts as absent, which lets parse_account go on to the dashboard name.
std::optional<std::string> nonempty_string(const nlohmann::json& obj, const char* name) {
    auto s = json_string(obj, name);
    if (!s || s->empty()) return std::nullopt;
    return s;
}

}  // namespace

Result<void, AppError> save_key(std::string_view key) {
    std::string_view trimmed = trim_unicode(key);
    if (trimmed.empty()) return err(AppError::plain("Stripe の秘密鍵が空です"));
    bool known = false;
    // The 8 is the length of each entry in kKeyPrefixes; a prefix of another length would not
    // match here unless both numbers follow it.
    for (auto prefix : kKeyPrefixes)
        if (trimmed.size() >= 8 && trimmed.substr(0, 8) == prefix) known = true;
    if (!known) return err(AppError::plain(form_error_text()));
    if (auto r = store_secret(kSecretStripeSecretKey, trimmed); !r)
        return err(AppError::plain("鍵の保存に失敗：" + r.error().display()));
    return {};
}

Result<void, AppError> stripe_delete_key() {
    if (auto r = delete_secret(kSecretStripeSecretKey); !r)
        return err(AppError::plain("鍵の削除に失敗：" + r.error().display()));
    return {};
}

std::string mask_key(std::string_view key) {
    if (key.size() < kShortKeyBytes) return kFourBullets;
    auto underscore = key.find('_');
    // The underscore itself is kept: a key that begins "sk_live_" and ends in 1234 has its first
    // underscore at 2, so head is 3 and the result is "sk_", eight bullets and "1234".
    size_t head = underscore == std::string_view::npos ? first_chars(key, 3) : underscore + 1;
    return std::string(key.substr(0, head)) + kEightBullets + std::string(key.substr(last_chars(key, 4)));
}

std::optional<std::string> masked_key() {
    auto key = read_key();
    if (!key) return std::nullopt;
    return mask_key(*key);
}

Result<nlohmann::json, AppError> stripe_status(const AppState& state) {
    auto key = read_key();
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    auto figures = payment_figures(*db, "stripe", PaymentAmount::yen);
    if (!figures) return err(std::move(figures).error());
    nlohmann::json out = nlohmann::json::object();
    // An entry that holds an empty string gives has_key false, while masked_key is then four
    // bullets and not null.
    out["has_key"] = key && !key->empty();
    out["masked_key"] = key ? nlohmann::json(mask_key(*key)) : nlohmann::json(nullptr);
    out["pending_fx_in_db"] = figures->missing;
    out["rows_in_db"] = figures->rows;
    out["sum_in_db"] = figures->sum;
    return out;
}

void to_json(nlohmann::ordered_json& j, const StripeAccount& a) {
    j = nlohmann::ordered_json{{"id", a.id},
                               {"display_name", or_null(a.display_name)},
                               {"email", or_null(a.email)},
                               {"country", or_null(a.country)},
                               {"default_currency", or_null(a.default_currency)},
                               {"livemode", a.livemode}};
}

StripeAccount parse_account(const nlohmann::json& answer) {
    StripeAccount a;
    if (!answer.is_object()) return a;
    // An answer without a string "object" compares unequal to "list" and is read as an account.
    if (json_string(answer, "object") == "list") {
        auto data = answer.find("data");
        // An empty list still shows that the key was accepted, so it gives a default account, with
        // no currency and livemode false, and no error.
        if (data == answer.end() || !data->is_array() || data->empty()) return a;
        const auto& first = data->front();
        a.default_currency = json_string(first, "currency");
        if (first.is_object()) {
            auto live = first.find("livemode");
            a.livemode = live != first.end() && live->is_boolean() && live->get<bool>();
        }
        return a;
    }
    a.id = json_string(answer, "id").value_or("");
    a.email = json_string(answer, "email");
    a.country = json_string(answer, "country");
    a.default_currency = json_string(answer, "default_currency");
    auto live = answer.find("livemode");
    a.livemode = live != answer.end() && live->is_boolean() && live->get<bool>();
    if (auto profile = answer.find("business_profile"); profile != answer.end())
        a.display_name = nonempty_string(*profile, "name");
    if (!a.display_name) {
        auto settings = answer.find("settings");
        if (settings != answer.end() && settings->is_object()) {
            auto dashboard = settings->find("dashboard");
            if (dashboard != settings->end()) a.display_name = nonempty_string(*dashboard, "display_name");
        }
    }
    return a;
}

Result<StripeAccount, AppError> fetch_account(std::string_view key) {
    HttpClient client(kVerifyTimeout);
    // Asking for one charge also tests the right to read charges, which a restricted key without
    // it fails with a 403. The answer is a list, so id, name, mail and country stay empty in the
    // result.
    auto answer = get_json(client, "/v1/charges?limit=1", key);
    if (!answer) {
        const Refusals refusals{
            std::string("秘密鍵が Stripe に受け付けられませんでした（401）。鍵をもう一度確かめてください。"),
            std::string(kChargesPermissionText),
        };
        return err(AppError::service_failure(answer.error(), stripe_error_text(answer.error(), refusals)));
    }
    return parse_account(*answer);
}

Result<StripeAccount, AppError> stripe_verify() {
    auto key = read_key();
    if (!key) return err(AppError::plain(kMissingKeyText));
    auto account = fetch_account(*key);
    if (!account) return err(std::move(account).error());
    return std::move(*account);
}

}  // namespace quorvane::stripe
