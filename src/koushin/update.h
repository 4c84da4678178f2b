// The update commands and the installation guard in front of them: an
// update goes through only for the production build installed as
// /Applications/quorvane.app; every other build or place is refused with a
// text that names the reason, before anything is fetched.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "base/result.h"
#include "koushin/update_error.h"

namespace quorvane::koushin {

// The answer of update_check. Every field is always present.
struct UpdateInfo {
    bool available = false;  // a newer release exists and the guard let the check through
    std::string version;     // the newer release's version, else the running one
    std::string notes;       // its release notes, else empty
    std::string current;     // the running version
    std::string error;       // why no check was made or why it failed, else empty
};

void to_json(nlohmann::ordered_json& j, const UpdateInfo& u);

// The guard's tests on an identifier and the path of the running
// executable, in order; the first that fails gives the refusal text.
Result<Unit, UpdateError> precheck_from(std::string_view identifier, const std::filesystem::path& executable);

// The guard for the running program: the configured identifier and the
// executable's path as the system reports it.
Result<Unit, UpdateError> update_precheck(const AppHandle& app);

// update_check: never fails; every problem is in `error`. Sends no event.
UpdateInfo update_check(const AppHandle& app);

// update_install: the guard, then check, download, verify, install and
// restart, with the "update://phase" and "update://progress" events. On
// success the program restarts before the call is answered.
Result<Unit, UpdateError> update_install(AppHandle& app);

// The steps after the guard, for the program at `executable`.
UpdateInfo check_for_update();
Result<Unit, UpdateError> install_update(AppHandle& app, const std::filesystem::path& executable);

}  // namespace quorvane::koushin
