#include "persona/export.h"

#include <sys/stat.h>

#include <algorithm>

#include "commands/helpers.h"
#include "commands/text.h"
#include "commands/utf8.h"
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

bool is_rule_file(const std::string& name) {
    const auto& all = rule_file_names();
    return std::find(all.begin(), all.end(), name) != all.end();
}

// True when one line of `text`, trimmed, is the reference line.
bool holds_line(std::string_view text, std::string_view line) {
    std::string_view want = trim_unicode(line);
    while (true) {
        size_t nl = text.find('\n');
        std::string_view l = text.substr(0, nl);
        if (l.ends_with('\r')) l.remove_suffix(1);
        if (trim_unicode(l) == want) return true;
        if (nl == std::string_view::npos) return false;
        text.remove_prefix(nl + 1);
    }
}

std::string backup_name(const std::string& stamp, const std::string& display) {
    return stamp + "_persona_export_" + display + "_控え";
}

// The plan of one rule file that is there: append the line, or skip it
// when the file already holds it.
PreviewAction plan_rule_file(const fs::path& project, const std::string& name, const std::string& ref) {
    fs::path p = project / name;
    auto text = read_bytes(p);
    std::string body = text && is_valid_utf8(*text) ? *text : "";
    if (holds_line(body, ref))
        return {"skip", path_text(p), name + " に既に「" + ref + "」の行があります。追記しません", std::nullopt};
    return {"append", path_text(p), name + " の末尾に参照の 1 行を足す", ref};
}

// Refuses a write whose real place (links followed) is outside the project.
Result<void, PersonaError> inside_project(const fs::path& project, const fs::path& target) {
    std::error_code ec;
    fs::path root = fs::canonical(project, ec);
    if (ec) return err(PersonaError::io(ec));
    fs::path real = fs::weakly_canonical(target, ec);
    if (ec) return err(PersonaError::io(ec));
    fs::path rel = real.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
        return err(PersonaError::io("プロジェクトフォルダの外を指しています：" + path_text(target)));
    return {};
}

Result<void, PersonaError> back_up(const fs::path& file, const std::optional<fs::path>& backup) {
    std::error_code ec;
    if (!backup || !fs::is_regular_file(file, ec)) return {};
    auto copy = cp_to_backup(file, *backup);
    if (!copy) return err(copy.error());
    return {};
}

Result<void, PersonaError> write_into_project(const fs::path& project, const fs::path& file, std::string_view data) {
    std::error_code ec;
    auto in = inside_project(project, file.parent_path());
    if (!in) return in;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return err(PersonaError::io(ec));
    in = inside_project(project, file);
    if (!in) return in;
    auto w = write_bytes(file, data);
    if (!w) return err(PersonaError::io(w.error()));
    return {};
}

Result<void, PersonaError> carry_out(const PreviewAction& a, const std::string& body, const fs::path& project,
                                     const std::optional<fs::path>& backup) {
    fs::path p(a.path);
    if (a.kind == "skip") return {};
    if (a.kind == "create" && !a.content_preview) {
        auto in = inside_project(project, p);
        if (!in) return in;
        std::error_code ec;
        fs::create_directories(p, ec);
        if (ec) return err(PersonaError::io(ec));
        return inside_project(project, p);
    }
    auto in = inside_project(project, p);
    if (!in) return in;
    auto b = back_up(p, backup);
    if (!b) return b;
    if (a.kind == "create") {
        std::string name = p.filename().string();
        return write_into_project(project, p, is_rule_file(name) ? *a.content_preview + "\n" : body);
    }
    std::string text;
    if (something_at(p)) {
        auto cur = read_bytes(p);
        if (!cur) return err(PersonaError::io(cur.error()));
        text = std::move(*cur);
    }
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    text += *a.content_preview + "\n";
    return write_into_project(project, p, text);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PreviewAction& a) {
    j = nlohmann::ordered_json::object();
    j["kind"] = a.kind;
    j["path"] = a.path;
    j["description"] = a.description;
    j["content_preview"] = a.content_preview ? nlohmann::ordered_json(*a.content_preview) : nullptr;
}

void to_json(nlohmann::ordered_json& j, const ExportPreview& p) {
    j = nlohmann::ordered_json::object();
    j["source_persona"] = p.source_persona;
    j["target_dir"] = p.target_dir;
    j["actions"] = p.actions;
    j["backup_dir"] = p.backup_dir ? nlohmann::ordered_json(*p.backup_dir) : nullptr;
    j["warnings"] = p.warnings;
}

void to_json(nlohmann::ordered_json& j, const ExportResult& r) {
    j = nlohmann::ordered_json::object();
    j["source_persona"] = r.source_persona;
    j["target_dir"] = r.target_dir;
    j["performed_actions"] = r.performed_actions;
    j["backup_dir"] = r.backup_dir ? nlohmann::ordered_json(*r.backup_dir) : nullptr;
}

const std::vector<std::string>& rule_file_names() {
    static const std::vector<std::string> names = {"CLAUDE.md", "AGENTS.md", "GEMINI.md", ".cursorrules",
                                                   ".clinerules"};
    return names;
}

std::vector<std::string> detect_rule_files(const fs::path& project) {
    std::vector<std::string> out;
    for (const auto& name : rule_file_names()) {
        std::error_code ec;
        if (fs::is_regular_file(project / name, ec)) out.push_back(name);
    }
    return out;
}

