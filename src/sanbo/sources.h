// The two context sources the advisor reads from the user's files rather
// than the database: the newest persona document and the recent topics of
// the AI coding tools' logs. They are reached through this seam so that the
// turn does not depend on how those stores are kept; until a store is
// replaced (tests do) the turn reads the files the program keeps.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "aidoku/aidoku.h"
#include "base/credential_mask.h"
#include "base/result.h"

namespace quorvane::sanbo {

struct ContextSources {
    // The newest persona document's text (persona_dir, then latest_body),
    // or none.
    std::function<std::optional<std::string>(const std::filesystem::path& config_dir)> latest_persona_body;
    // The recent-topics block: the configured folders (load_config), each
    // folder once scanned for 20 sessions (scan_folders), given to
    // format_aidoku_prefix with 7 days and 8 topics; none when no folder is
    // configured.
    std::function<std::optional<std::string>(const std::filesystem::path& config_dir)> aidoku_prefix;
};

// Replaces the sources every later turn reads (set once, at start-up).
void install_context_sources(ContextSources sources);
ContextSources context_sources();

// The AI-tool topics as the page is shown them: a key typed into a coding
// tool's prompt comes back as a topic, so every topic has its credentials
// masked (mask_credentials) before it leaves the backend.
aidoku::AidokuScan mask_topics(aidoku::AidokuScan scan);
template <class E>
Result<std::vector<aidoku::AidokuScan>, E> mask_topics(Result<std::vector<aidoku::AidokuScan>, E> scans) {
    if (scans)
        for (auto& scan : *scans) scan = mask_topics(std::move(scan));
    return scans;
}
template <class E>
Result<std::optional<std::string>, E> mask_topics(Result<std::optional<std::string>, E> prefix) {
    if (prefix && *prefix) **prefix = mask_credentials(**prefix);
    return prefix;
}

}  // namespace quorvane::sanbo
