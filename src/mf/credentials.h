// The accounting link's keys and tokens in the secret store: saving the
// client id and secret, storing a token answer, and telling stored keys that
// cannot be unsealed on this machine. The token endpoint's HTTP Basic
// credential is base/http's basic_auth_header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mf/mf_error.h"
#include "base/result.h"

namespace quorvane::mf {

// The redirect address registered at the accounting service.
inline constexpr const char* kRedirectUri = "http://localhost:27851/callback";

// Set when the identity host refused a refresh (the link must be made
// again): the refusal's text. Cleared by the next stored grant or refresh.
inline constexpr const char* kSecretMfRefreshRefused = "mf_refresh_refused";

// The token endpoint's JSON answer.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::string token_type;
    uint64_t expires_in = 0;
    std::optional<std::string> scope;
};

// Decodes a token answer. `access_token`, `token_type` and `expires_in` are
// required; a missing or mistyped field, a field given twice, or JSON nested
// deeper than outside JSON may, is an error whose text names "struct
// TokenResponse".
Result<TokenResponse, std::string> decode_token_response(std::string_view body);

// Trims both values; either empty → Other "鍵が空です" and nothing stored.
// Stores the id, then the secret.
Result<void, MfError> save_credentials(std::string_view client_id, std::string_view client_secret);

// Both entries read back with a value (a read error counts as absent).
bool has_credentials();

// Stores the access token, the refresh token when the answer has one, and
// the expiry: `now` + max(expires_in − 60, 0) in Unix seconds.
Result<void, MfError> persist_tokens(const TokenResponse& token);
Result<void, MfError> persist_tokens_at(const TokenResponse& token, uint64_t now);

// True when one of the link's entries fails to unseal (Crypto).
bool is_key_unreadable();

// Whole Unix seconds now; 0 before 1970.
uint64_t unix_now();

}  // namespace quorvane::mf
