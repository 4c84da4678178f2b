#include "base/reply_text.h"

#include <optional>

#include "base/text.h"

namespace quorvane {

namespace {

constexpr size_t kReferenceBytes = 12;  // "&#x10FFFF;" and the longest name read

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where `needle` (small letters) first stands in `s` from `from`, in any case.
size_t find_ci(std::string_view s, std::string_view needle, size_t from = 0) {
    if (needle.size() > s.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= s.size(); ++i)
        if (ascii_iequals(s.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

// The character a reference at `s[at] == '&'` writes, and its length; none
// for a "&" that starts no reference read here (it stays as it is).
std::optional<std::pair<char32_t, size_t>> reference_at(std::string_view s, size_t at) {
    const size_t end = s.find(';', at);
    if (end == std::string_view::npos || end - at > kReferenceBytes) return std::nullopt;
    std::string_view name = s.substr(at + 1, end - at - 1);
    const size_t len = end - at + 1;
    if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return std::nullopt;
        char32_t cp = 0;
        for (char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return std::nullopt;
            cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
            if (cp > 0x10FFFF) return std::nullopt;
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        return std::make_pair(cp, len);
    }
    struct Named {
        std::string_view name;
        char32_t cp;
    };
    static constexpr Named kNamed[] = {{"amp", '&'},    {"lt", '<'},     {"gt", '>'},      {"quot", '"'},
                                       {"apos", '\''},  {"nbsp", ' '},   {"copy", 0xA9},   {"hellip", 0x2026},
                                       {"mdash", 0x2014}, {"ndash", 0x2013}};
    for (const Named& n : kNamed)
        if (name == n.name) return std::make_pair(n.cp, len);
    return std::nullopt;
}

// The text with its references read.
std::string read_references(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            if (auto ref = reference_at(s, i)) {
                append_utf8(out, ref->first);
                i += ref->second;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// The page's text without its markup: tags, comments, and what scripts and
// styles hold are dropped; each tag leaves a space.
std::string without_markup(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '<') {
            out += s[i++];
            continue;
        }
        if (s.substr(i, 4) == "<!--") {
            size_t end = s.find("-->", i + 4);
            i = end == std::string_view::npos ? s.size() : end + 3;
            out += ' ';
            continue;
        }
        for (std::string_view holder : {std::string_view("script"), std::string_view("style")}) {
            if (find_ci(s.substr(i + 1, holder.size()), holder) == 0) {
                std::string closing = "</" + std::string(holder);
                size_t end = find_ci(s, closing, i + 1);
                if (end == std::string_view::npos) return out;
                i = end;
                break;
            }
        }
        size_t end = s.find('>', i + 1);
        if (end == std::string_view::npos) break;  // a tag cut off: nothing after it is text
        i = end + 1;
        out += ' ';
    }
    return out;
}

// White space runs (with the controls that would break a line) as one
// space, none at the ends.
std::string folded(std::string_view s) {
    std::string line = one_line(s);
    std::string out;
    bool space = false;
    for (char c : line) {
        if (is_ascii_space(c)) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return std::string(trim_unicode(out));
}

}  // namespace

bool looks_like_html(std::string_view body) {
    size_t i = 0;
    while (i < body.size() && is_ascii_space(body[i])) ++i;
    if (i + 1 >= body.size() || body[i] != '<') return false;
    const char c = body[i + 1];
    return is_ascii_letter(c) || c == '!' || c == '?';
}

std::string plain_reply_text(std::string_view body, size_t max_chars) {
    std::string_view head = body.substr(0, utf8_floor(body, kReplyReadBytes));
    std::string words;
    if (looks_like_html(head)) {
        const size_t open = find_ci(head, "<title");
        const size_t start = open == std::string_view::npos ? open : head.find('>', open);
        const size_t close = start == std::string_view::npos ? start : find_ci(head, "</title", start);
        if (close != std::string_view::npos) words = folded(read_references(head.substr(start + 1, close - start - 1)));
        if (words.empty()) words = folded(read_references(without_markup(head)));
    } else {
        words = folded(head);
    }
    return truncate(lossy_utf8(words), max_chars);
}

}  // namespace quorvane
