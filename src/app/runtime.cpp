#include "app/runtime.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvane {

namespace {
std::mutex mu;
std::condition_variable idle;
int running = 0;
}  // namespace

void spawn_task(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mu);
        ++running;
    }
    std::thread([task = std::move(task)] {
        task();
        std::lock_guard<std::mutex> lock(mu);
        if (--running == 0) idle.notify_all();
    }).detach();
}

void wait_for_tasks() {
    std::unique_lock<std::mutex> lock(mu);
    idle.wait(lock, [] { return running == 0; });
}

}  // namespace quorvane
