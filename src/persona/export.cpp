/*
 * Puts a persona's text into a project's context folder and adds a one-line reference to it in the
 * rule files found there. plan_export first decides every step and checks where each would land,
 * writing nothing; carry_out then performs the steps one by one, copying files to a backup before
 * changing them. export_preview stops after the plan, while export_to_claude makes a plan of its
 * own and does not take over an earlier preview. The first step that fails ends the export, and
 * the steps before it stay done.
 */
#include "persona/export.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/or_null.h"
#include "base/os_error.h"
#include "base/text.h"
#include "persona/files.h"
#include "persona/store.h"

namespace quorvane::persona {

namespace {

constexpr size_t kPreviewChars = 200;

// ["A", "B"]
std::string name_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

// carry_out uses this to tell a new rule file, which gets only the reference line, from the
// persona document, which gets the whole body.
bool is_rule_file(const std::string& name) {
    const auto& all = rule_file_names();
    return std::find(all.begin(), all.end(), name) != all.end();
}

// True when one line of `text`, trimmed, is the reference line.
bool holds_line(std::string_view text, std::string_view line) {
    // Both sides are trimmed, so an indented line or one ending in CRLF still matches. The line
    // must match as a whole: "see @context/persona.md" does not count as the reference
    // "@context/persona.md".
    std::string_view want = trim_unicode(line);
    while (true) {
        size_t nl = text.find('\n');
        std::string_view l = text.substr(0, nl);
        if (l.ends_with('\r')) l.remove_suffix(1);
        if (trim_unicode(l) == want) return true;
        // Tested after the comparison, so a last line without a newline is looked at too.
        if (nl == std::string_view::npos) return false;
        text.remove_prefix(nl + 1);
    }
}

std::string backup_name(const std::string& stamp, const std::string& display) {
    return stamp + "_persona_export_" + display + "_控え";
}

// Why the rule file `name` at `p` could not be read, and what to do.
PersonaError unreadable_rule_file(const fs::path& p, const std::string& name, const std::error_code& ec) {
    // Only a permission failure gets the advice to change the mode; for other causes that advice
    // would mislead, so the system's own text is given.
    if (ec != std::errc::permission_denied && ec != std::errc::operation_not_permitted)
        return PersonaError::io(path_text(p) + "：" + os_error_text(ec));
    return PersonaError::io(path_text(p) + "：" + name +
                            " を読む権限がないため、参照の行が既にあるかを確かめられません。"
                            "読めるように権限を戻してから（例：プロジェクトフォルダで chmod u+r " +
                            name + "）、もう一度書き出してください。（" + ec.message() + "）");
}

// The owner has taken the write permission off the rule file at `p`
// (0444): that choice stands, and the file is not replaced behind it. The
// mode bits are read, not the right to write: a check of that right passes
// for an administrator, for whom the file is as read-only as for anyone.
std::optional<PersonaError> read_only_rule_file(const fs::path& p, const std::string& name) {
    struct stat st{};
    // Mode 0444 has no owner write bit (0444 & 0200 is 0) and is refused; 0644 passes. A file that
    // cannot be examined is not refused here.
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) != 0) return std::nullopt;
    return PersonaError::other(name + " は読み取り専用になっているため、参照の 1 行を足しません（" + path_text(p) +
                               "）。足してよければ、書き込みの権限を戻してから（例：プロジェクトフォルダで chmod u+w " +
                               name + "）、もう一度書き出してください");
}

