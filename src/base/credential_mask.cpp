#include "base/credential_mask.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"

namespace quorvane {

namespace {

using Span = CredentialSpan;

// ---- the reading the rows match ---------------------------------------------

// The text as the rows read it: full-width ASCII folded to ASCII (the
// ideographic and the no-break space to a blank, the Unicode hyphens to "-"),
// zero-width and format characters dropped, URL escapes of printable ASCII
// decoded. Where it stops reading as the original does, a mark tells where
// the reading is in the original: from a mark (at, from) on, byte at + k of
// the reading is byte from + k of the original, up to the next mark. No
// marks: the reading is the original as it stands.
struct Reading {
    std::string text;
    std::vector<std::pair<uint32_t, uint32_t>> marks;
    size_t original(size_t at) const {
        const auto after = std::upper_bound(marks.begin(), marks.end(), std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(at), std::numeric_limits<uint32_t>::max()));
        if (after == marks.begin()) return at;
        const auto& [mark, from] = *(after - 1);
        return from + (at - mark);
    }
};

constexpr int kKept = -1;     // the unit reads as it stands
constexpr int kDropped = -2;  // the unit reads as nothing

// The unit of the original text at `i`: how many bytes it takes and what it
// reads as (kKept, kDropped or one ASCII byte).
struct Unit {
    size_t bytes;
    int reads;
};
Unit unit_at(std::string_view t, size_t i) {
    const auto at = [&](size_t k) { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u; };
    const unsigned b0 = at(i);
    if (b0 == '%') {
        const int high = hex_value(static_cast<char>(at(i + 1)));
        const int low = hex_value(static_cast<char>(at(i + 2)));
        const int v = high * 16 + low;
        if (high >= 0 && low >= 0 && v >= 0x20 && v <= 0x7E) return {3, v};
        return {1, kKept};
    }
    if (b0 < 0x80) return {1, kKept};
    const unsigned b1 = at(i + 1), b2 = at(i + 2);
    switch (b0) {
        case 0xC2:  // U+00AD soft hyphen, U+00A0 no-break space
            if (b1 == 0xAD) return {2, kDropped};
            if (b1 == 0xA0) return {2, ' '};
            break;
        case 0xD8:  // U+061C Arabic letter mark
            if (b1 == 0x9C) return {2, kDropped};
            break;
        case 0xE1:  // U+180E Mongolian vowel separator
            if (b1 == 0xA0 && b2 == 0x8E) return {3, kDropped};
            break;
        case 0xE2:
            // U+200B–U+200F zero-width and direction marks, U+202A–U+202E
            // embeddings and overrides
            if (b1 == 0x80 && ((b2 >= 0x8B && b2 <= 0x8F) || (b2 >= 0xAA && b2 <= 0xAE))) return {3, kDropped};
            if (b1 == 0x80 && (b2 == 0x90 || b2 == 0x91)) return {3, '-'};  // U+2010, U+2011 hyphens
            // U+2060–U+2064 word joiner and invisible operators, U+2066–U+2069 isolates
            if (b1 == 0x81 && ((b2 >= 0xA0 && b2 <= 0xA4) || (b2 >= 0xA6 && b2 <= 0xA9))) return {3, kDropped};
            break;
        case 0xE3:  // U+3000 ideographic space
            if (b1 == 0x80 && b2 == 0x80) return {3, ' '};
            break;
        case 0xEF:
            if (b1 == 0xBB && b2 == 0xBF) return {3, kDropped};                // U+FEFF
            if (b1 == 0xB8 && b2 >= 0x80 && b2 <= 0x8F) return {3, kDropped};  // variation selectors
            // U+FF01–U+FF5E: the full-width forms of "!" … "~"
            if (b1 == 0xBC && b2 >= 0x81 && b2 <= 0xBF) return {3, static_cast<int>(b2 - 0x80 + 0x20)};
            if (b1 == 0xBD && b2 >= 0x80 && b2 <= 0x9E) return {3, static_cast<int>(b2 - 0x80 + 0x60)};
            break;
        default:
            break;
    }
    return {1, kKept};
}

// Most bytes read as they stand: ASCII but "%".
bool plain(unsigned char b) { return b < 0x80 && b != '%'; }

Reading reading_of(std::string_view text) {
    Reading r;
    if (text.size() >= std::numeric_limits<uint32_t>::max()) return r;  // read as it stands
    size_t i = 0;
    while (i < text.size() &&
           (plain(static_cast<unsigned char>(text[i])) || unit_at(text, i).reads == kKept))
        ++i;
    if (i == text.size()) return r;
    r.text.reserve(text.size());
    r.text.append(text.substr(0, i));
    auto mark = [&](size_t from) {
        const auto at = static_cast<uint32_t>(r.text.size());
        if (!r.marks.empty() && r.marks.back().first == at) r.marks.back().second = static_cast<uint32_t>(from);
        else r.marks.emplace_back(at, static_cast<uint32_t>(from));
    };
    while (i < text.size()) {
        if (plain(static_cast<unsigned char>(text[i]))) {
            r.text.push_back(text[i++]);
            continue;
        }
        const Unit u = unit_at(text, i);
        if (u.reads == kKept) {
            r.text.push_back(text[i++]);
            continue;
        }
        if (u.reads != kDropped) {
            mark(i);
            r.text.push_back(static_cast<char>(u.reads));
        }
        i += u.bytes;
        mark(i);
    }
    return r;
}

// ---- the table ----------------------------------------------------------------

// How a row's match is judged.
enum class Judge {
    whole,   // the first group that took part is the credential
    key,     // group 1 the lead, 2 the body up to a line break, 3 what follows one break
    strong,  // a value, its groups in fives (kValue): any value that is not prose
    firm,    // the same, but a bare value that reads as words is none
    weak,    // a bare value only when it looks like a secret, a quoted one unless a number
    shape,   // quoted or bare, only when it looks like a secret
};

enum Flag : unsigned {
    kWordsAllowed = 1,  // key: a body of digits and words is still a key (Slack's)
    kFar = 2,           // the match may run far past where it starts (key blocks)
    kNotNumber = 4,     // whole: digits alone are no credential ("-u 1000:1000")
    kNoDash = 8,        // value: a value starting with "-" is the next option
};

struct Shape {
    const char* family;
    const char* what;
    Judge judge;
    std::string pattern;
    size_t min_body = 0, max_body = 0, full_body = 0;  // key: lengths of the body
    unsigned flags = 0;
};

// The patterns are read as Latin-1, one character a byte: invalid UTF-8 in
// hostile text is matched like any other byte, and the Japanese words are
// matched as their UTF-8 bytes. Only ASCII words stand under (?i:…), so no
// byte beyond ASCII is folded. They read the folded text, so "：" is ":" and
// "＝" is "=" by then.

// Up to 8 blanks around a sign.
const std::string kGap = "[ \\t]{0,8}";
const std::string kSign = "(?:=>|:=|=|:)";
// A value in double quotes, also escaped inside a JSON string (\"…\").
const std::string kDoubleQuoted = R"((?:\\?")((?:[^"\\\r\n]|\\[^"\r\n])*)(?:\\?"))";
// A value in Japanese quotes.
const std::string kCornerQuoted = R"((?:「|『)((?:[^\xE3\r\n]|\xE3[^\x80]|\xE3\x80[^\x8D\x8F])*)(?:」|』))";
const std::string kSingleQuoted = R"((?:'|`)([^'`\r\n]*)(?:'|`))";
// A password shown in four groups ("abcd efgh ijkl mnop").
const std::string kGrouped = "([A-Za-z0-9]{4}(?: [A-Za-z0-9]{4}){3})";
// A bare value: ASCII letters and digits, the signs keys are made of, URL
// escapes but those of a blank and of "&" (which end it, as the characters
// do); a "$" only after the first character, so that "$DB_PASS" (a variable,
// not a value) stays.
const std::string kValueEscape = "%(?:[013-9A-Fa-f][0-9A-Fa-f]|2[1-57-9A-Fa-f])";
const std::string kBare = "((?:[A-Za-z0-9!#*+./=?@^_|~-]|" + kValueEscape + ")(?:[A-Za-z0-9!#$*+./:=?@^_|~-]|" +
                          kValueEscape + ")*)";
const std::string kValue =
    "(?:" + kDoubleQuoted + "|" + kCornerQuoted + "|" + kSingleQuoted + "|" + kGrouped + "|" + kBare + ")";
constexpr int kValueGroups = 5;
enum ValueKind { kDouble, kCorner, kSingle, kGroups, kBareValue };
// A value that is all of its line, after a label that ends the line before.
const std::string kNextLineValue = "[ \\t]*(?:" + kSign + "[ \\t]*)?\\r?\\n[ \\t]*" + kValue + "[ \\t]*(?:\\r?\\n|$)";

// The ASCII credential words. Long words may stand anywhere in a name
// ("DBPASSWORD", "accessToken"); short ones only at its start, after a sign
// or a digit, or as a capitalised part ("dbPass", "apiKey").
const char* const kStrongLong = "password|passwd|passphrase|passcode";
const char* const kStrongShort = "pass|pwd|pw";
const char* const kWeakLong =
    "secret|token|api[-_]?key|access[-_]?key|private[-_]?key|credentials?|cookie|session|sessid|private|"
    "signature|authori[sz]ation";
const char* const kWeakShort = "key|auth|sig|dsn|creds|jwt";

// "pass|pwd" as "P(?i:ass)|P(?i:wd)": the capitalised part of a camelCase name.
std::string capitalised(const std::string& words) {
    std::string out;
    size_t from = 0;
    while (from <= words.size()) {
        size_t bar = words.find('|', from);
        if (bar == std::string::npos) bar = words.size();
        const std::string w = words.substr(from, bar - from);
        if (!out.empty()) out += "|";
        out += std::string(1, static_cast<char>(w[0] - 'a' + 'A')) + "(?i:" + w.substr(1) + ")";
        from = bar + 1;
    }
    return out;
}

std::string credential_word(const char* long_words, const char* short_words) {
    return "(?:(?i:" + std::string(long_words) + ")|(?:^|[^A-Za-z])(?i:" + short_words + ")|[a-z0-9](?:" +
           capitalised(short_words) + "))";
}
const std::string kStrongWord = credential_word(kStrongLong, kStrongShort);
const std::string kWeakWord = credential_word(kWeakLong, kWeakShort);

// A name that ends with the word ("DB_PASSWORD", "apiKey"), or goes on after
// it behind "_" "-" "." or a capital ("password_policy", "tokenCount"), but
// never runs on in small letters ("secretary", "tokenizer"); then its
// assignment: a closing quote or bracket, a sign.
const std::string kNameEnds = "[sS]?[0-9]{0,3}";
const std::string kNameGoesOn = "(?:[_.-][A-Za-z0-9_.-]{0,40}|[A-Z][A-Za-z0-9_.-]{0,40})";
const std::string kAssigned = R"((?:\\?["'`])?\]?)" + kGap + kSign + kGap;

// A quoted name and its quoted value as the arguments of a call or the
// items of a list: define('DB_PASSWORD', '…'), setenv("API_KEY", "…").
const std::string kQuotedValue = "(?:" + kDoubleQuoted + "|" + kCornerQuoted + "|" + kSingleQuoted + ")";
const std::string kPairedWith = R"((?:\\?["'`]))" + kGap + "," + kGap + kQuotedValue;

// The Japanese labels.
const char* const kStrongLabels = "パスワード|パスフレーズ|暗証番号|暗証コード|合言葉|パス";
const char* const kWeakLabels =
    "APIキー|API キー|アクセスキー|シークレットキー|シークレット|アクセストークン|トークン|秘密鍵|秘密キー|"
    "認証キー|認証コード|認証情報|認証トークン|クッキー|鍵|キー";

// A Japanese label: its value after a sign, or after "は" when the value is
// followed by the end of the statement ("です", "。", …), so that "パスワードは
// 8 文字以上" is prose.
const std::string kStatementEnd = R"((?:で|だ|。|、|!|\?|\.|,|\r|\n|$))";
std::string japanese_label_and_value(const char* labels) {
    return "(?:" + std::string(labels) + ")" + kGap + "(?:" + kSign + kGap + kValue + "|は" + kGap + "(?:" +
           kDoubleQuoted + "|" + kCornerQuoted + "|" + kSingleQuoted + "|(?:" + kGrouped + "|" + kBare + ")" + kGap +
           kStatementEnd + "))";
}

// The value of a command-line option, quoted or bare.
const std::string kOptionValue = R"re((?:'([^'\r\n]+)'|"([^"\r\n]+)"|([^ \t\r\n'"|;&]+)))re";

const char* const kBase64Url = "[A-Za-z0-9_-]";
const char* const kBase64 = "[A-Za-z0-9+/=]";
const char* const kAlnum = "[A-Za-z0-9]";
const char* const kWord = "[A-Za-z0-9_]";
const char* const kDashed = "[A-Za-z0-9-]";
const char* const kHex = "[0-9a-f]";
const char* const kAnyHex = "[0-9A-Fa-f]";
const char* const kSmallAlnum = "[a-z0-9]";
const char* const kCapitalAlnum = "[A-Z0-9]";

// An issuer's key: its lead, the characters of its body, the body's length
// as documented (min … max; max 0: no upper bound) and the length a whole
// key has (full; a key broken by a line break before it is that long goes
// on after the break). A key starts where no ASCII letter stands before it
// ("sk-" inside "task-list" is none; after a digit it is); a row with a short
// lead wants no digit either (`after_sign`).
struct Body {
    const char* chars;
    size_t min, max = 0, full = 0;
};
Shape issuer(const char* family, const char* what, const std::string& lead, Body body, unsigned flags = 0,
             bool after_sign = false) {
    const std::string before = after_sign ? "(?:^|[^A-Za-z0-9])" : "(?:^|[^A-Za-z])";
    return {family,   what,          Judge::key, before + "(" + lead + ")(" + body.chars + "*)(?:\\r?\\n(" +
                                                         body.chars + "+))?",
            body.min, body.max,      body.full,  flags};
}
Shape short_lead(const char* family, const char* what, const std::string& lead, Body body, unsigned flags = 0) {
    return issuer(family, what, lead, body, flags, true);
}
Shape whole(const char* family, const char* what, std::string pattern, unsigned flags = 0) {
    return {family, what, Judge::whole, std::move(pattern), 0, 0, 0, flags};
}
Shape shaped(const char* family, const char* what, Judge judge, std::string pattern, unsigned flags = 0) {
    return {family, what, judge, std::move(pattern), 0, 0, 0, flags};
}
// A value after its name and sign.
Shape value(const char* family, const char* what, Judge judge, const std::string& lead, unsigned flags = 0) {
    return shaped(family, what, judge, lead + kValue, flags);
}

// The shapes, one a row, in families.
std::vector<Shape> shapes() {
    const char* const cloud = "cloud";
    const char* const pay = "payment";
    const char* const mail = "mail";
    const char* const chat = "chat";
    const char* const code = "code hosting and packages";
    const char* const ai = "AI providers";
    const char* const obs = "observability";
    const char* const saas = "SaaS";
    const char* const keys = "key files and tokens";
    const char* const named = "named values";
    return {
        // cloud
        issuer(cloud, "AWS access key id",
               "(?:AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AIPA|ANPA|ANVA|APKA|AROA|ASCA|A3T[A-Z0-9])", {kCapitalAlnum, 16, 16}),
        issuer(cloud, "Google API key", "AIza", {kBase64Url, 30, 40, 35}),
        issuer(cloud, "Google OAuth client secret", "GOCSPX-", {kBase64Url, 24, 40, 28}),
        issuer(cloud, "Google OAuth access token", "ya29\\.", {kBase64Url, 20}),
        short_lead(cloud, "Google OAuth refresh token", "1//0", {kBase64Url, 30}),
        whole(cloud, "Azure AD client secret",
              R"((?:^|[^A-Za-z0-9_~.-])([A-Za-z0-9_~.-]{3}[0-9]Q~[A-Za-z0-9_~.-]{31,34})(?:[^A-Za-z0-9_~.-]|$))"),
        whole(cloud, "Azure storage and bus key",
              R"((?i:AccountKey|SharedAccessKey)[ \t]*=[ \t]*([A-Za-z0-9+/]{30,}={0,2}))"),
        whole(cloud, "Azure DevOps token", R"((?:^|[^A-Za-z0-9])([A-Za-z0-9]{76}AZDO[A-Za-z0-9]{4})(?:[^A-Za-z0-9]|$))"),
        issuer(cloud, "Alibaba Cloud access key id", "LTAI", {kAlnum, 12, 28}),
        issuer(cloud, "Tencent Cloud secret id", "AKID", {kAlnum, 29, 40}),
        issuer(cloud, "Databricks token", "dapi", {kHex, 32, 32}),
        whole(cloud, "Firebase Cloud Messaging server key",
              R"((?:^|[^A-Za-z0-9_-])(AAAA[A-Za-z0-9_-]{7}:APA91b[A-Za-z0-9_-]{100,}))"),
        issuer(cloud, "DigitalOcean tokens", "do[opr]_v1_", {kHex, 64, 64}),
        issuer(cloud, "Heroku API key", "HRKU-", {kBase64Url, 30}),
        short_lead(cloud, "Cloudflare origin CA key", "v1\\.0-", {"[a-f0-9-]", 150}),
        issuer(cloud, "Fly.io tokens", "FlyV1 fm[12][a-z]?_", {"[A-Za-z0-9+/=_,-]", 20}),
        short_lead(cloud, "Fly.io OAuth token", "fo1_", {kBase64Url, 40}),
        short_lead(cloud, "Vercel tokens", "vc[pikar]_", {kAlnum, 24}),
        short_lead(cloud, "Netlify tokens", "nf[pcou]_", {kAlnum, 30}),
        issuer(cloud, "Pulumi token", "pul-", {kHex, 40, 40}),
        whole(cloud, "Terraform Cloud token",
              R"((?:^|[^A-Za-z0-9])([A-Za-z0-9]{14}\.atlasv1\.[A-Za-z0-9_=-]{60,70}))"),
        issuer(cloud, "Vault tokens", "hv[sbr]\\.", {kBase64Url, 24}),
        short_lead(cloud, "Vault legacy token", "s\\.", {kAlnum, 24, 24}),
        issuer(cloud, "Doppler tokens", "dp\\.(?:pt|st|sa|ct|scim|audit)\\.", {kAlnum, 40}),
        issuer(cloud, "1Password service account token", "ops_eyJ", {"[A-Za-z0-9+/=_-]", 40}),
        short_lead(cloud, "Render API key", "rnd_", {kAlnum, 30}),
        issuer(cloud, "Supabase access token", "sbp_", {kHex, 40, 40}),
        issuer(cloud, "Supabase secret key", "sb_secret_", {kBase64Url, 20}),
        issuer(cloud, "PlanetScale tokens", "pscale_(?:tkn|pw|oauth)_", {"[A-Za-z0-9._=-]", 32}),
        issuer(cloud, "Neon API key", "napi_", {kAlnum, 60}),

        // payment
        issuer(pay, "Stripe secret and restricted keys", "[sr]k_(?:live|test)_", {kAlnum, 16}),
        issuer(pay, "Stripe webhook secret", "whsec_", {kBase64, 24}),
        issuer(pay, "Square access token", "sq0atp-", {kBase64Url, 22, 60}),
        issuer(pay, "Square OAuth secret", "sq0csp-", {kBase64Url, 40, 60}),
        issuer(pay, "Square access token (EAAA)", "EAAA", {kBase64Url, 56, 0, 60}),
        issuer(pay, "Meta access token", "EAA", {kAlnum, 90}),
        whole(pay, "PayPal Braintree access token",
              R"((access_token\$(?:production|sandbox)\$[0-9a-z]{16}\$[0-9a-f]{32}))"),
        issuer(pay, "Razorpay key", "rzp_(?:live|test)_", {kAlnum, 14, 14}),
        issuer(pay, "Flutterwave secret key", "FLWSECK(?:_TEST)?-", {kDashed, 32}),
        whole(pay, "Plaid access token",
              R"((access-(?:sandbox|development|production)-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}))"),
        issuer(pay, "Paddle API key", "pdl_(?:live|sdbx)_apikey_", {kAlnum, 30}),

        // mail
        whole(mail, "SendGrid key", R"((?:^|[^A-Za-z])(SG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{32,}))"),
        short_lead(mail, "Mailgun key", "key-", {kHex, 32, 32}),
        whole(mail, "Mailchimp key", R"((?:^|[^0-9A-Za-z])([0-9a-f]{32}-us[0-9]{1,2})(?:[^0-9A-Za-z]|$))"),
        short_lead(mail, "Mandrill key", "md-", {kBase64Url, 22, 22}),
        issuer(mail, "Brevo keys", "x(?:keysib|smtpsib)-", {kDashed, 60}),
        short_lead(mail, "Resend key", "re_", {kWord, 30}),
        issuer(mail, "MailerSend token", "mlsn\\.", {kHex, 60}),

        // chat
        issuer(chat, "Slack tokens", "xox[abposrce]-", {kDashed, 10}, kWordsAllowed),
        issuer(chat, "Slack configuration token", "xoxe\\.xox[bp]-", {kDashed, 10}, kWordsAllowed),
        issuer(chat, "Slack app token", "xapp-", {kDashed, 10}, kWordsAllowed),
        whole(chat, "Slack webhook", R"(hooks\.slack\.com/(?:services|workflows|triggers)/([A-Za-z0-9_/-]+))"),
        whole(chat, "Discord bot token",
              R"((?:^|[^A-Za-z0-9_.-])([MNO][A-Za-z0-9_-]{23,25}\.[A-Za-z0-9_-]{6}\.[A-Za-z0-9_-]{27,38})(?:[^A-Za-z0-9_-]|$))"),
        whole(chat, "Discord webhook", R"(discord(?:app)?\.com/api/webhooks/[0-9]+/([A-Za-z0-9_-]{60,68}))"),
        whole(chat, "Telegram bot token", R"((?:^|[^A-Za-z0-9]|bot)([0-9]{8,10}:[A-Za-z0-9_-]{35}))"),
        whole(chat, "Teams webhook", R"(\.webhook\.office\.com/webhookb2/([A-Za-z0-9@/-]+))"),
        short_lead(chat, "Twilio API key and account ids", "(?:SK|AC)", {kHex, 32, 32}),
        short_lead(chat, "Twitch OAuth token", "oauth:", {kSmallAlnum, 30, 30}),
        issuer(chat, "Intercom access token", "dG9rOj", {"[A-Za-z0-9+/=_-]", 30}),

        // code hosting and package registries
        issuer(code, "GitHub tokens", "gh[pousr]_", {kAlnum, 30, 0, 36}),
        issuer(code, "GitHub fine-grained token", "github_pat_", {kWord, 30, 0, 82}),
        issuer(code, "GitLab tokens", "gl(?:pat|dt|rt|cbt|oas|ptt|ft|imt|agent|soat|ffct|wt|ct)-", {kBase64Url, 20}),
        issuer(code, "GitLab runner registration token", "GR1348941", {kBase64Url, 20}),
        issuer(code, "Bitbucket app password", "ATBB", {kAlnum, 28}),
        issuer(code, "Atlassian API token", "AT[AC]TT3x", {"[A-Za-z0-9_=-]", 60}),
        issuer(code, "npm token", "npm_", {kAlnum, 30, 0, 36}),
        issuer(code, "PyPI token", "pypi-AgE(?:IcHlwaS5vcmc|NdGVzdC5weXBpLm9yZw)", {kBase64Url, 40}),
        issuer(code, "RubyGems key", "rubygems_", {kHex, 48, 48}),
        short_lead(code, "NuGet key", "oy2", {kSmallAlnum, 43, 43}),
        short_lead(code, "crates.io token", "cio", {kAlnum, 32, 32}),
        issuer(code, "Docker tokens", "dckr_(?:pat|oat)_", {kBase64Url, 20}),
        issuer(code, "JFrog API key", "AKCp", {kAlnum, 60}),
        issuer(code, "JFrog reference token", "cmVmdGtu", {kBase64, 50}),
        issuer(code, "CircleCI tokens", "CCIP(?:AT|RJ)_", {kWord, 30}),
        issuer(code, "Buildkite token", "bkua_", {kHex, 40, 40}),
        short_lead(code, "SonarQube tokens", "sq[upa]_", {kHex, 40, 40}),
        issuer(code, "Clojars token", "CLOJARS_", {kHex, 60}),
        short_lead(code, "Sourcegraph and Segment tokens", "sgp_", {kWord, 40}),
        short_lead(code, "Deno Deploy tokens", "dd[pw]_", {kAlnum, 30}),
        issuer(code, "Postman API key", "PMAK-", {"[a-fA-F0-9-]", 50}),
        issuer(code, "ReadMe API key", "rdme_", {kSmallAlnum, 60}),
        issuer(code, "Prefect API key", "pnu_", {kAlnum, 30}),

        // AI providers
        issuer(ai, "OpenAI, Anthropic, DeepSeek, OpenRouter keys", "sk-", {kBase64Url, 20, 0, 48}),
        issuer(ai, "Hugging Face token", "hf_", {kAlnum, 30, 0, 34}),
        issuer(ai, "Hugging Face organisation token", "api_org_", {kAlnum, 30}),
        issuer(ai, "Groq key", "gsk_", {kAlnum, 48}),
        issuer(ai, "xAI key", "xai-", {kAlnum, 70}),
        issuer(ai, "Perplexity key", "pplx-", {kAlnum, 40}),
        short_lead(ai, "Replicate token", "r8_", {kAlnum, 30}),
        issuer(ai, "Cerebras key", "csk-", {kAlnum, 40}),
        issuer(ai, "NVIDIA key", "nvapi-", {kBase64Url, 60}),
        issuer(ai, "Tavily key", "tvly-", {kDashed, 30}),
        short_lead(ai, "Firecrawl key", "fc-", {kHex, 32, 32}),
        issuer(ai, "LangSmith key", "lsv2_(?:pt|sk)_", {"[a-f0-9_]", 40}),
        issuer(ai, "Pinecone key", "pcsk_", {kWord, 40}),
        short_lead(ai, "ElevenLabs key", "sk_", {kHex, 48}),
        short_lead(ai, "Fireworks key", "fw_", {kAlnum, 20}),
        short_lead(ai, "Dify app key", "app-", {kAlnum, 24, 24}),
        issuer(ai, "Anyscale key", "esecret_", {kAlnum, 30}),

        // observability
        issuer(obs, "Grafana service account token", "glsa_", {kWord, 40}),
        issuer(obs, "Grafana Cloud token", "glc_", {"[A-Za-z0-9+/=_-]", 32}),
        issuer(obs, "Grafana API key", "eyJrIjoi", {kBase64, 50}),
        issuer(obs, "New Relic keys", "NR(?:AK|II|JS|AA|RA|SP)-", {kBase64Url, 19}),
        whole(obs, "New Relic license key", R"((?:^|[^0-9A-Za-z])([0-9a-f]{36}NRAL)(?:[^A-Za-z0-9]|$))"),
        issuer(obs, "Sentry tokens", "sntry[su]_", {"[A-Za-z0-9+/=_]", 40}),
        whole(obs, "Sentry DSN key", R"(https?://([0-9a-f]{32})(?::[0-9a-f]{32})?@[A-Za-z0-9.-]*sentry)"),
        issuer(obs, "Dynatrace token", "dt0[a-z][0-9]{2}\\.", {"[A-Za-z0-9.]", 80}),
        issuer(obs, "Honeycomb keys", "hc(?:aik|xik|xlk|amk|xmk)_", {kAlnum, 40}),
        issuer(obs, "PostHog personal key", "phx_", {kAlnum, 40}),
        whole(obs, "LaunchDarkly keys",
              R"((?:^|[^A-Za-z0-9])((?:api|sdk|mob)-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}))"),
        issuer(obs, "Axiom tokens", "xa[ap]t-", {"[0-9a-f-]", 36}),

        // SaaS
        issuer(saas, "Shopify tokens", "shp(?:at|ca|pa|ss)_", {kAnyHex, 32, 32}),
        issuer(saas, "Notion token", "ntn_", {kAlnum, 40}),
        short_lead(saas, "Notion integration secret", "secret_", {kAlnum, 43, 43}),
        issuer(saas, "Linear keys", "lin_(?:api|oauth)_", {kAlnum, 40}),
        issuer(saas, "Figma tokens", "fig[dou]_", {kBase64Url, 30}),
        whole(saas, "Airtable token", R"((?:^|[^A-Za-z0-9])(pat[A-Za-z0-9]{14}\.[0-9a-f]{64}))"),
        short_lead(saas, "Airtable legacy key", "key", {kAlnum, 14, 14}),
        whole(saas, "Asana token",
              R"((?:^|[^A-Za-z0-9/])([012]/(?:[0-9]{6,20}(?:/[0-9]{6,20})?:)?[0-9a-f]{32})(?:[^A-Za-z0-9]|$))"),
        issuer(saas, "HubSpot private app token", "pat-(?:na|eu|ap)[0-9]-", {"[0-9a-f-]", 36}),
        issuer(saas, "Typeform token", "tfp_", {kBase64Url, 40}),
        short_lead(saas, "Mapbox tokens", "[sp]k\\.eyJ", {"[A-Za-z0-9._-]", 60}),
        short_lead(saas, "Dropbox token", "sl\\.(?:u\\.)?", {"[A-Za-z0-9_=-]", 100}),
        issuer(saas, "Contentful token", "CFPAT-", {kBase64Url, 40}),
        issuer(saas, "Shippo token", "shippo_(?:live|test)_", {kHex, 40, 40}),
        issuer(saas, "EasyPost keys", "EZ[AT]K", {kAlnum, 50}),
        short_lead(saas, "ClickUp token", "pk_[0-9]+_", {kAlnum, 30}),
        short_lead(saas, "Wix key", "IST\\.", {"[A-Za-z0-9._-]", 60}),
        issuer(saas, "Salesforce session id", "00D[A-Za-z0-9]{12,15}!", {"[A-Za-z0-9_.]", 80}),
        whole(saas, "Zoho token", R"((?:^|[^A-Za-z0-9])(1000\.[0-9a-f]{32}\.[0-9a-f]{32}))"),
        issuer(saas, "X app bearer token", "AAAAAAAAAAAAAAAAAAAA", {"[A-Za-z0-9%+/=_-]", 40}),

        // key files and self-describing tokens
        issuer(keys, "age secret key", "AGE-SECRET-KEY-1", {kCapitalAlnum, 58, 58}),
        whole(keys, "JWT", R"((?:^|[^A-Za-z_.-])(eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}(?:\.[A-Za-z0-9_-]*)?))"),
        // A PEM or PGP private-key block with a key body after its line
        // break (also "\n" inside a JSON string, or a blank in a pasted line),
        // to its END line or, cut short, to the end of the text.
        whole(keys, "PEM or PGP private key with a body",
              R"((-----BEGIN [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----)"
              R"((?:[ \t]*(?:\r?\n|(?:\\{1,2}r)?\\{1,2}n)(?:\s|\\{1,2}[rnt])*)"
              R"((?:[A-Za-z0-9+/=]{16}|(?:Proc-Type|DEK-Info|Version|Comment|Hash|Charset):)|[ \t]+[A-Za-z0-9+/]{16}))"
              R"((?s:.*?)(?:-----END [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----|\z)))",
              kFar),
        whole(keys, "PuTTY private key lines",
              R"(PuTTY-User-Key-File-[23]:(?s:.*?)Private-Lines:[ \t]*[0-9]+\r?\n((?:[A-Za-z0-9+/=]+\r?\n?)+))", kFar),

        // named values
        whole(named, "password in an address", R"([A-Za-z][A-Za-z0-9+.-]*://[^\s:/?#@"'<>]*:([^\s/?#@"'<>]+)@)"),
        value(named, "Authorization header", Judge::strong,
              R"((?i:(?:proxy-)?authori[sz]ation)["']?[ \t]{0,8}[:=][ \t]{0,8}["']?)"
              R"((?i:bearer|basic|token|digest|negotiate|ntlm|ssws|splunk|apikey|api-key|key|bot|hmac|dsn|sso-key)[ \t]{1,8})"),
        value(named, "bearer token", Judge::weak, "(?i:bearer)[ \\t]{1,8}"),
        // Its pairs and flags as cookies are made: a name of token
        // characters, a value of ASCII cookie characters but brackets, "; "
        // between them. The text after the header is the owner's own
        // ("Cookie: ********（30,000円…）").
        whole(named, "Cookie header",
              R"((?i:cookie)[ \t]*:[ \t]*((?:[A-Za-z0-9!#$%&*+.^_|~-]+=[\x21\x23-\x27\x2A\x2B\x2D-\x3A\x3C-\x5B\x5D-\x7E]*))"
              R"((?:;[ \t]*[A-Za-z0-9!#$%&*+.^_|~-]+(?:=[\x21\x23-\x27\x2A\x2B\x2D-\x3A\x3C-\x5B\x5D-\x7E]*)?)*))"),
        value(named, "password", Judge::strong, kStrongWord + kNameEnds + kAssigned),
        value(named, "name about a password", Judge::shape, kStrongWord + kNameGoesOn + kAssigned),
        value(named, "secret, token, key", Judge::weak, kWeakWord + kNameEnds + kAssigned),
        value(named, "name about a secret", Judge::shape, kWeakWord + kNameGoesOn + kAssigned),
        shaped(named, "password in a call", Judge::strong, kStrongWord + kNameEnds + kPairedWith),
        shaped(named, "secret in a call", Judge::weak, kWeakWord + kNameEnds + kPairedWith),
        whole(named, "SQL password",
              R"((?i:identified[ \t]+(?:with[ \t]+[A-Za-z0-9_]+[ \t]+)?by|(?:with|encrypted)[ \t]+password)[ \t]+'([^'\r\n]+)')"),
        shaped(named, "password on the next line", Judge::firm, kStrongWord + kNameEnds + kNextLineValue),
        value(named, "password option", Judge::strong,
              "(?:^|[ \\t])--?(?:[A-Za-z0-9]+[-_])*(?i:password|passwd|passphrase|pass|pwd)[ \\t]+", kNoDash),
        value(named, "secret option", Judge::weak,
              "(?:^|[ \\t])--?(?:[A-Za-z0-9]+[-_])*(?i:token|secret|api-?key|apikey|key|auth|auth-?token|"
              "access-?token|client-?secret)[ \\t]+",
              kNoDash),
        whole(named, "MySQL password option",
              R"((?:^|[^A-Za-z0-9_-])(?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlcheck|mysqlshow|mariadb|mariadb-dump))"
              R"((?:[ \t]+[^ \t\r\n|;&]+)*?[ \t]+-p)" + kOptionValue),
        whole(named, "sshpass password",
              R"((?:^|[^A-Za-z0-9_-])sshpass(?:[ \t]+-[A-Za-oq-z][^ \t\r\n]*)*[ \t]+-p[ \t]*)"  +
              kOptionValue),
        whole(named, "user and password option",
              R"((?:^|[ \t])(?:-u|--user)(?:[ \t]+|=)?['"]?[^ \t\r\n:'"@]+:([^ \t\r\n'"@]+))", kNotNumber),
        whole(named, ".netrc line",
              R"((?i:machine)[ \t]+[^ \t\r\n]+(?:[ \t]+(?i:login)[ \t]+[^ \t\r\n]+)?[ \t]+(?i:password)[ \t]+([^ \t\r\n]+))"),
        shaped(named, "password line", Judge::firm,
               "(?:^|\\n)[ \\t]*(?i:password|passwd)[ \\t]+" + kValue + "[ \\t]*(?:\\r?\\n|$)"),
        whole(named, "XML element",
              R"(<[A-Za-z0-9_.:-]*(?i:password|passwd|passphrase|pwd|secret|token|api[-_]?key|access[-_]?key|)"
              R"(private[-_]?key|credentials?)>([^<\r\n]+)</)"),
        shaped(named, "パスワード", Judge::strong, japanese_label_and_value(kStrongLabels)),
        shaped(named, "キー、トークン", Judge::weak, japanese_label_and_value(kWeakLabels)),
        shaped(named, "パスワード on the next line", Judge::firm, "(?:" + std::string(kStrongLabels) + ")" + kNextLineValue),
    };
}

struct Row {
    Shape shape;
    std::unique_ptr<RE2> re;
    int groups = 0;
};

// The rows compiled, and all of them in one set that tells in one pass which
// rows match in a stretch of text: most texts hold no credential, and a
// stretch is then read once, not once a row.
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

// Built on first use and never destroyed: a call may still be masking on
// another thread while the process exits.
const Table& table() {
    static const Table& compiled = *new Table([] {
        const RE2::Options opt = latin1_options();
        RE2::Options set_opt = opt;
        set_opt.set_max_mem(256 << 20);
        Table t;
        t.any = std::make_unique<RE2::Set>(set_opt, RE2::UNANCHORED);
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
    }());
    return compiled;
}

// ---- judging a value by its shape ---------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_small(char c) { return c >= 'a' && c <= 'z'; }
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_small(c) || is_capital(c); }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

