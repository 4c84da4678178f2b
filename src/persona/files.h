// File operations the persona features share: whole-file reads and writes
// with the operating system's error, exclusive copies, and the local time
// stamp of file names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "commands/result.h"

namespace quorvane::persona {

namespace fs = std::filesystem;

// Local time now, "%Y%m%d-%H%M%S".
std::string file_stamp_now();

// Something (a file, a folder, a link, even a dangling one) is at `p`.
bool something_at(const fs::path& p);

Result<std::string, std::error_code> read_bytes(const fs::path& p);
// Creates or truncates `p` and writes `data` whole.
Result<void, std::error_code> write_bytes(const fs::path& p, std::string_view data);
// Copies the bytes of `from` to a new file `to`; errc::file_exists when
// something is already there. Answers the number of bytes copied.
Result<uint64_t, std::error_code> copy_exclusive(const fs::path& from, const fs::path& to);

}  // namespace quorvane::persona
