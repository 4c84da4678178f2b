// Masking what looks like a credential in a text that leaves the machine:
// the context blocks sent to the chat relay and the AI-tool topics the page
// shows. An owner pastes keys into coding tools' prompts and notes; those
// texts are read back as topics and snippets and must not carry the key on.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// What a masked credential reads as; the same mask the relay's route
// carries in diagnostic lines.
inline constexpr std::string_view kCredentialMask = "********";

// The text with every credential-shaped string replaced by kCredentialMask:
// - provider keys: "sk-…" (also "sk-ant-…"), "sk_live_", "sk_test_",
//   "rk_live_", "rk_test_", "AKIA" and 16 more, "ghp_", "github_pat_",
//   "xoxa-", "xoxb-", "xoxp-", "AIza", each with a body long enough to be a
//   key and starting where no letter or digit stands before it;
// - JWT-shaped tokens ("eyJ…" "." "…" with or without the third part);
// - PEM private-key blocks, up to their END line or, cut short, to the end;
// - the value after "password", "token", "secret" or "api_key" (any case,
//   also as the end of a longer name such as ANTHROPIC_API_KEY) and "=" or
//   ":", the value alone.
// One pass over the text, each byte looked at a bounded number of times;
// every other byte is kept as it stands, so text that holds no credential
// comes back unchanged.
std::string mask_credentials(std::string_view text);

}  // namespace quorvane