// What a value or a key part is made of.
struct Classes {
    size_t chars = 0;
    bool digit = false, small = false, capital = false, capital_later = false, other = false;
};
Classes classes_of(std::string_view v) {
    Classes c;
    for (const char ch : v) {
        if (is_digit(ch)) c.digit = true;
        else if (is_small(ch)) c.small = true;
        else if (is_capital(ch)) (c.chars == 0 ? c.capital : c.capital_later) = true;
        else c.other = true;
        ++c.chars;
    }
    return c;
}

bool letters_and_digits(const Classes& c) { return c.digit && (c.small || c.capital || c.capital_later); }
bool mixed_case(const Classes& c) { return c.capital_later && c.small; }
bool letters_only(std::string_view v) { return std::all_of(v.begin(), v.end(), is_letter); }

// Bits of information a character, by how often each byte occurs.
double entropy(std::string_view v) {
    if (v.empty()) return 0;
    std::array<size_t, 256> count{};
    for (const char ch : v) ++count[static_cast<unsigned char>(ch)];
    double bits = 0;
    for (const size_t n : count) {
        if (n == 0) continue;
        const double p = static_cast<double>(n) / static_cast<double>(v.size());
        bits -= p * std::log2(p);
    }
    return bits;
}

// A part between signs reads as a word: digits, a short part, or letters as
// words are written (all small, a short capital acronym, Capitalised or
// camelCase parts of two small letters or more), maybe with a short number
// after a word of five letters or more ("results2024", not "abc123").
bool part_is_word(std::string_view p) {
    if (p.size() <= 4) return true;
    size_t letters = p.size();
    while (letters > 0 && is_digit(p[letters - 1])) --letters;
    if (letters == 0) return true;
    if (p.size() - letters > 4 || (letters < p.size() && letters < 5)) return false;
    const std::string_view w = p.substr(0, letters);
    if (!letters_only(w)) return false;
    if (std::all_of(w.begin(), w.end(), is_small)) return w.size() <= 24;
    if (std::all_of(w.begin(), w.end(), is_capital)) return w.size() <= 8;
    if (w.size() > 40) return false;
    size_t i = 0;
    while (i < w.size() && is_small(w[i])) ++i;
    while (i < w.size()) {
        if (!is_capital(w[i])) return false;
        ++i;
        size_t run = 0;
        while (i < w.size() && is_small(w[i])) ++i, ++run;
        if (run < 2) return false;
    }
    return true;
}

