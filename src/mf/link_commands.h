// The accounting link's commands: saving the keys, the link status and the
// sign-in with the browser.
#pragma once

#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/app_state.h"
#include "mf/mf_error.h"
#include "base/result.h"
#include "mf/status.h"

namespace quorvane::mf {

// mf_save_credentials: null, or the error.
Result<void, MfError> mf_save_credentials(std::string_view client_id, std::string_view client_secret);

// mf_status.
MfStatus mf_status(const AppState& state);

// The sign-in: reads the keys, binds the loopback listener, sends the
// browser to the authorisation page, waits for the redirect, exchanges the
// code and stores the tokens, then shows the browser whether that worked.
// Blocks for up to 300 s: run it off the window's thread.
Result<void, MfError> run_connect_flow(AppHandle& app);

// mf_connect: null, or the error.
Result<void, MfError> mf_connect(AppHandle& app);

}  // namespace quorvane::mf
