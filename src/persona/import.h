// Bringing persona-like markdown files of a project folder into the persona
// folder: context/*.md, the top-level *.md and the rule files. Each copy is
// created exclusively, so an existing persona is never replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "persona/persona_error.h"

namespace quorvane::persona {

namespace fs = std::filesystem;

struct ImportedFile {
    std::string name;
    std::string source_path;
    std::string dest_path;
    uint64_t bytes = 0;
};

struct SkippedFile {
    std::string source_path;
    std::string reason;
};

struct ImportResult {
    std::vector<ImportedFile> imported;
    std::vector<SkippedFile> skipped;
    std::string scanned_dir;
};

void to_json(nlohmann::ordered_json& j, const ImportedFile& f);
void to_json(nlohmann::ordered_json& j, const SkippedFile& f);
void to_json(nlohmann::ordered_json& j, const ImportResult& r);

Result<ImportResult, PersonaError> import_from_dir(const fs::path& project, const fs::path& persona_dir);

// ---- commands --------------------------------------------------------------
Result<ImportResult, PersonaError> persona_import_from_dir(const std::string& project_dir);

}  // namespace quorvane::persona