// A value or a key body made of words and numbers between signs: a file
// name, an identifier, a slug ("hynix-quarterly-results-2024",
// "requiredCharacteristic"), not a key.
bool reads_as_words(std::string_view v) {
    size_t from = 0;
    for (size_t i = 0; i <= v.size(); ++i) {
        if (i < v.size() && is_alnum(v[i])) continue;
        if (!part_is_word(v.substr(from, i - from))) return false;
        from = i + 1;
    }
    return true;
}

// A bare value under a weak name: "5", "4096", "Workshop", "xxxxxxxx" are no
// secrets; "x9Kq2mPzR4" is.
bool looks_like_secret(std::string_view v) {
    const Classes c = classes_of(v);
    if (c.chars < 6 || reads_as_words(v) || entropy(v) < 2.0) return false;
    return c.chars >= 24 || letters_and_digits(c) || mixed_case(c);
}

// Digits with the signs of a number.
bool is_number(std::string_view v) {
    bool digit = false;
    for (const char ch : v) {
        if (is_digit(ch)) digit = true;
        else if (ch != '.' && ch != ',' && ch != '_' && ch != '-' && ch != '+') return false;
    }
    return digit;
}

// A path ("/usr/local", "~/.ssh/id_rsa", "./x"): the current folder of a
// shell (PWD=) or a file named beside a password, not the password.
bool is_path(std::string_view v) {
    return v.starts_with("/") || v.starts_with("~/") || v.starts_with("./") || v.starts_with("../");
}

