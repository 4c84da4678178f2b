// Runs a call on a thread of its own and waits for its answer at most a
// given time. A call that does not answer in time fails the test and ends
// the test process at once (the call cannot be stopped from outside), so
// that a hang is reported as a failure instead of stalling the whole run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace quorvane::testing {

template <class F>
auto within(std::chrono::seconds limit, const std::string& what, F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::forward<F>(f));
    std::future<R> answer = task.get_future();
    std::thread(std::move(task)).detach();
    if (answer.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << ": no answer within " << limit.count() << " s";
        std::fprintf(stderr, "%s: no answer within %lld s; ending the test process\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(124);
    }
    return answer.get();
}

}  // namespace quorvane::testing
