/*
 * Reads regular files whole and decides whether a path stays inside a folder. RegularFile opens
 * the path first and then judges the opened descriptor, and read_regular_file copies what that
 * descriptor yields into a string under a byte limit. FolderFence resolves its root once; both
 * admits overloads let non-links pass and send links to admits_link, which resolves the target and
 * hands it to contains.
 */
#include "base/user_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace quorvane {

namespace {
std::error_code last_error() { return {errno, std::generic_category()}; }
}  // namespace

RegularFile::RegularFile(const char* path, bool follow_link) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!follow_link) flags |= O_NOFOLLOW;
    int fd = ::open(path, flags);
    if (fd < 0) {
        error_ = last_error();
        return;
    }
    if (::fstat(fd, &st_) != 0) {
        // The error is taken before close, which may overwrite errno.
        error_ = last_error();
        ::close(fd);
        return;
    }
    if (!S_ISREG(st_.st_mode)) {
        error_ = std::make_error_code(std::errc::invalid_argument);
        ::close(fd);
        return;
    }
    // Set only after every check has passed: an early return leaves -1, so the destructor does not
    // close the descriptor again.
    fd_ = fd;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string, std::error_code> read_regular_file(const fs::path& path, bool follow_link) {
    return read_regular_file(path, follow_link, std::numeric_limits<uint64_t>::max());
}

Result<std::string, std::error_code> read_regular_file(const fs::path& path, bool follow_link, uint64_t max_bytes) {
    RegularFile f(path.c_str(), follow_link);
    if (!f) return err(f.error());
    const auto too_large = std::make_error_code(std::errc::file_too_large);
    if (f.status().st_size > 0 && static_cast<uint64_t>(f.status().st_size) > max_bytes) return err(too_large);
    std::string out;
    if (f.status().st_size > 0) out.reserve(static_cast<size_t>(f.status().st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        if (n == 0) break;
        // The size check above trusts fstat; this one counts bytes really read. The text never
        // exceeds the limit, so the subtraction cannot wrap: with limit 10 and 8 bytes held, 2
        // more are kept and 3 refused.
        if (static_cast<uint64_t>(n) > max_bytes - out.size()) return err(too_large);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string nul_in_path_text(std::string_view what) {
    return "「" + std::string(what) +
           "」に NUL 文字（\\0）が入っています。この文字はパスに使えません。フォルダやファイルの場所を選び直してください。";
}

FolderFence::FolderFence(const fs::path& root) {
    std::error_code ec;
    root_ = fs::canonical(root, ec);
    resolved_ = !ec;
}

bool FolderFence::contains(const fs::path& resolved) const {
    if (!resolved_) return false;
    auto r = root_.begin();
    auto p = resolved.begin();
    // Whole components are compared, not characters: root /a/b contains /a/b/c but not /a/bc.
    for (; r != root_.end(); ++r, ++p)
        if (p == resolved.end() || *p != *r) return false;
    return true;
}

bool FolderFence::admits_link(const fs::path& p) const {
    std::error_code ec;
    fs::path target = fs::canonical(p, ec);
    return !ec && contains(target);
}

bool FolderFence::admits(const fs::directory_entry& e) const {
    std::error_code ec;
    if (!e.is_symlink(ec)) return !ec;
    return admits_link(e.path());
}

bool FolderFence::admits(const fs::path& p) const {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec) return false;
    if (!fs::is_symlink(st)) return true;
    return admits_link(p);
}

}  // namespace quorvane
