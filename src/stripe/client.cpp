#include "stripe/client.h"

#include <limits>

#include "base/app_paths.h"
#include "base/json_error.h"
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
    if (!r || !r->has_value()) return std::nullopt;
    return std::move(**r);
}

Result<nlohmann::json, std::string> get_json(const HttpClient& client, const std::string& path_query,
                                             std::string_view key, const Refusals& refusals) {
    HttpRequest req;
    req.url = base_url() + path_query;
    req.headers.push_back({"Authorization", basic_auth_header(key, ""), true});
    log_debug("stripe: " + describe_request(req), "app_lib::stripe");
    auto sent = client.send(req);
    if (!sent) return err("Stripe に届きませんでした：" + sent.error());
    const HttpResponse& resp = *sent;
    if (resp.status < 200 || resp.status > 299) {
        log_warn("stripe: status " + std::to_string(resp.status), "app_lib::stripe");
        if (resp.status == 403 && resp.body.find("permission") != std::string::npos) return err(refusals.no_permission);
        if (resp.status == 401 && refusals.unauthorized) return err(*refusals.unauthorized);
        return err("Stripe が " + std::to_string(resp.status) + " を返しました：" + truncate(resp.body, kBodyQuoteChars));
    }
    try {
        if (!json_depth_within(resp.body)) return err("Stripe の返事が読めません：" + outside_json_too_deep_text());
        return nlohmann::json::parse(resp.body);
    } catch (const nlohmann::json::exception& e) {
        return err("Stripe の返事が読めません：" + json_error_detail(e));
    }
}

std::optional<std::string> json_string(const nlohmann::json& obj, const char* name) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace quorvane::stripe
