// The command registry and the dispatcher the host calls for every request
// of the page.
#pragma once

#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command.h"
#include "platform/page_calls.h"

namespace quorvane {

// Every registered command, one row each.
std::span<const CommandRow> command_rows();

// The row of exactly this name (byte for byte, case counts), or null.
const CommandRow* find_command(std::string_view name);

// The one answer channel of a call, for sync and async commands alike. It
// is called exactly once: before dispatch returns for a sync command, from
// a worker of the shared runtime for an async one (a host that must answer
// on its own thread posts the answer there).
using platform::Reply;

// Dispatches one call. Answers false (not handled) for an unknown name, in
// which case nothing is decoded and `reply` is not called; the host then
// rejects with command_not_found. `state` and `app` must outlive the call's
// answer.
bool dispatch(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app, Reply reply);

// Runs one row as dispatch does: now for a sync row, as a task for an async
// one. The row must outlive the answer.
void dispatch_row(const CommandRow& row, nlohmann::json args, const AppState* state, AppHandle* app, Reply reply);

// Runs a job on a host's own thread and returns once it has run there. Called
// from the sync lane for the rows marked Runs::OnHostThread.
using platform::HostThread;

// Dispatches one call as a host that keeps its own thread free does: an
// async row as dispatch does; a sync row on the sync lane (see runtime.h),
// after every call dispatched before it this way, so that sync calls run and
// answer in the order they came. `reply` is called from the lane (a host
// that must answer on its own thread posts the answer there), or from the
// host's thread for a row marked Runs::OnHostThread, which `host_thread`
// runs there; with no `host_thread` such a row runs on the lane too. A row
// marked Runs::AsTask runs as a task, out of the lane's order. Rows marked
// Runs::BesideReads queued one after the other run beside each other on the
// pool, from a worker, and answer in the order they came; the next other row
// waits for them. An unknown name is rejected with command_not_found in its
// turn.
void dispatch_in_order(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app,
                       Reply reply, HostThread host_thread = {});

// Runs one row as dispatch_in_order does. The row must outlive the answer.
void dispatch_row_in_order(const CommandRow& row, nlohmann::json args, const AppState* state, AppHandle* app,
                           Reply reply, HostThread host_thread = {});

// From a job of the sync lane: runs the call as dispatch_in_order would have
// run it had it been queued as that job, that is a sync row now (on the
// host's thread for a row marked so), an async row as a task, and an unknown
// name rejected now. For a host that reads a call on the lane itself.
void dispatch_in_lane_turn(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app,
                           Reply reply, const HostThread& host_thread = {});

// The text the host rejects an unknown command with.
std::string command_not_found(const std::string& name);

// The rejection that answers an exception nothing below was meant to throw,
// caught at the edge of a command or of a page call: what happened and what
// to do, the exception's own text after it.
Answer escaped_exception_answer(std::exception_ptr e);

// The page's calls as the window hands them on: to the dispatchers above (a
// name that is no row rejected with command_not_found), the escaped
// exception answered as above, and the window's work off its thread to the
// shared runtime's pool and lane. Lives as long as the process.
platform::PageCalls& page_calls();

}  // namespace quorvane
