// The reader of Codex's session logs (sessions/<year>/<month>/<day>/
// rollout-<time>-<id>.jsonl): the session's start and the owner's first
// words, from the first 300 lines of a log, past the blocks the tool puts
// before them.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aidoku/aidoku.h"
#include "aidoku/folder_walk.h"
#include "aidoku/line_reader.h"
#include "aidoku/reader_kit.h"
#include "aidoku/topic.h"
#include "base/outside_json.h"
#include "base/text.h"
#include "base/user_files.h"

namespace quorvane::aidoku {

namespace {

using nlohmann::json;

// The id of a Codex rollout ("rollout-<time>-<UUID>.jsonl") is its whole
// UUID; a name that does not end in one gives the part after its last "-".
std::string codex_session_id(const std::string& stem) {
    constexpr size_t kUuid = 36;
    if (stem.size() >= kUuid && (stem.size() == kUuid || stem[stem.size() - kUuid - 1] == '-')) {
        const std::string_view tail = std::string_view(stem).substr(stem.size() - kUuid);
        bool uuid = true;
        for (size_t i = 0; i < kUuid && uuid; ++i) {
            const char c = tail[i];
            const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
            uuid = dash_place ? c == '-' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }
        if (uuid) return std::string(tail);
    }
    const size_t dash = stem.rfind('-');
    return dash == std::string::npos ? stem : stem.substr(dash + 1);
}

// A tag of a block as Codex writes them, at `at`: "<name>", "<name
// attributes…>", "</name>" or "<name/>" (no "<" inside it), its name in
// small letters. A name of Codex's own shape is letters, digits and "_",
// one "_" at least, in either letter case ("environment_context",
// "TURN_ABORTED"): never a tag of HTML an owner may begin a question with.
struct CodexTag {
    std::string name;  // small letters
    bool closing = false, empty = false;
    size_t end = 0;    // one past its ">"
};
std::optional<CodexTag> codex_tag_at(std::string_view text, size_t at) {
    if (at >= text.size() || text[at] != '<') return std::nullopt;
    CodexTag t;
    size_t i = at + 1;
    if (i < text.size() && text[i] == '/') {
        t.closing = true;
        ++i;
    }
    auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const size_t first = i;
    while (i < text.size() && name_char(text[i])) t.name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++]))));
    if (i == first || i >= text.size()) return std::nullopt;
    if (text[i] != '>' && text[i] != '/' && !std::isspace(static_cast<unsigned char>(text[i]))) return std::nullopt;
    const size_t gt = text.find_first_of("<>", i);
    if (gt == std::string_view::npos || text[gt] != '>') return std::nullopt;
    if (t.closing && text.find_first_not_of(" \t\r\n", i) != gt) return std::nullopt;
    t.empty = !t.closing && text[gt - 1] == '/';
    t.end = gt + 1;
    return t;
}

// The block that opens `text`: a block of Codex's shape, or of the name
// `name` (small letters) when one is given. `end` is where it ends, after
// the close of its own name that ends the blocks of that name opened
// inside it; none when it is left open.
struct CodexBlock {
    bool opens = false;
    std::optional<size_t> end;
};
CodexBlock codex_block(std::string_view text, std::string_view name = {}) {
    const std::optional<CodexTag> open = codex_tag_at(text, 0);
    if (!open || open->closing) return {};
    if (name.empty() ? open->name.find('_') == std::string::npos : open->name != name) return {};
    if (open->empty) return {true, open->end};
    size_t depth = 1;
    for (size_t at = text.find('<', open->end); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::optional<CodexTag> t = codex_tag_at(text, at);
        if (!t || t->name != open->name || t->empty) continue;
        if (!t->closing) {
            ++depth;
        } else if (--depth == 0) {
            return {true, t->end};
        }
    }
    return {true, std::nullopt};
}