// The value runs straight into a Japanese word (a kanji or katakana):
// "8文字以上", "VIP2024会員", "4桁" are prose.
bool glued_to_word(std::string_view text, size_t end) {
    if (end >= text.size()) return false;
    const auto b0 = static_cast<unsigned char>(text[end]);
    if (b0 >= 0xE4 && b0 <= 0xE9) return true;  // U+4000–U+9FFF
    if (b0 != 0xE3 || end + 2 >= text.size()) return false;
    const auto b1 = static_cast<unsigned char>(text[end + 1]), b2 = static_cast<unsigned char>(text[end + 2]);
    return (b1 == 0x82 && b2 >= 0xA0) || b1 == 0x83 || b1 >= 0x90;  // katakana, U+3400–U+3FFF
}

// More English words follow the value after a blank ("field to the form").
bool words_follow(std::string_view text, size_t end) {
    size_t i = end;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == end) return false;
    size_t j = i;
    while (j < text.size() && is_letter(text[j])) ++j;
    return j > i && (j == text.size() || !is_alnum(text[j]));
}

// A value so like a key that running into a Japanese word does not make it prose.
bool plainly_secret(std::string_view v) { return v.size() >= 10 && looks_like_secret(v); }

bool strong_bare(std::string_view v, std::string_view text, size_t end) {
    const Classes c = classes_of(v);
    if (c.chars < 3 || (is_number(v) && c.chars < 4) || is_path(v)) return false;
    if (glued_to_word(text, end) && !plainly_secret(v)) return false;
    return !(letters_only(v) && words_follow(text, end));
}
bool firm_bare(std::string_view v, std::string_view text, size_t end) {
    if (v.size() < 4 || reads_as_words(v) || is_path(v)) return false;
    return !glued_to_word(text, end) || plainly_secret(v);
}
bool weak_bare(std::string_view v, std::string_view text, size_t end) {
    return looks_like_secret(v) && (!glued_to_word(text, end) || plainly_secret(v));
}

