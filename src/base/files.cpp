#include "base/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "base/os_error.h"
#include "base/text.h"
#include "base/user_files.h"

namespace quorvane {

namespace {

constexpr std::string_view kScratchMark = ".tmp.";
constexpr std::string_view kScratchTail = ".writing";
constexpr size_t kScratchRandom = 6;  // the X's of mkstemp, letters and digits
constexpr int kCreateTries = 16;

std::atomic<files_for_tests::BeforePlace> g_before_place{nullptr};

std::error_code last_error() { return {errno, std::generic_category()}; }

FileError os_error(FileError::Step step, fs::path path, std::error_code cause) {
    return FileError{FileError::Kind::Os, step, std::move(path), cause, 0};
}

std::string quoted_path(const fs::path& p) { return "「" + p.string() + "」"; }

std::string size_text(uint64_t bytes) {
    if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (uint64_t{1} << 10) && bytes % (uint64_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " バイト";
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// The start of every scratch name of `target`: its own name, cut where a
// whole scratch name would pass the longest name a folder entry may have
// (never inside a UTF-8 character), then the mark.
std::string scratch_prefix(const fs::path& target) {
    std::string name = target.filename().string();
    const size_t room = NAME_MAX - kScratchMark.size() - kScratchRandom - kScratchTail.size();
    name.resize(utf8_floor(name, room));
    return name + std::string(kScratchMark);
}

bool is_scratch_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kScratchRandom + kScratchTail.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(kScratchTail)) return false;
    for (char c : name.substr(prefix.size(), kScratchRandom)) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) return false;
    }
    return true;
}

// Removes the scratch file `p` when its writer is gone: a regular file of
// this user that nobody holds locked, still under that name.
void remove_if_abandoned(const fs::path& p) {
    RegularFile f(p.c_str(), /*follow_link=*/false);
    if (!f || f.status().st_uid != ::geteuid()) return;
    // Held: a writer is still at work. A file system without locks cannot
    // tell a live writer from a dead one, so nothing is removed there.
    if (::flock(f.fd(), LOCK_EX | LOCK_NB) != 0) return;
    // The writer may have finished between the open and the lock: the name
    // then names the new file, or nothing.
    struct stat now {};
    if (::lstat(p.c_str(), &now) != 0 || now.st_dev != f.status().st_dev || now.st_ino != f.status().st_ino) return;
    ::unlink(p.c_str());
}

void remove_abandoned_scratch(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        if (is_scratch_name(it->path().filename().native(), prefix)) remove_if_abandoned(it->path());
    }
}

Result<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// A scratch file being written: locked while it is open, removed with the
// scope unless it has taken the file's place.
class Scratch {
public:
    static Result<Scratch, FileError> create(const fs::path& dir, const std::string& prefix, unsigned mode) {
        const std::string pattern =
            (dir / (prefix + std::string(kScratchRandom, 'X') + std::string(kScratchTail))).string();
        // Each try loses only to a clean-up that found the new file within
        // moments of its creation; a few tries always succeed.
        for (int tries = 0;; ++tries) {
            if (tries == kCreateTries) {
                auto busy = std::make_error_code(std::errc::resource_unavailable_try_again);
                return err(os_error(FileError::Step::Write, pattern, busy));
            }
            std::string name = pattern;
            int fd = ::mkostemps(name.data(), static_cast<int>(kScratchTail.size()), O_CLOEXEC);
            if (fd < 0) return err(os_error(FileError::Step::Write, pattern, last_error()));
            Scratch s(std::move(name), fd);
            // Another write's clean-up may have found the file between its
            // creation and the lock: it takes it away, and a new one is made.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
            struct stat st {};
            if (::fstat(fd, &st) != 0) return err(s.failed(last_error()));
            if (st.st_nlink == 0) continue;
            if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return err(s.failed(last_error()));
            return s;
        }
    }
    Scratch(Scratch&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), placed_(o.placed_) { o.fd_ = -1; }
    Scratch& operator=(Scratch&&) = delete;
    ~Scratch() {
        if (fd_ < 0) return;
        if (!placed_) ::unlink(path_.c_str());
        ::close(fd_);  // lets the lock go, after the name is gone
    }

    const fs::path& path() const { return path_; }

