// The command registry and the dispatcher the host calls for every request
// of the page.
#pragma once

#include <functional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command.h"

namespace quorvane {

// Every registered command, one row each.
std::span<const CommandRow> command_rows();

const CommandRow* find_command(std::string_view name);

using Reply = std::function<void(const Answer&)>;

// Dispatches one call. Answers false (not handled) for an unknown name, in
// which case nothing is decoded and `reply` is not called. A sync command
// replies before this returns; an async one replies later from a task.
bool dispatch(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app, Reply reply);

// The text the host rejects an unknown command with.
std::string command_not_found(const std::string& name);


}  // namespace quorvane
