// What the window needs of whoever answers the page's calls: the answer of one call and its
// channel, the three turns a command's call can be run in, the refusal of an exception that
// escaped on the way, and the shared pool and lane that the window's own work runs on too.
// The application implements it with its command table and hands it to the window host at
// start-up; this layer includes nothing of the application.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "base/app_state.h"
#include "base/written_json.h"

namespace quorvane::platform {

// One answer: resolved with a value, or rejected with an error text.
struct Answer {
    bool ok = true;
    nlohmann::ordered_json value;  // the result, or the error text as a JSON string
    // For a rejection while the database file is damaged: what the window
    // tells the owner about it (path, title, heading, body); null otherwise.
    nlohmann::ordered_json damaged_db;
    // For a rejection whose error met a damaged database file: that file,
    // which the dispatcher tells about when it is the application's.
    std::string damaged_file;
    // The long arrays of `value` already written as text (a list of hundreds of thousands of
    // customers), each held empty in `value` where it belongs.
    std::vector<WrittenArray> arrays;

    static Answer resolve(nlohmann::ordered_json v) { return {true, std::move(v), nullptr, {}, {}}; }
    static Answer resolve_written(WrittenJson v) { return {true, std::move(v.value), nullptr, {}, std::move(v.arrays)}; }
    static Answer reject(std::string text) { return {false, nlohmann::ordered_json(std::move(text)), nullptr, {}, {}}; }
};

// The answer's value as one line of compact JSON, as the page receives it.
// Bytes that are not UTF-8 are replaced rather than failing the answer.
inline std::string answer_text(const Answer& a) {
    if (a.arrays.empty()) return a.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return written_text(a.value, a.arrays);
}

// The one answer channel of a call, for sync and async commands alike. It
// is called exactly once, on the thread that ran the command: before the
// call returns for a sync command run now; otherwise from a worker of the
// shared pool, the sync lane or the host's thread (a host that must answer
// on its own thread posts the answer there).
using Reply = std::function<void(const Answer&)>;

// Runs a job on a host's own thread and returns once it has run there. Called
// from the sync lane for the commands that must act on that thread.
using HostThread = std::function<void(const std::function<void()>& job)>;

// Whoever answers the page's calls of commands (every name that is no plugin call), and
// runs the work the window hands off its own thread. `state` and `app` must outlive a
// call's answer; an unknown name is rejected with "Command {} not found".
class PageCalls {
public:
    virtual ~PageCalls() = default;

    // Runs the call now: a sync command on this thread, an async one as a task.
    virtual void call(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app,
                      Reply reply) = 0;

    // Runs the call as a host that keeps its own thread free does: an async command as a
    // task; a sync one on the sync lane, after every call sent this way before it, so that
    // sync calls run and answer in the order they came; one that must act on the host's
    // thread through `host_thread` (on the lane when there is none); one that waits on a
    // program outside as a task, out of the lane's order. An unknown name is rejected in
    // its turn on the lane.
    virtual void call_in_order(const std::string& name, nlohmann::json args, const AppState* state,
                               AppHandle* app, Reply reply, HostThread host_thread) = 0;

    // From a job of the sync lane: runs the call as call_in_order would have run it had it
    // been queued as that job (a host that reads a call on the lane itself).
    virtual void call_in_lane_turn(const std::string& name, nlohmann::json args, const AppState* state,
                                   AppHandle* app, Reply reply, const HostThread& host_thread) = 0;

    // The rejection that answers an exception nothing below was meant to throw, caught at
    // the edge of a page call: what happened and what to do, the exception's own text after.
    virtual Answer escaped_exception_answer(std::exception_ptr e) const = 0;

    // Queues `task` on a worker of the shared pool. Returns at once.
    virtual void spawn_task(std::function<void()> task) = 0;

    // Queues `job` on the sync lane, after every job queued there before it. Returns at once.
    virtual void run_in_order(std::function<void()> job) = 0;
};

}  // namespace quorvane::platform
