// The Stripe key: its form check and storage, the masked form the card
// shows, the card's status line, and the key check against the service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"

namespace quorvane::stripe {

// The service's published prefixes of secret and restricted keys, live and
// test, in this order.
inline constexpr std::string_view kKeyPrefixes[] = {"sk_live_", "sk_test_", "rk_live_", "rk_test_"};

// Trims the key and stores it under stripe_secret_key. Errors: "Stripe の
// 秘密鍵が空です", the form text naming the four prefixes, "鍵の保存に失敗：{}".
Result<void, AppError> save_key(std::string_view key);

// Removes the entry (an absent entry is no error). Error: "鍵の削除に失敗：{}".
Result<void, AppError> stripe_delete_key();

// A key as the card shows it: under 12 bytes four bullets, else the part up
// to the first underscore (or the first 3 characters), eight bullets and
// the last 4 characters.
std::string mask_key(std::string_view key);

// The stored key masked; nothing when absent or unreadable.
std::optional<std::string> masked_key();

// {has_key, masked_key, pending_fx_in_db, rows_in_db, sum_in_db}. The sum
// adds the yen amounts: the stored amounts are each in their own currency's
// smallest unit, and cents added to yen are no total. Rows still without a
// yen amount are counted in pending_fx_in_db instead. A database that cannot
// be opened or counted is answered as its error, never as zero figures.
Result<nlohmann::json, AppError> stripe_status(const AppState& state);

// The answer of the key check.
struct StripeAccount {
    std::string id;
    std::optional<std::string> display_name;
    std::optional<std::string> email;
    std::optional<std::string> country;
    std::optional<std::string> default_currency;
    bool livemode = false;
};

void to_json(nlohmann::ordered_json& j, const StripeAccount& a);

// A list answer (its first charge gives currency and mode) or an account.
StripeAccount parse_account(const nlohmann::json& answer);

// GET /v1/charges?limit=1 with the key, 30 s time-out.
Result<StripeAccount, AppError> fetch_account(std::string_view key);

// The stripe_verify command: the stored key checked.
Result<StripeAccount, AppError> stripe_verify();

}  // namespace quorvane::stripe
