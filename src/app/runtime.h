// The shared asynchronous runtime: commands that talk to outside services
// and the background sync run here, off the user-interface thread; and the
// sync lane, where the commands that answer in order run.
//
// One pool of worker threads serves every task of the process. A worker is
// started only when a task arrives and every worker is busy (tasks block on
// the network, so a fixed handful could be held up by one slow server), and
// never more than kMaxWorkers; beyond that, tasks wait in order.
//
// The process ends through end_process: the objects a task reads (the
// masking tables, the log's sink, every table built on first use) are torn
// down by the exit, and no task may still run over them then.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace quorvane {

inline constexpr std::size_t kMaxWorkers = 64;

// Queues `task` to run on a worker of the shared pool. Returns at once.
void spawn_task(std::function<void()> task);

// Blocks until every task queued so far, and every task those queue, has
// returned.
void wait_for_tasks();

// How many worker threads the pool holds now.
std::size_t worker_count();

// Queues `job` on the sync lane: one thread of its own, started with the
// first job, that runs its jobs one after the other in the order they were
// queued. Returns at once. wait_for_tasks also waits for the lane.
void run_in_order(std::function<void()> job);

// The reads that run beside each other: a lane job may start a read of the
// database as a task of the pool and go on to the next job, when that is a
// read too; any other job waits for them first (wait_for_reads_beside), so a
// read still sees every write asked before it and no write meets a read asked
// before it. A read gives its answer through `in_turn(now, keep)`, once every
// read started before it has given its own: `now` gives it at once, where it
// is its turn; otherwise `keep` makes a giver that holds what the answer needs
// until then. A read that returns without giving still takes its turn.
using InTurn = std::function<void(const std::function<void()>& now,
                                  const std::function<std::function<void()>()>& keep)>;
// From the lane: starts `read` on the pool beside the reads started before it.
void run_beside_reads(std::function<void(const InTurn& in_turn)> read);
// From the lane: waits until every read started beside has given its answer.
void wait_for_reads_beside();

// How long the end of the process waits for the tasks and lane jobs still
// running.
inline constexpr std::chrono::milliseconds kEndWait{3000};

// Ends the process with `code`; from a thread that is neither a worker nor
// the lane. The lane and the pool start nothing more (what is queued and not
// started is dropped, and so is what is queued from now on), every
// pause_for ends, and the running tasks and lane jobs are waited for, at
// most `wait`. When they have all returned, the process exits as usual;
// when one still runs (a call waiting on a slow server), the process ends
// without tearing anything down, the standard streams flushed.
[[noreturn]] void end_process(int code, std::chrono::milliseconds wait = kEndWait);

// For a task that waits between rounds of its work: waits `how_long`, or
// less when the process is ending. False when it is ending: the task
// returns then.
bool pause_for(std::chrono::milliseconds how_long);

}  // namespace quorvane
