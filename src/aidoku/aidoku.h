// Recent topics from AI coding tools' local session logs: the registered
// folders (aidoku_folders.json), the detection of a folder's tool, the scan
// of one folder and the recent-topics text the advisor puts before a
// question. Everything here only reads in the folders it is given and where
// the links in them lead; aidoku_folders.json is the one file written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aidoku/aidoku_error.h"
#include "base/result.h"

namespace quorvane::aidoku {

namespace fs = std::filesystem;

struct AidokuFolder {
    std::string path;
    std::string engine;  // "claude_code", "codex", "cursor", "gemini" or "unknown"
    std::string label;
};

struct AidokuConfig {
    std::vector<AidokuFolder> folders;
};

struct AidokuSession {
    std::string engine;
    std::string name;
    std::string session_id;
    std::string started_at_jst;   // "YYYY-MM-DD HH:MM", Japan time
    std::string modified_at_jst;  // the same, "" when unknown
    std::string project_hint;
};

struct AidokuScan {
    std::string engine;
    std::string folder;
    bool readable = false;
    std::string reason;
    std::vector<AidokuSession> sessions;  // newest first, at most the limit
    uint64_t total_count = 0;             // before the limit
    std::optional<std::string> oldest_jst;
    std::optional<std::string> newest_jst;
};

void to_json(nlohmann::ordered_json& j, const AidokuFolder& f);
void to_json(nlohmann::ordered_json& j, const AidokuSession& s);
void to_json(nlohmann::ordered_json& j, const AidokuScan& s);
// For the command's argument reader: all three keys required.
void from_json(const nlohmann::json& j, AidokuFolder& f);

// ---- registered folders ------------------------------------------------------

// The most folders a list names: the owner registers a few, one per tool,
// and every one of them is scanned for every question to the advisor.
inline constexpr size_t kMaxFolders = 32;

// The list in `config_dir`/aidoku_folders.json; empty whenever the file is
// missing, unreadable or not of the expected form. Error: ListTooLarge, why
// a file over its bound (1 MiB) or naming more than kMaxFolders folders was
// not read.
Result<std::vector<AidokuFolder>, AidokuError> read_config(const fs::path& config_dir);
// The same, never failing: a file over the bound reads as an empty list too
// (its reason goes to the log).
std::vector<AidokuFolder> load_config(const fs::path& config_dir);
// Replaces the file whole (written beside it and renamed over it). Error:
// Io, the system's words.
Result<void, AidokuError> save_config(const fs::path& config_dir, const AidokuConfig& config);

// ---- detection -------------------------------------------------------------------

std::string detect_engine(const fs::path& folder);
bool has_jsonl_under(const fs::path& folder, int depth);
// The tool folders under HOME that exist (.claude, .codex, .cursor, .gemini).
std::vector<AidokuFolder> default_candidates();

// ---- readers and scans -----------------------------------------------------------

AidokuScan scan_claude_code(const fs::path& folder, uint64_t limit);
AidokuScan scan_codex(const fs::path& folder, uint64_t limit);
AidokuScan scan_cursor(const fs::path& folder, uint64_t limit);
std::optional<AidokuSession> parse_cursor_jsonl(const fs::path& file, const std::string& project,
                                                const std::string& transcript);
// The project folder's own name, found from Claude Code's encoded name.
std::string decode_project_hint(const std::string& encoded);

// Sorts newest first, notes the times and the count, cuts to `limit` (0:
// no limit). The oldest and newest times are those of the sessions whose
// time is known; none when no session's is.
AidokuScan finalize_scan(const std::string& engine, const std::string& folder, std::vector<AidokuSession> sessions,
                         uint64_t limit);
// The scan of one folder by its detected tool. Never fails.
AidokuScan scan_folder(const fs::path& folder, uint64_t limit);
// The scans of the registered folders in their order, each folder once:
// the same path written another way ("p", "p/", "p/./") or another path to
// the same real folder (a link) is passed over.
std::vector<AidokuScan> scan_folders(const std::vector<AidokuFolder>& folders, uint64_t limit);
// The recent-topics text of the sessions modified within `since_days`
// (Japan-time calendar days; 0 or less: no window), at most `top_n`;
// nothing when no session is kept.
std::optional<std::string> format_aidoku_prefix(const std::vector<AidokuScan>& scans, int64_t since_days,
                                                uint64_t top_n);

// ---- commands --------------------------------------------------------------------
Result<std::vector<AidokuFolder>, AidokuError> aidoku_folders_get();
// Error: TooManyFolders for a list of more than kMaxFolders.
Result<void, AidokuError> aidoku_folders_set(const std::vector<AidokuFolder>& folders);
std::vector<AidokuFolder> aidoku_default_candidates();
AidokuScan aidoku_scan(const std::string& path, uint64_t limit);
// The scans answer an AidokuError's text: the masking of their topics for
// the page (sanbo::mask_topics) takes the result with a text.
Result<std::vector<AidokuScan>, AidokuError> aidoku_scan_all(uint64_t limit_per_folder);
Result<std::optional<std::string>, AidokuError> aidoku_prefix(int64_t since_days, uint64_t top_n);

}  // namespace quorvane::aidoku
