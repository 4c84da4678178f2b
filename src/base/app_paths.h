// The application's folders, named from the identifier com.orin.quorvane:
// configuration ($XDG_CONFIG_HOME, else ~/.config) for the database and the
// secrets, data ($XDG_DATA_HOME, else ~/.local/share) for window.json.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace quorvane {

inline constexpr const char* kAppIdentifier = "com.orin.quorvane";

Result<std::filesystem::path, std::string> app_config_dir();
Result<std::filesystem::path, std::string> app_data_dir();

// The database holds names, e-mails and payments, so nobody but its owner
// may read it: the application's own folder that holds it (named by the
// identifier) becomes 0700, and the file with its -wal, -shm and -journal
// companions 0600, also when an earlier version made them with the default
// modes. A missing database is made here, empty and 0600, before SQLite
// opens it: SQLite gives the companions it makes the database's mode. Modes
// are only narrowed, links are not followed, and what cannot be changed is
// logged and left as it is.
void keep_db_owner_only(const std::filesystem::path& db);

// Reads an installation setting QUORVANE_<name>, or answers the default.
std::string setting(const char* name, const std::string& fallback);

}  // namespace quorvane
