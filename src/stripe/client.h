// Requests to the payment service (Stripe): its REST API with the stored
// secret key as HTTP Basic user name and an empty password. The key is only
// ever sent in that header, which is marked sensitive; no answer, error text
// or diagnostic line carries it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_number.h"

#include "base/app_error.h"
#include "base/http.h"
#include "base/result.h"

namespace quorvane::stripe {

// The API's production origin; the installation setting QUORVANE_STRIPE_URL
// replaces it.
inline constexpr const char* kDefaultBaseUrl = "https://api.stripe.com";

// Request time-outs: the import and the forecast, and the key check.
inline constexpr std::chrono::milliseconds kFetchTimeout{60000};
inline constexpr std::chrono::milliseconds kVerifyTimeout{30000};

inline constexpr const char* kMissingKeyText =
    "Stripe の秘密鍵がまだ入っていません。上の欄に貼って「鍵を保存」を先に押してください。";

// A 403 naming a missing permission, for the key check and the import.
inline constexpr const char* kChargesPermissionText =
    "鍵は届きましたが、読む権限が付いていません。Stripe の「制限付きのキー」で、Charges and Refunds と Customers と "
    "Subscriptions を、どれも「読み取り」にしてください（付けるのはこの3つだけです）。";

// The base address without a trailing "/".
std::string base_url();

// The stored key; nothing when the entry is absent or the store cannot be
// read.
std::optional<std::string> read_key();

// The texts of the refusals that differ between uses: a 401 (none: the
// general status text) and a 403 whose body mentions "permission".
struct Refusals {
    std::optional<std::string> unauthorized;
    std::string no_permission;
};

// GET base_url() + `path_query` and its JSON answer, or the request's error.
Result<nlohmann::json, ServiceError> get_json(const HttpClient& client, const std::string& path_query,
                                              std::string_view key);

// The text of a request's error: "Stripe に届きませんでした：{}", the refusal
// texts, "Stripe が {status} を返しました：{body cut to 200}", "Stripe の返事が
// 読めません：{}".
std::string stripe_error_text(const ServiceError& e, const Refusals& refusals);

// Every page of a list at `path`: `query`, and from the second page on
// starting_after = the last id of the page before, while the page says
// has_more, had rows and that id is not empty. `parse_page` turns a page
// into (rows, has_more). More than `cap` pages: `cap_text`; a request that
// fails: its error with its text. Any failure drops the rows of earlier
// pages.
template <class Row, class ParsePage>
Result<std::vector<Row>, AppError> fetch_all_pages(std::string_view key, const std::string& path,
                                                   const FormPairs& query, int cap, const char* cap_text,
                                                   const Refusals& refusals, ParsePage parse_page) {
    HttpClient client(kFetchTimeout);
    std::vector<Row> all;
    std::optional<std::string> cursor;
    for (int pages = 1;; ++pages) {
        if (pages > cap) return err(AppError::plain(cap_text));
        FormPairs page_query = query;
        if (cursor) page_query.emplace_back("starting_after", *cursor);
        auto page = get_json(client, path + "?" + form_urlencode(page_query), key);
        if (!page) return err(AppError::service_failure(page.error(), stripe_error_text(page.error(), refusals)));
        auto [rows, has_more] = parse_page(*page);
        const bool more = has_more && !rows.empty() && !rows.back().id.empty();
        if (more) cursor = rows.back().id;
        for (auto& r : rows) all.push_back(std::move(r));
        if (!more) return all;
    }
}

using quorvane::json_i64;

// The member `name` of an object when it is a string.
std::optional<std::string> json_string(const nlohmann::json& obj, const char* name);

}  // namespace quorvane::stripe
