// The accounting service's sign-in: the addresses of its identity and API
// hosts, the authorisation address the browser opens, and the one-shot
// loopback listener the browser comes back to with the code.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "commands/result.h"
#include "mf/mf_error.h"

namespace quorvane::mf {

inline constexpr const char* kScope =
    "mfc/accounting/report.read mfc/accounting/accounts.read mfc/accounting/offices.read";
inline constexpr const char* kCallbackHost = "127.0.0.1";
inline constexpr int kCallbackPort = 27851;
inline constexpr std::chrono::seconds kCallbackWait{300};

// The completion page the browser shows after the redirect.
extern const char* const kCompletionPage;

// Identity host (authorise and token endpoints), setting MF_AUTH_URL; API
// host, setting MF_API_URL. Without a trailing "/".
std::string auth_base_url();
std::string api_base_url();

// 32 lower-case hex digits from 16 cryptographically random bytes.
std::string random_state();

// The authorise endpoint with response_type, client_id, scope,
// redirect_uri and state, in that order, form-urlencoded.
std::string build_authorize_url(std::string_view client_id, std::string_view state);

// The state as a diagnostic line may show it.
std::string mask_state(std::string_view url);

// The loopback listener on 127.0.0.1:27851, bound before the browser is
// sent off so that a quick redirect never meets a closed port. Requests to
// other paths get 404 and leave the wait running; the first request to
// /callback gets the completion page and ends it. Closed when destroyed.
class CallbackListener {
public:
    // Fails with Other "callback listener bind 失敗 127.0.0.1:27851: …".
    static Result<std::unique_ptr<CallbackListener>, MfError> bind();

    // The code of the first /callback request, checked against `expected`
    // (`error` first, then `state`, then `code`). Timeout after `limit` of
    // wall-clock time.
    Result<std::string, MfError> wait(std::string_view expected, std::chrono::seconds limit = kCallbackWait);

    ~CallbackListener();
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;

    struct Impl;

private:
    explicit CallbackListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Binds, waits up to 300 s and closes.
Result<std::string, MfError> wait_for_callback(std::string_view expected_state);

}  // namespace quorvane::mf
