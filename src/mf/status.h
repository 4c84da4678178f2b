// The accounting link's status: keys present, linked, the last sync and
// its error. Answered by `mf_status`, read by the tray tooltip.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/sqlite.h"

namespace quorvane::mf {

struct MfStatus {
    bool has_credentials = false;
    bool connected = false;
    std::optional<std::string> last_sync_at;
    std::optional<std::string> last_sync_error;
    std::string redirect_uri;
    bool key_unreadable = false;
    // The identity host refused the refresh token: the link must be made
    // again (`connected` is false then). Not in the answer:
    // `last_sync_error` says so in words.
    bool relink_needed = false;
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

// The owner's text of a refused refresh, with the refusal after it.
std::string relink_text(std::string_view refusal);

// Never fails: every error becomes false or null. A refused refresh sets
// `relink_needed`, makes `connected` false and is the `last_sync_error`,
// whatever the sync log holds.
MfStatus build_status(const std::string& db_path);

}  // namespace quorvane::mf