// What follows a key's line break is more of the key, not the next line's
// first word ("Then", "README2").
bool continues_key(std::string_view part) {
    const Classes c = classes_of(part);
    return !reads_as_words(part) && (c.chars >= 20 || letters_and_digits(c) || mixed_case(c));
}

// ---- matching ------------------------------------------------------------------

using Groups = std::vector<re2::StringPiece>;

size_t offset_in(std::string_view text, const re2::StringPiece& p) { return static_cast<size_t>(p.data() - text.data()); }
std::string_view view_of(const re2::StringPiece& p) { return {p.data(), p.size()}; }

// The part of `text` a match masks, or nothing when the match is judged no
// credential.
std::optional<Span> judged(const Row& row, const Groups& g, std::string_view text) {
    const Shape& s = row.shape;
    auto span_of = [&](const re2::StringPiece& p) { return Span{offset_in(text, p), offset_in(text, p) + p.size()}; };
    if (s.judge == Judge::whole) {
        for (int k = 1; k <= row.groups; ++k) {
            if (g[k].data() == nullptr || g[k].empty()) continue;
            if ((s.flags & kNotNumber) && is_number(view_of(g[k]))) return std::nullopt;
            return span_of(g[k]);
        }
        return std::nullopt;
    }
    if (s.judge == Judge::key) {
        const size_t first = offset_in(text, g[1]);
        const std::string_view body = view_of(g[2]);
        const size_t body_end = offset_in(text, g[2]) + body.size();
        const size_t full = std::max(s.full_body, s.min_body);
        auto fits = [&](size_t n) { return n >= s.min_body && (s.max_body == 0 || n <= s.max_body); };
        auto ends_there = [&](size_t end) { return end >= text.size() || !is_alnum(text[end]); };
        auto random = [&](std::string_view part) { return (s.flags & kWordsAllowed) || !reads_as_words(part); };
        if (g[3].data() != nullptr) {
            const std::string_view more = view_of(g[3]);
            const size_t more_end = offset_in(text, g[3]) + more.size();
            if (body.size() < full && continues_key(more) && fits(body.size() + more.size()) && ends_there(more_end) &&
                random(std::string(body) + std::string(more)))
                return Span{first, more_end};
        }
        if (fits(body.size()) && ends_there(body_end) && random(body)) return Span{first, body_end};
        return std::nullopt;
    }
    for (int k = 1; k <= row.groups; ++k) {
        if (g[k].data() == nullptr) continue;
        const std::string_view v = view_of(g[k]);
        const size_t end = offset_in(text, g[k]) + v.size();
        if (v.empty()) return std::nullopt;
        const int kind = (k - 1) % kValueGroups;
        const bool quoted = kind == kDouble || kind == kCorner || kind == kSingle;
        if (kind == kGroups) {
            if (end < text.size() && is_alnum(text[end])) return std::nullopt;
            return span_of(g[k]);
        }
        if (!quoted && (s.flags & kNoDash) && v.front() == '-') return std::nullopt;
        // A token or key ends at an "@": what follows is the host it was
        // given for ("x-access-token:ghs_…@github.com").
        std::string_view judged_v = v;
        if (!quoted && (s.judge == Judge::weak || s.judge == Judge::shape) && v.find('@') != std::string_view::npos)
            judged_v = v.substr(0, v.find('@'));
        if (judged_v.empty()) return std::nullopt;
        const size_t judged_end = offset_in(text, g[k]) + judged_v.size();
        bool masked = false;
        switch (s.judge) {
            case Judge::strong: masked = quoted || strong_bare(v, text, end); break;
            case Judge::firm: masked = quoted ? !is_number(v) : firm_bare(v, text, end); break;
            case Judge::weak: masked = quoted ? !is_number(v) : weak_bare(judged_v, text, judged_end); break;
            case Judge::shape:
                masked = looks_like_secret(judged_v) && (quoted || !glued_to_word(text, judged_end));
                break;
            default: break;
        }
        if (!masked) return std::nullopt;
        return Span{offset_in(text, g[k]), judged_end};
    }
    return std::nullopt;
}

