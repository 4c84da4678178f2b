// Calls a command as the page would, but gives it a deadline: a command
// that does not answer in time fails the test run at once (the stuck call
// cannot be taken back), instead of stalling it until the CI gives up.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/call_command.h"

namespace quorvane::testing {

inline Answer call_within(const std::string& name, nlohmann::json args, std::chrono::seconds limit) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    std::thread([name, args = std::move(args), answered]() mutable {
        answered->set_value(call_command(name, std::move(args), nullptr, nullptr));
    }).detach();
    if (answer.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not answer within %lld s: aborting\n", name.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    return answer.get();
}

}  // namespace quorvane::testing
