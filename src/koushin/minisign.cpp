/*
 * Reads minisign public keys and signature files and decides whether a signature belongs to the
 * given data. Both entry points take one route: file_lines turns either accepted form of a file
 * into lines, from_base64 decodes the binary ones, and fixed offsets cut these into algorithm, key
 * id and payload. A key has to be parsed first, because verification compares its id and uses its
 * bytes. Failures come back as Japanese text in the Result.
 */
#include "koushin/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane::koushin {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init answers 0 on its first success, 1 when already started and -1 on failure, so both
// non-negative answers count. The outcome is kept: a failed start is not tried again.
bool sodium_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
    text = trim(text);
    // Four characters carry three bytes and the extra 3 cover a short last group: 56 characters
    // get 45 bytes of room for 42 decoded ones. With no end pointer passed, libsodium fails on
    // trailing characters it cannot decode.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The lines of a key or signature file, given as its text or as base64 of
// it; a bare key line stays one line.
std::vector<std::string> file_lines(std::string_view text) {
    std::string body(trim(text));
    // A single line may be the whole file in base64, or a bare key line that is itself valid
    // base64. The decoded text decides: it replaces the body only when it starts with one of the
    // comment prefixes.
    if (body.find('\n') == std::string::npos && body.rfind(kUntrusted, 0) != 0) {
        if (auto decoded = from_base64(body)) {
            std::string inner(decoded->begin(), decoded->end());
            if (starts_with(trim(inner), kUntrusted) || starts_with(trim(inner), kTrusted)) body = inner;
        }
    }
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string_view line(body.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& id) {
    // minisign shows the id as a little-endian 64-bit number.
    std::string out;
    char buf[3];
    // The test reads i before lowering it, so the body sees 7 down to 0: bytes 01 02 … 08 print as
    // 0807060504030201.
    for (size_t i = id.size(); i-- > 0;) {
        std::snprintf(buf, sizeof buf, "%02X", id[i]);
        out += buf;
    }
    return out;
}

Result<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
    auto fail = [](const char* why) { return err(std::string("更新の公開鍵が読めません（") + why + "）"); };
    std::optional<std::string> key_line;
    for (const std::string& line : file_lines(text)) {
        if (trim(line).empty() || starts_with(line, kUntrusted)) continue;
        key_line = line;
        break;
    }
    if (!key_line) return fail("鍵の行がありません");
    auto raw = from_base64(*key_line);
    if (!raw) return fail("鍵の行が base64 ではありません");
    // 2 algorithm bytes, 8 of key id and 32 of key make 42; the fixed offsets below rely on this
    // test.
    if (raw->size() != 42) return fail("鍵の長さが違います");
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("Ed25519 の鍵ではありません");
    MinisignKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.public_key.begin());
    return key;
}

Result<Unit, std::string> verify_minisign(std::string_view data, std::string_view signature, const MinisignKey& key) {
    auto fail = [](const char* why) { return err(std::string("署名が読めません（") + why + "）"); };
    if (!sodium_ready()) return err(std::string("署名を確かめる仕組みを始められませんでした"));

    std::vector<std::string> lines = file_lines(signature);
    size_t at = 0;
    if (at < lines.size() && starts_with(lines[at], kUntrusted)) ++at;
    if (lines.size() < at + 3) return fail("行が足りません");
    auto sig = from_base64(lines[at]);
    if (!sig || sig->size() != 74) return fail("署名の行の形が違います");
    if (!starts_with(lines[at + 1], kTrusted)) return fail("信頼できるコメントの行がありません");
    std::string trusted = lines[at + 1].substr(kTrusted.size());
    auto global = from_base64(lines[at + 2]);
    if (!global || global->size() != crypto_sign_BYTES) return fail("コメントの署名の形が違います");

    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return fail("知らない署名方式です");

    std::array<uint8_t, 8> sig_id{};
    std::copy(sig->begin() + 2, sig->begin() + 10, sig_id.begin());
    if (sig_id != key.key_id)
        return err("署名の鍵（" + key_id_text(sig_id) + "）が設定の公開鍵（" + key_id_text(key.key_id) + "）と違います");

    const uint8_t* sig_bytes = sig->data() + 10;
    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    const uint8_t* message = reinterpret_cast<const uint8_t*>(data.data());
    size_t message_len = data.size();
    // Both methods end in the same Ed25519 check; the prehashed one swaps the message for its
    // 64-byte unkeyed hash, which has to outlive that check.
    if (prehashed) {
        crypto_generichash(hash.data(), hash.size(), message, message_len, nullptr, 0);
        message = hash.data();
        message_len = hash.size();
    }
    if (crypto_sign_verify_detached(sig_bytes, message, message_len, key.public_key.data()) != 0)
        return err(std::string("署名が合いません。落とした中身は署名されたものと違います。"));

    // The global signature covers the 64 signature bytes followed by the comment text without its
    // prefix. That ties the two together: a changed comment, or one taken from another signature
    // file, fails here.
    std::vector<uint8_t> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.public_key.data()) != 0)
        return err(std::string("署名の信頼できるコメントが合いません。"));
    return Unit{};
}

}  // namespace quorvane::koushin
