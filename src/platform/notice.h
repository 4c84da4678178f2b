// A notice the owner must read before the program ends: one window of its
// own with a heading, the details (selectable, so that a path can be
// copied) and the one button "終了".
#pragma once

#include <string>

namespace quorvane::platform {

struct FatalNotice {
    std::string title;    // the window's title
    std::string heading;  // one line: what happened
    std::string body;     // the reason, the file, what to do
};

// Shows the notice and returns once the owner has closed it, or the system
// asked the program to end (SIGTERM, SIGINT). On the window's thread, with
// GTK running.
void show_fatal_notice(const FatalNotice& notice);

}  // namespace quorvane::platform
