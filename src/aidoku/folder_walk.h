// The walk through a registered AI-tool folder. A tool's folder, or a part
// of it, is often a link into a tree kept elsewhere (dotfiles), so links to
// folders are followed wherever they lead, and a link to a regular file
// counts as that file (it is opened as a regular file only). Each reader
// goes a fixed number of levels down; besides that, no folder is listed
// twice in one walk (known by device and inode), so a link back to a folder
// above, or two links to one folder, list nothing more.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace quorvane::aidoku {

// The entries of `dir` in listing order; those that cannot be read are
// skipped. False when the folder cannot be listed.
template <class F>
bool each_listed(const std::filesystem::path& dir, F&& f) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        f(*it);
    }
    return true;
}

class FolderWalk {
public:
    FolderWalk() = default;
    // `root`, the registered folder, counts as met: a link back to it lists
    // nothing.
    explicit FolderWalk(const std::filesystem::path& root) { first_visit(root); }

    // Lists `dir` (a link followed) as each_listed does, when it is a folder
    // not met before in this walk; false otherwise.
    template <class F>
    bool each_entry(const std::filesystem::path& dir, F&& f) {
        return first_visit(dir) && each_listed(dir, std::forward<F>(f));
    }

private:
    bool first_visit(const std::filesystem::path& dir) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        return met_.emplace(st.st_dev, st.st_ino).second;
    }

    std::set<std::pair<dev_t, ino_t>> met_;
};

}  // namespace quorvane::aidoku