// Where a row's search goes on after a match: past what was masked; for a
// key judged no key, past its whole run (a key inside it would be the same
// run); for a value judged no credential, from the value, so that a later
// match may begin inside it, unless the value is long (every refused match
// is then read again at most once, and the text a bounded number of times).
constexpr size_t kLongValue = 256;
size_t resume_at(const Row& row, const Groups& g, std::string_view text, const std::optional<Span>& masked) {
    const size_t match_first = offset_in(text, g[0]);
    const size_t match_end = match_first + g[0].size();
    if (masked) return std::max(masked->last, match_first + 1);
    if (row.shape.judge == Judge::key) return std::max(match_end, match_first + 1);
    for (int k = 1; k <= row.groups; ++k) {
        if (g[k].data() == nullptr) continue;
        const size_t at = offset_in(text, g[k]);
        if (g[k].size() > kLongValue) return std::max(at + g[k].size(), match_first + 1);
        return std::max(at, match_first + 1);
    }
    return match_first + 1;
}

// The text is read in stretches of about kStretch bytes, cut after a line
// break where there is one near the end. The set reads each stretch and
// kReach bytes beyond it (a key that begins near the end of a stretch is
// read whole); a row runs only over the stretches where the set found it,
// and a match that runs on past what was read is read on to its end.
constexpr size_t kStretch = 4096;
constexpr size_t kReach = 512;

