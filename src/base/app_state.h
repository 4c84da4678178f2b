// The state every command reads: where the database lives. Read-only once
// the setup step has registered it.
#pragma once

#include <string>

namespace quorvane {

struct AppState {
    std::string db_path;
};

}  // namespace quorvane
