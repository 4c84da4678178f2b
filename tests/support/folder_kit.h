// What the tests against the user's folders share: a command called as the page would, with a
// deadline of ten seconds (a command stuck on a pipe or a link fails the run at once), and long
// names built by repeating a piece.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/call_within.h"

namespace quorvane::testing {

inline Answer run(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return call_within(name, std::move(args), std::chrono::seconds(10));
}

inline std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace quorvane::testing
