// The application's folders, named from the identifier com.orin.quorvane:
// configuration ($XDG_CONFIG_HOME, else ~/.config) for the database and the
// secrets, data ($XDG_DATA_HOME, else ~/.local/share) for window.json.
#pragma once

#include <filesystem>
#include <string>

#include "commands/result.h"

namespace quorvane {

inline constexpr const char* kAppIdentifier = "com.orin.quorvane";

Result<std::filesystem::path, std::string> app_config_dir();
Result<std::filesystem::path, std::string> app_data_dir();

// Reads an installation setting QUORVANE_<name>, or answers the default.
std::string setting(const char* name, const std::string& fallback);

}  // namespace quorvane
