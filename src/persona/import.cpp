/*
 * Copies markdown files of a project into the persona folder and reports what was imported and
 * what was skipped. import_from_dir checks the project, makes sure the persona folder exists,
 * gathers the candidates and then handles them one by one. Trouble with a single file is noted in
 * the skipped list and the loop goes on, whereas a folder that cannot be listed ends the import
 * with an error. Candidates come in the order context, top level, rule files, and the first to
 * claim a name keeps it: with context/a.md and a.md, the second is skipped as taken.
 */
#include "persona/import.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/text.h"
#include "persona/export.h"
#include "persona/files.h"
#include "persona/store.h"

namespace quorvane::persona {

namespace {

bool is_md_file(const fs::path& p) {
    std::error_code ec;
    // The ending is compared exactly, so "A.MD" does not pass. is_regular_file follows links, so a
    // link to a file elsewhere passes here and is left for inside() to refuse.
    return p.extension() == ".md" && fs::is_regular_file(p, ec);
}

// The entries of `dir` that pass `keep`, in listing order.
template <class Keep>
Result<void, PersonaError> collect(const fs::path& dir, Keep keep, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return err(PersonaError::io(ec));
    for (; it != end; it.increment(ec)) {
        if (ec) return err(PersonaError::io(ec));
        if (keep(it->path())) out.push_back(it->path());
    }
    // A failed increment makes the iterator equal to `end`, so the loop stops as if finished;
    // without this check a partial listing would pass for a whole one.
    if (ec) return err(PersonaError::io(ec));
    return {};
}

Result<std::vector<fs::path>, PersonaError> candidates(const fs::path& project) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::path ctx = project / "context";
    // A project without a context folder is normal and adds nothing.
    if (fs::is_directory(ctx, ec)) {
        auto r = collect(ctx, is_md_file, out);
        if (!r) return err(r.error());
    }
    const auto& rules = rule_file_names();
    auto top = [&](const fs::path& p) {
        std::string name = p.filename().string();
        // Rule files are left out here because the loop below adds them; otherwise one would be
        // listed twice and its second copy reported as a name already taken.
        return is_valid_utf8(name) && is_md_file(p) && std::find(rules.begin(), rules.end(), name) == rules.end();
    };
    auto r = collect(project, top, out);
    if (!r) return err(r.error());
    for (const auto& name : rules) {
        // There is no test of the ending here: a rule file counts whatever its extension.
        if (fs::is_regular_file(project / name, ec)) out.push_back(project / name);
    }
    return out;
}

// The real place of `file` (links followed) is inside `project`.
bool inside(const fs::path& project, const fs::path& file) {
    std::error_code ec;
    fs::path root = fs::canonical(project, ec);
    if (ec) return false;
    fs::path real = fs::canonical(file, ec);
    if (ec) return false;
    // Both paths are resolved first, then compared by component. With the project at /w/p, a link
    // leading to /w/q/a.md gives "../q/a.md" and is refused; a plain text prefix test would also
    // take /w/p2 for a part of /w/p.
    fs::path rel = real.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ImportedFile& f) {
    j = nlohmann::ordered_json::object();
    j["name"] = f.name;
    j["source_path"] = f.source_path;
    j["dest_path"] = f.dest_path;
    j["bytes"] = f.bytes;
}

void to_json(nlohmann::ordered_json& j, const SkippedFile& f) {
    j = nlohmann::ordered_json::object();
    j["source_path"] = f.source_path;
    j["reason"] = f.reason;
}

void to_json(nlohmann::ordered_json& j, const ImportResult& r) {
    j = nlohmann::ordered_json::object();
    j["imported"] = r.imported;
    j["skipped"] = r.skipped;
    j["scanned_dir"] = r.scanned_dir;
}

Result<ImportResult, PersonaError> import_from_dir(const fs::path& project, const fs::path& persona_dir) {
    // Passing the persona folder makes the check refuse a project that is that folder or lies in
    // it, so personas are not imported from themselves.
    auto ok = check_project(project, persona_dir);
    if (!ok) return err(ok.error());
    struct stat st{};
    if (::stat(persona_dir.c_str(), &st) != 0) {
        std::error_code ec;
        fs::create_directories(persona_dir, ec);
        if (ec) return err(PersonaError::io(ec));
    }
    auto files = candidates(project);
    if (!files) return err(files.error());

    ImportResult out{{}, {}, path_text(project)};
    for (const auto& src : *files) {
        std::string stem = src.stem().string();
        // Such a file is passed over silently and does not appear in the skipped list.
        if (stem.empty() || !is_valid_utf8(stem)) continue;
        // The stem goes through the same rule as a typed name, and the result carries ".md" again:
        // "notes" becomes "notes.md".
        auto file = sanitize_name(stem);
        if (!file) {
            out.skipped.push_back({path_text(src), file.error().display()});
            continue;
        }
        // This must come before the copy, which follows links and would bring in content from
        // outside the project.
        if (!inside(project, src)) {
            out.skipped.push_back({path_text(src), "プロジェクトフォルダの外を指すリンクです。取り込みません"});
            continue;
        }
        fs::path dest = persona_dir / *file;
        const std::string taken = "同名のペルソナが既にあります：" + display_name(*file);
        // This early test spares the read; the exclusive copy below still decides.
        if (something_at(dest)) {
            out.skipped.push_back({path_text(src), taken});
            continue;
        }
        // Created exclusively: a persona that appeared meanwhile is never replaced.
        auto copied = copy_exclusive(src, dest);
        if (!copied) {
            bool exists = copied.error() == std::errc::file_exists;
            // The file_exists case gets the same wording as the early test, so a name lost in
            // between reads no differently to the user.
            out.skipped.push_back({path_text(src), exists ? taken : "コピーに失敗：" + copied.error().message()});
            continue;
        }
        out.imported.push_back({display_name(*file), path_text(src), path_text(dest), *copied});
    }
    return out;
}

Result<ImportResult, PersonaError> persona_import_from_dir(const std::string& project_dir) {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    return import_from_dir(project_dir, *dir);
}

}  // namespace quorvane::persona