size_t stretch_end(std::string_view text, size_t first) {
    const size_t end = first + kStretch;
    if (end >= text.size()) return text.size();
    const size_t near = first + kStretch * 3 / 4;
    const size_t line = text.substr(near, end - near).rfind('\n');
    return line == std::string_view::npos ? end : near + line + 1;
}

// One row over one stretch [first, end), reading on to `reach` (or, for a
// row whose match runs far, to the end of the text). `next` is where the row
// has read up to: no stretch reads the same bytes for the same row again.
void scan(const Row& row, std::string_view text, size_t first, size_t end, size_t reach, size_t& next,
          std::vector<Span>& found) {
    const re2::StringPiece all(text.data(), text.size());
    const bool far = (row.shape.flags & kFar) != 0;
    const size_t until = far ? text.size() : reach;
    Groups g(static_cast<size_t>(row.groups) + 1);
    size_t from = std::max(first, next);
    while (from < end) {
        if (!row.re->Match(all, from, until, RE2::UNANCHORED, g.data(), static_cast<int>(g.size()))) {
            next = std::max(next, far ? text.size() : end);
            return;
        }
        const size_t match_first = offset_in(text, g[0]);
        if (match_first >= end) {  // the next stretch's
            next = std::max(next, match_first);
            return;
        }
        if (match_first + g[0].size() == until && until < text.size()) {
            // It may go on past what was read: read it to its end.
            Groups longer(g.size());
            if (row.re->Match(all, match_first, text.size(), RE2::ANCHOR_START, longer.data(),
                              static_cast<int>(longer.size())))
                g = std::move(longer);
        }
        const std::optional<Span> masked = judged(row, g, text);
        if (masked) found.push_back(*masked);
        from = resume_at(row, g, text, masked);
        next = std::max(next, from);
    }
}

