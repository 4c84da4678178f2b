#include "app/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvane {

namespace {

class Pool {
public:
    void spawn(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mu_);
        queue_.push_back(std::move(task));
        ++pending_;
        if (idle_ < queue_.size() && workers_ < kMaxWorkers) {
            ++workers_;
            std::thread([this] { work(); }).detach();
        }
        ready_.notify_one();
    }

    void wait_idle() {
        std::unique_lock<std::mutex> lock(mu_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

    std::size_t workers() {
        std::lock_guard<std::mutex> lock(mu_);
        return workers_;
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            // A task answers its own errors; one that throws anyway must not
            // take the worker, or the process, down with it.
            try {
                task();
            } catch (...) {
            }
            task = nullptr;  // its captures go before the task counts as done
            lock.lock();
            if (--pending_ == 0) done_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable ready_;
    std::condition_variable done_;
    std::deque<std::function<void()>> queue_;
    std::size_t pending_ = 0;  // queued or running
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
};

// Workers live as long as the process: the pool is never destroyed, so a
// task still running at exit never meets a destroyed queue.
Pool& pool() {
    static Pool* p = new Pool();
    return *p;
}

}  // namespace

void spawn_task(std::function<void()> task) { pool().spawn(std::move(task)); }

void wait_for_tasks() { pool().wait_idle(); }

std::size_t worker_count() { return pool().workers(); }

}  // namespace quorvane
