// The request layer between the program and the accounting service: the
// token exchange and refresh at the identity host, keeping the access token
// usable, and the bearer-authenticated GETs of the accounting API.
//
// Refreshes are taken one at a time in the whole process, so two requests
// that find the token spent never both spend the same refresh token.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "mf/mf_error.h"
#include "base/result.h"
#include "mf/credentials.h"

namespace quorvane::mf {

inline constexpr std::chrono::seconds kRequestTimeout{30};

// A client for one command or run, with the 30 s request time-out.
HttpClient make_client();

// One answer of the accounting API; any status, body as received.
struct ApiAnswer {
    uint16_t status = 0;
    std::string body;
};

// POST /token with grant_type=authorization_code, code, redirect_uri. A
// code the identity host refused (400 or 401) answers, in the program's own
// words, that nothing was linked and how to try again, with refusal_words
// after it.
Result<TokenResponse, MfError> exchange_code(const HttpClient& client, std::string_view client_id,
                                             std::string_view client_secret, std::string_view code);

// POST /token with grant_type=refresh_token, refresh_token.
Result<TokenResponse, MfError> refresh_access(const HttpClient& client, std::string_view client_id,
                                              std::string_view client_secret, std::string_view refresh_token);

// The stored access token while it is current; otherwise a refreshed one,
// stored first. NoCredentials without both keys (checked first, whatever
// tokens are stored); NotConnected when a refresh is due and no refresh
// token is stored.
Result<std::string, MfError> ensure_access_token(const HttpClient& client);

// After a 401 for `rejected`: a token refreshed and stored, or the one
// another request stored meanwhile.
Result<std::string, MfError> refresh_after_401(const HttpClient& client, std::string_view rejected);

// A refresh the identity host refused (400 or 401) answers, in the
// program's own words, that the link is cut and how to make it again
// (relink_text of these words): the status and the OAuth error code, never
// the service's raw body. The same words are kept for the link status, and
// end the text of a refused code exchange.
std::string refusal_words(uint16_t status, std::string_view body);

// Called after the link's state may have changed: a refresh refused or
// accepted again after a refusal, a new grant stored. The tray follows it.
// Set once at start-up; it may be called from any thread.
using LinkListener = std::function<void()>;
void set_link_listener(LinkListener listener);

// Stores a new grant (the connect flow) under the same lock as refreshes.
Result<void, MfError> store_grant(const TokenResponse& token);

// One GET on the API host with Authorization (Bearer, sensitive) and
// Accept: application/json.
Result<ApiAnswer, MfError> api_get(const HttpClient& client, std::string_view token, std::string_view path,
                                   const FormPairs& query = {});

// Sends once; on 401 refreshes (updating `token`) and sends once more. The
// second answer is the caller's to judge.
using ApiRequest = std::function<Result<ApiAnswer, MfError>(const std::string& token)>;
Result<ApiAnswer, MfError> with_401_retry(const HttpClient& client, std::string& token, const ApiRequest& send);

Result<ApiAnswer, MfError> fetch_term_settings(const HttpClient& client, std::string_view token);
// kind "pl" or "bs"; another kind → Other "unknown kind: {}".
Result<ApiAnswer, MfError> fetch_trial_balance(const HttpClient& client, std::string_view token,
                                               std::string_view kind, int32_t fiscal_year, uint32_t start_month,
                                               uint32_t end_month);
Result<ApiAnswer, MfError> fetch_transition(const HttpClient& client, std::string_view token, std::string_view kind,
                                            std::optional<int32_t> fiscal_year);
Result<ApiAnswer, MfError> fetch_office(const HttpClient& client, std::string_view token);
Result<ApiAnswer, MfError> fetch_accounts(const HttpClient& client, std::string_view token);

// A refusal for want of a newer permission: Other with the reconnect text.
std::optional<MfError> permission_refusal(const ApiAnswer& answer);

}  // namespace quorvane::mf
