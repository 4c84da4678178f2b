// The accounting service's sign-in: the addresses of its identity and API
// hosts, the authorisation address the browser opens, and the one-shot
// loopback listener the browser comes back to with the code.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "mf/mf_error.h"
#include "base/result.h"

namespace quorvane::mf {

inline constexpr const char* kScope =
    "mfc/accounting/report.read mfc/accounting/accounts.read mfc/accounting/offices.read";
inline constexpr const char* kCallbackHost = "127.0.0.1";
inline constexpr const char* kCallbackHostV6 = "::1";
inline constexpr int kCallbackPort = 27851;
inline constexpr std::chrono::seconds kCallbackWait{300};

// The page the browser is shown once the grant is stored.
extern const char* const kCompletionPage;

// The page the browser is shown when the attempt failed: the reason (any
// text; it is escaped) and what to do.
std::string failure_page(std::string_view reason);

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

// The loopback listener on 127.0.0.1:27851, and on [::1]:27851 where the
// machine has IPv6: the redirect goes to "localhost", which a browser may
// try on either address, so both are held before the browser is sent off.
// A quick redirect never meets a closed port, and no other program holding
// one of the two can take it. Requests to other paths get 404, and those
// whose target is no path ("*", "http://…") 400 or 404; they leave the wait
// running. The first request to /callback ends the wait; the browser
// that made it is kept waiting for its page until the attempt's outcome is
// known (answer_browser). Closed when destroyed.
class CallbackListener {
public:
    // Fails with Other "callback listener bind 失敗 {address}: {reason}".
    static Result<std::unique_ptr<CallbackListener>, MfError> bind();

    // The code of the first /callback request, checked against `expected`
    // (`error` first, then `state`, then `code`). Timeout after `limit` of
    // wall-clock time.
    Result<std::string, MfError> wait(std::string_view expected, std::chrono::seconds limit = kCallbackWait);

    // Tells the browser that came back how the attempt ended: the completion
    // page for success, otherwise the failure page with the error's text.
    // Only the first call counts; the destructor answers a failure for an
    // attempt that was never told.
    void answer_browser(const Result<void, MfError>& outcome);

    ~CallbackListener();
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;

    struct Impl;

private:
    explicit CallbackListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::mf
