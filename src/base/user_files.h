// Reading inside the folders the user points the app at (AI-tool logs,
// notes). What lies there is outside input: a named pipe holds an open or a
// read for ever, a device such as /dev/zero never ends, and a link can lead
// anywhere on the machine. Only regular files are read, and a walk follows
// a link only when its target lies inside the folder it started from.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace quorvane {

namespace fs = std::filesystem;

// A file opened for reading that is known to be a regular file; closed with
// the scope. The open never blocks (a pipe without a writer would hold it),
// and the opened descriptor itself is checked, so nothing swapped in between
// a test and the open is read.
class RegularFile {
public:
    // `follow_link` false: a link as the last part of `path` is refused.
    RegularFile(const char* path, bool follow_link);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const struct stat& status() const { return st_; }
    // Why the file could not be used; errc::invalid_argument when something
    // other than a regular file is there.
    std::error_code error() const { return error_; }
    // Something other than a regular file was opened (and closed again).
    bool not_regular() const { return fd_ < 0 && st_.st_mode != 0 && !S_ISREG(st_.st_mode); }
    // Hands the open descriptor to the caller, who closes it from then on.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
    struct stat st_ {};
    std::error_code error_;
};

// The whole of a regular file (read up to its end, as a regular file has
// one). Anything else at `path` is an error, never read.
Result<std::string, std::error_code> read_regular_file(const fs::path& path, bool follow_link);
// As read_regular_file, refusing with errc::file_too_large a file of more
// than `max_bytes`, also one that grows past it while it is read.
Result<std::string, std::error_code> read_regular_file(const fs::path& path, bool follow_link, uint64_t max_bytes);

// The folder a walk must stay inside.
class FolderFence {
public:
    // `root` is resolved once (links and "..") to the place it names now.
    explicit FolderFence(const fs::path& root);

    // True when `p`, an entry of a folder that itself lies inside, stays
    // inside: it is no link, or a link whose target resolves to a place
    // inside the root. A dangling link is not admitted.
    bool admits(const fs::directory_entry& e) const;
    bool admits(const fs::path& p) const;
    // True when the resolved `p` lies inside the root (the root included).
    bool contains(const fs::path& resolved) const;

private:
    bool admits_link(const fs::path& p) const;
    fs::path root_;
    bool resolved_ = false;
};

// A text that holds a NUL cannot be a path: the system would stop reading
// it at the NUL and act on another place.
inline bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
// The refusal of such a text; `what` names the argument or the entry.
std::string nul_in_path_text(std::string_view what);

}  // namespace quorvane
