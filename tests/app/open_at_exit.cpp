// A database open made while the process exits, after the objects of the
// process's own opens have gone: the last calls of the page may still be
// opening the database on their threads when the window quits. The open
// finds the areas' schema steps as they were set and succeeds.
//   quorvane_open_at_exit   (exit 0: the open at exit succeeded)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/schema_steps.h"
#include "base/app_state.h"
#include "base/db.h"

namespace {

// Plain characters: a string object would be gone by the time the open runs.
char home[] = "/tmp/quorvane-open-at-exit-XXXXXX";

quorvane::AppState state() { return {std::string(home) + "/quorvane.db"}; }

void open_at_exit() {
    auto db = quorvane::open_app_db(state());
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (!db) {
        std::fprintf(stderr, "the open while the process exits failed: %s\n", db.error().display().c_str());
        std::_Exit(1);
    }
    std::_Exit(0);
}

}  // namespace

int main() {
    if (!mkdtemp(home)) {
        std::perror("mkdtemp");
        return 2;
    }
    // Registered before the first open, so it runs after everything that open
    // left behind has been destroyed.
    std::atexit(open_at_exit);
    quorvane::install_schema_steps();
    if (auto db = quorvane::open_app_db(state()); !db) {
        std::fprintf(stderr, "the first open failed: %s\n", db.error().display().c_str());
        return 2;
    }
    std::exit(0);
}
