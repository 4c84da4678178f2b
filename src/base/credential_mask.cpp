#include "base/credential_mask.h"

#include <cstddef>

#include "base/text.h"

namespace quorvane {

namespace {

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_upper_or_digit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }
// Letters, digits, "_" and "-": the body of most keys, and base64url.
bool is_key_char(unsigned char c) { return is_alnum(c) || c == '_' || c == '-'; }
bool is_word_char(unsigned char c) { return is_alnum(c) || c == '_'; }
bool is_slack_char(unsigned char c) { return is_alnum(c) || c == '-'; }

// The length of the run of bytes from `at` that `part_of` accepts, looked
// at up to `cap` bytes.
size_t run_length(std::string_view s, size_t at, bool (*part_of)(unsigned char), size_t cap = std::string_view::npos) {
    size_t j = at;
    while (j < s.size() && j - at < cap && part_of(static_cast<unsigned char>(s[j]))) ++j;
    return j - at;
}

// A key begins where no letter or digit stands before it: "sk-" inside
// "task-list" is no key.
bool starts_a_word(std::string_view s, size_t at) {
    return at == 0 || !is_alnum(static_cast<unsigned char>(s[at - 1]));
}

// A provider key: its published lead and a body at least this long. The
// lengths keep prose out ("sk-learn", "AIzawa") and stay below every real
// key's length.
struct KeyShape {
    std::string_view lead;
    size_t min_body;
    bool (*body)(unsigned char);
};
constexpr KeyShape kKeyShapes[] = {
    {"sk-", 20, is_key_char},  // also "sk-ant-…" and "sk-proj-…"
    {"sk_live_", 16, is_alnum},   {"sk_test_", 16, is_alnum},     {"rk_live_", 16, is_alnum},
    {"rk_test_", 16, is_alnum},   {"ghp_", 30, is_alnum},         {"github_pat_", 30, is_word_char},
    {"xoxa-", 10, is_slack_char}, {"xoxb-", 10, is_slack_char},   {"xoxp-", 10, is_slack_char},
    {"AIza", 30, is_key_char},
};

// The access key id of the cloud service: "AKIA" and exactly 16 capitals or
// digits.
constexpr std::string_view kAccessKeyLead = "AKIA";
constexpr size_t kAccessKeyBody = 16;

// A JWT: "eyJ" (the encoded "{\"") and the header, ".", the payload and,
// when the text was not cut before it, "." and the signature.
constexpr std::string_view kJwtLead = "eyJ";
constexpr size_t kJwtMinPart = 10;

// A PEM block: its BEGIN line names the kind; only private keys are masked.
constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemEnd = "-----END ";
constexpr std::string_view kPemDashes = "-----";
constexpr std::string_view kPrivateKey = "PRIVATE KEY";
// The longest kind a BEGIN line is read for ("ENCRYPTED PRIVATE KEY" and
// the like are far shorter).
constexpr size_t kPemKindMax = 64;

// Names whose value is masked, matched in either case.
constexpr std::string_view kSecretNames[] = {"password", "token", "secret", "api_key"};
// At most this many spaces around the "=" or ":" of an assignment.
constexpr size_t kAssignmentSpaces = 8;

// The end of the key that starts at `at`, or 0 when none does.
size_t provider_key_end(std::string_view s, size_t at) {
    if (!starts_a_word(s, at)) return 0;
    const std::string_view rest = s.substr(at);
    for (const KeyShape& k : kKeyShapes) {
        if (!rest.starts_with(k.lead)) continue;
        const size_t body = run_length(s, at + k.lead.size(), k.body);
        if (body >= k.min_body) return at + k.lead.size() + body;
    }
    if (rest.starts_with(kAccessKeyLead)) {
        const size_t from = at + kAccessKeyLead.size();
        const size_t body = run_length(s, from, is_upper_or_digit, kAccessKeyBody + 1);
        if (body == kAccessKeyBody && (from + body == s.size() || !is_alnum(static_cast<unsigned char>(s[from + body]))))
            return from + body;
    }
    return 0;
}

size_t jwt_end(std::string_view s, size_t at) {
    if (!s.substr(at).starts_with(kJwtLead)) return 0;
    if (at > 0 && (is_key_char(static_cast<unsigned char>(s[at - 1])) || s[at - 1] == '.')) return 0;
    const size_t header = run_length(s, at, is_key_char);
    size_t j = at + header;
    if (header < kJwtMinPart || j >= s.size() || s[j] != '.') return 0;
    const size_t payload = run_length(s, j + 1, is_key_char);
    if (payload < kJwtMinPart) return 0;
    j += 1 + payload;
    if (j < s.size() && s[j] == '.') j += 1 + run_length(s, j + 1, is_key_char);
    return j;
}

size_t pem_private_key_end(std::string_view s, size_t at) {
    if (!s.substr(at).starts_with(kPemBegin)) return 0;
    const size_t kind_at = at + kPemBegin.size();
    const std::string_view window = s.substr(kind_at, kPemKindMax + kPemDashes.size());
    const size_t dashes = window.find(kPemDashes);
    if (dashes == std::string_view::npos) return 0;
    const std::string_view kind = window.substr(0, dashes);
    if (!kind.ends_with(kPrivateKey) || kind.find('\n') != std::string_view::npos) return 0;
    const std::string end_line = std::string(kPemEnd) + std::string(kind) + std::string(kPemDashes);
    const size_t end = s.find(end_line, kind_at + dashes + kPemDashes.size());
    // A block cut short (a topic or a snippet ends inside it) is masked to
    // the end: the rest is key material.
    return end == std::string_view::npos ? s.size() : end + end_line.size();
}

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Where an unquoted value stops: white space, quotes, punctuation that
// joins or closes, and any byte of a character beyond ASCII (a value runs
// into Japanese prose without a space).
bool ends_value(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 || u <= ' ' || is_quote(c)) return true;
    switch (c) {
        case ',': case ';': case '&': case '<': case '>': case '(': case ')': case '[': case ']': case '{': case '}':
            return true;
        default:
            return false;
    }
}

