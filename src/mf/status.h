// The accounting link's status: keys present, linked, the last sync and
// its error. Answered by `mf_status`, read by the tray tooltip.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/sqlite.h"

namespace quorvane::mf {

struct MfStatus {
    bool has_credentials = false;
    bool connected = false;
    std::optional<std::string> last_sync_at;
    std::optional<std::string> last_sync_error;
    std::string redirect_uri;
    bool key_unreadable = false;
};
void to_json(nlohmann::ordered_json& j, const MfStatus& s);

struct LastSync {
    std::optional<std::string> last_sync_at;
    std::optional<std::string> last_sync_error;
};

// The newest successful run's time, and the error of the newest run when a
// failed row carries exactly its time. Never fails: a failed query yields
// nothing.
LastSync read_last_status(Db& db);

// Never fails: every error becomes false or null.
MfStatus build_status(const std::string& db_path);

}  // namespace quorvane::mf
