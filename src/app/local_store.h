// The part of the setup step that needs no window: find the database, place
// the secret store beside it, run the start-up schema and build the state
// every command reads. The window host and the headless driver both call it.
#pragma once

#include <iosfwd>
#include <string>

#include "base/app_state.h"
#include "base/result.h"
#include "base/store_error.h"

namespace quorvane {

// Why the local store could not be prepared: the step that failed, the
// store's error as it came (a text of the program's own for the folder that
// could not be found), and the database file for the two steps on it.
struct LocalStoreError {
    enum class Step { ResolvePath, Open, Migrate };
    Step step = Step::ResolvePath;
    StoreError error;
    std::string db_path;  // Open and Migrate

    // "resolve_db_path: {}", "open_db: {}", "apply_migrations: {}".
    std::string display() const;
    // Whether it came from the database file (opening it or its start-up
    // schema), not from finding where it lies.
    bool on_database() const { return step != Step::ResolvePath; }
    // Whether that file is damaged or no database: the error met it so.
    bool damaged() const { return on_database() && !error.damaged_file.empty(); }
};
std::ostream& operator<<(std::ostream& os, const LocalStoreError& e);

Result<AppState, LocalStoreError> prepare_local_store();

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
