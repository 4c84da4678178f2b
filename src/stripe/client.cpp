/*
 * Sends a GET to the service and hands back either parsed JSON or a ServiceError that still holds
 * its details. The wording comes later: stripe_error_text turns that error into the text for the
 * user, with the refusal texts of the calling feature. The paging template in the header goes
 * through get_json for each page, so the address setting is read again with each request.
 */
#include "stripe/client.h"

#include <limits>

#include "base/app_paths.h"
#include "base/log.h"
#include "base/outside_json.h"
#include "base/secret_store.h"
#include "base/text.h"

namespace quorvane::stripe {

namespace {

constexpr size_t kBodyQuoteChars = 200;

}  // namespace

std::string base_url() {
    std::string url = setting("STRIPE_URL", kDefaultBaseUrl);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::optional<std::string> read_key() {
    auto r = read_secret(kSecretStripeSecretKey);
    // A store that cannot be read and an entry that is absent look the same to callers: both give
    // nothing.
    if (!r || !r->has_value()) return std::nullopt;
    return std::move(**r);
}

Result<nlohmann::json, ServiceError> get_json(const HttpClient& client, const std::string& path_query,
                                              std::string_view key) {
    HttpRequest req;
    req.url = base_url() + path_query;
    req.headers.push_back({"Authorization", basic_auth_header(key, ""), true});
    log_debug("stripe: " + describe_request(req), "app_lib::stripe");
    auto sent = client.send(req);
    if (!sent) return err(ServiceError::unreachable(std::move(sent).error()));
    HttpResponse& resp = *sent;
    if (resp.status < 200 || resp.status > 299) {
        log_warn("stripe: status " + std::to_string(resp.status), "app_lib::stripe");
        // The whole body goes into the error, because stripe_error_text searches it for
        // "permission" and cuts it only when quoting it.
        return err(ServiceError::refused(resp.status, std::move(resp.body)));
    }
    return read_json_answer(resp.body);
}

std::string stripe_error_text(const ServiceError& e, const Refusals& refusals) {
    switch (e.kind) {
        case ServiceError::Kind::Unreachable: return "Stripe に届きませんでした：" + e.detail;
        case ServiceError::Kind::Unreadable: return "Stripe の返事が読めません：" + e.detail;
        case ServiceError::Kind::Status: break;
    }
    // A 403 whose body lacks that word falls through to the general text with its status.
    if (e.status == 403 && e.detail.find("permission") != std::string::npos) return refusals.no_permission;
    if (e.status == 401 && refusals.unauthorized) return *refusals.unauthorized;
    return "Stripe が " + std::to_string(e.status) + " を返しました：" + truncate(e.detail, kBodyQuoteChars);
}

std::optional<std::string> json_string(const nlohmann::json& obj, const char* name) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace quorvane::stripe
