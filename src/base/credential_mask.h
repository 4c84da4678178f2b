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
// one table (credential_mask.cpp), one row a shape, in families:
//
// - Issuer rows (cloud, payment, mail, chat, code hosting and package
//   registries, AI providers, observability, SaaS, key files): a key's lead,
//   the characters of its body and the body's length as the issuer documents
//   them ("shpat_" and 32 hex digits, "dop_v1_" and 64, "AKIA" and 16
//   capitals or digits, "sk-" and 20 or more, …), and blocks such as PEM or
//   PGP private keys with a body (to their END line or, cut short, to the
//   end of the text; also with "\n" escapes inside a JSON string). A key
//   starts where no ASCII letter stands before it ("sk-" inside "task-list"
//   is none); a short lead ("SK", "re_", "key-") wants no digit before it
//   either, and its body must end where it ends (no letter or digit after
//   it). A body that reads as words and numbers between signs is a name, not
//   a key ("sk-hynix-quarterly-results-2024", "hf_requiredCharacteristic").
//   A key broken by one line break goes on after it only while it is shorter
//   than a whole key of its issuer and what follows looks like key material,
//   so a whole key never takes the next line's first word.
// - Named-value rows: a credential word anywhere in a name (password,
//   passwd, passphrase, pass, pwd, pw; secret, token, key, auth, credential,
//   cookie, session, private, signature, sig, dsn; パスワード, パス, 暗証番号,
//   APIキー, トークン, シークレット, 秘密鍵, 認証…, 鍵, キー), with every assignment
//   form ("=", ":", "=>", ":=", "：", "＝", "は…です", an XML element, a
//   command-line option "--password …", "mysql -p…", "sshpass -p …",
//   "curl -u user:pass", a .netrc line, an Authorization or Cookie header,
//   the password of an address, a value alone on the line after its label).
//   Only the value is masked, and it is judged by its shape: under a
//   password word any value but prose (fewer than 3 characters, a path, a
//   value run straight into a Japanese word as in "8文字以上", a word followed
//   by more words as in "password: field to the form"); a password shown in
//   four groups ("abcd efgh ijkl mnop") is masked whole; under the other
//   words a bare value only when it looks like a secret (6 characters or
//   more, not words, not of one repeated character, with letters and digits
//   or mixed case, or 24 characters or more), a quoted one unless it is a
//   number; a name that goes on after the word ("password_min_length",
//   "token_count") asks that the value look like a secret, quoted or not.
//
// The rows read the text folded: full-width ASCII as ASCII, the ideographic
// space as a blank, zero-width and format characters (U+200B–U+200F,
// U+202A–U+202E, U+2060–U+2064, U+2066–U+2069, U+FEFF, U+00AD) dropped, URL
// escapes of printable ASCII decoded; what they find is mapped back, and the
// original bytes are masked. Matches may overlap; the masked parts are their
// union, so a mask is never cut in half and masking twice changes nothing
// more. Every other byte is kept as it stands: text that holds no credential
// comes back unchanged. The patterns run on RE2 (no backtracking); one set
// of all rows reads the text stretch by stretch and a row runs only over the
// stretches where the set found it, so the time grows linearly with the
// text, hostile text included.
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
