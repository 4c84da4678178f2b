// The secret store: credentials.json beside the database, one sealed entry
// per name. Each value is sealed on its own with AES-256-GCM under a key
// derived afresh on every use from the seal salt, the host name and the
// user name, so the file unseals only on this machine for this account.
// Entry names stay readable.
//
// Nothing is cached between operations: every call reads the file again.
// Writers (store_secret, delete_secret) hold a lock across load, change and
// save that every process of the program honours (credentials.json.lock
// beside the store), so two overlapping writes never drop each other's
// entry, whether they come from one process or two.
//
// The store is read only when it is a regular file of at most
// kMaxSecretStoreBytes. A named pipe, a device, a link or a folder in its
// place is refused, reads and writes alike, and left where it is.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/store_error.h"

namespace quorvane {

// The entry names the system writes.
inline constexpr const char* kSecretMfClientId = "mf_client_id";
inline constexpr const char* kSecretMfClientSecret = "mf_client_secret";
inline constexpr const char* kSecretMfAccessToken = "mf_access_token";
inline constexpr const char* kSecretMfAccessExpiresAt = "mf_access_expires_at";
inline constexpr const char* kSecretMfRefreshToken = "mf_refresh_token";
inline constexpr const char* kSecretUtageApiKey = "utage_api_key";
inline constexpr const char* kSecretStripeSecretKey = "stripe_secret_key";
inline constexpr const char* kSecretCallName = "auth.name";
inline constexpr const char* kSecretAutostartInitialized = "autostart_initialized";

// The seal salt's built-in value; the installation setting QUORVANE_SEAL_SALT
// overrides it. Changing it makes every existing store unreadable.
inline constexpr const char* kDefaultSealSalt = "quorvane-credentials-seal-v1-8c3f1a7e2b9d5604";

// The largest store file read or written. A store holds about ten entries,
// each a key or a token of at most a few kilobytes once sealed; a mebibyte
// is a hundred times what an honest store holds, so anything larger is not
// a store (a device such as /dev/zero linked in its place never ends), and
// every secret read reads the whole file.
inline constexpr size_t kMaxSecretStoreBytes = size_t{1} << 20;

// How long a write waits for another process's write to the store to end.
// A write holds the lock for a few milliseconds; a holder that keeps it ten
// seconds is stuck, and the window's thread must not wait on it for good.
inline constexpr int kSecretLockWaitSeconds = 10;

// One sealed value: base64 of the 12-byte nonce, base64 of ciphertext + tag.
struct EncEntry {
    std::string nonce;
    std::string ct;
};

// Entry name → sealed value, in ascending byte order of names.
using SecretStore = std::map<std::string, EncEntry>;

using SealKey = std::array<uint8_t, 32>;

// Sets the store file's full path, replacing any earlier value.
void init_cred_path(std::string path);

// A copy of the store path; CredFile while it is not set.
Result<std::string, StoreError> cred_path();

// SHA-256 of salt, host name, "|" and user name.
SealKey derive_key();

// The host name ("unknown-host" when unreadable or not UTF-8) and the user
// name (USER, else USERNAME, else "unknown-user") the key is derived from.
std::string key_host_name();
std::string key_user_name();

// The store as the file holds it; an absent file is an empty store.
Result<SecretStore, StoreError> load_store();

// Replaces the file with the whole map (owner-only, atomic).
Result<void, StoreError> save_store(const SecretStore& store);

// The file's exact bytes for a map: two-space layout, no final newline.
// Error: the JSON writer's text (a name that is not UTF-8).
Result<std::string, std::string> serialize_store(const SecretStore& store);

// Seals `value` under `name`, replacing an earlier entry.
Result<void, StoreError> store_secret(std::string_view name, std::string_view value);

// Seals each value under its name and saves them in one change: all of
// them are stored, or, when the save fails, none (the store stays as it
// was). For values that only make sense together.
using SecretEntries = std::initializer_list<std::pair<std::string_view, std::string_view>>;
Result<void, StoreError> store_secrets(SecretEntries entries);

// The unsealed value, or no value when the entry is absent.
Result<std::optional<std::string>, StoreError> read_secret(std::string_view name);

// Removes the entry; an absent entry leaves the file untouched.
Result<void, StoreError> delete_secret(std::string_view name);

}  // namespace quorvane
