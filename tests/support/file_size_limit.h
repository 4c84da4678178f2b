// Runs a call while this process may write files of at most a given size,
// as on a full disk: a write past it fails with EFBIG instead of raising
// SIGXFSZ. The limit holds for root too.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <utility>

namespace quorvane::testing {

template <class F>
auto with_file_size_limit(rlim_t bytes, F&& f) {
    struct rlimit old_limit {};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto answer = std::forward<F>(f)();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    return answer;
}

}  // namespace quorvane::testing
