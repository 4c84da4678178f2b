/*
 * Keeps named secrets in one JSON file, each value sealed with AES-256-GCM under a key derived
 * from a salt setting, the host name and the user name. init_cred_path must run first, since every
 * load and save asks cred_path for the file. A write seals its values, then change_store takes the
 * lock, loads, edits and saves, so that two writers cannot lose each other's entries. Reads load
 * the file without the lock. Failures come back as StoreError, with a text that starts with the
 * step that failed.
 */
#include "base/secret_store.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/crypto.h>

#include "base/app_paths.h"
#include "base/file_lock.h"
#include "base/files.h"
#include "base/json_error.h"
#include "base/os_error.h"
#include "base/text.h"

namespace quorvane {

namespace {

// Both sealing and opening use this length; entries already on disk hold 12-byte nonces, so
// another value would make them unreadable.
constexpr size_t kNonceLen = 12;
// The tag is stored behind the ciphertext in the same field, so a sealed value is 16 bytes longer
// than its plain text.
constexpr size_t kTagLen = 16;
constexpr const char* kCipherFailure = "aead::Error";

// ---- process-wide state ---------------------------------------------------

std::shared_mutex g_path_lock;
std::string g_path;  // guarded by g_path_lock

// The writes of this process; the lock file beside the store puts them in
// line with other processes' writes.
std::mutex g_write_lock;

// ---- what the owner reads ---------------------------------------------------
//
// Each text follows "read {path}: ", "parse {path}: " or "lock {path}: ": what
// happened and what to do, the technical detail last.

constexpr const char* kEnterKeysAgain =
    "このファイルを別の場所へ移してから、鍵（マネーフォワード連携・UTAGE・Stripe）と呼び名をもう一度入れてください。";

std::string damaged_text(const std::string& detail) {
    return std::string("鍵ファイルが壊れていて読めません。") + kEnterKeysAgain + "（詳しく：" + detail + "）";
}

std::string not_regular_text(bool link) {
    if (link)
        return std::string("鍵ファイルがリンクになっているため、読み書きせずに止めています（リンクの先の鍵ファイルは使いません）。"
                           "リンクの代わりにリンク先のファイルそのものをここに置くか、") +
               kEnterKeysAgain;
    return std::string("鍵ファイルの場所にあるのが普通のファイルではない（名前付きパイプ・装置・フォルダなど）ため、"
                       "読み書きせずに止めています。") +
           kEnterKeysAgain;
}

std::string too_large_text() {
    // Shifting by 10 turns bytes into whole KiB: 65536 becomes 64.
    return "鍵ファイルが " + std::to_string(kMaxSecretStoreBytes >> 10) +
           " KiB を超えていて鍵ファイルとは思えないため、読まずに止めています。" + kEnterKeysAgain;
}

// ---- base64 (standard alphabet, canonical form only) ------------------------

int b64_value(unsigned char c) {
    // Gives 0 to 63 for a symbol and -1 for every other byte, the padding sign included.
    // b64_decode uses it only to check the text; OpenSSL does the decoding.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string b64_encode(const uint8_t* data, size_t len) {
    // Each started group of three bytes takes four symbols: 12 bytes give 16, 17 bytes give 24.
    std::string out(4 * ((len + 2) / 3), '\0');
    if (len == 0) return out;
    // EVP_EncodeBlock also writes a terminating NUL, which needs one byte more than the symbols;
    // its returned count leaves the NUL out.
    std::vector<unsigned char> buf(out.size() + 1);
    int n = EVP_EncodeBlock(buf.data(), data, static_cast<int>(len));
    out.assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    return out;
}

// Decodes canonical base64; an error text names the first fault.
Result<std::vector<uint8_t>, std::string> b64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return err("Invalid input length " + std::to_string(text.size()) + ".");
    size_t pad = 0;
    // "QUI=" has one padding sign and "QQ==" has two. Any further one stands before the last two
    // places and is refused by the loop below.
    if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    // Checked here because EVP_DecodeBlock is more lenient, for example about white space at the
    // ends, and gives no offset for a bad byte.
    for (size_t i = 0; i < text.size() - pad; ++i) {
        if (b64_value(static_cast<unsigned char>(text[i])) < 0)
            return err("Invalid byte " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
                       std::to_string(i) + ".");
    }
    if (pad > 0) {
        // The last symbol before the padding may carry no bits beyond the data.
        int last = b64_value(static_cast<unsigned char>(text[text.size() - pad - 1]));
        // Two symbols hold 12 bits for one byte, leaving 4 spare; three hold 18 for two bytes,
        // leaving 2. "QQ==" ends in Q, 16, whose low four bits are zero, while "QR==" ends in R,
        // 17, and is refused. Each byte sequence thus has one accepted spelling.
        int stray = pad == 2 ? (last & 0x0F) : (last & 0x03);
        if (stray != 0) return err(std::string("Invalid last symbol, offset ") + std::to_string(text.size() - pad - 1) + ".");
    }
    std::vector<uint8_t> out(text.size() / 4 * 3);
    if (text.empty()) return out;
    if (text.size() > static_cast<size_t>(INT_MAX)) return err(std::string("Invalid input length."));
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return err(std::string("Invalid padding."));
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" answers 3, and taking off the padding
    // of 2 leaves the one real byte.
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// ---- sealing --------------------------------------------------------------

struct CipherCtx {
    // The allocation can fail and leave this null, so seal and unseal test it before use. Freeing
    // null does nothing, which lets the destructor run on every early return.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Draws a fresh random nonce for each call, since GCM breaks down when a nonce repeats under one
// key. Sealing the same value twice therefore gives two different entries.
Result<EncEntry, StoreError> seal(const SealKey& key, std::string_view value) {
    uint8_t nonce[kNonceLen];
    if (RAND_bytes(nonce, sizeof nonce) != 1) return err(StoreError::crypto("rng: random source failed"));
    // OpenSSL takes lengths as int; the bound leaves room for the tag as well.
    if (value.size() > static_cast<size_t>(INT_MAX - kTagLen))
        return err(StoreError::crypto(std::string("encrypt: ") + kCipherFailure));

    CipherCtx c;
    // The order counts: the cipher is chosen first, then the nonce length is set, and only then
    // are key and nonce handed over, because the nonce is read at the length set before.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1)
        return err(StoreError::crypto("key init: InvalidLength"));

    std::vector<uint8_t> out(value.size() + kTagLen);
    int len = 0;
    int fin = 0;
    // GCM adds no padding, so the ciphertext is as long as the value and the tag goes right behind
    // it. The tag can be fetched only after the final step. A 5-byte value gives 21 bytes, or 28
    // base64 symbols.
    if (EVP_EncryptUpdate(c.ctx, out.data(), &len, reinterpret_cast<const uint8_t*>(value.data()),
                          static_cast<int>(value.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, out.data() + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + value.size()) != 1)
        return err(StoreError::crypto(std::string("encrypt: ") + kCipherFailure));

    return EncEntry{b64_encode(nonce, kNonceLen), b64_encode(out.data(), out.size())};
}

// Reverses seal: decodes both fields, splits the tag off the end of ct and decrypts the rest. A
// key from another host or user name and an altered entry give the same decrypt error, since the
// tag fails for both.
Result<std::string, StoreError> unseal(const SealKey& key, const EncEntry& e) {
    auto nonce = b64_decode(e.nonce);
    if (!nonce) return err(StoreError::crypto("b64 nonce: " + nonce.error()));
    // The cipher below reads exactly 12 bytes from this buffer, so a shorter nonce would be read
    // past its end.
    if (nonce->size() != kNonceLen)
        return err(StoreError::crypto("nonce length " + std::to_string(nonce->size()) + " (expected 12)"));
    auto ct = b64_decode(e.ct);
    if (!ct) return err(StoreError::crypto("b64 ct: " + ct.error()));
    const std::string failed = std::string("decrypt: ") + kCipherFailure;
    // Without the lower bound the subtraction for body would wrap around. Exactly 16 bytes is
    // valid: it is an empty value with its tag.
    if (ct->size() < kTagLen || ct->size() > static_cast<size_t>(INT_MAX)) return err(StoreError::crypto(failed));

    CipherCtx c;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce->data()) != 1)
        return err(StoreError::crypto("key init: InvalidLength"));

