// The command registry and the dispatcher the host calls for every request
// of the page.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command.h"

namespace quorvane {

// Every registered command, one row each.
std::span<const CommandRow> command_rows();

// The row of exactly this name (byte for byte, case counts), or null.
const CommandRow* find_command(std::string_view name);

// The one answer channel of a call, for sync and async commands alike. It
// is called exactly once: before dispatch returns for a sync command, from
// a worker of the shared runtime for an async one (a host that must answer
// on its own thread posts the answer there).
using Reply = std::function<void(const Answer&)>;

// Dispatches one call. Answers false (not handled) for an unknown name, in
// which case nothing is decoded and `reply` is not called; the host then
// rejects with command_not_found. `state` and `app` must outlive the call's
// answer.
bool dispatch(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app, Reply reply);

// Runs one row as dispatch does: now for a sync row, as a task for an async
// one. The row must outlive the answer.
void dispatch_row(const CommandRow& row, nlohmann::json args, const AppState* state, AppHandle* app, Reply reply);

// The text the host rejects an unknown command with.
std::string command_not_found(const std::string& name);

}  // namespace quorvane
