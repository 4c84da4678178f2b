// The part of the setup step that needs no window: find the database, place
// the secret store beside it, run the start-up schema and build the state
// every command reads. The window host and the headless driver both call it.
#pragma once

#include <string>

#include "commands/app_state.h"
#include "commands/result.h"

namespace quorvane {

// Errors: "resolve_db_path: {}", "open_db: {}", "apply_migrations: {}".
Result<AppState, std::string> prepare_local_store();

}  // namespace quorvane
