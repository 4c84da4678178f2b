#include "aidoku/topic.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <vector>

#include "base/calendar.h"
#include "base/credential_mask.h"
#include "base/text.h"

namespace quorvane::aidoku {

namespace {

constexpr int64_t kJst = 9 * 3600;

bool is_hex_or_dash(char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A leading session id: 36 ASCII characters of hex digits and exactly four "-".
bool starts_with_session_id(std::string_view s) {
    if (s.size() < 36) return false;
    int dashes = 0;
    for (size_t i = 0; i < 36; ++i) {
        if (!is_hex_or_dash(s[i])) return false;
        dashes += s[i] == '-';
    }
    return dashes == 4;
}

// The text without its tool blocks, each name in turn: from the first
// "<name>" to the first "</name>" after it is one blank (blocks side by
// side one blank together), again and again while a "<name>" stands before
// the first "</name>" that is left. One walk through the text for each
// name.
std::string drop_tag_blocks(std::string text) {
    for (const char* name : {"system-reminder", "command-name", "command-message", "command-args",
                             "local-command-stdout"}) {
        const std::string open = std::string("<") + name + ">";
        const std::string close = std::string("</") + name + ">";
        std::string out;
        size_t from = 0;  // text before this is in `out`
        while (true) {
            const size_t o = text.find(open, from);
            const size_t c = text.find(close, from);
            if (o == std::string::npos || c == std::string::npos || o >= c) break;
            const bool beside = o == from && from > 0;  // right after the block before
            out.append(text, from, o - from);
            if (!beside) out += ' ';
            from = c + close.size();
        }
        if (from == 0) continue;
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

// A topic is read from the head of what was typed: a first prompt may be
// megabytes (a whole log pasted), and the topic is 60 characters of it.
constexpr size_t kTopicBytes = 16 * 1024;
// The end of that head where a key cut by the bound may begin: left out,
// so that no first part of a key is shown unmasked.
constexpr size_t kKeyRoom = 4 * 1024;

// The head of `text` a topic is taken from, masked (mask_credentials): the
// whole text when it is no longer than the bound; otherwise it was cut
// (`cut`), and is what lies before the bound's key room, or to the end of a
// credential that reaches into it.
struct Head {
    std::string text;
    bool cut = false;
};
Head masked_head(std::string_view text) {
    if (text.size() <= kTopicBytes) return {mask_credentials(text), false};
    const std::string_view read = text.substr(0, utf8_floor(text, kTopicBytes));
    size_t keep = utf8_floor(read, read.size() - kKeyRoom);
    for (const CredentialSpan& c : credential_spans(read))
        if (c.first < keep && keep < c.last) keep = c.last;
    return {mask_credentials(read.substr(0, keep)), true};
}

}  // namespace

std::string clean_topic(std::string_view input) {
    // Credentials are masked while the prompt still has its line breaks: the
    // first lines are joined with blanks below, and a key broken by a line
    // break would no longer be seen whole.
    const std::string text = masked_head(drop_tag_blocks(std::string(input))).text;
    std::vector<std::string_view> kept;
    size_t budget = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
        std::string_view t = trim_unicode(line);
        if (t == "-" || t == "ー" || t.starts_with("---") || t.starts_with("```")) break;
        if (t.starts_with("![](") || t.starts_with("http://") || t.starts_with("https://")) continue;
        kept.push_back(t);
        budget += char_count(t);
        if (budget >= 40) break;
    }
    std::string joined;
    for (auto t : kept) {
        if (t.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += t;
    }
    std::string_view out = joined;
    while (starts_with_session_id(out)) {
        out.remove_prefix(36);
        while (true) {
            if (out.starts_with(' ')) {
                out.remove_prefix(1);
            } else if (out.starts_with("\u3000")) {
                out.remove_prefix(3);
            } else {
                break;
            }
        }
    }
    return std::string(trim_unicode(out));
}

bool is_noise_topic(std::string_view text) {
    std::string_view t = trim_unicode(text);
    if (char_count(t) < 5) return true;
    static const std::array<std::string_view, 13> prefixes = {
        "This session is being continued from a previous conversation",
        "Caveat: The messages below were generated by the user while running local commands",
        "Stop hook feedback",
        "PostToolUse:",
        "PreToolUse:",
        "UserPromptSubmit hook",
        "Skill ",
        "<command-name>",
        "<system-reminder>",
        "<local-command",
        "\U0001F9FE",
        "\U0001F6A8",
        "[hook",
    };
    for (auto p : prefixes)
        if (t.starts_with(p)) return true;
    if ((t.starts_with("http://") || t.starts_with("https://")) && char_count(t) < 200 &&
        t.find('\n') == std::string_view::npos)
        return true;
    return false;
}

std::string truncate_chars(std::string_view raw) {
    // The text's head is masked first, then cut: a key cut first keeps what
    // is left of it unmasked. A mask the cut would go through is left out
    // whole.
    const Head head = masked_head(raw);
    const std::string& text = head.text;
    size_t cut = utf8_offset_of_char(text, 60);
    if (cut < text.size() && text[cut] == '*')
        while (cut > 0 && text[cut - 1] == '*') --cut;
    std::string out = one_line(text.substr(0, cut));
    if (cut < text.size() || head.cut) out += "…";
    return out;
}

std::string format_epoch_ymd_hm(int64_t secs) {
    int64_t days = secs / 86400, tod = secs % 86400;
    if (tod < 0) {
        tod += 86400;
        --days;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, " %02lld:%02lld", static_cast<long long>(tod / 3600),
                  static_cast<long long>(tod % 3600 / 60));
    return iso_date_text(civil_from_days(days)) + buf;
}

std::optional<int64_t> ymd_hms_to_epoch(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                        int64_t second) {
    if (!is_month_and_day(month, day)) return std::nullopt;
    return (days_from_civil(year, month, 1) + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<std::string> iso_utc_to_jst(std::string_view iso) {
    if (iso.size() < 19) return std::nullopt;
    // Byte fields: a multi-byte character across a boundary is no number.
    auto y = stamp_field(iso.substr(0, 4), true);
    auto mo = stamp_field(iso.substr(5, 2), false);
    auto d = stamp_field(iso.substr(8, 2), false);
    auto h = stamp_field(iso.substr(11, 2), false);
    auto mi = stamp_field(iso.substr(14, 2), false);
    auto s = stamp_field(iso.substr(17, 2), false);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    auto epoch = ymd_hms_to_epoch(*y, *mo, *d, *h, *mi, *s);
    if (!epoch) return std::nullopt;
    return format_epoch_ymd_hm(*epoch + kJst);
}

std::string file_modified_jst(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return "";
    return file_modified_jst(st);
}

std::string file_modified_jst(const struct stat& st) {
    int64_t secs = st.st_mtime < 0 ? 0 : static_cast<int64_t>(st.st_mtime);
    return format_epoch_ymd_hm(secs + kJst);
}

}  // namespace quorvane::aidoku