    size_t body = ct->size() - kTagLen;
    // The buffer is filled before the tag has been checked, so its contents must not be used until
    // the final step succeeds.
    std::string plain(body, '\0');
    int len = 0;
    int fin = 0;
    // The tag is checked by the cipher itself, in constant time.
    if (EVP_DecryptUpdate(c.ctx, reinterpret_cast<uint8_t*>(plain.data()), &len, ct->data(),
                          static_cast<int>(body)) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, ct->data() + body) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<uint8_t*>(plain.data()) + len, &fin) != 1)
        return err(StoreError::crypto(failed));

    // Callers get valid UTF-8 or an error that gives the offset of the first bad byte.
    size_t valid = utf8_valid_up_to(plain);
    if (valid != plain.size())
        return err(StoreError::crypto("utf8: invalid utf-8 sequence from index " + std::to_string(valid)));
    return plain;
}

// ---- key material ---------------------------------------------------------

std::string host_name() {
    // The zeroed buffer and the length of one less keep a NUL at the end even if the system cuts a
    // long name without adding one.
    char buf[256] = {};
    // A fixed name instead of an error lets derive_key always produce a key. The same fallback
    // must come out on every run, or earlier entries no longer open.
    if (gethostname(buf, sizeof buf - 1) != 0) return "unknown-host";
    std::string h(buf);
    if (!is_valid_utf8(h)) return "unknown-host";
    return h;
}

