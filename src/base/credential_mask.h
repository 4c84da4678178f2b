// Masking what looks like a credential in a text that leaves the machine:
// the context blocks sent to the chat relay, the AI-tool topics and the
// records the page shows. An owner pastes keys into coding tools' prompts
// and notes, types a password into a persona sheet or a product name; those
// texts are read back and must not carry the key on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// What a masked credential reads as; the same mask the relay's route
// carries in diagnostic lines.
inline constexpr std::string_view kCredentialMask = "********";

// The text with every credential replaced by kCredentialMask. The shapes are
// one table of patterns (credential_mask.cpp), each row one shape:
//
// - Provider keys, by their published lead and a body long enough to be a
//   key ("sk-" with 20 or more, "ghp_" with 30 or more, …): OpenAI and
//   Anthropic, Stripe (also "whsec_"), GitHub ("ghp_" "gho_" "ghs_" "ghu_"
//   "ghr_" "github_pat_"), GitLab, Hugging Face, npm, Slack ("xox?-",
//   "xapp-", webhook addresses), Google ("AIza", "ya29."), AWS key ids
//   ("AKIA"/"ASIA" and exactly 16), SendGrid, Telegram bot tokens, JWTs, and
//   PEM or PGP private-key blocks that have a key body (to their END line or,
//   cut short, to the end of the text). A key starts where no ASCII letter
//   stands before it ("sk-" inside "task-list" is no key; after a digit it
//   is). A key broken by one line break is masked whole when what follows
//   the break still looks like key material: digits and letters, a capital
//   after its first character beside small letters, or 20 characters or more.
// - A value given to a name: "name=value", "name: value" (also "：" "＝"
//   "=>" and URL-encoded "%3D" "%3A"), the name bare or quoted (also as
//   \"name\" inside a JSON string), the value bare, quoted ("", '', ``, \"\",
//   「」, 『』) or, for Japanese labels, after "は" and before "です" and the
//   like ("パスワードは hunter2 です"). Only the value is masked. The name may
//   stand inside a longer one (DB_PASSWORD, AWS_SECRET_ACCESS_KEY, apiKey,
//   x-api-key) but must end there: "passwordless", "secretary" and
//   "tokenizer" name nothing. Two strengths:
//   - strong names — password, passwd, passphrase, パスワード, 暗証番号, and
//     the credentials of an Authorization header ("Bearer …", "Basic …") and
//     of an address ("postgres://user:pass@host": the password only): any
//     value that is not empty is masked;
//   - weak names — secret, token, api key, access key, private key, auth
//     key, credentials, APIキー, トークン, シークレット, アクセスキー, 秘密鍵,
//     and a bare "Bearer": a quoted value is masked unless it is a number; a
//     bare one only when it looks like a secret, being at least 6 characters
//     with letters and digits, or with a capital after its first character
//     beside small letters, or 24 characters or more. So "token: 5",
//     "max_tokens: 4096" and a product "Secret:Workshop" stay as written,
//     "token: x9Kq2mPzR4" does not.
//   A bare value is ASCII letters, digits, the signs keys use and URL
//   escapes (and full-width letters and digits); it ends at a blank, a
//   quote, one of ,;&<>()[]{}, an escaped blank or "&" (%20, %26), or any
//   other character beyond ASCII, so a value runs into Japanese prose
//   without swallowing it.
// Matches may overlap; the masked parts are their union, so a mask is never
// cut in half and masking twice changes nothing more. Every other byte is
// kept as it stands: text that holds no credential comes back unchanged.
// The patterns run on RE2 (no backtracking): the time grows linearly with
// the text, hostile text included.
std::string mask_credentials(std::string_view text);

// An outside value placed inside a line of a text that leaves the machine:
// masked first (a key broken by a line break is still seen whole), then put
// on one line (one_line).
std::string masked_line(std::string_view text);

// Outside values shown on one line, joined by `separator` (" / ", "、"):
// each value masked in its own form, lines intact, before it is put on one
// line and joined, so that neither a key split across the value's lines nor
// the separator beside a password changes what is masked.
std::string masked_join(const std::vector<std::string>& values, std::string_view separator);

// The byte ranges [first, last) that mask_credentials replaces, in order,
// apart from one another. For a caller that cuts a text it shows as it
// stands and must not cut through a credential.
struct CredentialSpan {
    size_t first = 0, last = 0;
};
std::vector<CredentialSpan> credential_spans(std::string_view text);

}  // namespace quorvane
