/*
 * Finds the application's folders and settings from environment variables, with a fallback for
 * each. It only builds paths and creates no folder.
 */
#include "commands/app_paths.h"

#include <cstdlib>

namespace quorvane {

namespace {
Result<std::filesystem::path, std::string> xdg_dir(const char* var, const char* home_rel) {
    const char* x = std::getenv(var);
    // A relative value is passed over like an unset one, so the folder does not depend on the
    // working directory.
    if (x && *x && x[0] == '/') return std::filesystem::path(x) / kAppIdentifier;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return err(std::string("HOME が設定されていません"));
    return std::filesystem::path(home) / home_rel / kAppIdentifier;
}
}  // namespace

Result<std::filesystem::path, std::string> app_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path, std::string> app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::string setting(const char* name, const std::string& fallback) {
    std::string var = std::string("QUORVANE_") + name;
    const char* v = std::getenv(var.c_str());
    // A variable set to empty text also gives the fallback.
    if (v && *v) return v;
    return fallback;
}

}  // namespace quorvane