// USER is preferred; USERNAME is tried when USER is unset or not valid UTF-8. The answer is part
// of the key, so changing this order can lock out stored entries.
std::string user_name() {
    for (const char* var : {"USER", "USERNAME"}) {
        const char* v = std::getenv(var);
        if (v && is_valid_utf8(v)) return v;  // an empty value counts as set
    }
    return "unknown-user";
}

// ---- the file -------------------------------------------------------------

// Reads the store from JSON text, checking each entry's two fields.
class StoreReader : public nlohmann::json_sax<nlohmann::json> {
public:
    // Entries go straight into `out`, which must outlive the reader and may hold some entries
    // already when a later one fails. The parser calls the handlers below in text order; depth_,
    // skip_ and field_ tell each one where it stands, and a false answer stops the parse.
    explicit StoreReader(SecretStore& out) : out_(out) {}
    // The first fault found, without the file's path; load_store reads it once the parse has
    // stopped.
    std::string fault;

    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("a boolean"); }
    bool number_integer(number_integer_t) override { return scalar("a number"); }
    bool number_unsigned(number_unsigned_t) override { return scalar("a number"); }
    bool number_float(number_float_t, const string_t&) override { return scalar("a number"); }
    bool binary(binary_t&) override { return scalar("binary data"); }

    bool string(string_t& val) override {
        // At depth 2 a null field_ means that the last key was neither nonce nor ct, so its value
        // is passed over.
        if (skip_ > 0 || (depth_ == 2 && !field_)) return true;
        if (depth_ != 2) return fail("invalid type: a string, expected " + expected());
        *field_ = std::move(val);
        // The field has its value now; the next key decides where a further string goes.
        field_ = nullptr;
        return true;
    }

    bool start_object(std::size_t) override {
        // The comma expression counts the ignored object and answers true, so the parse goes on.
        if (skip_ > 0 || (depth_ == 2 && !field_)) return ++skip_, true;
        if (depth_ == 2) return fail("invalid type: an object, expected a string for `" + field_name_ + "`");
        // A new entry starts clean; otherwise one without ct could pass with the ct seen in the
        // entry before it.
        if (depth_ == 1) have_nonce_ = have_ct_ = false, entry_ = EncEntry{};
        ++depth_;
        return true;
    }

    bool end_object() override {
        if (skip_ > 0) return --skip_, true;
        // An entry is complete only with both fields. name_ still holds its key, since key()
        // changes it only at depth 1. If a name occurs twice, the later entry replaces the earlier
        // one.
        if (depth_ == 2) {
            if (!have_nonce_) return fail("entry \"" + name_ + "\": " + missing_field("nonce"));
            if (!have_ct_) return fail("entry \"" + name_ + "\": " + missing_field("ct"));
            out_[name_] = std::move(entry_);
        }
        --depth_;
        return true;
    }

    bool start_array(std::size_t) override {
        // No array belongs to the store's shape, so one is either inside an ignored member or an
        // error.
        if (skip_ > 0 || (depth_ == 2 && !field_)) return ++skip_, true;
        return fail("invalid type: a sequence, expected " + expected());
    }

    bool end_array() override {
        // No test is needed: start_array lets an array through only after raising skip_, so each
        // end reached here has its start counted.
        --skip_;
        return true;
    }

    bool key(string_t& val) override {
        if (skip_ > 0) return true;
        if (depth_ == 1) {
            name_ = val;
            return true;
        }
        // Cleared for every member, so that an unknown one leaves it null and its value is
        // ignored. For a member note holding [1,{}], skip_ goes to 1 at the bracket, 2 at the
        // brace, then back to 1 and 0.
        field_ = nullptr;
        if (val == "nonce" || val == "ct") {
            bool& seen = val == "nonce" ? have_nonce_ : have_ct_;
            // A repeated field is refused rather than letting the second value win unnoticed.
            if (seen) return fail("entry \"" + name_ + "\": duplicate field `" + val + "`");
            seen = true;
            field_name_ = val;
            field_ = val == "nonce" ? &entry_.nonce : &entry_.ct;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // A fault already recorded is kept, as it is the more exact description.
        if (fault.empty()) fault = ex.what();
        return false;
    }

private:
    bool scalar(const char* what) {
        if (skip_ > 0 || (depth_ == 2 && !field_)) return true;
        return fail(std::string("invalid type: ") + what + ", expected " + expected());
    }
    std::string expected() const {
        // The wording follows the depth at which the wrong value stood: the whole document, an
        // entry, or one of its fields.
        if (depth_ == 0) return "a map of entries";
        if (depth_ == 1) return "an entry object for \"" + name_ + "\"";
        return "a string for `" + field_name_ + "` of \"" + name_ + "\"";
    }
    bool fail(std::string m) {
        if (fault.empty()) fault = std::move(m);
        return false;
    }

    SecretStore& out_;
    int depth_ = 0;  // 1 inside the store object, 2 inside an entry
    int skip_ = 0;   // nesting inside a member that is ignored
    std::string name_, field_name_;
    EncEntry entry_;
    // Points into entry_ while a nonce or ct value is awaited; null otherwise.
    std::string* field_ = nullptr;
    bool have_nonce_ = false, have_ct_ = false;
};

