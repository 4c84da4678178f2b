#include "platform/autostart.h"

#include <unistd.h>

#include <cstdlib>

#include "base/app_paths.h"
#include "base/files.h"

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: quoted, with the characters that the quoting
// reserves escaped, then escaped once more as a string value of the entry.
std::string exec_argument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

Result<fs::path, std::string> autostart_file() {
    fs::path base;
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && x[0] == '/') {
        base = x;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return err(std::string("HOME が設定されていません"));
        base = fs::path(home) / ".config";
    }
    return base / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

Result<std::string, std::string> autostart_entry(const fs::path& exe) {
    const std::string path = exe.string();
    if (path.find_first_of("\r\n") != std::string::npos || !exe.is_absolute())
        return err(std::string("自動起動に登録できない実行ファイルの場所です：") + path);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=クォルヴェイン\n"
           "Comment=経営のクォルヴェイン（quorvane）\n"
           "Exec=" + exec_argument(path) + " --hidden\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<Unit, std::string> autostart_enable(const fs::path& exe) {
    auto file = autostart_file();
    if (!file) return err(file.error());
    auto entry = autostart_entry(exe);
    if (!entry) return err(entry.error());
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (ec) return err("自動起動の置き場を作れませんでした：" + ec.message());
    if (auto w = replace_file(*file, *entry); !w)
        return err("自動起動の設定を書けませんでした：" + to_text(w.error()));
    return Unit{};
}

Result<Unit, std::string> autostart_disable() {
    auto file = autostart_file();
    if (!file) return err(file.error());
    std::error_code ec;
    fs::remove(*file, ec);
    if (ec) return err("自動起動の設定を消せませんでした：" + ec.message());
    return Unit{};
}

Result<bool, std::string> autostart_is_enabled() {
    auto file = autostart_file();
    if (!file) return err(file.error());
    std::error_code ec;
    bool there = fs::is_regular_file(*file, ec);
    return there && !ec;
}

namespace {

Result<fs::path, std::string> read_executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return err("実行ファイルの場所がわかりません：" + ec.message());
    return p;
}

// Read once, as the program starts: an update exchanges the bundle the
// program runs from, after which the system's link names the old copy set
// aside, while the restart must start the installed one.
const Result<fs::path, std::string>& started_from() {
    static const Result<fs::path, std::string> path = read_executable();
    return path;
}
[[maybe_unused]] const bool kStartedFromRead = (started_from(), true);

}  // namespace

Result<fs::path, std::string> current_executable() { return started_from(); }

}  // namespace quorvane::platform
