// What the tests of commands on the user's own files share: a temporary home
// and its files (temp_home.h), long names built by repeating a piece, and a
// command called as the page would before any state is registered, so on the
// database of the home the environment names. A test file takes the names at
// once:
//   using namespace quorvane::testing::home_kit;
// A test that needs only the names, with calls of its own, takes home_names;
// folder_kit.h gives the same names with calls that have a deadline.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/call_command.h"
#include "support/temp_home.h"

namespace quorvane::testing {

namespace home_names {

using nlohmann::json;
namespace fs = std::filesystem;
using quorvane::testing::call_command;
using quorvane::testing::read_file;
using quorvane::testing::TempHome;
using quorvane::testing::write_file;

inline std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace home_names

namespace home_kit {

using namespace home_names;

inline Answer run(const std::string& name, json args = json::object()) {
    return call_command(name, std::move(args), nullptr, nullptr);
}

}  // namespace home_kit

}  // namespace quorvane::testing
