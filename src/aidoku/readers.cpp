// The three readers of AI coding tools' session logs. Each reads only the
// first lines of a file (400, 300, 100) and stops as soon as it has what it
// needs; lines are tested for plain substrings before any JSON parse.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <type_traits>

#include "aidoku/aidoku.h"
#include "aidoku/folder_walk.h"
#include "aidoku/line_reader.h"
#include "aidoku/topic.h"
#include "base/outside_json.h"
#include "base/text.h"
#include "base/user_files.h"

namespace quorvane::aidoku {

namespace {

using nlohmann::json;

constexpr const char* kNoName = "(名前を取れなかった相談)";

// The room for lines longer than the read buffer, one for every file a
// thread reads: a long line grows it once, instead of a fresh allocation
// (and fresh pages) for every file.
std::string& spill_buffer() {
    thread_local std::string spill;
    return spill;
}

std::string utf8_or_empty(const fs::path& p) {
    std::string s = p.string();
    return is_valid_utf8(s) ? s : "";
}

std::string folder_text(const fs::path& p) { return lossy_utf8(p.native()); }

// The log's modification time as the session's, or "" (a time not known)
// when it lies past the moment of the scan, beyond a day's slack for a
// clock that runs ahead: no session was worked on then. A file set to
// 9999-12-31 reads back from ext4 as its last second, in 2446; taken as it
// reads, it would head every list and the recent-topics block for ever.
// Left out of the order, it comes last and never enters the block.
std::string session_modified_jst(const struct stat& st) {
    const int64_t latest = static_cast<int64_t>(std::time(nullptr)) + 86400;
    if (static_cast<int64_t>(st.st_mtime) > latest) return "";
    return file_modified_jst(st);
}

AidokuScan unreadable(const std::string& engine, const fs::path& folder, const std::string& reason) {
    AidokuScan s;
    s.engine = engine;
    s.folder = folder_text(folder);
    s.readable = false;
    s.reason = reason;
    return s;
}

// Taken from the listing where it can be (no call for an entry that is no
// link), else from the target of the link.
bool is_dir(const fs::directory_entry& e) {
    std::error_code ec;
    return e.is_directory(ec);
}

bool is_jsonl(const fs::path& p) { return p.extension() == ".jsonl"; }

const json* member(const json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

bool string_is(const json* v, std::string_view want) { return v && v->is_string() && v->get_ref<const std::string&>() == want; }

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

// A structural skim of a Claude Code line, without building any value: tool
// results (often megabytes of output in one string) are most of the user
// lines, and a full parse of them only to find their `tool_use_id` costs
// far more than reading them. True only when the line's one `message` is an
// object whose one `content` is an array holding an object with a
// `tool_use_id` member, which is what the full parse would find when the
// line is valid JSON; when it is not, the parse gives nothing either, so
// passing the line over is the same. Anything unusual (a key written with
// escapes, a repeated key) answers false and leaves the line to the parser.
namespace skim {

constexpr size_t kNone = std::string_view::npos;

size_t space(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

// One past the closing quote of the string that opens at s[i].
size_t string_end(std::string_view s, size_t i) {
    for (size_t from = i + 1;;) {
        const void* q = std::memchr(s.data() + from, '"', s.size() - from);
        if (!q) return kNone;
        size_t at = static_cast<const char*>(q) - s.data();
        size_t run = at;
        while (run > i + 1 && s[run - 1] == '\\') --run;
        if ((at - run) % 2 == 0) return at + 1;
        from = at + 1;
    }
}

// One past the value that starts at s[i]; containers are matched by depth.
size_t value_end(std::string_view s, size_t i) {
    if (i >= s.size()) return kNone;
    if (s[i] == '"') return string_end(s, i);
    if (s[i] == '{' || s[i] == '[') {
        size_t depth = 0;
        while (i < s.size()) {
            char c = s[i];
            if (c == '"') {
                i = string_end(s, i);
                if (i == kNone) return kNone;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return kNone;
    }
    size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
           s[i] != '\n' && s[i] != '\r')
        ++i;
    return i == start ? kNone : i;
}

// Walks the object or array that opens at s[i]: f(raw key, at) for each
// member of an object, f(at) for each element of an array, where `at` is
// where the value starts; f answers one past the value (kNone when it is
// not shaped), so that a value is either skipped or walked itself, and every
// byte is looked at once. Answers one past the closing bracket, or kNone.
template <class F>
size_t walk(std::string_view s, size_t i, F&& f) {
    constexpr bool object = std::is_invocable_v<F, std::string_view, size_t>;
    const char close = object ? '}' : ']';
    if (i >= s.size() || s[i] != (object ? '{' : '[')) return kNone;
    i = space(s, i + 1);
    if (i < s.size() && s[i] == close) return i + 1;
    while (true) {
        size_t v;
        if constexpr (object) {
            if (i >= s.size() || s[i] != '"') return kNone;
            size_t k = string_end(s, i);
            if (k == kNone) return kNone;
            std::string_view key = s.substr(i + 1, k - i - 2);
            i = space(s, k);
            if (i >= s.size() || s[i] != ':') return kNone;
            i = space(s, i + 1);
            if (i >= s.size()) return kNone;
            v = f(key, i);
        } else {
            v = f(i);
        }
        if (v == kNone) return kNone;
        i = space(s, v);
        if (i < s.size() && s[i] == ',') {
            i = space(s, i + 1);
            continue;
        }
        return i < s.size() && s[i] == close ? i + 1 : kNone;
    }
}

bool is_tool_result(std::string_view line) {
    size_t start = space(line, 0);
    if (start >= line.size() || line[start] != '{') return false;
    int messages = 0, contents = 0;
    bool plain = true, tool = false;
    auto plain_key = [&](std::string_view key) {
        if (key.find('\\') != std::string_view::npos) plain = false;
    };
    size_t end = walk(line, start, [&](std::string_view key, size_t at) {
        plain_key(key);
        if (key != "message") return value_end(line, at);
        ++messages;
        if (line[at] != '{') return value_end(line, at);
        return walk(line, at, [&](std::string_view key, size_t at) {
            plain_key(key);
            if (key != "content") return value_end(line, at);
            ++contents;
            if (line[at] != '[') return value_end(line, at);
            return walk(line, at, [&](size_t at) {
                if (at >= line.size() || line[at] != '{') return value_end(line, at);
                return walk(line, at, [&](std::string_view key, size_t at) {
                    if (key == "tool_use_id") tool = true;
                    return value_end(line, at);
                });
            });
        });
    });
    return end != kNone && plain && messages == 1 && contents == 1 && tool;
}

// Whether the head of a line, whatever follows it, already shows a tool
// result: a top-level `type` written "user", then the one `message`, an
// object whose one `content` is an array holding an object with a
// `tool_use_id` member, every key up to there written plainly. Whatever the
// rest of such a line holds, is_tool_result finds the same of it or the
// line is not JSON and gives nothing, unless the rest repeats `type`,
// `message` or `content` at their places (a JSON reader keeps the last
// one), which Claude Code never writes.
bool head_shows_tool_result(std::string_view head) {
    size_t start = space(head, 0);
    if (start >= head.size() || head[start] != '{') return false;
    bool found = false, user = false;
    int types = 0;
    auto plain = [](std::string_view key) { return key.find('\\') == std::string_view::npos; };
    // Every walk stops once the member is found (kNone ends a walk).
    walk(head, start, [&](std::string_view key, size_t at) -> size_t {
        if (!plain(key)) return kNone;
        if (key == "type") {
            size_t end = value_end(head, at);
            user = ++types == 1 && end != kNone && head.substr(at, end - at) == "\"user\"";
            return end;
        }
        if (key != "message") return value_end(head, at);
        if (!user || head[at] != '{') return kNone;
        int contents = 0;
        return walk(head, at, [&](std::string_view key, size_t at) -> size_t {
            if (!plain(key)) return kNone;
            if (key != "content") return value_end(head, at);
            if (++contents > 1 || head[at] != '[') return kNone;
            return walk(head, at, [&](size_t at) -> size_t {
                if (at >= head.size() || head[at] != '{') return value_end(head, at);
                return walk(head, at, [&](std::string_view key, size_t at) -> size_t {
                    if (key != "tool_use_id") return value_end(head, at);
                    found = true;
                    return kNone;
                });
            });
        });
    });
    return found;
}

}  // namespace skim

constexpr unsigned kTitleMark = 1, kUserMark = 2;

// A long Claude Code line is passed over once its head shows a tool result
// and holds no title mark: the copy of megabytes of tool output and the
// search for marks in them would change nothing. The rest of the line is
// followed just far enough to see that nothing in it could make a JSON
// reader see another line: a second top-level `type` or `message`, a second
// `content` in the message (a JSON reader keeps the last one), or a key at
// those places written with escapes. Such a line is read whole after all.
class ToolResultPassOver final : public PassOver {
public:
    bool from_head(std::string_view head, unsigned marks) override {
        if ((marks & kTitleMark) || !skim::head_shows_tool_result(head)) return false;
        f_ = Follow{};
        return follow(head);
    }
    bool rest(std::string_view piece) override { return follow(piece); }

private:
    // Where the line's text stands: strings and brackets only, which is all
    // a valid line needs to be followed by (a line that is not JSON gives
    // nothing however it is read).
    struct Follow {
        int depth = 0;
        bool object[3] = {};        // the containers at depth 1 and 2: objects?
        bool in_string = false, escaped = false;
        bool key = false;           // the string being read is a key at depth 1 or 2
        bool expect_key = false;    // the next string of this object is a key
        char name[8] = {};          // the key being read: its first bytes
        size_t name_size = 0;
        bool escaped_name = false;
        bool after_message = false; // the last top-level key was `message`, its value not begun
        bool in_message = false;    // the object at depth 2 is the value of `message`
        int types = 0, messages = 0, contents = 0;
    };

    bool is(std::string_view word) const {
        return f_.name_size == word.size() && std::memcmp(f_.name, word.data(), word.size()) == 0;
    }

    // A key ended: false when it is one that could change the line.
    bool key_done() {
        if (f_.depth == 1) {
            if (f_.escaped_name) return false;
            if (is("type") && ++f_.types > 1) return false;
            if (is("message")) {
                if (++f_.messages > 1) return false;
                f_.after_message = true;
            }
        } else if (f_.in_message) {
            if (f_.escaped_name) return false;
            if (is("content") && ++f_.contents > 1) return false;
        }
        return true;
    }

    void take_name(const char* p, size_t n) {
        // Longer than any word looked for: a size past the room says so.
        if (f_.name_size + n > sizeof f_.name) {
            f_.name_size = sizeof f_.name + 1;
            return;
        }
        std::memcpy(f_.name + f_.name_size, p, n);
        f_.name_size += n;
    }

    bool follow(std::string_view piece) {
        const char* p = piece.data();
        const size_t n = piece.size();
        // The next quote and backslash at or after i, found once each.
        size_t quote = 0, slash = 0;
        bool quote_known = false, slash_known = false;
        auto next_of = [&](char c, size_t from, size_t& at, bool& known) {
            if (!known || at < from) {
                const void* hit = std::memchr(p + from, c, n - from);
                at = hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : n;
                known = true;
            }
            return at;
        };
        for (size_t i = 0; i < n;) {
            if (f_.in_string) {
                if (f_.escaped) {
                    f_.escaped = false;
                    ++i;
                    continue;
                }
                const size_t j = std::min(next_of('"', i, quote, quote_known), next_of('\\', i, slash, slash_known));
                if (f_.key) take_name(p + i, j - i);
                if (j == n) break;
                i = j + 1;
                if (p[j] == '\\') {
                    f_.escaped = true;
                    f_.escaped_name = f_.escaped_name || f_.key;
                    continue;
                }
                f_.in_string = false;
                if (f_.key && !key_done()) return false;
                continue;
            }
            const char c = p[i++];
            switch (c) {
                case '"':
                    f_.in_string = true;
                    f_.key = f_.expect_key && f_.depth >= 1 && f_.depth <= 2;
                    if (!f_.key && f_.depth == 1) f_.after_message = false;
                    f_.expect_key = false;
                    f_.name_size = 0;
                    f_.escaped_name = false;
                    break;
                case '{':
                case '[':
                    ++f_.depth;
                    if (f_.depth <= 2) f_.object[f_.depth] = c == '{';
                    if (f_.depth == 2) f_.in_message = f_.after_message && c == '{';
                    f_.after_message = false;
                    f_.expect_key = c == '{' && f_.depth <= 2;
                    break;
                case '}':
                case ']':
                    --f_.depth;
                    f_.expect_key = false;
                    break;
                case ',':
                    f_.expect_key = f_.depth >= 1 && f_.depth <= 2 && f_.object[f_.depth];
                    if (f_.depth == 1) f_.after_message = false;
                    break;
                default:
                    break;
            }
        }
        return true;
    }

    Follow f_;
};

// What lies between the first <tag> and the </tag> after it; none when the
// text holds no such pair.
std::optional<std::string_view> between_tags(std::string_view text, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    const size_t o = text.find(open);
    if (o == std::string_view::npos) return std::nullopt;
    const size_t c = text.find(close, o + open.size());
    if (c == std::string_view::npos) return std::nullopt;
    return text.substr(o + open.size(), c - o - open.size());
}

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
    ToolResultPassOver tool_results;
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

// The question inside <user_query> tags, or the whole text.
std::string_view user_query(std::string_view text) { return between_tags(text, "user_query").value_or(text); }

}  // namespace

std::optional<AidokuSession> parse_cursor_jsonl(const fs::path& file, const std::string& project,
                                                const std::string& transcript) {
    RegularFile f(file.c_str(), true);
    if (!f) return std::nullopt;
    AidokuSession s;
    s.engine = "cursor";
    s.session_id = transcript;
    s.modified_at_jst = session_modified_jst(f.status());
    s.started_at_jst = s.modified_at_jst;
    s.project_hint = project;
    LineReader lines(f.fd(), spill_buffer(), {"\"role\":\"user\""});
    Line read;
    for (int n = 0; n < 100 && lines.next(read); ++n) {
        if (!read.valid_utf8) return std::nullopt;
        if (read.passed_over || !read.marks) continue;  // past the line cap, or no user line
        const std::string_view line = read.text;
        json j = parse_outside_json(line);
        if (!string_is(member(j, "role"), "user")) continue;
        const json* msg = member(j, "message");
        const json* content = msg ? member(*msg, "content") : nullptr;
        if (!content || !content->is_array()) return std::nullopt;
        for (const auto& part : *content) {
            const json* text = member(part, "text");
            if (!string_is(member(part, "type"), "text") || !text || !text->is_string()) continue;
            std::string_view q = trim_unicode(user_query(text->get_ref<const std::string&>()));
            if (q.empty()) continue;
            s.name = truncate_chars(clean_topic(q));
            return s;
        }
    }
    if (lines.failed()) return std::nullopt;
    s.name = kNoName;
    return s;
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

AidokuScan scan_cursor(const fs::path& folder, uint64_t limit) {
    FolderWalk walk(folder);
    std::vector<AidokuSession> sessions;
    bool listed = walk.each_entry(folder / "projects", [&](const fs::directory_entry& project) {
        if (!is_dir(project)) return;
        const std::string pname = utf8_or_empty(project.path().filename());
        walk.each_entry(project.path() / "agent-transcripts", [&](const fs::directory_entry& entry) {
            if (!is_dir(entry)) return;
            const fs::path& tdir = entry.path();
            const std::string tname = utf8_or_empty(tdir.filename());
            fs::path file = tdir / (tdir.filename().string() + ".jsonl");
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) {
                file.clear();
                walk.each_entry(tdir, [&](const fs::directory_entry& e) {
                    if (file.empty() && is_jsonl(e.path())) file = e.path();
                });
                if (file.empty()) return;
            }
            if (auto s = parse_cursor_jsonl(file, pname, tname)) sessions.push_back(std::move(*s));
        });
    });
    if (!listed) return unreadable("cursor", folder, "`" + folder_text(folder) + "` に projects/ が見つかりません。");
    return finalize_scan("cursor", folder_text(folder), std::move(sessions), limit);
}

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

}  // namespace quorvane::aidoku
