// The reader of Claude Code's session logs (projects/<project>/<id>.jsonl):
// the session's title and first prompt, from the first 400 lines of a log.
// Lines are tested for plain substrings before any JSON parse, and tool
// results are known from their text (json_skim).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aidoku/aidoku.h"
#include "aidoku/folder_walk.h"
#include "aidoku/json_skim.h"
#include "aidoku/line_reader.h"
#include "aidoku/reader_kit.h"
#include "aidoku/topic.h"
#include "base/outside_json.h"
#include "base/text.h"
#include "base/user_files.h"

namespace quorvane::aidoku {

namespace {

using nlohmann::json;

// The prompt text of a Claude Code user line, or nothing.
std::optional<std::string> claude_prompt(const json& line) {
    const json* msg = member(line, "message");
    const json* content = msg ? member(*msg, "content") : nullptr;
    if (!content) return std::nullopt;
    if (content->is_string()) return content->get<std::string>();
    if (!content->is_array()) return std::nullopt;
    for (const auto& part : *content)
        if (member(part, "tool_use_id")) return std::nullopt;
    for (const auto& part : *content) {
        const json* text = member(part, "text");
        if (string_is(member(part, "type"), "text") && text && text->is_string()) return text->get<std::string>();
    }
    return std::nullopt;
}

constexpr unsigned kTitleMark = 1, kUserMark = 2;

std::optional<std::string_view> tag_text(std::string_view text, std::string_view tag) {
    auto inside = between_tags(text, tag);
    if (inside) inside = trim_unicode(*inside);
    return inside;
}

// A slash command as Claude Code echoes it ("<command-name>/x</command-name>"
// with "<command-args>…</command-args>", and a "<command-message>"): the
// command with its arguments is what the owner typed. A command without
// arguments says nothing of the work and gives none.
std::optional<std::string> command_with_args(std::string_view text) {
    auto name = tag_text(text, "command-name"), args = tag_text(text, "command-args");
    if (!name || name->empty() || !args || args->empty()) return std::nullopt;
    return std::string(*name) + " " + std::string(*args);
}

// The cleaned topic of a real prompt, or nothing for tool output, command
// echoes and other noise.
std::optional<std::string> real_prompt(const std::string& typed) {
    const std::optional<std::string> command =
        typed.starts_with('<') ? command_with_args(typed) : std::nullopt;
    const std::string& text = command ? *command : typed;
    if (trim_unicode(text).empty()) return std::nullopt;
    if (text.starts_with('<') && text.find("</") != std::string::npos) return std::nullopt;
    if (is_noise_topic(text)) return std::nullopt;
    std::string cleaned = clean_topic(text);
    if (cleaned.empty() || is_noise_topic(cleaned)) return std::nullopt;
    return cleaned;
}

// A file that is a link counts as the file it leads to; only a regular
// file is read.
std::optional<AidokuSession> read_claude_file(const fs::path& file, const std::string& hint) {
    RegularFile f(file.c_str(), true);
    if (!f) return std::nullopt;
    AidokuSession s;
    s.engine = "claude_code";
    s.modified_at_jst = session_modified_jst(f.status());
    s.session_id = utf8_or_empty(file.stem());
    s.project_hint = hint;
    std::optional<std::string> title, topic, started;
    LineReader lines(f.fd(), spill_buffer(), {"\"custom-title\"", "\"type\":\"user\""});
    Line read;
    ToolResultPassOver tool_results(kTitleMark);
    // With the topic known and no title yet, only a title changes anything.
    for (int n = 0;
         n < 400 && lines.next(read, topic && !title ? kTitleMark : kTitleMark | kUserMark, &tool_results); ++n) {
        if (!read.valid_utf8) return std::nullopt;
        if (read.passed_over) continue;
        const std::string_view line = read.text;
        if (read.marks & kTitleMark) {
            json j = parse_outside_json(line);
            const json* t = member(j, "customTitle");
            if (string_is(member(j, "type"), "custom-title") && string_is(member(j, "sessionId"), s.session_id) &&
                t && t->is_string()) {
                std::string_view trimmed = trim_unicode(t->get_ref<const std::string&>());
                if (!trimmed.empty()) title = truncate_chars(trimmed);
            }
            continue;
        }
        // Not asked for while the topic is known and no title is.
        if (!(read.marks & kUserMark)) continue;
        if (skim::is_tool_result(line)) continue;
        json j = parse_outside_json(line);
        if (!string_is(member(j, "type"), "user")) continue;
        // Text the tool put in the owner's name: a skill's expansion after
        // its slash command, the caveat before local commands' output.
        if (const json* meta = member(j, "isMeta"); meta && meta->is_boolean() && meta->get<bool>()) continue;
        auto text = claude_prompt(j);
        if (!text) continue;
        auto cleaned = real_prompt(*text);
        if (!cleaned) continue;
        if (!topic) {
            topic = truncate_chars(*cleaned);
            const json* ts = member(j, "timestamp");
            std::optional<std::string> jst;
            if (ts && ts->is_string()) jst = iso_utc_to_jst(ts->get_ref<const std::string&>());
            started = jst ? *jst : s.modified_at_jst;
            if (title) break;
        } else if (title) {
            break;
        }
    }
    if (lines.failed()) return std::nullopt;
    s.name = title ? *title : topic ? *topic : "題目なし";
    s.started_at_jst = started ? *started : s.modified_at_jst;
    return s;
}

}  // namespace

std::string decode_project_hint(const std::string& encoded) {
    size_t lead = encoded.find_first_not_of('-');
    if (lead == std::string::npos) return "";
    std::string rest = encoded.substr(lead);
    fs::path cur = "/";
    std::optional<std::string> last;
    while (true) {
        std::string best_name, best_enc;
        bool found = false;
        bool listed = each_listed(cur, [&](const fs::directory_entry& e) {
            std::string name = e.path().filename().string();
            if (!is_valid_utf8(name)) return;
            std::string enc = name;
            for (char& c : enc)
                if (c == ' ' || c == '/') c = '-';
            if (enc.empty()) return;
            bool fits = enc == rest || (rest.size() > enc.size() && rest.starts_with(enc) && rest[enc.size()] == '-');
            if (fits && (!found || enc.size() > best_enc.size())) {
                best_name = name, best_enc = enc, found = true;
            }
        });
        if (!listed || !found) break;
        cur /= best_name;
        last = best_name;
        if (best_enc == rest) return best_name;
        rest = rest.substr(best_enc.size() + 1);
    }
    if (last) return *last;
    size_t dash = rest.rfind('-');
    return dash == std::string::npos ? rest : rest.substr(dash + 1);
}

AidokuScan scan_claude_code(const fs::path& folder, uint64_t limit) {
    FolderWalk walk(folder);
    std::vector<AidokuSession> sessions;
    std::map<std::string, std::string> hints;  // one walk per project folder
    bool listed = walk.each_entry(folder / "projects", [&](const fs::directory_entry& project) {
        if (!is_dir(project)) return;
        std::string name = utf8_or_empty(project.path().filename());
        auto [it, fresh] = hints.try_emplace(name);
        if (fresh) it->second = decode_project_hint(name);
        const std::string& hint = it->second;
        walk.each_entry(project.path(), [&](const fs::directory_entry& file) {
            if (!is_jsonl(file.path())) return;
            if (auto s = read_claude_file(file.path(), hint)) sessions.push_back(std::move(*s));
        });
    });
    if (!listed) return unreadable("claude_code", folder, "`" + folder_text(folder) + "` に projects/ が見つかりません。");
    return finalize_scan("claude_code", folder_text(folder), std::move(sessions), limit);
}

}  // namespace quorvane::aidoku
