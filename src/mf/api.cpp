#include "mf/api.h"

#include <cctype>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/secret_store.h"
#include "base/text.h"
#include "mf/oauth.h"
#include "mf/status.h"

namespace quorvane::mf {

namespace {

constexpr std::string_view kLogTarget = "app_lib::mf";

// The refusal's code kept for the link status: RFC 6749's error codes are
// short words of letters, digits and "_"; anything longer or else is left out.
constexpr size_t kRefusalCodeBytes = 64;

// Held around every refresh-and-store and every store of a new grant.
std::mutex g_token_lock;

// Told when the link's state may have changed (a refusal kept or ended, a
// new grant); set once at start-up, before any request.
LinkListener g_link_listener;

void tell_link_changed() {
    if (g_link_listener) g_link_listener();
}

// The error code of an OAuth error answer ({"error":"invalid_grant",…}),
// when the body is one and the code is a plain word.
std::optional<std::string> oauth_error_code(std::string_view body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("error");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    const std::string code = it->get<std::string>();
    if (code.empty() || code.size() > kRefusalCodeBytes) return std::nullopt;
    for (char c : code)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return std::nullopt;
    return code;
}

struct ClientKeys {
    std::string id;
    std::string secret;
};

Result<ClientKeys, MfError> read_client_keys() {
    auto id = read_secret(kSecretMfClientId);
    if (!id) return err(id.error());
    if (!id->has_value()) return err(MfError::no_credentials());
    auto secret = read_secret(kSecretMfClientSecret);
    if (!secret) return err(secret.error());
    if (!secret->has_value()) return err(MfError::no_credentials());
    return ClientKeys{std::move(**id), std::move(**secret)};
}

Result<std::string, MfError> read_refresh_token() {
    auto r = read_secret(kSecretMfRefreshToken);
    if (!r) return err(r.error());
    if (!r->has_value()) return err(MfError::not_connected());
    return std::move(**r);
}

// The stored access token while it is current.
Result<std::optional<std::string>, MfError> current_token() {
    auto token = read_secret(kSecretMfAccessToken);
    if (!token) return err(token.error());
    auto expires = read_secret(kSecretMfAccessExpiresAt);
    if (!expires) return err(expires.error());
    if (!token->has_value() || !expires->has_value()) return std::optional<std::string>{};
    auto at = whole_decimal<uint64_t>(**expires, DecimalSign::plus);  // anything else is no expiry
    if (!at || unix_now() >= *at) return std::optional<std::string>{};
    return std::move(*token);
}

Result<TokenResponse, MfError> token_request(const HttpClient& client, std::string_view client_id,
                                             std::string_view client_secret, const FormPairs& form) {
    std::string url = auth_base_url() + "/token";
    if (auto bad = url_problem(url)) return err(MfError::other(*bad));
    std::vector<HttpHeader> headers = {{"Authorization", basic_auth_header(client_id, client_secret), true}};
    auto resp = client.post_form(url, std::move(headers), form);
    if (!resp) return err(MfError::http(resp.error()));
    if (resp->status < 200 || resp->status > 299) return err(MfError::api(resp->status, std::move(resp->body)));
    auto token = decode_token_response(resp->body);
    if (!token)
        return err(MfError::http("マネーフォワードからの鍵の返事が読めない形でした。しばらく待ってから、もう一度試してください。"
                                 "続くときは、マネーフォワードの障害のお知らせを確かめてください。（" +
                                 token.error() + "）"));
    return std::move(*token);
}

// The identity host turned the grant down: a refresh token revoked, expired
// or of other keys; an authorisation code spent, run out, or sent with keys
// or a redirect it does not know. RFC 6749 answers these 400, or 401 for the
// client's keys; a 5xx is the service's trouble and passes.
bool token_refused(const MfError& e) { return e.is(AppError::Kind::Api) && (e.status == 400 || e.status == 401); }

// The owner's text of a refused code exchange: nothing was linked, and
// pressing the link button again makes a new code.
std::string connect_refused_text(std::string_view refusal) {
    return "マネーフォワードが連携を受け付けませんでした。「マネーフォワードと連携」をもう一度押してください。続くときは、"
           "鍵①・鍵②と、マネーフォワードに登録した折り返し先（" +
           std::string(kRedirectUri) + "）を確かめてください。（" + std::string(refusal) + "）";
}

// New tokens stored, and the refusal of the old ones cleared. A refusal left
// behind would have the link status ask the owner to link again, so a failure
// to clear it is the answer too.
Result<void, MfError> store_tokens(const TokenResponse& token) {
    if (auto stored = persist_tokens(token); !stored) return stored;
    if (auto cleared = delete_secret(kSecretMfRefreshRefused); !cleared) return err(std::move(cleared).error());
    return {};
}

// Refreshes with the stored refresh token and stores the answer. The
// caller holds g_token_lock.
Result<std::string, MfError> refresh_and_store(const HttpClient& client, const ClientKeys& keys) {
    auto refresh = read_refresh_token();
    if (!refresh) return err(refresh.error());
    auto token = refresh_access(client, keys.id, keys.secret, *refresh);
    if (!token) {
        if (!token_refused(token.error())) return err(token.error());
        // Kept for the link status, which then asks the owner to link again;
        // the one who asked is told the same at once.
        std::string refusal = refusal_words(token.error().status, token.error().text);
        if (auto kept = store_secret(kSecretMfRefreshRefused, refusal); !kept)
            log_warn("mf refresh refusal not kept: " + kept.error().display(), kLogTarget);
        tell_link_changed();
        return err(MfError(AppError::plain(relink_text(refusal))));
    }
    auto was_refused = read_secret(kSecretMfRefreshRefused);
    if (auto stored = store_tokens(*token); !stored) return err(std::move(stored).error());
    if (was_refused && was_refused->has_value()) tell_link_changed();
    log_info("mf access token refreshed", kLogTarget);
    return std::move(token->access_token);
}

Result<ApiAnswer, MfError> checked_kind(std::string_view kind) {
    if (kind == "pl" || kind == "bs") return ApiAnswer{};
    return err(MfError::other("unknown kind: " + std::string(kind)));
}

}  // namespace

std::string refusal_words(uint16_t status, std::string_view body) {
    std::string out = "マネーフォワードの答え：HTTP " + std::to_string(status);
    if (auto code = oauth_error_code(body)) out += " " + *code;
    return out;
}

void set_link_listener(LinkListener listener) { g_link_listener = std::move(listener); }

HttpClient make_client() { return HttpClient(kRequestTimeout); }

Result<TokenResponse, MfError> exchange_code(const HttpClient& client, std::string_view client_id,
                                             std::string_view client_secret, std::string_view code) {
    auto token = token_request(client, client_id, client_secret,
                               {{"grant_type", "authorization_code"}, {"code", std::string(code)}, {"redirect_uri", kRedirectUri}});
    // A link refused here was never made: nothing is kept, a link made before stands.
    if (!token && token_refused(token.error()))
        return err(MfError(AppError::plain(connect_refused_text(refusal_words(token.error().status, token.error().text)))));
    return token;
}

Result<TokenResponse, MfError> refresh_access(const HttpClient& client, std::string_view client_id,
                                              std::string_view client_secret, std::string_view refresh_token) {
    return token_request(client, client_id, client_secret,
                         {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}});
}

