/*
 * Decides from raw text, without building JSON values, whether a log line carries a tool result.
 * Small scanners find the end of a string or value, and walk() goes through one container, its
 * callback either skipping a value or walking into it; kNone passes outwards and ends every walk
 * around it. One test needs the whole line, the other only its head. Once the head has answered
 * yes, ToolResultPassOver follows the rest piece by piece and keeps its place in f_ between calls,
 * so the pieces must come in order and without gaps.
 */
#include "aidoku/json_skim.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace quorvane::aidoku {

namespace skim {

namespace {

constexpr size_t kNone = std::string_view::npos;

size_t space(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

// One past the closing quote of the string that opens at s[i].
size_t string_end(std::string_view s, size_t i) {
    // A quote closes the string when an even number of backslashes stands right before it. In
    // "a\"b" the quote at 3 has one and is passed by; the one at 5 has none, so the answer is 6.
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
        // Both kinds of bracket share one count, and strings are jumped over whole, so that a
        // bracket inside a string does not change the depth.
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
    // A number or literal runs up to a delimiter or the end of the text and is not checked
    // further. With no byte before the delimiter, as at the ] of [1,], there is no value and the
    // answer is kNone.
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
    // The callback's parameters choose the kind of container: a key and a position for an object,
    // a position alone for an array.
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
            // k is one past the closing quote, so both quotes are taken off: in {"type":1} i is 1
            // and k is 7, which leaves 4 bytes.
            std::string_view key = s.substr(i + 1, k - i - 2);
            i = space(s, k);
            if (i >= s.size() || s[i] != ':') return kNone;
            i = space(s, i + 1);
            // Callbacks for members may read the byte at `at` without a check of their own. Those
            // for array elements get no such promise and must test it first.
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

}  // namespace

bool is_tool_result(std::string_view line) {
    size_t start = space(line, 0);
    if (start >= line.size() || line[start] != '{') return false;
    int messages = 0, contents = 0;
    bool plain = true, tool = false;
    auto plain_key = [&](std::string_view key) {
        // An escaped key could spell message or content without matching here, so one such key
        // leaves the line to the parser.
        if (key.find('\\') != std::string_view::npos) plain = false;
    };
    size_t end = walk(line, start, [&](std::string_view key, size_t at) {
        plain_key(key);
        if (key != "message") return value_end(line, at);
        // Counted before the kind of value is looked at, so a second message is noticed even when
        // it is not an object.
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
    // All of this is judged after the walk, since a repeated key may still come after the
    // tool_use_id.
    return end != kNone && plain && messages == 1 && contents == 1 && tool;
}

// The answer is `found`, not what walk() returns: kNone comes back when the member is found, when
// the line is ruled out and when the head is cut short.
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
            // Compared with its quotes, so only a string matches. A second type before the message
            // makes this false again.
            user = ++types == 1 && end != kNone && head.substr(at, end - at) == "\"user\"";
            return end;
        }
        if (key != "message") return value_end(head, at);
        // The type must come before the message; in the other order the head shows nothing yet and
        // the answer is false.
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

// The reader may ask again with a longer head of the same line, so the state starts afresh each
// time; otherwise its type would count twice. The head is then followed too, which leaves f_ where
// rest() has to go on.
bool ToolResultPassOver::from_head(std::string_view head, unsigned marks) {
    if ((marks & keep_marks_) || !skim::head_shows_tool_result(head)) return false;
    f_ = Follow{};
    return follow(head);
}

// A word asked for must fit in the 8 bytes of f_.name; a longer key has size 9 and so matches none
// of them.
bool ToolResultPassOver::is(std::string_view word) const {
    return f_.name_size == word.size() && std::memcmp(f_.name, word.data(), word.size()) == 0;
}

// Called at the closing quote of a key at depth 1 or 2. Keys at depth 2 matter only inside the
// message, so an object under another top-level key may hold its own content.
bool ToolResultPassOver::key_done() {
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

void ToolResultPassOver::take_name(const char* p, size_t n) {
    // Longer than any word looked for: a size past the room says so.
    if (f_.name_size + n > sizeof f_.name) {
        f_.name_size = sizeof f_.name + 1;
        return;
    }
    // A key split between two pieces is put together here: "mes" and then "sage" give 7 bytes that
    // match message.
    std::memcpy(f_.name + f_.name_size, p, n);
    f_.name_size += n;
}

bool ToolResultPassOver::follow(std::string_view piece) {
    const char* p = piece.data();
    const size_t n = piece.size();
    // The next quote and backslash at or after i, found once each.
    size_t quote = 0, slash = 0;
    bool quote_known = false, slash_known = false;
    auto next_of = [&](char c, size_t from, size_t& at, bool& known) {
        // A position still ahead is used again, so a string full of escapes does not search for
        // its far closing quote at each backslash; n means none in this piece.
        if (!known || at < from) {
            const void* hit = std::memchr(p + from, c, n - from);
            at = hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : n;
            known = true;
        }
        return at;
    };
    for (size_t i = 0; i < n;) {
        if (f_.in_string) {
            // The byte after a backslash is skipped unread, also when it is the first of the next
            // piece, so an escaped quote never ends the string.
            if (f_.escaped) {
                f_.escaped = false;
                ++i;
                continue;
            }
            const size_t j = std::min(next_of('"', i, quote, quote_known), next_of('\\', i, slash, slash_known));
            // Taken before the test for the end of the piece, so that the first part of a split
            // key is kept.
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
                // A string here is the value of the last key, so a message that is plain text
                // opens no message object.
                if (!f_.key && f_.depth == 1) f_.after_message = false;
                f_.expect_key = false;
                f_.name_size = 0;
                f_.escaped_name = false;
                break;
            case '{':
            case '[':
                ++f_.depth;
                if (f_.depth <= 2) f_.object[f_.depth] = c == '{';
                // Set anew at each container that opens at depth 2, so it is true only within the
                // object that follows the message key.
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
                // After a comma the next string is a key in an object but a value in an array. The
                // kind is remembered by depth, since inner containers may have opened and closed
                // in between.
                f_.expect_key = f_.depth >= 1 && f_.depth <= 2 && f_.object[f_.depth];
                // Numbers and literals pass unnoticed above, so after "message":null it is the
                // comma that drops the flag.
                if (f_.depth == 1) f_.after_message = false;
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace quorvane::aidoku
