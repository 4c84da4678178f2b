// The persona documents: one markdown file per persona in the folder
// "persona" of the configuration folder. Names, listing, reading, atomic
// writing, the blank template and its sections. No state is kept: every
// function works on the folder it is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "persona/persona_error.h"

namespace quorvane::persona {

namespace fs = std::filesystem;

// One entry of a listing.
struct PersonaMeta {
    std::string name;        // the file name less ".md"
    uint64_t size = 0;       // bytes
    std::string updated_at;  // local "%Y-%m-%d %H:%M:%S", "" when unknown
    std::string path;
};

// One document.
struct PersonaContent {
    std::string name;
    std::string body;
    std::string updated_at;
    std::string path;
};

void to_json(nlohmann::ordered_json& j, const PersonaMeta& m);
void to_json(nlohmann::ordered_json& j, const PersonaContent& c);

using Sections = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The line an unfilled item of the store's template holds.
inline constexpr const char* kUndecided = "（まだ決めていません）";

// `config_dir`/persona, created with its parents when missing.
Result<fs::path, PersonaError> persona_dir(const fs::path& config_dir);

// The persona folder of this installation's configuration folder. Error:
// ConfigDir when the configuration folder is unknown, or persona_dir's.
Result<fs::path, PersonaError> resolve_persona_dir();

// A persona name → its file name ("顧客A" and "顧客A.md" → "顧客A.md").
Result<std::string, PersonaError> sanitize_name(std::string_view name);
// A file name less one trailing ".md".
std::string display_name(std::string_view file_name);
// The modification time of `path` (links followed) as local time, "" when
// it cannot be read.
std::string format_mtime(const fs::path& path);
// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);

// The documents of `dir`, newest first (ties keep the folder's order).
Result<std::vector<PersonaMeta>, PersonaError> list(const fs::path& dir);
Result<PersonaContent, PersonaError> read(const fs::path& dir, std::string_view name);
// Creates or replaces the document through a scratch file of its own
// renamed over it. The saves of one folder run one at a time, across
// threads and processes alike.
Result<PersonaContent, PersonaError> write(const fs::path& dir, std::string_view name, std::string_view body);
// The document's next text from its current one (nothing when it does not
// exist yet). An error leaves the document as it is.
using Change = std::function<Result<std::string, PersonaError>(const std::optional<std::string>& current)>;
// Reads the document, changes it and saves it as one step: no other save of
// the folder comes in between, so none is lost.
Result<PersonaContent, PersonaError> update(const fs::path& dir, std::string_view name, const Change& change);
// The text of the newest document; nothing when there is none or it cannot
// be read.
std::optional<std::string> latest_body(const fs::path& dir);

// The five template sections with their 33 items.
const Sections& sections();
// The store's blank document for `name` (taken as given, not trimmed).
std::string blank_template(std::string_view name);
// Writes a new document; AlreadyExists (carrying `name` as given) when a
// document of that name is there, which is then left untouched.
Result<PersonaContent, PersonaError> create_new(const fs::path& dir, std::string_view name, std::string_view body);
// create_new with the blank template.
Result<PersonaContent, PersonaError> create_blank(const fs::path& dir, std::string_view name);

// ---- commands --------------------------------------------------------------
Result<std::vector<PersonaMeta>, PersonaError> persona_list();
Result<PersonaContent, PersonaError> persona_read(const std::string& name);
Result<PersonaContent, PersonaError> persona_write(const std::string& name, const std::string& body);
Result<PersonaContent, PersonaError> persona_create_blank(const std::string& name);
Result<std::string, PersonaError> persona_latest_body();
nlohmann::ordered_json persona_sections();

}  // namespace quorvane::persona