// Reads the whole store file: a regular file of at most
// kMaxSecretStoreBytes, no link followed, no pipe waited on. A missing file
// is no text at all. Error: the description that follows "read {path}: ".
Result<std::optional<std::string>, std::string> read_store_file(const std::string& path) {
    auto text = read_whole_file(path, kMaxSecretStoreBytes, FollowLink::No);
    if (text) return std::optional<std::string>(std::move(*text));
    const FileError& e = text.error();
    if (e.kind == FileError::Kind::TooLarge) return err(too_large_text());
    if (e.kind == FileError::Kind::NotRegular) return err(not_regular_text(false));
    if (e.kind == FileError::Kind::Link) return err(not_regular_text(true));
    // A missing file is the normal state before the first save, so it is told apart from a failed
    // read and load_store turns it into an empty store.
    if (e.cause == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return err(os_error_text(e.cause));
}

// Words for a failed save: "write {scratch file}: ", "rename {path}: " or
// "sync {folder}: ", then the system's reason.
std::string save_failure_text(const FileError& e) {
    // The default covers every step other than placing the file and syncing the folder.
    const char* step = "write ";
    if (e.step == FileError::Step::Place) step = "rename ";
    if (e.step == FileError::Step::SyncFolder) step = "sync ";
    return step + e.path.string() + ": " + os_error_text(e.cause);
}

// dump() adds the quotes and escapes, and throws on invalid UTF-8; serialize_store catches that.
std::string quoted(const std::string& s) { return nlohmann::json(s).dump(); }

std::filesystem::path store_dir(const std::filesystem::path& path) {
    // A bare file name has an empty parent path; the current folder stands in for it.
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

Result<void, StoreError> make_store_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    // A folder that exists already is no error, so this can run before every write.
    std::filesystem::create_directories(dir, ec);
    if (ec) return err(StoreError::cred_file("mkdir " + dir.string() + ": " + os_error_text(ec)));
    return {};
}

// Takes the lock that every write of the store, in any process, holds from
// its load to its save.
Result<FileLock, StoreError> lock_store(const std::string& path) {
    // The lock file lies beside the store, so the folder has to exist before the lock can be
    // taken, even on the first write.
    if (auto made = make_store_dir(store_dir(path)); !made) return err(std::move(made).error());
    const std::string lock_file = path + ".lock";
    auto held = FileLock::take(lock_file, g_write_lock, std::chrono::seconds(kSecretLockWaitSeconds));
    if (held) return std::move(*held);
    const std::error_code ec = held.error();
    std::string why;
    // Two codes get words of their own: a wait that ran out, and a lock file that is not a regular
    // file. The rest are worded by os_error_text.
    if (ec == std::errc::timed_out)
        why = "ほかの処理（もう一つ開いているクォルヴェインなど）が鍵ファイルを " + std::to_string(kSecretLockWaitSeconds) +
              " 秒書き換えたままです。しばらく待ってからもう一度お試しください。";
    else if (ec == std::errc::invalid_argument)
        why = "鍵ファイルの錠（このファイル）が普通のファイルではありません（リンク・名前付きパイプなど）。"
              "このファイルを別の場所へ移してから、もう一度お試しください。";
    else
        why = os_error_text(ec);
    return err(StoreError::cred_file("lock " + lock_file + ": " + why));
}

// Loads the store under the lock that every write holds, in any process,
// from its load to its save, lets `change` edit it, and saves it when
// `change` answers that it changed something.
template <class Change>
Result<void, StoreError> change_store(Change&& change) {
    auto path = cred_path();
    if (!path) return err(std::move(path).error());
    // Held until this function returns, so it covers the save below.
    auto lock = lock_store(*path);
    if (!lock) return err(std::move(lock).error());
    // Loaded only once the lock is held. A copy read earlier could miss another writer's entry,
    // and saving it would remove that entry.
    auto store = load_store();
    if (!store) return err(std::move(store).error());
    // Without a change the file is left untouched.
    if (!change(*store)) return {};
    return save_store(*store);
}

}  // namespace

