// What the readers of AI coding tools' session logs (Claude Code, Codex,
// Cursor) share: the room for long lines, the session's time and the
// folder's text, the unreadable scan, the listing tests and the small
// lookups in a parsed log line.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "aidoku/aidoku.h"

namespace quorvane::aidoku {

// The name of a session whose first prompt could not be found.
inline constexpr const char* kNoName = "(名前を取れなかった相談)";

// The room for lines longer than the read buffer, one for every file a
// thread reads: a long line grows it once, instead of a fresh allocation
// (and fresh pages) for every file.
std::string& spill_buffer();

// The path's text, or "" when it is not valid UTF-8.
std::string utf8_or_empty(const fs::path& p);
// The folder's text for the page, invalid bytes replaced.
std::string folder_text(const fs::path& p);

// The log's modification time as the session's, or "" (a time not known)
// when it lies past the moment of the scan, beyond a day's slack for a
// clock that runs ahead: no session was worked on then. A file set to
// 9999-12-31 reads back from ext4 as its last second, in 2446; taken as it
// reads, it would head every list and the recent-topics block for ever.
// Left out of the order, it comes last and never enters the block.
std::string session_modified_jst(const struct stat& st);

// The scan of a folder that could not be read, and why.
AidokuScan unreadable(const std::string& engine, const fs::path& folder, const std::string& reason);

// Taken from the listing where it can be (no call for an entry that is no
// link), else from the target of the link.
bool is_dir(const fs::directory_entry& e);

bool is_jsonl(const fs::path& p);

// The member `key` of an object, or null (not an object, no such member).
const nlohmann::json* member(const nlohmann::json& j, const char* key);

bool string_is(const nlohmann::json* v, std::string_view want);

// What lies between the first <tag> and the </tag> after it; none when the
// text holds no such pair.
std::optional<std::string_view> between_tags(std::string_view text, std::string_view tag);

}  // namespace quorvane::aidoku
