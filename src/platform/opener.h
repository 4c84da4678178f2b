// Opens an address with the system's default handler: the opener program
// (xdg-open, or QUORVANE_OPENER) is started with the address as its one
// argument, never through a shell.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quorvane::platform {

// How long the caller waits for the opener's answer. xdg-open finds the
// handler and hands the address over within a second or so, and answers
// "no application" (exit status 3 or 4) as quickly; one still running after
// this is the handler itself, run in the foreground (a browser started
// afresh), so the address is open. The opener is reaped whenever it ends.
inline constexpr std::chrono::milliseconds kOpenerAnswerWait{5000};

// Starts the opener and waits, on the calling thread and at most `wait`, for
// it to end: nothing when it ended with status 0 or still runs; its error
// text when it could not start, ended with another status or was killed.
// The window's thread never calls this.
std::optional<std::string> open_with_system(const std::string& url,
                                            std::chrono::milliseconds wait = kOpenerAnswerWait);

}  // namespace quorvane::platform