std::string key_host_name() { return host_name(); }
std::string key_user_name() { return user_name(); }

void init_cred_path(std::string path) {
    std::unique_lock lock(g_path_lock);
    g_path = std::move(path);
}

Result<std::string, StoreError> cred_path() {
    // Readers share the lock, and the path is returned as a copy, so no caller keeps a reference
    // into g_path after the lock is released.
    std::shared_lock lock(g_path_lock);
    if (g_path.empty()) return err(StoreError::cred_file("cred path が未初期化（init_cred_path 未呼び出し）"));
    return g_path;
}

SealKey derive_key() {
    // Host mac and user aki give the salt followed by mac|aki. The text must stay the same to the
    // byte: a renamed computer, another user or a different salt gives another key, and existing
    // entries then fail to decrypt.
    std::string material = setting("SEAL_SALT", kDefaultSealSalt) + host_name() + "|" + user_name();
    SealKey key{};
    // SHA-256 yields 32 bytes, the key length AES-256 takes.
    EVP_Digest(material.data(), material.size(), key.data(), nullptr, EVP_sha256(), nullptr);
    // Wipes the joined text with a call that the compiler may not drop as a useless write.
    OPENSSL_cleanse(material.data(), material.size());
    return key;
}

// Writes the JSON by hand in a fixed layout: two spaces before each name, four before its fields,
// nonce ahead of ct. Names and values go through quoted, so special characters in them cannot
// break the structure.
Result<std::string, std::string> serialize_store(const SecretStore& store) {
    if (store.empty()) return std::string("{}");
    std::string out = "{\n";
    try {
        for (auto it = store.begin(); it != store.end(); ++it) {
            out += "  " + quoted(it->first) + ": {\n";
            out += "    \"nonce\": " + quoted(it->second.nonce) + ",\n";
            out += "    \"ct\": " + quoted(it->second.ct) + "\n";
            // The last entry takes no comma, as JSON allows none before the closing brace.
            out += std::next(it) == store.end() ? "  }\n" : "  },\n";
        }
    } catch (const nlohmann::json::exception& e) {
        return err(json_error_detail(e));
    }
    out += "}";
    return out;
}