// The plan of one rule file that is there: append the line, or skip it
// when the file already holds it. A file that cannot be read, or that its
// owner made read-only, is refused here, before anything is written,
// rather than half-way through.
Result<PreviewAction, PersonaError> plan_rule_file(const fs::path& project, const std::string& name,
                                                   const std::string& ref) {
    fs::path p = project / name;
    auto text = read_bytes(p);
    if (!text) return err(unreadable_rule_file(p, name, text.error()));
    // Bytes that are not valid UTF-8 are searched as if empty, so such a file gets the line
    // appended. Its content is kept, since carry_out reads the raw bytes again.
    std::string body = is_valid_utf8(*text) ? *text : "";
    // This comes before the read-only check: a file that already holds the line needs no write, so
    // its mode does not matter.
    if (holds_line(body, ref))
        return PreviewAction{"skip", path_text(p), name + " に既に「" + ref + "」の行があります。追記しません",
                             std::nullopt};
    if (auto refused = read_only_rule_file(p, name)) return err(std::move(*refused));
    // The last field is more than display text: carry_out appends exactly this line.
    return PreviewAction{"append", path_text(p), name + " の末尾に参照の 1 行を足す", ref};
}

// Where a write to `p` lands: the links at `p` followed, a dangling one
// too, and the folders above it resolved.
Result<fs::path, PersonaError> real_place(const fs::path& p) {
    fs::path cur = p;
    // The limit ends a loop of links, such as two links pointing at each other, with an error.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        // symlink_status looks at the entry itself, not at its target. A path where nothing exists
        // yet is no link either, so the walk ends there and the place of a file still to be
        // created can be worked out.
        if (!fs::is_symlink(fs::symlink_status(cur, ec))) {
            // weakly_canonical accepts folders that do not exist yet, which the plan needs for
            // context/ before it has been created.
            fs::path parent = fs::weakly_canonical(cur.parent_path(), ec);
            if (ec) return err(PersonaError::io(ec));
            return (parent / cur.filename()).lexically_normal();
        }
        fs::path to = fs::read_symlink(cur, ec);
        if (ec) return err(PersonaError::io(ec));
        // A relative target counts from the folder of the link: /w/p/AGENTS.md pointing to
        // "CLAUDE.md" leads to /w/p/CLAUDE.md.
        cur = to.is_absolute() ? to : cur.parent_path() / to;
    }
    return err(PersonaError::io(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
}

// Refuses a write to `p` whose real place is outside the project, or is
// something other than a regular file (`folder`: a folder) already there.
// Answers the real place.
Result<fs::path, PersonaError> writable_place(const fs::path& project, const fs::path& p, bool folder) {
    std::error_code ec;
    // The root is resolved as well, so that two real paths are compared; otherwise a project
    // opened through a link would seem to lie elsewhere than its own files.
    fs::path root = fs::canonical(project, ec);
    if (ec) return err(PersonaError::io(ec));
    auto real = real_place(p);
    if (!real) return err(real.error());
    fs::path rel = real->lexically_relative(root);
    // With root /w/p, the place /w/p/context/a.md gives "context/a.md" and passes, while /w/q/a.md
    // gives "../q/a.md" and is refused. Comparing the first component, not the first characters,
    // lets a name like "..notes" through.
    if (rel.empty() || *rel.begin() == "..")
        return err(PersonaError::io("プロジェクトフォルダの外を指しています：" + path_text(p)));
    auto st = fs::status(*real, ec);
    // Nothing there yet is fine, as the step will create it; the kind matters only for something
    // that exists.
    if (!fs::exists(st)) return real;
    if (folder && !fs::is_directory(st))
        return err(PersonaError::io(path_text(p) + "：フォルダではありません。フォルダにするか、別の場所を選んでください"));
    if (!folder && !fs::is_regular_file(st))
        return err(PersonaError::io(path_text(p) + "：" + make_error_code(FileRefusal::NotRegular).message()));
    return real;
}

// Having no backup folder, or no file to copy, counts as success. A failed copy is an error, and
// carry_out then leaves the file unwritten.
Result<void, PersonaError> back_up(const fs::path& file, const std::optional<fs::path>& backup) {
    std::error_code ec;
    if (!backup || !fs::is_regular_file(file, ec)) return {};
    auto copy = cp_to_backup(file, *backup);
    if (!copy) return err(copy.error());
    return {};
}

// One step of the plan and the real place it writes to.
struct PlannedStep {
    PreviewAction action;
    fs::path real;
};

// Both lists grow together, for skipped files too. export_to_claude pairs them by index, so an
// action added without its place would send later writes to the wrong file.
struct Plan {
    ExportPreview preview;
    std::vector<fs::path> real;  // one per action
};

// Writes `data` whole over the file at `real` (the real place of a write
// checked by the plan), keeping the mode of the file it replaces.
Result<void, PersonaError> write_whole(const fs::path& real, std::string_view data) {
    std::error_code ec;
    fs::create_directories(real.parent_path(), ec);
    if (ec) return err(PersonaError::io(ec));
    // 0644 applies only to a new file. For an existing one the mask drops the file type and keeps
    // the permission bits: 0100640 & 07777 is 0640.
    unsigned mode = 0644;
    struct stat st{};
    if (::stat(real.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // Since `real` has its links already followed, the file behind a link is replaced and the link
    // itself remains.
    auto w = replace_file(real, data, mode);
    if (!w) return err(PersonaError::io(w.error().cause));
    return {};
}

Result<void, PersonaError> carry_out(const PlannedStep& step, const std::string& body,
                                     const std::optional<fs::path>& backup) {
    const PreviewAction& a = step.action;
    fs::path p(a.path);
    if (a.kind == "skip") return {};
    // A "create" without content stands for a folder; content is what marks a file, so a file step
    // must carry some.
    if (a.kind == "create" && !a.content_preview) {
        std::error_code ec;
        fs::create_directories(step.real, ec);
        if (ec) return err(PersonaError::io(ec));
        return {};
    }
    // The copy is made before either kind of write below, so the earlier content is kept even if
    // the write fails.
    auto b = back_up(p, backup);
    if (!b) return b;
    if (a.kind == "create") {
        std::string name = p.filename().string();
        // The persona document is written from `body`, because its content_preview may be
        // shortened. For a rule file the preview is the full reference line.
        return write_whole(step.real, is_rule_file(name) ? *a.content_preview + "\n" : body);
    }
    std::string text;
    // The file is read again at this point, so text added to it since the plan was made is kept.
    // If it has disappeared, the line starts a new file.
    if (something_at(step.real)) {
        auto cur = read_bytes(step.real);
        if (!cur) return err(PersonaError::io(cur.error()));
        text = std::move(*cur);
    }
    // Ends an unfinished last line so the reference stands on its own: "abc" becomes "abc", a
    // newline and then the reference. An empty file gets no blank line in front.
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    text += *a.content_preview + "\n";
    return write_whole(step.real, text);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PreviewAction& a) {
    j = nlohmann::ordered_json::object();
    j["kind"] = a.kind;
    j["path"] = a.path;
    j["description"] = a.description;
    j["content_preview"] = or_null(a.content_preview);
}

void to_json(nlohmann::ordered_json& j, const ExportPreview& p) {
    j = nlohmann::ordered_json::object();
    j["source_persona"] = p.source_persona;
    j["target_dir"] = p.target_dir;
    j["actions"] = p.actions;
    j["backup_dir"] = or_null(p.backup_dir);
    j["warnings"] = p.warnings;
}

void to_json(nlohmann::ordered_json& j, const ExportResult& r) {
    j = nlohmann::ordered_json::object();
    j["source_persona"] = r.source_persona;
    j["target_dir"] = r.target_dir;
    j["performed_actions"] = r.performed_actions;
    j["backup_dir"] = or_null(r.backup_dir);
}

const std::vector<std::string>& rule_file_names() {
    // Detection follows this order, and so do the steps when no targets are given. Among names
    // leading to the same file, the first one handled gets the line and the later ones are
    // skipped.
    static const std::vector<std::string> names = {"CLAUDE.md", "AGENTS.md", "GEMINI.md", ".cursorrules",
                                                   ".clinerules"};
    return names;
}

std::vector<std::string> detect_rule_files(const fs::path& project) {
    std::vector<std::string> out;
    for (const auto& name : rule_file_names()) {
        std::error_code ec;
        // is_regular_file follows links, so a link to a regular file is listed, while a dangling
        // link or a folder with one of these names is not.
        if (fs::is_regular_file(project / name, ec)) out.push_back(name);
    }
    return out;
}

Result<void, PersonaError> check_project(const fs::path& project, const std::optional<fs::path>& persona_dir) {
    const std::string shown = path_text(project);
    // Tested before anything is looked up, because a relative path would be resolved against the
    // process's current folder.
    if (!project.is_absolute())
        return err(PersonaError::other("AI の作業フォルダは絶対パス（/ で始まる形）で指定してください：" + shown));
    struct stat st{};
    if (::stat(project.c_str(), &st) != 0) return err(PersonaError::not_found(shown));
    if (!S_ISDIR(st.st_mode))
        return err(PersonaError::other("AI の作業フォルダではなくファイルを指しています。フォルダを指定してください：" + shown));
    if (persona_dir) {
        std::error_code ec;
        fs::path real = fs::canonical(project, ec), own = fs::weakly_canonical(*persona_dir, ec);
        fs::path rel = real.lexically_relative(own);
        // Refuses the persona folder itself (relative path ".") and folders inside it. A folder
        // above it gives a path starting with ".." and is allowed.
        if (!rel.empty() && *rel.begin() != "..")
            return err(PersonaError::other("ペルソナの保存フォルダは AI の作業フォルダにできません。別のフォルダを指定してください：" +
                                           shown));
    }
    return {};
}

namespace {

// The plan of an export, every place it writes to checked: nothing of it
// is written when any of them is refused.
Result<Plan, PersonaError> plan_export(const std::string& display, const std::string& body, const fs::path& project,
                                       const std::optional<std::vector<std::string>>& targets) {
    // No persona folder is passed, so only the path itself is tested here; with_persona makes the
    // comparison with the persona folder before a command gets this far.
    auto ok = check_project(project, std::nullopt);
    if (!ok) return err(ok.error());
    Plan plan{{display, path_text(project), {}, std::nullopt, {}}, {}};
    // The place is checked before anything is recorded, so a refused step leaves both lists as
    // they were.
    auto add = [&](PreviewAction a, bool folder) -> Result<void, PersonaError> {
        auto real = writable_place(project, fs::path(a.path), folder);
        if (!real) return err(real.error());
        plan.preview.actions.push_back(std::move(a));
        plan.real.push_back(std::move(*real));
        return {};
    };

    fs::path ctx = project / "context";
    if (!something_at(ctx)) {
        auto r = add({"create", path_text(ctx), "フォルダ「context/」を作る", std::nullopt}, true);
        if (!r) return err(r.error());
    } else {
        // An existing context/ needs no step, but it may be a link leading out of the project or
        // not be a folder at all, so it is checked all the same.
        auto r = writable_place(project, ctx, true);
        if (!r) return err(r.error());
    }

    std::string file = "persona.md";
    // The new name goes into the reference as well, since `ref` is built from `file` further down;
    // the rule files then point to the document written by this export.
    if (something_at(ctx / file)) {
        file = "persona." + file_stamp_now() + ".md";
        plan.preview.warnings.push_back("既に context/persona.md があります。上書きせず、別名で書きます：" + file);
    }
    std::string preview(utf8_prefix(body, kPreviewChars));
    // The mark is added only when something was cut off. The character count in the description is
    // that of the whole body.
    if (preview.size() < body.size()) preview += "…";
    auto r = add({"create", path_text(ctx / file),
                  "ペルソナ「" + display + "」の中身（" + std::to_string(char_count(body)) + " 文字）を書く", preview},
                 false);
    if (!r) return err(r.error());
    const std::string ref = "@context/" + file;

    std::vector<std::string> present = detect_rule_files(project);
    std::vector<std::string> chosen;
    // Requested names that are not present, or are repeated, drop out. An empty list selects every
    // file present, just as no list does.
    if (targets && !targets->empty()) {
        for (const auto& t : *targets)
            if (std::find(present.begin(), present.end(), t) != present.end() &&
                std::find(chosen.begin(), chosen.end(), t) == chosen.end())
                chosen.push_back(t);
    } else {
        chosen = present;
    }
    // One line per real file: a rule file that is a link to another one
    // (AGENTS.md → CLAUDE.md) gets its line through that one.
    std::vector<std::pair<std::string, std::pair<dev_t, ino_t>>> seen;
    auto plan_target = [&](const std::string& name) -> Result<void, PersonaError> {
        struct stat st{};
        if (::stat((project / name).c_str(), &st) == 0) {
            // Device and inode numbers identify the file, so hard links are recognised as well as
            // symbolic ones. Without this, both names would be planned before either was written,
            // and the line would be added twice.
            auto same = std::find_if(seen.begin(), seen.end(),
                                     [&](const auto& s) { return s.second == std::pair(st.st_dev, st.st_ino); });
            if (same != seen.end()) {
                plan.preview.actions.push_back({"skip", path_text(project / name),
                                                name + " は " + same->first + " と同じファイルです。参照の 1 行は 1 回だけ足します",
                                                std::nullopt});
                // The plain path is enough, as a skipped step writes nothing; the entry only keeps
                // the two lists aligned.
                plan.real.push_back(project / name);
                return {};
            }
            seen.push_back({name, {st.st_dev, st.st_ino}});
        }
        auto step = plan_rule_file(project, name, ref);
        if (!step) return err(step.error());
        return add(std::move(*step), false);
    };
    for (const auto& name : chosen) {
        auto t = plan_target(name);
        if (!t) return err(t.error());
    }
    if (!targets && present.size() > 1)
        plan.preview.warnings.push_back("使っている AI の規約ファイルが複数見つかりました（" + name_list(present) +
                                        "）。全部に参照の 1 行を足します。1 本だけに絞りたい場合は、下の一覧から外してください");
    // Reached when the project has no rule file or when none of the requested ones exists. With
    // only AGENTS.md present and GEMINI.md requested, CLAUDE.md is created and a warning names
    // both the request and what is there.
    if (chosen.empty()) {
        // An existing CLAUDE.md keeps the user's rules: it gets the line like
        // any target (backed up first) instead of being replaced by it.
        auto t = std::find(present.begin(), present.end(), "CLAUDE.md") != present.end()
                     ? plan_target("CLAUDE.md")
                     : add({"create", path_text(project / "CLAUDE.md"),
                            "使っている AI の規約ファイルが見当たらないので、既定として CLAUDE.md を作り、参照の 1 行を書く", ref},
                           false);
        if (!t) return err(t.error());
        if (!present.empty())
            plan.preview.warnings.push_back("指定された規約ファイル " +
                                            name_list(targets ? *targets : std::vector<std::string>{}) +
                                            " は見つかりませんでした。実在するのは " + name_list(present) + " です");
    }

    const auto& acts = plan.preview.actions;
    // A plan that only adds new files or skips names no backup folder, so export_to_claude does
    // not leave an empty one in the trash.
    bool needs_backup = std::any_of(acts.begin(), acts.end(), [](const PreviewAction& a) {
        return a.kind == "append" || (a.kind == "create" && something_at(fs::path(a.path)));
    });
    if (needs_backup) plan.preview.backup_dir = path_text(trash_root() / backup_name(file_stamp_now(), display));
    return plan;
}

}  // namespace

Result<ExportPreview, PersonaError> export_preview(const std::string& display, const std::string& body,
                                                   const fs::path& project,
                                                   const std::optional<std::vector<std::string>>& targets) {
    auto plan = plan_export(display, body, project, targets);
    if (!plan) return err(plan.error());
    return std::move(plan->preview);
}

Result<ExportResult, PersonaError> export_to_claude(const std::string& display, const std::string& body,
                                                    const fs::path& project, const fs::path& trash,
                                                    const std::optional<std::vector<std::string>>& targets) {
    auto plan = plan_export(display, body, project, targets);
    if (!plan) return err(plan.error());
    std::optional<fs::path> backup;
    if (plan->preview.backup_dir) {
        // Only whether a backup is needed comes from the plan. The path is built anew on `trash`,
        // which may differ from the trash_root() the plan used, and the result reports this one.
        backup = trash / backup_name(file_stamp_now(), display);
        std::error_code ec;
        // Made before the first step, so a trash folder that cannot be written stops the export
        // while the project is still untouched.
        fs::create_directories(*backup, ec);
        if (ec) return err(PersonaError::io(ec));
    }
    ExportResult done{display, plan->preview.target_dir, {}, backup ? std::optional(path_text(*backup)) : std::nullopt};
    const auto& acts = plan->preview.actions;
    for (size_t i = 0; i < acts.size(); ++i) {
        // The steps run in plan order: context/ has to exist before the document goes into it, and
        // the document is written before the rule files refer to it.
        auto r = carry_out({acts[i], plan->real[i]}, body, backup);
        if (!r) return err(r.error());
        done.performed_actions.push_back(acts[i]);
    }
    return done;
}

Result<fs::path, PersonaError> cp_to_backup(const fs::path& file, const fs::path& backup_dir) {
    std::string name = file.filename().string();
    // A name that is not valid UTF-8 is replaced for the copy only; the source file keeps its own.
    if (!is_valid_utf8(name)) name = "unknown";
    // Files of the same name get numbers: CLAUDE.md, then CLAUDE.md.1, then CLAUDE.md.2.
    for (int n = 0;; ++n) {
        fs::path candidate = backup_dir / (n == 0 ? name : name + "." + std::to_string(n));
        if (something_at(candidate)) continue;
        auto copied = copy_exclusive(file, candidate);
        if (copied) return candidate;
        // A file that appeared between the look above and the copy only moves on to the next
        // number; other failures end the attempt.
        if (copied.error() == std::errc::file_exists) continue;
        return err(PersonaError::io(copied.error()));
    }
}

// ---- commands --------------------------------------------------------------

std::vector<std::string> persona_detect_rule_files(const std::string& project_dir) {
    // A relative path would be looked up from wherever the app was started.
    if (!fs::path(project_dir).is_absolute()) return {};
    return detect_rule_files(project_dir);
}

namespace {
// Shared by preview and export so that both refuse the same input: the persona is read first, then
// the project is checked, also against lying inside the persona folder. `f` runs only when all of
// that succeeded, and gets the name and body from the document read, not the name asked for.
template <class T, class F>
Result<T, PersonaError> with_persona(const std::string& name, const std::string& project_dir, F&& f) {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    auto doc = read(*dir, name);
    if (!doc) return err(doc.error());
    auto project = check_project(project_dir, *dir);
    if (!project) return err(project.error());
    return f(doc->name, doc->body);
}
}  // namespace

Result<ExportPreview, PersonaError> persona_export_preview(const std::string& name, const std::string& project_dir,
                                                           const std::optional<std::vector<std::string>>& targets) {
    return with_persona<ExportPreview>(name, project_dir, [&](const std::string& display, const std::string& body) {
        return export_preview(display, body, project_dir, targets);
    });
}

Result<ExportResult, PersonaError> persona_export_to_claude(const std::string& name, const std::string& project_dir,
                                                            const std::optional<std::vector<std::string>>& targets) {
    return with_persona<ExportResult>(name, project_dir, [&](const std::string& display, const std::string& body) {
        // The trash is passed in here, so export_to_claude itself can be run against another
        // folder.
        return export_to_claude(display, body, project_dir, trash_root(), targets);
    });
}

}  // namespace quorvane::persona
