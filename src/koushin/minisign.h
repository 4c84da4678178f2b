// Checking a package against its minisign signature (Ed25519 through
// libsodium), before anything of it is used.
//
// A public key is the two-line minisign key file (an untrusted comment, then
// the key line: base64 of "Ed", the 8-byte key id and the 32-byte key). A
// signature is the four-line signature file: an untrusted comment, the
// signature line (base64 of the algorithm "ED" or "Ed", the key id and the
// 64-byte signature), "trusted comment: …", and the global signature over
// the signature and the trusted comment. Both are taken either as the file's
// text or as the base64 encoding of that text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvane::koushin {

struct MinisignKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> public_key{};
};

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const std::array<uint8_t, 8>& id);

Result<MinisignKey, std::string> parse_minisign_key(std::string_view text);

// Passes when `signature` is the key's signature of `data`: the key ids
// agree, the signature holds over the data ("Ed") or over its BLAKE2b-512
// hash (the prehashed "ED"), and the global signature holds over the
// signature and the trusted comment.
Result<Unit, std::string> verify_minisign(std::string_view data, std::string_view signature, const MinisignKey& key);

}  // namespace quorvane::koushin
