// The shared asynchronous runtime: commands that talk to outside services
// and the background sync run here, off the user-interface thread.
#pragma once

#include <functional>

namespace quorvane {

// Runs `task` on a worker thread of its own.
void spawn_task(std::function<void()> task);

// Blocks until every spawned task has returned.
void wait_for_tasks();

}  // namespace quorvane
