#include "app/runtime.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.h"

namespace quorvane {

namespace {

// With one worker the tasks run one after the other in the order they came.
class Pool {
public:
    explicit Pool(std::size_t max_workers) : max_workers_(max_workers) {}

    void spawn(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_) return;  // the process is ending: the task goes with its captures
        queue_.push_back(std::move(task));
        ++pending_;
        if (idle_ < queue_.size() && workers_ < max_workers_) {
            ++workers_;
            std::thread([this] { work(); }).detach();
        }
        ready_.notify_one();
    }

    // Whether the pool was idle already.
    bool wait_idle() {
        std::unique_lock<std::mutex> lock(mu_);
        bool was_idle = pending_ == 0;
        done_.wait(lock, [this] { return pending_ == 0; });
        return was_idle;
    }

    // Starts nothing more and drops what is queued; then waits for the running
    // tasks until `until`. Whether none runs any more.
    bool close(std::chrono::steady_clock::time_point until) {
        std::deque<std::function<void()>> dropped;
        std::unique_lock<std::mutex> lock(mu_);
        closed_ = true;
        pending_ -= queue_.size();
        dropped.swap(queue_);
        if (pending_ == 0) done_.notify_all();
        lock.unlock();
        dropped.clear();  // their captures go outside the lock
        lock.lock();
        return done_.wait_until(lock, until, [this] { return pending_ == 0; });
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
            // take the worker, or the process, down with it, and is told.
            try {
                task();
            } catch (...) {
                log_current_exception("a background task ended by an exception");
            }
            task = nullptr;  // its captures go before the task counts as done
            lock.lock();
            if (--pending_ == 0) done_.notify_all();
        }
    }

    const std::size_t max_workers_;
    std::mutex mu_;
    std::condition_variable ready_;
    std::condition_variable done_;
    std::deque<std::function<void()>> queue_;
    std::size_t pending_ = 0;  // queued or running
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
    bool closed_ = false;
};

// Whether the process is ending, for the tasks that pause between rounds.
struct Ending {
    std::mutex mu;
    std::condition_variable cv;
    bool now = false;
};

Ending& ending() {
    static Ending* e = new Ending;
    return *e;
}

// Workers live as long as the process: the pool is never destroyed, so a
// task still running at exit never meets a destroyed queue.
Pool& pool() {
    static Pool* p = new Pool(kMaxWorkers);
    return *p;
}

Pool& lane() {
    static Pool* l = new Pool(1);
    return *l;
}

// The reads running beside each other, by the order the lane started them,
// and the answers of those whose turn has not come.
struct Beside {
    std::mutex mu;
    std::condition_variable all_given;
    uint64_t started = 0;
    uint64_t given = 0;
    std::map<uint64_t, std::function<void()>> held;
};

Beside& beside() {
    static Beside* b = new Beside;
    return *b;
}

// Gives the answer of read `turn`, now when it is its turn (and then those
// held after it), else keeps it. One thread gives at a time: only the one whose
// turn it is, and the turn moves on after it has given.
void give_in_turn(uint64_t turn, const std::function<void()>& now, const std::function<std::function<void()>()>& keep) {
    Beside& b = beside();
    std::unique_lock<std::mutex> lock(b.mu);
    if (turn != b.given) {
        lock.unlock();
        std::function<void()> later = keep();  // the answer's copy is made outside the lock
        lock.lock();
        if (turn != b.given) {
            b.held.emplace(turn, std::move(later));
            return;
        }
        // its turn came while the copy was made: it is given as kept
        lock.unlock();
        later();
    } else {
        lock.unlock();
        now();
    }
    lock.lock();
    ++b.given;
    for (auto next = b.held.find(b.given); next != b.held.end(); next = b.held.find(b.given)) {
        std::function<void()> give = std::move(next->second);
        b.held.erase(next);
        lock.unlock();
        give();
        give = nullptr;
        lock.lock();
        ++b.given;
    }
    b.all_given.notify_all();
}

}  // namespace

void run_beside_reads(std::function<void(const InTurn& in_turn)> read) {
    Beside& b = beside();
    uint64_t turn = 0;
    {
        std::lock_guard<std::mutex> lock(b.mu);
        turn = b.started++;
    }
    pool().spawn([read = std::move(read), turn]() mutable {
        auto gave = std::make_shared<bool>(false);
        auto give = [turn, gave](const std::function<void()>& now, const std::function<std::function<void()>()>& keep) {
            if (*gave) return;  // one answer a read
            *gave = true;
            give_in_turn(turn, now, keep);
        };
        struct Turn {
            std::shared_ptr<bool> gave;
            uint64_t turn;
            // a read that ended without an answer (or by an exception) still takes its turn
            ~Turn() {
                if (!*gave) give_in_turn(turn, [] {}, [] { return std::function<void()>([] {}); });
            }
        } taken{gave, turn};
        read(give);
    });
}

void wait_for_reads_beside() {
    Beside& b = beside();
    std::unique_lock<std::mutex> lock(b.mu);
    b.all_given.wait(lock, [&] { return b.given == b.started; });
}

void spawn_task(std::function<void()> task) { pool().spawn(std::move(task)); }

void wait_for_tasks() {
    // A lane job may queue a task, a task never a lane job: once the lane was
    // idle before a wait for the pool, nothing is left.
    for (;;) {
        bool lane_was_idle = lane().wait_idle();
        pool().wait_idle();
        if (lane_was_idle) return;
    }
}

std::size_t worker_count() { return pool().workers(); }

void run_in_order(std::function<void()> job) { lane().spawn(std::move(job)); }

bool pause_for(std::chrono::milliseconds how_long) {
    Ending& e = ending();
    std::unique_lock<std::mutex> lock(e.mu);
    return !e.cv.wait_for(lock, how_long, [&e] { return e.now; });
}

void end_process(int code, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    {
        std::lock_guard<std::mutex> lock(ending().mu);
        ending().now = true;
    }
    ending().cv.notify_all();
    // The lane first: a lane job may still queue a task and wait for it; a
    // task never queues a lane job.
    const bool lane_done = lane().close(until);
    const bool pool_done = pool().close(until);
    if (lane_done && pool_done) std::exit(code);
    log_warn("the program ends while a call still runs: it is left unanswered");
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace quorvane