Result<std::string, MfError> ensure_access_token(const HttpClient& client) {
    auto keys = read_client_keys();
    if (!keys) return err(keys.error());
    std::lock_guard<std::mutex> lock(g_token_lock);
    auto current = current_token();
    if (!current) return err(current.error());
    if (current->has_value()) return std::move(**current);
    return refresh_and_store(client, *keys);
}

Result<std::string, MfError> refresh_after_401(const HttpClient& client, std::string_view rejected) {
    auto keys = read_client_keys();
    if (!keys) return err(keys.error());
    std::lock_guard<std::mutex> lock(g_token_lock);
    // Another request may have refreshed while this one waited for the lock.
    auto current = current_token();
    if (current && current->has_value() && **current != rejected) return std::move(**current);
    return refresh_and_store(client, *keys);
}

Result<void, MfError> store_grant(const TokenResponse& token) {
    std::lock_guard<std::mutex> lock(g_token_lock);
    // A new grant ends a refusal of the old one.
    auto stored = store_tokens(token);
    tell_link_changed();
    return stored;
}

Result<ApiAnswer, MfError> api_get(const HttpClient& client, std::string_view token, std::string_view path,
                                   const FormPairs& query) {
    std::string url = api_base_url() + std::string(path);
    if (!query.empty()) url += "?" + form_urlencode(query);
    if (auto bad = url_problem(url)) return err(MfError::other(*bad));
    std::vector<HttpHeader> headers = {
        {"Authorization", "Bearer " + std::string(token), true},
        {"Accept", "application/json", false},
    };
    auto resp = client.get(std::move(url), std::move(headers));
    if (!resp) return err(MfError::http(resp.error()));
    return ApiAnswer{resp->status, std::move(resp->body)};
}

Result<ApiAnswer, MfError> with_401_retry(const HttpClient& client, std::string& token, const ApiRequest& send) {
    auto first = send(token);
    if (!first || first->status != 401) return first;
    auto fresh = refresh_after_401(client, token);
    if (!fresh) return err(fresh.error());
    token = std::move(*fresh);
    return send(token);
}

Result<ApiAnswer, MfError> fetch_term_settings(const HttpClient& client, std::string_view token) {
    return api_get(client, token, "/api/v3/term_settings");
}

Result<ApiAnswer, MfError> fetch_trial_balance(const HttpClient& client, std::string_view token,
                                               std::string_view kind, int32_t fiscal_year, uint32_t start_month,
                                               uint32_t end_month) {
    if (auto k = checked_kind(kind); !k) return k;
    return api_get(client, token, "/api/v3/reports/trial_balance_" + std::string(kind),
                   {{"fiscal_year", std::to_string(fiscal_year)},
                    {"start_month", std::to_string(start_month)},
                    {"end_month", std::to_string(end_month)}});
}

Result<ApiAnswer, MfError> fetch_transition(const HttpClient& client, std::string_view token, std::string_view kind,
                                            std::optional<int32_t> fiscal_year) {
    if (auto k = checked_kind(kind); !k) return k;
    FormPairs query = {{"type", "monthly"}};
    if (fiscal_year) query.emplace_back("fiscal_year", std::to_string(*fiscal_year));
    return api_get(client, token, "/api/v3/reports/transition_" + std::string(kind), query);
}

Result<ApiAnswer, MfError> fetch_office(const HttpClient& client, std::string_view token) {
    return api_get(client, token, "/api/v3/offices");
}

Result<ApiAnswer, MfError> fetch_accounts(const HttpClient& client, std::string_view token) {
    return api_get(client, token, "/api/v3/accounts");
}

std::optional<MfError> permission_refusal(const ApiAnswer& answer) {
    auto text = kengen_ga_furui(answer.status, answer.body);
    if (!text) return std::nullopt;
    return MfError::other(std::move(*text));
}

}  // namespace quorvane::mf
