/*
 * Decides whether a download may start, reduces a suggested name to one plain file name, and
 * reserves a free path for it. claim_download_path joins its name to the folder unchecked, so the
 * name should come from download_file_name. A successful claim leaves an empty file at the
 * returned path.
 */
#include "platform/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "platform/context.h"

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

// Leaves room for the longest mark, " (9999)" with 7 bytes, under the usual limit of 255 bytes for
// a name.
constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxNumber = 9999;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Where the extension starts ("customer.csv" → 8); npos without one.
std::size_t extension_at(const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot == 0 || dot == std::string::npos ? std::string::npos : dot;
}

}  // namespace

bool download_allowed(std::string_view uri) {
    std::string_view origin = kAppOrigin;
    return starts_with(uri, origin) || (starts_with(uri, "blob:") && starts_with(uri.substr(5), origin));
}

std::string download_file_name(std::string_view suggested) {
    std::size_t slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested = suggested.substr(slash + 1);
    std::string name;
    for (char c : suggested) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        name += c;
    }
    // Runs after control characters are dropped, since those could hide a leading dot. A name of
    // only dots, such as "..", becomes empty and ends as "download".
    std::size_t first = name.find_first_not_of(". ");
    name = first == std::string::npos ? "" : name.substr(first);
    std::size_t last = name.find_last_not_of(". ");
    name = last == std::string::npos ? "" : name.substr(0, last + 1);
    if (name.size() > kMaxNameBytes) {
        std::size_t dot = extension_at(name);
        // An extension of up to 16 bytes, dot included, survives the cut: 300 bytes ending in
        // ".csv" become 196 bytes of stem plus 4.
        std::string ext = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
        std::string_view stem(name.data(), name.size() - ext.size());
        name = std::string(stem.substr(0, utf8_floor(stem, kMaxNameBytes - ext.size()))) + ext;
    }
    return name.empty() ? "download" : name;
}

std::string numbered_file_name(const std::string& name, int n) {
    if (n <= 1) return name;
    std::size_t dot = extension_at(name);
    std::string mark = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos) return name + mark;
    return name.substr(0, dot) + mark + name.substr(dot);
}

Result<fs::path, std::string> claim_download_path(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        return err("ダウンロードのフォルダを作れませんでした（" + folder.string() + "）。フォルダの場所と書き込みの許可を確かめてください。");
    for (int n = 1; n <= kMaxNumber; ++n) {
        fs::path path = folder / numbered_file_name(name, n);
        // O_EXCL makes the test and the creation one step, so two downloads cannot claim the same
        // name.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return err("「" + path.string() + "」に保存できませんでした（" + std::strerror(errno) +
                       "）。フォルダの書き込みの許可と空きを確かめてください。");
    }
    return err("「" + name + "」と同じ名前のファイルが多すぎて保存できませんでした。ダウンロードのフォルダを片付けてください。");
}

}  // namespace quorvane::platform
