// The hidden-start flag: set when the login item started the program.
#pragma once

#include <span>
#include <string>

namespace quorvane::platform {

inline constexpr const char* kHiddenArg = "--hidden";

// True when any argument, the program path included, is byte for byte
// "--hidden". Nothing else on the command line is interpreted.
bool hidden_start(std::span<const std::string> args);

}  // namespace quorvane::platform
