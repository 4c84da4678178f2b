// Opens an address with the system's default handler: the opener program
// (xdg-open, or QUORVANE_OPENER) is started with the address as its one
// argument, never through a shell.
#pragma once

#include <optional>
#include <string>

namespace quorvane::platform {

// Nothing when the opener was started; its error text otherwise.
std::optional<std::string> open_with_system(const std::string& url);

}  // namespace quorvane::platform
