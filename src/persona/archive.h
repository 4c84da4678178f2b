// Taking a persona off the list (the archive subfolder "アーカイブ") and
// throwing it away (a dated folder in the desktop trash folder). Every move
// is a rename that never replaces a file already at the destination.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "persona/persona_error.h"
#include "persona/store.h"

namespace quorvane::persona {

inline constexpr const char* kArchiveDir = "アーカイブ";

// Moves the document into the archive; answers its new path.
Result<fs::path, PersonaError> archive(const fs::path& dir, std::string_view name);
// Moves an archived document back; answers its new path.
Result<fs::path, PersonaError> unarchive(const fs::path& dir, std::string_view name);
// Moves the document of `source_dir` into "<stamp>_persona_<name>" inside
// `trash`; answers its new path.
Result<fs::path, PersonaError> delete_to_trash(const fs::path& source_dir, std::string_view name, const fs::path& trash);

// Every move goes through the core's rename that never replaces.
using quorvane::rename_no_replace;

// ---- commands --------------------------------------------------------------
Result<std::vector<PersonaMeta>, PersonaError> persona_list_archived();
Result<std::string, PersonaError> persona_archive(const std::string& name);
Result<std::string, PersonaError> persona_unarchive(const std::string& name);
Result<std::string, PersonaError> persona_delete(const std::string& name, bool archived);

}  // namespace quorvane::persona
