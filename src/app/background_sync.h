// What the tray shows and the fetches it starts: the tooltip chosen from
// the accounting-link status, the daily sync that runs while the program
// lives, and the one-off fetch of the tray's "今すぐ取得". No window calls:
// the tooltip reaches the tray through the callback the start-up gives.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/app_state.h"
#include "mf/mf_error.h"
#include "base/result.h"
#include "mf/fetch.h"
#include "mf/status.h"

namespace quorvane {

// The tooltip until the status has been read.
inline constexpr const char* kInitialTooltip = "クォルヴェイン";

// The first daily fetch waits this long after start-up, the next ones this
// long after the end of the one before.
inline constexpr std::chrono::seconds kFirstSyncDelay{15};
inline constexpr std::chrono::seconds kSyncPeriod{86'400};

std::string tooltip_text(const mf::MfStatus& status);

// Reads the status afresh (it opens the database) and picks the text.
std::string tooltip_from_status(const std::string& db_path);

// The diagnostic lines of one fetch, e.g. "MF sync ok: rows=4 err=None
// http=Some(200)" or "tray fetch failed: 鍵が未設定です（…）".
std::string daily_sync_line(const Result<mf::FetchSummary, mf::MfError>& result);
std::string tray_fetch_line(const Result<mf::FetchSummary, mf::MfError>& result);

// Sets the tray's tooltip. Called from a worker: it must hand the work to
// the window's thread itself.
using TooltipSetter = std::function<void(const std::string& text)>;

// One fetch of each kind, its line logged under app_lib, then the tooltip
// refreshed.
void daily_sync_once(const std::string& db_path, const TooltipSetter& set_tooltip);
void tray_fetch_once(const std::string& db_path, const TooltipSetter& set_tooltip);

// On the shared runtime: waits kFirstSyncDelay, then fetches once every
// kSyncPeriod until the process ends (its pause ends with end_process).
void start_daily_sync(const AppState& state, TooltipSetter set_tooltip);

// On the shared runtime: one tray fetch. Returns at once.
void start_tray_fetch(const AppState& state, TooltipSetter set_tooltip);

}  // namespace quorvane