Result<SecretStore, StoreError> load_store() {
    auto path = cred_path();
    if (!path) return err(std::move(path).error());
    auto text = read_store_file(*path);
    if (!text) return err(StoreError::cred_file("read " + *path + ": " + text.error()));
    SecretStore store;
    // No file yet counts as a store without entries.
    if (!text->has_value()) return store;
    const std::string& body = **text;
    if (!is_valid_utf8(body))
        return err(StoreError::cred_file("read " + *path + ": " + damaged_text("stream did not contain valid UTF-8")));
    // A file of nothing but white space also counts as empty; the parser would call it damaged.
    if (trim_unicode(body).empty()) return store;

    // The reader keeps no tree: members of any depth that are not entries
    // are skipped by counting, so nesting costs neither stack nor memory.
    StoreReader reader(store);
    // sax_parse answers false both for bad syntax and when a handler stops it; the reader's fault
    // holds the reason in either case. The partly filled store is dropped with the error.
    if (!nlohmann::json::sax_parse(body, &reader) || !reader.fault.empty())
        return err(StoreError::cred_file("parse " + *path + ": " + damaged_text(json_error_detail(reader.fault))));
    return store;
}

// Takes no lock itself. Whoever edits a loaded store has to hold the lock from the load on, as
// change_store does.
Result<void, StoreError> save_store(const SecretStore& store) {
    auto path_r = cred_path();
    if (!path_r) return err(std::move(path_r).error());
    const std::filesystem::path path = *path_r;
    const std::filesystem::path dir = store_dir(path);

    if (auto made = make_store_dir(dir); !made) return made;

    auto bytes = serialize_store(store);
    if (!bytes) return err(StoreError::cred_file("serialize: " + bytes.error()));
    // A file past the bound would be refused by every later read.
    if (bytes->size() > kMaxSecretStoreBytes)
        return err(StoreError::cred_file("serialize: 鍵ファイルが " + std::to_string(kMaxSecretStoreBytes >> 10) +
                                      " KiB を超えるため保存しませんでした。入れた値が長すぎないか確かめてください。"));

    // Owner-only from the first byte: the scratch file is made 0600.
    if (auto w = replace_file(path, *bytes, 0600); !w) return err(StoreError::cred_file(save_failure_text(w.error())));
    return {};
}

Result<void, StoreError> store_secret(std::string_view name, std::string_view value) {
    return store_secrets({{name, value}});
}

Result<void, StoreError> store_secrets(SecretEntries entries) {
    // All values are sealed before the lock is taken, so a failure in any of them leaves the file
    // as it was, and the lock is not held during the encryption.
    SealKey key = derive_key();
    std::vector<std::pair<std::string, EncEntry>> sealed;
    for (const auto& [name, value] : entries) {
        auto entry = seal(key, value);
        if (!entry) return err(std::move(entry).error());
        sealed.emplace_back(std::string(name), std::move(*entry));
    }

    return change_store([&](SecretStore& store) {
        // All entries go into one save, so they are written together. An existing name is
        // replaced, and of two equal names in the list the later wins.
        for (auto& [name, entry] : sealed) store[name] = std::move(entry);
        return true;
    });
}

Result<std::optional<std::string>, StoreError> read_secret(std::string_view name) {
    auto store = load_store();
    if (!store) return err(std::move(store).error());
    auto it = store->find(std::string(name));
    // An unknown name is a success without a value; errors are kept for a store that cannot be
    // read or an entry that cannot be opened.
    if (it == store->end()) return std::optional<std::string>();
    auto plain = unseal(derive_key(), it->second);
    if (!plain) return err(std::move(plain).error());
    return std::optional<std::string>(std::move(*plain));
}

Result<void, StoreError> delete_secret(std::string_view name) {
    // An absent entry is answered without the lock, so that deleting from a
    // store that does not exist creates nothing, not even the lock file.
    auto before = load_store();
    if (!before) return err(std::move(before).error());
    if (before->count(std::string(name)) == 0) return {};

    // Looked up again under the lock, because another writer may have removed the entry since the
    // first look. erase then answers 0 and nothing is saved.
    return change_store([&](SecretStore& store) { return store.erase(std::string(name)) > 0; });
}

}  // namespace quorvane
