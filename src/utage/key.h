// The UTAGE API key (validated, sealed into the secret store, shown only
// masked), the card's status and the key check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/http.h"
#include "base/result.h"

namespace quorvane::utage {

inline constexpr const char* kMissingKey =
    "UTAGE の API キーがまだ入っていません。上の欄に貼って「鍵を保存」を先に押してください。";

// What the key check saw.
struct UtageAccount {
    int64_t funnels_count = 0;
    int64_t events_count = 0;
    int64_t paid_events_count = 0;
    int64_t members_count = 0;
    int64_t accounts_count = 0;
};

void to_json(nlohmann::ordered_json& j, const UtageAccount& a);

// Trims the key and checks its form (32 to 256 letters, digits, "_" or
// "-") before sealing it under utage_api_key. Errors: the form texts, "鍵の
// 保存に失敗：{}" with the store's text.
Result<void, AppError> save_key(std::string_view key);

// "••••••••" and the last four characters of a key longer than 7
// characters, "••••" for a shorter one.
std::string mask_key(std::string_view key);

// The masked stored key; nothing when none is stored or the store cannot be
// read.
std::optional<std::string> masked_key();

// The stored key, or the missing-key text (also when the store cannot be
// read or the entry is empty).
Result<std::string, AppError> stored_key();

// The four requests of the key check; an error is that of the request that
// failed.
Result<UtageAccount, ServiceError> fetch_account(const HttpClient& client, std::string_view key);

// Commands.
Result<void, AppError> utage_save_key(std::string_view api_key);
// Error: "鍵の削除に失敗：{}" with the store's text.
Result<void, AppError> utage_delete_key();
// has_key, masked_key and the stored UTAGE figures. A database that cannot
// be opened or counted is answered as its error, never as zero counts.
Result<nlohmann::json, AppError> utage_status(const AppState& state);
Result<UtageAccount, AppError> utage_verify();

}  // namespace quorvane::utage
