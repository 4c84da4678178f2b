// Whole files of user data and settings. A file is replaced so that a crash
// or a power cut at any moment leaves the old file or the new one, never a
// part of either: the bytes go to a scratch file of their own beside it,
// reach the disk, and only then take the file's name, after which the
// folder's new entry is made to reach the disk too. A file is read back
// whole, from a regular file only, up to a bound.
//
// A scratch file is named "<name>.tmp.XXXXXX.writing" and is locked by its
// writer until it has been renamed or removed. One that a writer left behind
// (the program was killed half-way) is removed by the next write of the
// same file; one that a live writer holds is never touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace quorvane {

namespace fs = std::filesystem;

// Why a file could not be read or written, and where.
struct FileError {
    enum class Kind {
        Os,          // the system refused a step; `cause` says why
        NotRegular,  // a pipe, a device or a folder is there
        Link,        // a link is there and links are not followed
        TooLarge,    // the file holds more than the bound
    };
    enum class Step {
        Read,        // reading the file
        Write,       // creating, writing or syncing the scratch file
        Place,       // giving the scratch file the file's name
        SyncFolder,  // making the folder's new entry reach the disk
    };
    Kind kind = Kind::Os;
    Step step = Step::Read;
    // The file the step worked on: the scratch file for Write, the folder
    // for SyncFolder, else the file itself.
    fs::path path;
    // The system's reason; for the other kinds errc::invalid_argument,
    // errc::too_many_symbolic_link_levels or errc::file_too_large.
    std::error_code cause;
    uint64_t max_bytes = 0;  // the bound, for TooLarge
};

// The owner's words: what failed on which file, the system's reason after it.
std::string to_text(const FileError& e);

enum class FollowLink { No, Yes };

// The whole of the regular file at `path`, at most `max_bytes` (a file that
// grows past the bound while it is read is refused too). A pipe or a device
// is refused without waiting on it. With FollowLink::No a link as the last
// part of `path` is refused (Kind::Link).
Result<std::string, FileError> read_whole_file(const fs::path& path, uint64_t max_bytes,
                                               FollowLink follow = FollowLink::No);

// Replaces the file at `path` with `bytes` as described above; the new file
// has `mode` (0600 for secrets). A link at `path` is replaced itself, never
// written through. On failure the old file is left as it was and the
// scratch file is gone.
Result<void, FileError> replace_file(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// As replace_file, for a file that must not exist yet: when something is at
// `path` already (a link, even a dangling one, too) it is left alone and
// the answer is Step::Place with errc::file_exists.
Result<void, FileError> create_file(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// Renames `from` to `to` unless something is already at `to`: false then,
// and nothing moved. An error of the rename itself is returned.
Result<bool, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to);

namespace files_for_tests {
// Called by replace_file and create_file once the scratch file is whole on
// the disk, just before it takes the file's name: a test stops the writer
// there to see what a crash at that moment leaves. Null (the default) in
// the program.
using BeforePlace = void (*)(const fs::path& scratch);
void set_before_place(BeforePlace hook);
}  // namespace files_for_tests

}  // namespace quorvane