Result<ExportPreview, PersonaError> export_preview(const std::string& display, const std::string& body,
                                                   const fs::path& project,
                                                   const std::optional<std::vector<std::string>>& targets) {
    struct stat st{};
    if (::stat(project.c_str(), &st) != 0) return err(PersonaError::not_found(path_text(project)));
    ExportPreview plan{display, path_text(project), {}, std::nullopt, {}};

    fs::path ctx = project / "context";
    if (!something_at(ctx)) plan.actions.push_back({"create", path_text(ctx), "フォルダ「context/」を作る", std::nullopt});

    std::string file = "persona.md";
    if (something_at(ctx / file)) {
        file = "persona." + file_stamp_now() + ".md";
        plan.warnings.push_back("既に context/persona.md があります。上書きせず、別名で書きます：" + file);
    }
    std::string preview(utf8_prefix(body, kPreviewChars));
    if (preview.size() < body.size()) preview += "…";
    plan.actions.push_back({"create", path_text(ctx / file),
                            "ペルソナ「" + display + "」の中身（" + std::to_string(char_count(body)) + " 文字）を書く",
                            preview});
    const std::string ref = "@context/" + file;

    std::vector<std::string> present = detect_rule_files(project);
    std::vector<std::string> chosen;
    if (targets && !targets->empty()) {
        for (const auto& t : *targets)
            if (std::find(present.begin(), present.end(), t) != present.end()) chosen.push_back(t);
    } else {
        chosen = present;
    }
    for (const auto& name : chosen) plan.actions.push_back(plan_rule_file(project, name, ref));
    if (!targets && present.size() > 1)
        plan.warnings.push_back("使っている AI の規約ファイルが複数見つかりました（" + name_list(present) +
                                "）。全部に参照の 1 行を足します。1 本だけに絞りたい場合は、下の一覧から外してください");
    if (chosen.empty()) {
        // An existing CLAUDE.md keeps the user's rules: it gets the line like
        // any target (backed up first) instead of being replaced by it.
        if (std::find(present.begin(), present.end(), "CLAUDE.md") != present.end())
            plan.actions.push_back(plan_rule_file(project, "CLAUDE.md", ref));
        else
            plan.actions.push_back({"create", path_text(project / "CLAUDE.md"),
                                    "使っている AI の規約ファイルが見当たらないので、既定として CLAUDE.md を作り、参照の 1 行を書く",
                                    ref});
        if (!present.empty())
            plan.warnings.push_back("指定された規約ファイル " + name_list(targets ? *targets : std::vector<std::string>{}) +
                                    " は見つかりませんでした。実在するのは " + name_list(present) + " です");
    }

    bool needs_backup = std::any_of(plan.actions.begin(), plan.actions.end(), [](const PreviewAction& a) {
        return a.kind == "append" || (a.kind == "create" && something_at(fs::path(a.path)));
    });
    if (needs_backup) plan.backup_dir = path_text(trash_root() / backup_name(file_stamp_now(), display));
    return plan;
}

Result<ExportResult, PersonaError> export_to_claude(const std::string& display, const std::string& body,
                                                    const fs::path& project, const fs::path& trash,
                                                    const std::optional<std::vector<std::string>>& targets) {
    auto plan = export_preview(display, body, project, targets);
    if (!plan) return err(plan.error());
    std::optional<fs::path> backup;
    if (plan->backup_dir) {
        backup = trash / backup_name(file_stamp_now(), display);
        std::error_code ec;
        fs::create_directories(*backup, ec);
        if (ec) return err(PersonaError::io(ec));
    }
    ExportResult done{display, plan->target_dir, {}, backup ? std::optional(path_text(*backup)) : std::nullopt};
    for (const auto& a : plan->actions) {
        auto r = carry_out(a, body, project, backup);
        if (!r) return err(r.error());
        done.performed_actions.push_back(a);
    }
    return done;
}

Result<fs::path, PersonaError> cp_to_backup(const fs::path& file, const fs::path& backup_dir) {
    std::string name = file.filename().string();
    if (!is_valid_utf8(name)) name = "unknown";
    for (int n = 0;; ++n) {
        fs::path candidate = backup_dir / (n == 0 ? name : name + "." + std::to_string(n));
        if (something_at(candidate)) continue;
        auto copied = copy_exclusive(file, candidate);
        if (copied) return candidate;
        if (copied.error() == std::errc::file_exists) continue;
        return err(PersonaError::io(copied.error()));
    }
}

// ---- commands --------------------------------------------------------------

std::vector<std::string> persona_detect_rule_files(const std::string& project_dir) {
    return detect_rule_files(project_dir);
}

namespace {
template <class T, class F>
Result<T, std::string> with_persona(const std::string& name, F&& f) {
    auto dir = resolve_persona_dir();
    if (!dir) return err(dir.error());
    auto doc = read(*dir, name);
    if (!doc) return err(doc.error().display());
    auto r = f(doc->name, doc->body);
    if (!r) return err(r.error().display());
    return std::move(*r);
}
}  // namespace

Result<ExportPreview, std::string> persona_export_preview(const std::string& name, const std::string& project_dir,
                                                          const std::optional<std::vector<std::string>>& targets) {
    return with_persona<ExportPreview>(name, [&](const std::string& display, const std::string& body) {
        return export_preview(display, body, project_dir, targets);
    });
}

Result<ExportResult, std::string> persona_export_to_claude(const std::string& name, const std::string& project_dir,
                                                           const std::optional<std::vector<std::string>>& targets) {
    return with_persona<ExportResult>(name, [&](const std::string& display, const std::string& body) {
        return export_to_claude(display, body, project_dir, trash_root(), targets);
    });
}

}  // namespace quorvane::persona
