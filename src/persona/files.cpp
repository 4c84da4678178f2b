/*
 * Gives the persona features size-limited reads, copies that do not overwrite, and a lock on the
 * saves of a folder. read_bytes turns the base reader's failure kinds into codes of a private
 * error category whose messages are Japanese, so a caller handles refusals and system errors alike
 * as one std::error_code. copy_exclusive reads through read_bytes and so keeps the same limit and
 * refusals. SaveLock::take instead words its failures itself, as PersonaError.
 */
#include "persona/files.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/files.h"
#include "base/os_error.h"
#include "base/text.h"

namespace quorvane::persona {

namespace {

class RefusalCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "persona_file"; }
    std::string message(int c) const override {
        switch (static_cast<FileRefusal>(c)) {
            case FileRefusal::NotRegular:
                return "普通のファイルではありません（パイプ・装置・フォルダは読みません）。普通のファイルに置き換えてください";
            case FileRefusal::TooLarge:
                // The shift turns bytes into MiB: 8388608 >> 20 gives 8, so the text follows the
                // constant.
                return "ファイルが大きすぎます（" + std::to_string(kMaxFileBytes >> 20) + " MiB まで）。小さく分けてください";
            case FileRefusal::TooLargeToSave:
                return "ファイルが大きすぎます（" + std::to_string(kMaxFileBytes >> 20) +
                       " MiB まで）。このまま保存すると読めなくなるため、保存しませんでした（元の文書はそのままです）。"
                       "文書を短くするか、いくつかに分けてください";
        }
        return "不明";
    }
};

}  // namespace

std::error_code make_error_code(FileRefusal r) {
    // An error_code keeps a pointer to its category, and categories compare by address, so this
    // must be one object that outlives the codes made from it.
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
    // symlink_status looks at the link itself, so a dangling link counts as present.
    return fs::exists(fs::symlink_status(p, ec));
}

Result<std::string, std::error_code> read_bytes(const fs::path& p) {
    auto bytes = read_whole_file(p, kMaxFileBytes, FollowLink::Yes);
    if (bytes) return std::move(*bytes);
    if (bytes.error().kind == FileError::Kind::NotRegular) return err(make_error_code(FileRefusal::NotRegular));
    if (bytes.error().kind == FileError::Kind::TooLarge) return err(make_error_code(FileRefusal::TooLarge));
    return err(bytes.error().cause);
}

Result<uint64_t, std::error_code> copy_exclusive(const fs::path& from, const fs::path& to) {
    // The source is read completely before the target is created, so a refused or failed read
    // leaves nothing at `to`.
    auto bytes = read_bytes(from);
    if (!bytes) return err(bytes.error());
    if (auto made = create_file(to, *bytes); !made) return err(made.error().cause);
    return static_cast<uint64_t>(bytes->size());
}

Result<SaveLock, PersonaError> SaveLock::take(const fs::path& dir) {
    // One mutex serves the whole process, whichever folder is being saved; the lock file is per
    // folder.
    static std::mutex saves;
    const fs::path lock_file = dir / ".quorvane-saves.lock";
    auto held = FileLock::take(lock_file, saves, std::chrono::seconds(kSaveLockWaitSeconds));
    if (held) return SaveLock(std::move(*held));
    const std::error_code ec = held.error();
    if (ec == std::errc::timed_out)
        return err(PersonaError::io("ほかの保存（もう一つ開いているクォルヴェインなど）がペルソナのフォルダを " +
                                    std::to_string(kSaveLockWaitSeconds) +
                                    " 秒使ったままのため、保存しませんでした（元の文書はそのままです）。しばらく待ってからもう一度お試しください"));
    const std::string where = "ペルソナのフォルダの保存の錠「" + lossy_utf8(lock_file.native()) + "」";
    if (ec == std::errc::invalid_argument)
        return err(PersonaError::io(where + "が普通のファイルではありません（リンク・名前付きパイプ・フォルダなど）。"
                                            "これを別の場所へ移してから、もう一度お試しください"));
    return err(PersonaError::io(where + "を開けません：" + os_error_text(ec)));
}


std::filesystem::path trash_root() {
    const char* home = std::getenv("HOME");
    // A HOME that is not valid UTF-8 also leads to /tmp.
    std::filesystem::path base = home && is_valid_utf8(home) ? home : "/tmp";
    return base / "Desktop/AI作業ゴミ箱";
}

}  // namespace quorvane::persona