// The masked parts of a text as the rows read it, in order, apart from one another.
std::vector<Span> spans_in(std::string_view text) {
    const Table& t = table();
    std::vector<Span> found;
    std::vector<size_t> next(t.rows.size(), 0);
    std::vector<int> matching;
    for (size_t first = 0; first < text.size();) {
        const size_t end = stretch_end(text, first);
        // One byte before the stretch: what stands before a key decides where it starts.
        const size_t back = first == 0 ? 0 : first - 1;
        const size_t reach = std::min(text.size(), end + kReach);
        matching.clear();
        RE2::Set::ErrorInfo error{};
        const bool any = t.any->Match(re2::StringPiece(text.data() + back, reach - back), &matching, &error);
        // A set that ran out of room answers nothing for sure: every row runs.
        if (error.kind != RE2::Set::kNoError) {
            matching.clear();
            for (size_t i = 0; i < t.rows.size(); ++i) matching.push_back(static_cast<int>(i));
        } else if (!any) {
            matching.clear();
        }
        for (const int i : matching) {
            const auto k = static_cast<size_t>(i);
            scan(t.rows[k], text, back, end, reach, next[k], found);
        }
        first = end;
    }
    std::sort(found.begin(), found.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    // Overlapping and touching parts are one.
    std::vector<Span> spans;
    for (const Span& s : found) {
        if (!spans.empty() && s.first <= spans.back().last) spans.back().last = std::max(spans.back().last, s.last);
        else spans.push_back(s);
    }
    return spans;
}

}  // namespace

std::vector<CredentialSpan> credential_spans(std::string_view text) {
    const Reading r = reading_of(text);
    if (r.marks.empty()) return spans_in(text);
    std::vector<Span> spans;
    for (const Span& s : spans_in(r.text)) {
        const Span back{r.original(s.first), r.original(s.last)};
        if (!spans.empty() && back.first <= spans.back().last) spans.back().last = std::max(spans.back().last, back.last);
        else spans.push_back(back);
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

std::string masked_join(const std::vector<std::string>& values, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.append(separator);
        out += masked_line(values[i]);
    }
    return out;
}

}  // namespace quorvane
