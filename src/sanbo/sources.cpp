#include "sanbo/sources.h"

#include <mutex>

#include "aidoku/aidoku.h"
#include "base/credential_mask.h"
#include "persona/store.h"

namespace quorvane::sanbo {

namespace {

// The stores as the program keeps them: the persona folder of the
// configuration folder, and the AI-tool folders the user registered, each
// read for its 20 newest sessions and summed up as the topics of the last
// 7 days, at most 8.
ContextSources file_sources() {
    ContextSources s;
    s.latest_persona_body = [](const std::filesystem::path& config_dir) -> std::optional<std::string> {
        auto dir = persona::persona_dir(config_dir);
        if (!dir) return std::nullopt;
        return persona::latest_body(*dir);
    };
    s.aidoku_prefix = [](const std::filesystem::path& config_dir) -> std::optional<std::string> {
        auto folders = aidoku::load_config(config_dir);
        if (folders.empty()) return std::nullopt;
        return aidoku::format_aidoku_prefix(aidoku::scan_folders(folders, 20), 7, 8);
    };
    return s;
}

std::mutex g_mu;
ContextSources g_sources = file_sources();

}  // namespace

void install_context_sources(ContextSources sources) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_sources = std::move(sources);
}

ContextSources context_sources() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_sources;
}

aidoku::AidokuScan mask_topics(aidoku::AidokuScan scan) {
    for (auto& session : scan.sessions) session.name = mask_credentials(session.name);
    return scan;
}

}  // namespace quorvane::sanbo
