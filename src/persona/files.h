// File operations the persona features share: bounded reads of regular
// files only, exclusive copies, the lock that puts the saves of the persona
// folder one after another, and the local time stamp of file names. Files
// are written with replace_file and create_file of base/files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file_lock.h"
#include "base/result.h"
#include "persona/persona_error.h"

namespace quorvane::persona {

namespace fs = std::filesystem;

// The most bytes a persona document, a rule file or an imported file may hold.
inline constexpr uint64_t kMaxFileBytes = 8u << 20;

// Why a file was not read: it is no regular file (a pipe, a device, a
// folder), or it holds more than kMaxFileBytes; or why a document was not
// saved: it would hold more than kMaxFileBytes, which no read takes back.
// Their messages are the Japanese texts the commands show.
enum class FileRefusal { NotRegular = 1, TooLarge, TooLargeToSave };
std::error_code make_error_code(FileRefusal r);

// Local time now, "%Y%m%d-%H%M%S".
std::string file_stamp_now();

// Something (a file, a folder, a link, even a dangling one) is at `p`.
bool something_at(const fs::path& p);

// The whole of the regular file at `p` (links followed). Opened without
// waiting, so a pipe or a device is refused instead of read.
Result<std::string, std::error_code> read_bytes(const fs::path& p);
// Copies the bytes of the regular file `from` to a new file `to`, whole or
// not at all; errc::file_exists when something is already there. Answers
// the number of bytes copied.
Result<uint64_t, std::error_code> copy_exclusive(const fs::path& from, const fs::path& to);

// How long a save waits for another save of the folder to end. A save
// holds the lock for the milliseconds a document takes to write; a holder
// that keeps it this long is stuck, and the commands queued behind the
// save (every synchronous command of the window) must not wait on it for
// good. The secret store waits as long.
inline constexpr int kSaveLockWaitSeconds = 10;

// Holds the lock on the saves of one persona folder: taken, every other
// save of that folder, in this process or another, waits until it is let
// go, at most kSaveLockWaitSeconds. Error: Io with the Japanese text of
// why the save did not go ahead (the lock file named when it is something
// other than a regular file).
class SaveLock {
public:
    static Result<SaveLock, PersonaError> take(const fs::path& dir);

private:
    explicit SaveLock(FileLock held) : held_(std::move(held)) {}
    FileLock held_;
};


// $HOME/Desktop/AI作業ゴミ箱 (/tmp when HOME is unset), where archived and
// replaced persona files go. Not created here.
std::filesystem::path trash_root();

}  // namespace quorvane::persona

template <>
struct std::is_error_code_enum<quorvane::persona::FileRefusal> : std::true_type {};
