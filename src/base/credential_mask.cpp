#include "base/credential_mask.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace quorvane {

namespace {

// How a row's match is judged.
enum class Judge {
    whole,   // group 1 is the credential
    key,     // group 1 the lead, 2 the body up to a line break, 3 what follows one break
    strong,  // a value, its groups in fours (quoted "…", 「…」, '…', bare): any value not empty
    weak,    // the same, but a bare value only when it looks like a secret, a quoted one unless a number
};

struct Shape {
    const char* what;
    Judge judge;
    std::string pattern;
    size_t min_body = 0;  // key: the shortest body
};

// The patterns are read as Latin-1, one character a byte: invalid UTF-8 in
// hostile text is matched like any other byte, and the Japanese words are
// matched as their UTF-8 bytes. Only ASCII words stand under (?i:…), so no
// byte beyond ASCII is folded.

// Up to 8 blanks (also the ideographic space) around a sign.
const std::string kGap = "(?:[ \\t]|　){0,8}";
// A value in double quotes, also escaped inside a JSON string (\"…\").
const std::string kDoubleQuoted = R"((?:\\?")((?:[^"\\\r\n]|\\[^"\r\n])*)(?:\\?"))";
// A value in Japanese quotes.
const std::string kCornerQuoted = R"((?:「|『)((?:[^\xE3\r\n]|\xE3[^\x80]|\xE3\x80[^\x8D\x8F])*)(?:」|』))";
const std::string kSingleQuoted = R"((?:'|`)([^'`\r\n]*)(?:'|`))";
// A bare value: ASCII letters and digits, the signs keys are made of, URL
// escapes but those of a blank and of "&" (which end it, as the characters
// do), and full-width letters and digits; a "$" only after the first
// character, so that "$DB_PASS" (a variable, not a value) stays.
const std::string kValueEscape = "%(?:[013-9A-Fa-f][0-9A-Fa-f]|2[1-57-9A-Fa-f])";
const std::string kFullWidthAlnum = R"(\xEF\xBC[\x90-\x99\xA1-\xBA]|\xEF\xBD[\x81-\x9A])";
const std::string kBare = "((?:[A-Za-z0-9!#*+./=?@^_|~-]|" + kValueEscape + "|" + kFullWidthAlnum +
                          ")(?:[A-Za-z0-9!#$*+./:=?@^_|~-]|" + kValueEscape + "|" + kFullWidthAlnum + ")*)";
const std::string kValue = "(?:" + kDoubleQuoted + "|" + kCornerQuoted + "|" + kSingleQuoted + "|" + kBare + ")";
constexpr int kValueGroups = 4;

// An ASCII name: one of `words` (any case), which may stand at the end of a
// longer name or go on after "_" "-" "." or a capital ("AWS_SECRET_ACCESS_KEY",
// "apiKey"), but not run on in small letters ("secretary"); then its
// assignment.
std::string ascii_name(const std::string& words) {
    return "(?i:" + words + ")[sS]?(?:[_.-][A-Za-z0-9_.-]{0,40}|[A-Z][A-Za-z0-9_.-]{0,40})?" +
           R"((?:\\?["'`]|%22)?)" + kGap + "(?:=>|=|:|：|＝|%3[DdAa])" + kGap;
}

// A Japanese label: its value after a sign, or after "は" when the value is
// followed by the end of the statement ("です", "。", …), so that "パスワードは
// 8 文字以上" is prose.
const std::string kStatementEnd = R"((?:で|だ|。|、|！|？|!|\?|\.|,|，|\r|\n|$))";
std::string japanese_label_and_value(const std::string& words) {
    return "(?:" + words + ")" + kGap + "(?:(?::|：|=|＝)" + kGap + kValue + "|は" + kGap + "(?:" + kDoubleQuoted +
           "|" + kCornerQuoted + "|" + kSingleQuoted + "|" + kBare + kGap + kStatementEnd + "))";
}

Shape key(const char* what, const std::string& lead, const std::string& body, size_t min_body) {
    return {what, Judge::key, "(?:^|[^A-Za-z])(" + lead + ")(" + body + "*)(?:\\r?\\n(" + body + "+))?", min_body};
}
Shape whole(const char* what, std::string pattern) { return {what, Judge::whole, std::move(pattern)}; }
Shape value(const char* what, Judge judge, const std::string& lead) { return {what, judge, lead + kValue}; }
Shape labelled(const char* what, Judge judge, const std::string& words) {
    return {what, judge, japanese_label_and_value(words)};
}

const char* const kBase64Url = "[A-Za-z0-9_-]";
const char* const kBase64 = "[A-Za-z0-9+/=]";
const char* const kAlnum = "[A-Za-z0-9]";
const char* const kWord = "[A-Za-z0-9_]";
const char* const kDashed = "[A-Za-z0-9-]";

// The shapes, one a row.
std::vector<Shape> shapes() {
    return {
        key("OpenAI, Anthropic", "sk-", kBase64Url, 20),
        key("Stripe secret and restricted keys", "[sr]k_(?:live|test)_", kAlnum, 16),
        key("Stripe webhook secret", "whsec_", kBase64, 24),
        key("GitHub tokens", "gh[pousr]_", kAlnum, 30),
        key("GitHub fine-grained token", "github_pat_", kWord, 30),
        key("GitLab token", "glpat-", kBase64Url, 20),
        key("Hugging Face token", "hf_", kAlnum, 30),
        key("npm token", "npm_", kAlnum, 30),
        key("Slack tokens", "xox[abposr]-", kDashed, 10),
        key("Slack app token", "xapp-", kDashed, 10),
        key("Google API key", "AIza", kBase64Url, 30),
        key("Google OAuth token", "ya29\\.", kBase64Url, 20),
        whole("AWS access key id", R"((?:^|[^A-Za-z])((?:AKIA|ASIA)[A-Z0-9]{16})(?:[^A-Za-z0-9]|$))"),
        whole("SendGrid key", R"((?:^|[^A-Za-z])(SG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{32,}))"),
        whole("Telegram bot token", R"((?:^|[^A-Za-z0-9]|bot)([0-9]{8,10}:[A-Za-z0-9_-]{35}))"),
        whole("Slack webhook", R"(hooks\.slack\.com/(?:services|workflows|triggers)/([A-Za-z0-9_/-]+))"),
        whole("JWT", R"((?:^|[^A-Za-z_.-])(eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}(?:\.[A-Za-z0-9_-]*)?))"),
        whole("PEM or PGP private key with a body",
              R"((-----BEGIN [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----[ \t]*\r?\n\s*)"
              R"((?:[A-Za-z0-9+/=]{16}|(?:Proc-Type|DEK-Info|Version|Comment|Hash|Charset):))"
              R"((?s:.*?)(?:-----END [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----|\z)))"),
        whole("password in an address", R"([A-Za-z][A-Za-z0-9+.-]*://[^\s:/?#@"'<>]*:([^\s/?#@"'<>]+)@)"),
        value("Authorization header", Judge::strong,
              R"((?i:authori[sz]ation)["']?[ \t]{0,8}[:=][ \t]{0,8}["']?(?i:bearer|basic|token|digest|negotiate)[ \t]{1,8})"),
        value("bearer token", Judge::weak, "(?i:bearer)[ \\t]{1,8}"),
        value("password", Judge::strong, ascii_name("password|passwd|passphrase")),
        value("secret, token, key", Judge::weak,
              ascii_name("secret|token|api[-_]?key|access[-_]?key|private[-_]?key|auth[-_]?key|credentials?")),
        labelled("パスワード", Judge::strong, "パスワード|暗証番号"),
        labelled("キー、トークン", Judge::weak, "APIキー|API キー|ＡＰＩキー|トークン|シークレット|アクセスキー|秘密鍵"),
    };
}

