// Start at login: an XDG autostart entry that starts the program's absolute
// path with the one argument "--hidden".
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace quorvane::platform {

// $XDG_CONFIG_HOME/autostart/com.orin.quorvane.desktop (~/.config when unset).
Result<std::filesystem::path, std::string> autostart_file();

// The text of the autostart entry for this executable; an error when the
// path cannot be written into an entry (a line break in it).
Result<std::string, std::string> autostart_entry(const std::filesystem::path& exe);

// Writes the entry (atomically: a temporary file, then a rename).
Result<Unit, std::string> autostart_enable(const std::filesystem::path& exe);
// Removes it; removing an absent entry succeeds.
Result<Unit, std::string> autostart_disable();
Result<bool, std::string> autostart_is_enabled();

// The absolute path of the running executable, as it was when the program
// started (an update may since have moved the old copy aside).
Result<std::filesystem::path, std::string> current_executable();

}  // namespace quorvane::platform
