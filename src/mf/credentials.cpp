/*
 * Turns the token endpoint's JSON answer into a TokenResponse and keeps the link's keys and tokens
 * in the secret store. Decoding works on the body alone and reports problems as text; storing is a
 * separate step that takes the decoded record and returns MfError. Nothing is cached here, so each
 * check reads the store afresh. The expiry is stored as decimal text, already shortened by a
 * margin.
 */
#include "mf/credentials.h"

#include <chrono>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/json_error.h"
#include "base/outside_json.h"
#include "base/secret_store.h"
#include "base/text.h"

namespace quorvane::mf {

using nlohmann::json;

namespace {

constexpr const char* kRecord = "struct TokenResponse";

// How an unexpected value is named; a text value is never quoted: it could
// be a token.
std::string type_text(const json& v) { return v.is_string() ? "string" : json_value_text(v); }

std::string decode_error(const std::string& detail) {
    return "error decoding response body: " + detail + " (expected " + kRecord + ")";
}

// A JSON null is refused here as a mistyped value, whereas optional_text takes it as absent.
Result<std::string, std::string> required_text(const json& root, const char* key) {
    auto it = root.find(key);
    if (it == root.end()) return err(decode_error(missing_field(key)));
    if (!it->is_string()) return err(decode_error("invalid type: " + type_text(*it) + ", expected a string"));
    return it->get<std::string>();
}

Result<std::optional<std::string>, std::string> optional_text(const json& root, const char* key) {
    auto it = root.find(key);
    if (it == root.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return err(decode_error("invalid type: " + type_text(*it) + ", expected a string"));
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<TokenResponse, std::string> decode_token_response(std::string_view body) {
    // The parser keeps the last of repeated keys; the record refuses them.
    std::set<std::string> seen;
    std::optional<std::string> repeated;
    // Depth 1 means keys of the root object, so {"scope":"a","scope":"b"} is caught but a repeat
    // inside a nested object is not. Unknown keys count too, and only the first repeat is kept for
    // the message.
    json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1) {
            std::string key = parsed.get<std::string>();
            if (!seen.insert(key).second && !repeated) repeated = key;
        }
        // True keeps the parsed element; the callback only watches and filters nothing out.
        return true;
    };
    // Runs before the parse, so a body nested too deeply is refused before a tree is built from
    // it.
    if (!json_depth_within(body)) return err(decode_error(outside_json_too_deep_text()));
    // With exceptions off, malformed input comes back as a discarded value, which the next check
    // turns into an error.
    json root = json::parse(body, watch, false);
    if (root.is_discarded()) return err(decode_error("the body is not JSON"));
    if (!root.is_object()) return err(decode_error("invalid type: " + type_text(root) + ", expected " + kRecord));
    if (repeated) return err(decode_error("duplicate field `" + *repeated + "`"));

    TokenResponse t;
    auto access = required_text(root, "access_token");
    if (!access) return err(access.error());
    t.access_token = std::move(*access);
    auto refresh = optional_text(root, "refresh_token");
    if (!refresh) return err(refresh.error());
    t.refresh_token = std::move(*refresh);
    auto type = required_text(root, "token_type");
    if (!type) return err(type.error());
    t.token_type = std::move(*type);
    auto exp = root.find("expires_in");
    if (exp == root.end()) return err(decode_error(missing_field("expires_in")));
    // Only a non-negative integer literal passes: 3600 does, while -1, 3600.0 and "3600" are
    // refused.
    if (!exp->is_number_unsigned()) return err(decode_error("invalid type: " + type_text(*exp) + ", expected u64"));
    t.expires_in = exp->get<uint64_t>();
    auto scope = optional_text(root, "scope");
    if (!scope) return err(scope.error());
    t.scope = std::move(*scope);
    return t;
}

Result<void, MfError> save_credentials(std::string_view client_id, std::string_view client_secret) {
    std::string_view id = trim_unicode(client_id);
    std::string_view secret = trim_unicode(client_secret);
    // Checked after trimming, so a value of blanks alone is refused before the store is touched.
    if (id.empty() || secret.empty()) return err(MfError::other("鍵が空です"));
    // One change: an id beside the secret of another would sign in as neither.
    if (auto r = store_secrets({{kSecretMfClientId, id}, {kSecretMfClientSecret, secret}}); !r) return err(r.error());
    return {};
}

bool has_credentials() {
    auto id = read_secret(kSecretMfClientId);
    // Two levels: the read itself may fail, or succeed and find no entry.
    if (!id || !id->has_value()) return false;
    auto secret = read_secret(kSecretMfClientSecret);
    return secret && secret->has_value();
}

uint64_t unix_now() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A negative count cast to uint64_t would wrap to a huge time, hence the clamp to 0.
    return s.count() < 0 ? 0 : static_cast<uint64_t>(s.count());
}

Result<void, MfError> persist_tokens_at(const TokenResponse& token, uint64_t now) {
    if (auto r = store_secret(kSecretMfAccessToken, token.access_token); !r) return err(r.error());
    // An answer without a refresh token leaves the stored one in place, so it stays usable for the
    // next refresh.
    if (token.refresh_token) {
        if (auto r = store_secret(kSecretMfRefreshToken, *token.refresh_token); !r) return err(r.error());
    }
    // The test comes first because the subtraction is unsigned: 3600 gives 3540, while 45 gives 0
    // and the token counts as expired from `now` on.
    uint64_t margin = token.expires_in >= 60 ? token.expires_in - 60 : 0;
    if (auto r = store_secret(kSecretMfAccessExpiresAt, std::to_string(now + margin)); !r) return err(r.error());
    return {};
}

Result<void, MfError> persist_tokens(const TokenResponse& token) { return persist_tokens_at(token, unix_now()); }

bool is_key_unreadable() {
    for (const char* name : {kSecretMfRefreshToken, kSecretMfClientId, kSecretMfClientSecret}) {
        auto r = read_secret(name);
        // An absent entry or another kind of read error does not count, and the access token is
        // not among the entries looked at.
        if (!r && r.error().kind == StoreError::Kind::Crypto) return true;
    }
    return false;
}

}  // namespace quorvane::mf
