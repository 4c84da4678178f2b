// What the tests against the user's folders share: the names of home_kit.h,
// and a command called as the page would, with a deadline of ten seconds (a
// command stuck on a pipe or a link fails the run at once). A test file takes
// them at once:
//   using namespace quorvane::testing::folder_kit;
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/call_within.h"
#include "support/home_kit.h"

namespace quorvane::testing::folder_kit {

using namespace home_names;

inline Answer run(const std::string& name, json args = json::object()) {
    return call_within(name, std::move(args), std::chrono::seconds(10));
}

}  // namespace quorvane::testing::folder_kit
