/*
 * Moves persona documents between the listed folder, its archive subfolder and the trash. archive,
 * unarchive and delete_to_trash each confirm that the source exists, prepare the destination and
 * then rename, and answer where the document ended up. The persona_ commands put the resolved
 * persona folder in front of these and turn the resulting path into text.
 */
#include "persona/archive.h"

#include <sys/stat.h>

#include <cerrno>

#include "persona/files.h"

namespace quorvane::persona {

namespace {

// Call this directly after the failing system call, since a later call may change errno.
std::error_code errno_code() { return {errno, std::generic_category()}; }

// "<display>_<stamp>.md", then "<display>_<stamp>_2.md", "_3", … until a
// move onto it succeeds: nothing already in `to_dir` is ever replaced.
Result<fs::path, PersonaError> move_into(const fs::path& from, const fs::path& to_dir, const std::string& file) {
    // There are three outcomes: an error stops, true means moved, and false means the name is
    // taken and another is tried. Letting the rename itself decide leaves no gap between a check
    // and the move in which a file could appear.
    auto moved = rename_no_replace(from, to_dir / file);
    if (!moved) return err(PersonaError::io(moved.error()));
    if (*moved) return to_dir / file;
    std::string stem = display_name(file) + "_" + file_stamp_now();
    for (int n = 1;; ++n) {
        std::string candidate = n == 1 ? stem + ".md" : stem + "_" + std::to_string(n) + ".md";
        auto m = rename_no_replace(from, to_dir / candidate);
        if (!m) return err(PersonaError::io(m.error()));
        if (*m) return to_dir / candidate;
    }
}

// The document's file name when the document exists in `dir`.
Result<std::string, PersonaError> existing(const fs::path& dir, std::string_view name) {
    auto file = sanitize_name(name);
    if (!file) return err(file.error());
    struct stat st{};
    // A failing stat of whatever cause is answered as not found, with the name as the caller gave
    // it. stat follows links, so a link to nothing counts as missing too.
    if (::stat((dir / *file).c_str(), &st) != 0) return err(PersonaError::not_found(std::string(name)));
    return std::move(*file);
}

Result<std::string, PersonaError> shown(Result<fs::path, PersonaError> r) {
    if (!r) return err(r.error());
    return path_text(*r);
}

}  // namespace

Result<fs::path, PersonaError> archive(const fs::path& dir, std::string_view name) {
    // Checked before the archive folder is made, so a wrong name does not leave an empty folder
    // behind.
    auto file = existing(dir, name);
    if (!file) return err(file.error());
    fs::path arc = dir / kArchiveDir;
    std::error_code ec;
    fs::create_directories(arc, ec);
    if (ec) return err(PersonaError::io(ec));
    return move_into(dir / *file, arc, *file);
}

Result<fs::path, PersonaError> unarchive(const fs::path& dir, std::string_view name) {
    fs::path arc = dir / kArchiveDir;
    auto file = existing(arc, name);
    if (!file) return err(file.error());
    // No folder needs creating here: `dir` is the parent of the archive in which the document was
    // just found.
    return move_into(arc / *file, dir, *file);
}

Result<fs::path, PersonaError> delete_to_trash(const fs::path& source_dir, std::string_view name,
                                               const fs::path& trash) {
    auto file = existing(source_dir, name);
    if (!file) return err(file.error());
    std::error_code ec;
    fs::create_directories(trash, ec);
    if (ec) return err(PersonaError::io(ec));
    // A folder of its own for every throw-away, even two within one second.
    std::string base = file_stamp_now() + "_persona_" + display_name(*file);
    fs::path entry;
    for (int n = 1;; ++n) {
        entry = trash / (n == 1 ? base : base + "_" + std::to_string(n));
        // mkdir both tests and claims the name, so two callers cannot get the same folder.
        // create_directories would not do, because it accepts a folder that already exists.
        if (::mkdir(entry.c_str(), 0755) == 0) break;
        if (errno != EEXIST) return err(PersonaError::io(errno_code()));
    }
    auto moved = rename_no_replace(source_dir / *file, entry / *file);
    if (!moved) return err(PersonaError::io(moved.error()));
    // The folder is new, so its name should be free; if it is taken after all, the move is refused
    // and no other name is tried.
    if (!*moved) return err(PersonaError::io(std::make_error_code(std::errc::file_exists)));
    return entry / *file;
}

// ---- commands --------------------------------------------------------------

Result<std::vector<PersonaMeta>, PersonaError> persona_list_archived() {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    return list(*dir / kArchiveDir);
}

Result<std::string, PersonaError> persona_archive(const std::string& name) {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    return shown(archive(*dir, name));
}

Result<std::string, PersonaError> persona_unarchive(const std::string& name) {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    return shown(unarchive(*dir, name));
}

// `archived` only chooses the folder the document is taken from; the destination is the same trash
// either way.
Result<std::string, PersonaError> persona_delete(const std::string& name, bool archived) {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    return shown(delete_to_trash(archived ? *dir / kArchiveDir : *dir, name, trash_root()));
}

}  // namespace quorvane::persona