size_t skip_spaces(std::string_view s, size_t j) {
    const size_t from = j;
    while (j < s.size() && j - from < kAssignmentSpaces && (s[j] == ' ' || s[j] == '\t')) ++j;
    return j;
}

bool has_name_at(std::string_view s, size_t at, std::string_view name) {
    if (s.size() - at < name.size()) return false;
    for (size_t k = 0; k < name.size(); ++k)
        if (ascii_lower(s[at + k]) != name[k]) return false;
    return true;
}

// The value of "name=value" or "name: value" (the name possibly quoted, the
// value possibly quoted) whose name starts at `at`: [first, last), or an
// empty range.
struct Span {
    size_t first = 0, last = 0;
};
Span assigned_value(std::string_view s, size_t at) {
    for (std::string_view name : kSecretNames) {
        if (!has_name_at(s, at, name)) continue;
        size_t j = at + name.size();
        if (j < s.size() && is_quote(s[j])) ++j;
        j = skip_spaces(s, j);
        if (j >= s.size() || (s[j] != '=' && s[j] != ':')) return {};
        j = skip_spaces(s, j + 1);
        if (j < s.size() && is_quote(s[j])) {
            const char quote = s[j];
            size_t k = j + 1;
            while (k < s.size() && s[k] != quote && s[k] != '\n') ++k;
            return {j + 1, k};
        }
        size_t k = j;
        while (k < s.size() && !ends_value(s[k])) ++k;
        return {j, k};
    }
    return {};
}

}  // namespace

std::string mask_credentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;  // text before this is in `out`
    size_t i = 0;
    auto replace = [&](size_t first, size_t last) {
        out.append(text.substr(copied, first - copied));
        out.append(kCredentialMask);
        copied = last;
        i = last;
    };
    while (i < text.size()) {
        const char c = text[i];
        // Only these bytes can start anything masked; the rest is passed
        // over at once.
        switch (c) {
            case '-': case 'e': case 's': case 'r': case 'g': case 'x': case 'A': case 'p': case 'P': case 't':
            case 'T': case 'S': case 'a':
                break;
            default:
                ++i;
                continue;
        }
        if (size_t end = pem_private_key_end(text, i)) {
            replace(i, end);
            continue;
        }
        if (size_t end = jwt_end(text, i)) {
            replace(i, end);
            continue;
        }
        if (size_t end = provider_key_end(text, i)) {
            replace(i, end);
            continue;
        }
        if (Span v = assigned_value(text, i); v.last > v.first) {
            replace(v.first, v.last);
            continue;
        }
        ++i;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace quorvane
