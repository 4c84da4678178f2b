#include "base/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/log.h"
#include "base/user_files.h"

namespace quorvane {

namespace {
Result<std::filesystem::path, std::string> xdg_dir(const char* var, const char* home_rel) {
    const char* x = std::getenv(var);
    if (x && *x && x[0] == '/') return std::filesystem::path(x) / kAppIdentifier;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return err(std::string("HOME が設定されていません"));
    return std::filesystem::path(home) / home_rel / kAppIdentifier;
}
// Takes the group's and others' bits from an open file or folder.
void narrow_to_owner(int fd, const struct stat& st, const std::string& what) {
    if ((st.st_mode & 077) == 0) return;
    if (::fchmod(fd, st.st_mode & 07700) != 0)
        log_warn("owner-only mode not set on " + what + ": " + std::error_code(errno, std::generic_category()).message());
}

// A link in the place of the folder or of a database file is not followed
// (what it points at may be anybody's): the line says why that one kept
// its mode.
void note_if_link(const std::string& what) {
    struct stat st {};
    if (::lstat(what.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        log_warn("owner-only mode not set on " + what + ": it is a link, and what it points at is left as it is");
}

}  // namespace

void keep_db_owner_only(const std::filesystem::path& db) {
    // An in-memory database or a URI name is no file of ours to make.
    const std::string name = db.string();
    if (name.empty() || name == ":memory:" || name.rfind("file:", 0) == 0) return;
    const std::filesystem::path dir = db.parent_path();
    if (dir.filename() == kAppIdentifier) {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) narrow_to_owner(fd, st, dir.string());
        if (fd >= 0) ::close(fd);
        if (fd < 0) note_if_link(dir.string());
    }
    int made = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0) ::close(made);
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) {
        const std::string file = db.string() + tail;
        RegularFile f(file.c_str(), /*follow_link=*/false);
        if (f)
            narrow_to_owner(f.fd(), f.status(), file);
        else
            note_if_link(file);
    }
}

Result<std::filesystem::path, std::string> app_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path, std::string> app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::string setting(const char* name, const std::string& fallback) {
    std::string var = std::string("QUORVANE_") + name;
    const char* v = std::getenv(var.c_str());
    if (v && *v) return v;
    return fallback;
}

}  // namespace quorvane