    // Writes the bytes and waits until they are on the disk.
    Result<void, FileError> fill(std::string_view bytes) {
        if (auto w = write_all(fd_, bytes); !w) return err(failed(w.error()));
        if (::fsync(fd_) != 0) return err(failed(last_error()));
        return {};
    }
    // The scratch file's name is gone: it became the file, or was linked to it.
    void placed() { placed_ = true; }

private:
    Scratch(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    FileError failed(std::error_code cause) const { return os_error(FileError::Step::Write, path_, cause); }

    fs::path path_;
    int fd_ = -1;
    bool placed_ = false;
};

// Makes the folder's entries reach the disk. A file system that cannot sync
// a folder says so with EINVAL; there is nothing more to do there.
Result<void, FileError> sync_folder(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return err(os_error(FileError::Step::SyncFolder, dir, last_error()));
    int rc = ::fsync(fd);
    std::error_code cause = last_error();
    ::close(fd);
    if (rc != 0 && cause != std::errc::invalid_argument) return err(os_error(FileError::Step::SyncFolder, dir, cause));
    return {};
}

enum class Placing { Replace, CreateOnly };

Result<void, FileError> write_through_scratch(const fs::path& path, std::string_view bytes, unsigned mode,
                                              Placing placing) {
    const fs::path dir = folder_of(path);
    const std::string prefix = scratch_prefix(path);
    remove_abandoned_scratch(dir, prefix);
    auto scratch = Scratch::create(dir, prefix, mode);
    if (!scratch) return err(std::move(scratch).error());
    if (auto filled = scratch->fill(bytes); !filled) return filled;
    if (auto hook = g_before_place.load()) hook(scratch->path());

    if (placing == Placing::Replace) {
        if (::rename(scratch->path().c_str(), path.c_str()) != 0)
            return err(os_error(FileError::Step::Place, path, last_error()));
        scratch->placed();
    } else {
        auto moved = rename_no_replace(scratch->path(), path);
        if (!moved) return err(os_error(FileError::Step::Place, path, moved.error()));
        if (!*moved)
            return err(os_error(FileError::Step::Place, path, std::make_error_code(std::errc::file_exists)));
        scratch->placed();
    }
    return sync_folder(dir);
}

}  // namespace

std::string to_text(const FileError& e) {
    const std::string where = quoted_path(e.path);
    switch (e.kind) {
        case FileError::Kind::NotRegular:
            return where + "は普通のファイルではありません（名前付きパイプ・装置・フォルダは読みません）";
        case FileError::Kind::Link:
            return where + "はリンクです（リンクの先は読みません）";
        case FileError::Kind::TooLarge:
            return where + "は大きすぎます（" + size_text(e.max_bytes) + " まで）";
        case FileError::Kind::Os:
            break;
    }
    const std::string reason = os_error_text(e.cause);
    switch (e.step) {
        case FileError::Step::Read:
            return where + "を読めませんでした：" + reason;
        case FileError::Step::Write:
            return where + "に書き込めませんでした：" + reason;
        case FileError::Step::Place:
            if (e.cause == std::errc::file_exists) return where + "には既に別のものがあります";
            return where + "を新しい中身に置き換えられませんでした：" + reason;
        case FileError::Step::SyncFolder:
            return where + "への保存をディスクに書き切れませんでした：" + reason;
    }
    return where + "：" + reason;
}

Result<std::string, FileError> read_whole_file(const fs::path& path, uint64_t max_bytes, FollowLink follow) {
    const bool follow_link = follow == FollowLink::Yes;
    auto text = read_regular_file(path, follow_link, max_bytes);
    if (text) return std::move(*text);
    const std::error_code ec = text.error();
    FileError e{FileError::Kind::Os, FileError::Step::Read, path, ec, 0};
    if (ec == std::errc::invalid_argument) {
        e.kind = FileError::Kind::NotRegular;
    } else if (ec == std::errc::file_too_large) {
        e.kind = FileError::Kind::TooLarge;
        e.max_bytes = max_bytes;
    } else if (ec == std::errc::too_many_symbolic_link_levels && !follow_link) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) e.kind = FileError::Kind::Link;
    }
    return err(std::move(e));
}

Result<void, FileError> replace_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    return write_through_scratch(path, bytes, mode, Placing::Replace);
}

Result<void, FileError> create_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    return write_through_scratch(path, bytes, mode, Placing::CreateOnly);
}

Result<bool, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return err(last_error());
    // A file system without the flag: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return err(last_error());
    }
    if (::unlink(from.c_str()) != 0) {
        std::error_code ec = last_error();
        ::unlink(to.c_str());
        return err(ec);
    }
    return true;
}

namespace files_for_tests {
void set_before_place(BeforePlace hook) { g_before_place.store(hook); }
}  // namespace files_for_tests

}  // namespace quorvane
