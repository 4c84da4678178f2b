// A lock that puts the saves of one file one after another, in this process
// and in every other process of the program (the window, the driver, a
// second instance before it hands over to the first): flock on a lock file
// of its own beside what it guards. The lock file stays; removing it would
// let a process that opened the old one and a process that made a new one
// hold "the" lock at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/result.h"

namespace quorvane {

class FileLock {
public:
    // Takes `in_process` (the saves of this process), then the lock on
    // `lock_file` (created owner-only when missing). With `wait` set, gives
    // up with errc::timed_out once another process has held it that long;
    // without, waits until it is let go. errc::invalid_argument when
    // something other than a regular file is at `lock_file` (no link is
    // followed, no pipe waited on). A file system without locks leaves the
    // in-process lock alone in charge.
    static Result<FileLock, std::error_code> take(const std::filesystem::path& lock_file, std::mutex& in_process,
                                                  std::optional<std::chrono::milliseconds> wait = std::nullopt);
    FileLock(FileLock&& o) noexcept : held_(std::move(o.held_)), fd_(o.fd_) { o.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    FileLock(std::unique_lock<std::mutex> held, int fd) : held_(std::move(held)), fd_(fd) {}
    std::unique_lock<std::mutex> held_;
    int fd_ = -1;
};

}  // namespace quorvane
