/*
 * Scans the arguments for one exact match, so an empty list gives false.
 */
#include "platform/hidden_flag.h"

#include <algorithm>

namespace quorvane::platform {

bool hidden_start(std::span<const std::string> args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == kHiddenArg; });
}

}  // namespace quorvane::platform
