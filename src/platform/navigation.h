// Where the main frame may go: it stays on the application's origin.
// Links to the web, mail and telephone open in the system's handler instead;
// the page's own blob: addresses (files it offers) are saved as downloads and
// never shown.
#pragma once

#include <string_view>

namespace quorvane::platform {

enum class Navigation { Allow, OpenOutside, Download, Refuse };

// `new_window`: the page asked for a new window (a link with target
// "_blank", window.open). `link_click`: the user activated a link (or the
// request came with a user gesture); only then does an outside address open.
Navigation judge_navigation(std::string_view uri, bool new_window, bool link_click);

}  // namespace quorvane::platform
