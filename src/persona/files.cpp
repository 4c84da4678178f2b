#include "persona/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace quorvane::persona {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes a descriptor when the scope ends.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Result<void, std::error_code> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

std::string file_stamp_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return std::string(buf, n);
}

bool something_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

Result<std::string, std::error_code> read_bytes(const fs::path& p) {
    Fd f{::open(p.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return err(last_error());
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Result<void, std::error_code> write_bytes(const fs::path& p, std::string_view data) {
    Fd f{::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (f.fd < 0) return err(last_error());
    auto w = write_all(f.fd, data);
    if (!w) return w;
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) return err(last_error());
    return {};
}

Result<uint64_t, std::error_code> copy_exclusive(const fs::path& from, const fs::path& to) {
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return err(last_error());
    Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
    if (out.fd < 0) return err(last_error());
    // A copy that fails half-way is removed: it was ours, nothing else's.
    auto drop = [&](std::error_code ec) -> Result<uint64_t, std::error_code> {
        ::unlink(to.c_str());
        return err(ec);
    };
    uint64_t total = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return drop(last_error());
        }
        if (n == 0) break;
        auto w = write_all(out.fd, std::string_view(buf, static_cast<size_t>(n)));
        if (!w) return drop(w.error());
        total += static_cast<uint64_t>(n);
    }
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return drop(last_error());
    return total;
}

}  // namespace quorvane::persona