struct Row {
    Shape shape;
    std::unique_ptr<RE2> re;
    int groups = 0;
};

// The rows compiled, and all of them in one set that tells in one pass which
// rows match anywhere in a text: most texts hold no credential, and a text
// is then read once, not once a row.
struct Table {
    std::vector<Row> rows;
    std::unique_ptr<RE2::Set> any;
};

RE2::Options latin1_options() {
    RE2::Options opt;
    opt.set_encoding(RE2::Options::EncodingLatin1);
    opt.set_log_errors(false);
    // Room for the automata on long hostile texts before RE2 falls back to
    // its slower (still linear) simulation.
    opt.set_max_mem(64 << 20);
    return opt;
}

const Table& table() {
    static const Table compiled = [] {
        const RE2::Options opt = latin1_options();
        Table t;
        t.any = std::make_unique<RE2::Set>(opt, RE2::UNANCHORED);
        for (Shape& s : shapes()) {
            // A pattern of this table that does not compile is a programmer's
            // error; going on would silently mask nothing.
            if (t.any->Add(s.pattern, nullptr) < 0) std::abort();
            Row r{std::move(s), nullptr, 0};
            r.re = std::make_unique<RE2>(r.shape.pattern, opt);
            if (!r.re->ok()) std::abort();
            r.groups = r.re->NumberOfCapturingGroups();
            t.rows.push_back(std::move(r));
        }
        if (!t.any->Compile()) std::abort();
        return t;
    }();
    return compiled;
}

