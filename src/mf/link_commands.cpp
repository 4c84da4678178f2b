#include "mf/link_commands.h"

#include "base/log.h"
#include "base/secret_store.h"
#include "mf/api.h"
#include "mf/credentials.h"
#include "mf/oauth.h"

namespace quorvane::mf {

namespace {

constexpr std::string_view kCommandsTarget = "app_lib::commands";

Result<std::string, MfError> required_secret(const char* name) {
    auto r = read_secret(name);
    if (!r) return err(r.error());
    if (!r->has_value()) return err(MfError::no_credentials());
    return std::move(**r);
}

}  // namespace

Result<void, MfError> mf_save_credentials(std::string_view client_id, std::string_view client_secret) {
    return save_credentials(client_id, client_secret);
}

MfStatus mf_status(const AppState& state) { return build_status(state.db_path); }

namespace {

// From the redirect to the stored grant.
Result<void, MfError> finish_connect(CallbackListener& listener, const std::string& state, const std::string& id,
                                     const std::string& secret) {
    auto code = listener.wait(state);
    if (!code) return err(code.error());
    HttpClient client = make_client();
    auto token = exchange_code(client, id, secret, *code);
    if (!token) return err(token.error());
    if (!token->refresh_token)
        return err(MfError::other("MF から refresh_token が返っていません（scope 設定を確認）"));
    return store_grant(*token);
}

}  // namespace

Result<void, MfError> run_connect_flow(AppHandle& app) {
    auto id = required_secret(kSecretMfClientId);
    if (!id) return err(id.error());
    auto secret = required_secret(kSecretMfClientSecret);
    if (!secret) return err(secret.error());

    std::string state = random_state();
    std::string url = build_authorize_url(*id, state);

    // The listener is up before the browser leaves, so that a quick
    // redirect never finds the port closed, and a taken port fails here,
    // with nothing opened.
    auto listener = CallbackListener::bind();
    if (!listener) return err(std::move(listener).error());

    std::string shown = mask_state(url);
    log_info("mf_connect open: url=" + shown, kCommandsTarget);
    if (auto failed = app.open_url(url))
        log_error("mf_connect open err: url=" + shown + " err=" + *failed, kCommandsTarget);

    // The browser that came back waits for its page until the grant is
    // stored or the attempt has failed, and is shown which.
    auto outcome = finish_connect(**listener, state, *id, *secret);
    (*listener)->answer_browser(outcome);
    return outcome;
}

Result<void, MfError> mf_connect(AppHandle& app) { return run_connect_flow(app); }

}  // namespace quorvane::mf
