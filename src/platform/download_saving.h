// The window saving the files its page offers as downloads (download.h says which, under
// which name and where): only those of the window's own page go ahead, each into the user's
// download folder under a fresh name, and the page is told where each went
// ("download://saved" {name, path}) or why not ("download://failed" {name, error}).
#pragma once

#include <webkit2/webkit2.h>

namespace quorvane::platform {

class WindowHost;

// Follows the downloads the web context starts, for the window of `host` (which outlives it).
void save_downloads(WebKitWebContext* web, WindowHost& host);

}  // namespace quorvane::platform
