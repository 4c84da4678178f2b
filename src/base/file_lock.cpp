#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace quorvane {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The first pause between two tries of a lock another process holds, and
// the longest: short enough that a save after a save of a millisecond or two
// barely waits, long enough that a waiter of seconds costs nothing.
constexpr auto kFirstPause = std::chrono::milliseconds(2);
constexpr auto kLongestPause = std::chrono::milliseconds(50);

}  // namespace

Result<FileLock, std::error_code> FileLock::take(const std::filesystem::path& lock_file, std::mutex& in_process,
                                                 std::optional<std::chrono::milliseconds> wait) {
    std::unique_lock<std::mutex> held(in_process);
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::error_code ec = last_error();
        // A link (refused by O_NOFOLLOW) or a folder is something other
        // than a regular file, too.
        if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::is_a_directory)
            ec = std::make_error_code(std::errc::invalid_argument);
        return err(ec);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return err(std::make_error_code(std::errc::invalid_argument));
    }
    const auto deadline = std::chrono::steady_clock::now() + wait.value_or(std::chrono::milliseconds(0));
    auto pause = kFirstPause;
    for (;;) {
        if (::flock(fd, wait ? LOCK_EX | LOCK_NB : LOCK_EX) == 0) break;
        if (errno == EINTR) continue;
        // A folder whose file system has no locks: this process's saves
        // still go one at a time.
        if (errno == ENOLCK || errno == EOPNOTSUPP) break;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            std::error_code ec = errno == EWOULDBLOCK ? std::make_error_code(std::errc::timed_out) : last_error();
            ::close(fd);
            return err(ec);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
    return FileLock(std::move(held), fd);
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the file lock go
}

}  // namespace quorvane