// The owner's words in a text of the user's role: what follows the blocks
// Codex puts there before them (the instructions file, the description of
// the environment, the notice of an aborted turn and any other block of its
// own, with attributes or without, in either letter case, blocks of the
// same name nested inside), trimmed; empty when the text holds nothing
// else. The instructions file may also come as a heading "# AGENTS.md
// instructions …" with its <INSTRUCTIONS> block after it; a heading with no
// block after it, or a block of the tool's left open, is the tool's text
// to its end.
std::string_view codex_owner_words(std::string_view text) {
    text = trim_unicode(text);
    while (!text.empty()) {
        CodexBlock block;
        if (text.starts_with("# AGENTS.md instructions")) {
            const size_t nl = text.find('\n');
            text = nl == std::string_view::npos ? std::string_view() : trim_unicode(text.substr(nl + 1));
            block = codex_block(text, "instructions");
            if (!block.opens) return {};
        } else {
            block = codex_block(text);
            if (!block.opens) return text;
        }
        if (!block.end) return {};
        text = trim_unicode(text.substr(*block.end));
    }
    return text;
}

// A Codex line can change what its reader finds only when it is a record
// whose type is "session_meta", or whose payload is a "user_message" or has
// the role "user"; in the line's text such a value is written as that word
// in quotes, or with a \u escape (the only escape that spells a letter).
// Lines with none of these would be parsed only to be passed over.
std::optional<AidokuSession> read_codex_file(const fs::path& file) {
    RegularFile f(file.c_str(), true);
    if (!f) return std::nullopt;
    AidokuSession s;
    s.engine = "codex";
    s.modified_at_jst = session_modified_jst(f.status());
    s.session_id = codex_session_id(utf8_or_empty(file.stem()));
    std::optional<std::string> started, message;
    LineReader lines(f.fd(), spill_buffer(), {"\\u", "\"user\"", "\"user_message\"", "\"session_meta\""});
    Line read;
    for (int n = 0; n < 300 && lines.next(read); ++n) {
        if (!read.valid_utf8) return std::nullopt;
        // Past the line cap, or none of the words that can matter.
        if (read.passed_over || !read.marks) continue;
        const std::string_view line = read.text;
        json j = parse_outside_json(line);
        if (j.is_discarded()) continue;
        const json* type = member(j, "type");
        const json* payload = member(j, "payload");
        if (!payload) continue;
        if (string_is(type, "session_meta")) {
            const json* ts = member(*payload, "timestamp");
            if (!started && ts && ts->is_string()) started = iso_utc_to_jst(ts->get_ref<const std::string&>());
        } else if (string_is(type, "event_msg")) {
            const json* m = member(*payload, "message");
            if (string_is(member(*payload, "type"), "user_message") && m && m->is_string()) {
                std::string_view t = codex_owner_words(m->get_ref<const std::string&>());
                if (!t.empty()) message = std::string(t);
            }
        } else if (string_is(type, "response_item") && string_is(member(*payload, "role"), "user")) {
            const json* content = member(*payload, "content");
            if (content && content->is_array()) {
                for (const auto& part : *content) {
                    const json* text = member(part, "text");
                    if (!(string_is(member(part, "type"), "text") || string_is(member(part, "type"), "input_text")) ||
                        !text || !text->is_string())
                        continue;
                    std::string_view t = codex_owner_words(text->get_ref<const std::string&>());
                    if (t.empty()) continue;
                    message = std::string(t);
                    break;
                }
            }
        }
        if (message) break;
    }
    if (lines.failed()) return std::nullopt;
    s.name = message ? truncate_chars(clean_topic(*message)) : kNoName;
    s.started_at_jst = started ? *started : s.modified_at_jst;
    return s;
}

}  // namespace

AidokuScan scan_codex(const fs::path& folder, uint64_t limit) {
    FolderWalk walk(folder);
    std::vector<AidokuSession> sessions;
    bool listed = walk.each_entry(folder / "sessions", [&](const fs::directory_entry& year) {
        if (!is_dir(year)) return;
        walk.each_entry(year.path(), [&](const fs::directory_entry& month) {
            if (!is_dir(month)) return;
            walk.each_entry(month.path(), [&](const fs::directory_entry& day) {
                if (!is_dir(day)) return;
                walk.each_entry(day.path(), [&](const fs::directory_entry& file) {
                    if (!is_jsonl(file.path())) return;
                    if (auto s = read_codex_file(file.path())) sessions.push_back(std::move(*s));
                });
            });
        });
    });
    if (!listed) return unreadable("codex", folder, "`" + folder_text(folder) + "` に sessions/ が見つかりません。");
    return finalize_scan("codex", folder_text(folder), std::move(sessions), limit);
}

}  // namespace quorvane::aidoku