// What a value or a key part is made of, counted in characters; full-width
// letters and digits count as letters and digits.
struct Classes {
    size_t chars = 0;
    bool digit = false, small = false, capital = false, capital_later = false, other = false;
};
Classes classes_of(std::string_view v) {
    Classes c;
    for (size_t i = 0; i < v.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(v[i]);
        if ((b & 0xC0) == 0x80) continue;
        char ascii = static_cast<char>(b);
        if (b == 0xEF && i + 2 < v.size()) {
            const unsigned char b1 = static_cast<unsigned char>(v[i + 1]), b2 = static_cast<unsigned char>(v[i + 2]);
            if (b1 == 0xBC && b2 >= 0x90 && b2 <= 0x99) ascii = '0';
            else if (b1 == 0xBC && b2 >= 0xA1 && b2 <= 0xBA) ascii = 'A';
            else if (b1 == 0xBD && b2 >= 0x81 && b2 <= 0x9A) ascii = 'a';
        }
        if (ascii >= '0' && ascii <= '9') c.digit = true;
        else if (ascii >= 'a' && ascii <= 'z') c.small = true;
        else if (ascii >= 'A' && ascii <= 'Z') (c.chars == 0 ? c.capital : c.capital_later) = true;
        else c.other = true;
        ++c.chars;
    }
    return c;
}

bool letters_and_digits(const Classes& c) { return c.digit && (c.small || c.capital || c.capital_later); }
bool mixed_case(const Classes& c) { return c.capital_later && c.small; }

// A bare value under a weak name: "5", "4096", "Workshop" are words.
bool looks_like_secret(std::string_view v) {
    const Classes c = classes_of(v);
    if (c.chars >= 24) return true;
    return c.chars >= 6 && (letters_and_digits(c) || mixed_case(c));
}

// Digits with the signs of a number.
bool is_number(std::string_view v) {
    bool digit = false;
    for (char ch : v) {
        if (ch >= '0' && ch <= '9') digit = true;
        else if (ch != '.' && ch != ',' && ch != '_' && ch != '-' && ch != '+') return false;
    }
    return digit;
}

// What follows a key's line break is more of the key, not the next line's
// first word ("Then", "README").
bool continues_key(std::string_view part) {
    const Classes c = classes_of(part);
    return c.chars >= 20 || letters_and_digits(c) || mixed_case(c);
}

using Span = CredentialSpan;

using Groups = std::vector<re2::StringPiece>;

