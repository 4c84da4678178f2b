// The shared asynchronous runtime: commands that talk to outside services
// and the background sync run here, off the user-interface thread; and the
// sync lane, where the commands that answer in order run.
//
// One pool of worker threads serves every task of the process. A worker is
// started only when a task arrives and every worker is busy (tasks block on
// the network, so a fixed handful could be held up by one slow server), and
// never more than kMaxWorkers; beyond that, tasks wait in order.
#pragma once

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

}  // namespace quorvane
