// The part of the setup step that needs no window: find the database, place
// the secret store beside it, run the start-up schema and build the state
// every command reads. The window host and the headless driver both call it.
#pragma once

#include <string>

#include "base/app_state.h"
#include "base/result.h"

namespace quorvane {

// Errors: "resolve_db_path: {}", "open_db: {}", "apply_migrations: {}".
Result<AppState, std::string> prepare_local_store();

// Whether that error came from the database file (opening it or its
// start-up schema), not from finding where it lies.
bool is_database_failure(const std::string& error);

// Whether the file at `path` is there but is no SQLite database or a
// damaged one. Reads it through once; for the failure path only.
bool database_damaged(const std::string& path);

// What the owner is told about a damaged database file: what happened, the
// reason (the error text), the file and what to do (move it aside with its
// -wal and -shm and keep it, or put a copy back). At start-up the program
// has not opened the window (`running` false); while it runs, the owner
// must first end it: with Ctrl+Q, or from the tray where a tray host shows
// its icon (`tray_shown`).
inline constexpr const char* kStartupNoticeTitle = "クォルヴェインを起動できません";
struct DamagedDbNotice {
    std::string title;
    std::string heading;
    std::string body;
};
DamagedDbNotice damaged_db_notice(const std::string& path, const std::string& reason, bool running,
                                  bool tray_shown = false);

// Whether a tray host shows the tray icon now, as the window's tray last
// told (false without a window); read from any thread.
void set_tray_host_shown(bool shown);
bool tray_host_shown();

}  // namespace quorvane
