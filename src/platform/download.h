// Files the page offers as downloads (a link with `download` to a blob of its
// own): which the window saves, under which name, and where. The name comes
// from the page, so it is outside input: it never leaves the download folder
// and never replaces a file already there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvane::platform {

// True for addresses of the page's own origin and the blob: addresses it
// makes ("blob:quorvane://localhost/…"); every other download is refused.
bool download_allowed(std::string_view uri);

// The suggested name made safe as one file name: only what follows the last
// '/' or '\', without control characters, leading dots or spaces, or
// trailing dots and spaces, at most 200 bytes (cut between characters,
// keeping the extension); "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// The n-th name for a file: "name.csv", then "name (2).csv", "name (3).csv"…
std::string numbered_file_name(const std::string& name, int n);

// Claims the first free name of `name` in `folder` (made when missing) by
// creating it empty, exclusively, so that a save never replaces a file;
// answers its path, or a Japanese text of what went wrong.
Result<std::filesystem::path, std::string> claim_download_path(const std::filesystem::path& folder,
                                                               const std::string& name);

}  // namespace quorvane::platform