// The part of `text` a match masks, or nothing when the match is judged no
// credential.
std::optional<Span> judged(const Row& row, const Groups& g, std::string_view text) {
    auto at = [&](const re2::StringPiece& p) { return static_cast<size_t>(p.data() - text.data()); };
    auto span_of = [&](const re2::StringPiece& p) { return Span{at(p), at(p) + p.size()}; };
    switch (row.shape.judge) {
        case Judge::whole:
            if (g[1].data() == nullptr || g[1].empty()) return std::nullopt;
            return span_of(g[1]);
        case Judge::key: {
            const size_t first = at(g[1]);
            const size_t body = g[2].size();
            const bool broken = g[3].data() != nullptr && continues_key(std::string_view(g[3].data(), g[3].size()));
            if (body >= row.shape.min_body) return Span{first, broken ? at(g[3]) + g[3].size() : at(g[2]) + body};
            if (broken && body + g[3].size() >= row.shape.min_body) return Span{first, at(g[3]) + g[3].size()};
            return std::nullopt;
        }
        case Judge::strong:
        case Judge::weak:
            for (int k = 1; k <= row.groups; ++k) {
                if (g[k].data() == nullptr) continue;
                const std::string_view v(g[k].data(), g[k].size());
                if (v.empty()) return std::nullopt;
                const bool quoted = (k - 1) % kValueGroups < kValueGroups - 1;
                if (row.shape.judge == Judge::weak && (quoted ? is_number(v) : !looks_like_secret(v)))
                    return std::nullopt;
                return span_of(g[k]);
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// Where the search goes on after a match: past what was masked, or, for a
// match judged no credential, from its first group, so that a later match
// may begin inside it (every match is bounded when it is refused, so the
// text is read a bounded number of times).
size_t resume_at(const Groups& g, std::string_view text, const std::optional<Span>& masked) {
    const size_t match_first = static_cast<size_t>(g[0].data() - text.data());
    if (masked) return std::max(masked->last, match_first + 1);
    for (size_t k = 1; k < g.size(); ++k)
        if (g[k].data() != nullptr) return std::max(static_cast<size_t>(g[k].data() - text.data()), match_first + 1);
    return match_first + 1;
}

void collect(const Row& row, std::string_view text, std::vector<Span>& spans) {
    const re2::StringPiece all(text.data(), text.size());
    Groups g(static_cast<size_t>(row.groups) + 1);
    size_t from = 0;
    while (from <= text.size() &&
           row.re->Match(all, from, text.size(), RE2::UNANCHORED, g.data(), static_cast<int>(g.size()))) {
        const std::optional<Span> masked = judged(row, g, text);
        if (masked) spans.push_back(*masked);
        from = resume_at(g, text, masked);
    }
}

}  // namespace

std::vector<CredentialSpan> credential_spans(std::string_view text) {
    const Table& t = table();
    std::vector<int> matching;
    RE2::Set::ErrorInfo error{};
    const bool any = t.any->Match(re2::StringPiece(text.data(), text.size()), &matching, &error);
    // A set that ran out of room answers nothing for sure: every row runs.
    if (error.kind != RE2::Set::kNoError) {
        matching.clear();
        for (size_t i = 0; i < t.rows.size(); ++i) matching.push_back(static_cast<int>(i));
    } else if (!any) {
        return {};
    }
    std::vector<Span> found;
    for (int i : matching) collect(t.rows[static_cast<size_t>(i)], text, found);
    std::sort(found.begin(), found.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    // Overlapping and touching parts are one.
    std::vector<Span> spans;
    for (const Span& s : found) {
        if (!spans.empty() && s.first <= spans.back().last) spans.back().last = std::max(spans.back().last, s.last);
        else spans.push_back(s);
    }
    return spans;
}

std::string mask_credentials(std::string_view text) {
    const std::vector<Span> spans = credential_spans(text);
    if (spans.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;  // text before this is in `out`
    for (const Span& s : spans) {
        out.append(text.substr(copied, s.first - copied));
        out.append(kCredentialMask);
        copied = s.last;
    }
    out.append(text.substr(copied));
    return out;
}

std::string masked_line(std::string_view text) { return one_line(mask_credentials(text)); }

}  // namespace quorvane
