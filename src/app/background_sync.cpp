/*
 * Runs accounting fetches in background tasks and turns each outcome into a log line and a tray
 * tooltip. The start functions hand a spawned task its own path and callback, and the task calls
 * the matching once function: fetch, log, set the tooltip. The tooltip comes from a new read of
 * the status, not from the fetch result, so that read has to follow the fetch.
 */
#include "app/background_sync.h"

#include <cstdio>

#include "app/runtime.h"
#include "base/log.h"

namespace quorvane {

namespace {

// An optional value as the diagnostic lines write it: None, or Some(…)
// around the value, a text in double quotes with its quotes, backslashes
// and control characters escaped.
std::string optional_text(const std::optional<std::string>& v) {
    if (!v) return "None";
    std::string out = "Some(\"";
    for (unsigned char c : *v) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\")";
}

std::string optional_number(const std::optional<uint16_t>& v) {
    return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

}  // namespace

std::string tooltip_text(const mf::MfStatus& status) {
    // The order decides: a link that needs renewing wins over the other two states, and
    // last_sync_at is dereferenced only after the test for an empty one has returned.
    if (status.relink_needed) return "クォルヴェイン（連携が切れています・繋ぎ直してください）";
    if (!status.connected) return "クォルヴェイン（未連携）";
    if (!status.last_sync_at) return "クォルヴェイン（連携済み・取得はまだ）";
    return "クォルヴェイン  最終取得 " + *status.last_sync_at;
}

std::string tooltip_from_status(const std::string& db_path) { return tooltip_text(mf::build_status(db_path)); }

std::string daily_sync_line(const Result<mf::FetchSummary, mf::MfError>& r) {
    if (!r) return "MF sync skipped/failed: " + r.error().display();
    return "MF sync ok: rows=" + std::to_string(r->rows_written) + " err=" + optional_text(r->last_error) +
           " http=" + optional_number(r->last_http);
}

std::string tray_fetch_line(const Result<mf::FetchSummary, mf::MfError>& r) {
    if (!r) return "tray fetch failed: " + r.error().display();
    return "tray fetch ok: rows=" + std::to_string(r->rows_written) + " err=" + optional_text(r->last_error);
}

void daily_sync_once(const std::string& db_path, const TooltipSetter& set_tooltip) {
    log_info(daily_sync_line(mf::fetch_now(db_path)));
    set_tooltip(tooltip_from_status(db_path));
}

void tray_fetch_once(const std::string& db_path, const TooltipSetter& set_tooltip) {
    log_info(tray_fetch_line(mf::fetch_now(db_path)));
    set_tooltip(tooltip_from_status(db_path));
}

void start_daily_sync(const AppState& state, TooltipSetter set_tooltip) {
    spawn_task([db_path = state.db_path, set_tooltip = std::move(set_tooltip)] {
        if (!pause_for(kFirstSyncDelay)) return;
        // A failed fetch is only logged, so the loop tries again after the next period; a false
        // from pause_for ends the task.
        do {
            daily_sync_once(db_path, set_tooltip);
        } while (pause_for(kSyncPeriod));
    });
}

void start_tray_fetch(const AppState& state, TooltipSetter set_tooltip) {
    spawn_task([db_path = state.db_path, set_tooltip = std::move(set_tooltip)] {
        tray_fetch_once(db_path, set_tooltip);
    });
}

}  // namespace quorvane
