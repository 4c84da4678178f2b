#include "persona/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "commands/user_files.h"

namespace quorvane::persona {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes a descriptor when the scope ends.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now, answering close's own failure.
    Result<void, std::error_code> close() {
        int f = fd;
        fd = -1;
        if (::close(f) != 0) return err(last_error());
        return {};
    }
};

class RefusalCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "persona_file"; }
    std::string message(int c) const override {
        switch (static_cast<FileRefusal>(c)) {
            case FileRefusal::NotRegular:
                return "普通のファイルではありません（パイプ・装置・フォルダは読みません）。普通のファイルに置き換えてください";
            case FileRefusal::TooLarge:
                return "ファイルが大きすぎます（" + std::to_string(kMaxFileBytes >> 20) + " MiB まで）。小さく分けてください";
        }
        return "不明";
    }
};

// Opens `p` for reading without waiting on a pipe or a device, and checks
// that what was opened is a regular file of at most kMaxFileBytes.
Result<void, std::error_code> open_regular(const fs::path& p, Fd& f, uint64_t& size) {
    RegularFile r(p.c_str(), /*follow_link=*/true);
    if (r.not_regular()) return err(make_error_code(FileRefusal::NotRegular));
    if (!r) return err(r.error());
    if (static_cast<uint64_t>(r.status().st_size) > kMaxFileBytes) return err(make_error_code(FileRefusal::TooLarge));
    size = static_cast<uint64_t>(r.status().st_size);
    f.fd = r.release();
    return {};
}

// Reads the rest of `fd`, refusing a file that grew past kMaxFileBytes.
Result<std::string, std::error_code> read_rest(int fd, uint64_t expected) {
    std::string out;
    out.reserve(static_cast<size_t>(expected));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        if (n == 0) return out;
        if (out.size() + static_cast<size_t>(n) > kMaxFileBytes) return err(make_error_code(FileRefusal::TooLarge));
        out.append(buf, static_cast<size_t>(n));
    }
}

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

std::error_code make_error_code(FileRefusal r) {
    static const RefusalCategory category;
    return {static_cast<int>(r), category};
}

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
    Fd f;
    uint64_t size = 0;
    auto opened = open_regular(p, f, size);
    if (!opened) return err(opened.error());
    return read_rest(f.fd, size);
}

Result<fs::path, std::error_code> write_scratch(const fs::path& dir, std::string_view data, unsigned mode) {
    // mkstemps creates the file exclusively under a name nobody else has.
    std::string scratch = (dir / ".quorvane-XXXXXX.writing").string();
    Fd f{::mkstemps(scratch.data(), 8)};
    if (f.fd < 0) return err(last_error());
    auto drop = [&](std::error_code ec) -> Result<fs::path, std::error_code> {
        ::unlink(scratch.c_str());
        return err(ec);
    };
    if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0) return drop(last_error());
    auto w = write_all(f.fd, data);
    if (!w) return drop(w.error());
    auto closed = f.close();
    if (!closed) return drop(closed.error());
    return fs::path(scratch);
}

Result<void, std::error_code> replace_file(const fs::path& p, std::string_view data, unsigned mode) {
    auto scratch = write_scratch(p.parent_path(), data, mode);
    if (!scratch) return err(scratch.error());
    if (::rename(scratch->c_str(), p.c_str()) != 0) {
        std::error_code ec = last_error();
        ::unlink(scratch->c_str());
        return err(ec);
    }
    return {};
}

Result<uint64_t, std::error_code> copy_exclusive(const fs::path& from, const fs::path& to) {
    Fd in;
    uint64_t size = 0;
    auto opened = open_regular(from, in, size);
    if (!opened) return err(opened.error());
    auto bytes = read_rest(in.fd, size);
    if (!bytes) return err(bytes.error());
    Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) return err(last_error());
    // A copy that fails half-way is removed: it was ours, nothing else's.
    auto drop = [&](std::error_code ec) -> Result<uint64_t, std::error_code> {
        ::unlink(to.c_str());
        return err(ec);
    };
    auto w = write_all(out.fd, *bytes);
    if (!w) return drop(w.error());
    auto closed = out.close();
    if (!closed) return drop(closed.error());
    return static_cast<uint64_t>(bytes->size());
}

Result<SaveLock, std::error_code> SaveLock::take(const fs::path& dir) {
    static std::mutex saves;
    auto held = FileLock::take(dir / ".quorvane-saves.lock", saves);
    if (!held) {
        if (held.error() == std::errc::invalid_argument) return err(make_error_code(FileRefusal::NotRegular));
        return err(held.error());
    }
    return SaveLock(std::move(*held));
}

}  // namespace quorvane::persona
