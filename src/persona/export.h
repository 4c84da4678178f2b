// Handing a persona to the AI coding tools of a project: the persona as
// context/persona.md and the line "@context/persona.md" in the project's
// rule files. A plan first, then the same plan carried out after a copy of
// every file it changes went into a backup folder in the trash folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "persona/persona_error.h"

namespace quorvane::persona {

namespace fs = std::filesystem;

struct PreviewAction {
    std::string kind;  // "create", "append" or "skip"
    std::string path;
    std::string description;
    std::optional<std::string> content_preview;
};

struct ExportPreview {
    std::string source_persona;
    std::string target_dir;
    std::vector<PreviewAction> actions;
    std::optional<std::string> backup_dir;
    std::vector<std::string> warnings;
};

struct ExportResult {
    std::string source_persona;
    std::string target_dir;
    std::vector<PreviewAction> performed_actions;
    std::optional<std::string> backup_dir;
};

void to_json(nlohmann::ordered_json& j, const PreviewAction& a);
void to_json(nlohmann::ordered_json& j, const ExportPreview& p);
void to_json(nlohmann::ordered_json& j, const ExportResult& r);

// The rule files of the outside AI tools, in this order.
const std::vector<std::string>& rule_file_names();

// The rule files present in `project` as regular files, in list order.
std::vector<std::string> detect_rule_files(const fs::path& project);

Result<ExportPreview, PersonaError> export_preview(const std::string& display, const std::string& body,
                                                   const fs::path& project,
                                                   const std::optional<std::vector<std::string>>& targets);
Result<ExportResult, PersonaError> export_to_claude(const std::string& display, const std::string& body,
                                                    const fs::path& project, const fs::path& trash,
                                                    const std::optional<std::vector<std::string>>& targets);
// Refuses a project folder given as a relative path, a missing one
// (NotFound), one that is a file, and, when `persona_dir` is given, the
// persona folder itself or a folder inside it.
Result<void, PersonaError> check_project(const fs::path& project, const std::optional<fs::path>& persona_dir);
// Copies `file` into `backup_dir` under a free name (name, name.1, …).
Result<fs::path, PersonaError> cp_to_backup(const fs::path& file, const fs::path& backup_dir);

// ---- commands --------------------------------------------------------------
std::vector<std::string> persona_detect_rule_files(const std::string& project_dir);
Result<ExportPreview, PersonaError> persona_export_preview(const std::string& name, const std::string& project_dir,
                                                           const std::optional<std::vector<std::string>>& targets);
Result<ExportResult, PersonaError> persona_export_to_claude(const std::string& name, const std::string& project_dir,
                                                            const std::optional<std::vector<std::string>>& targets);

}  // namespace quorvane::persona
