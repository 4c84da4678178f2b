/*
 * Tests the encrypted secret store on a real file in a temporary home: its layout and permissions,
 * what it refuses to read, how its key is derived and how writers exclude one another. Storing or
 * deleting a secret reads the whole file, changes one entry and writes the file back under a lock
 * file, so many tests check that a failure at any of these steps leaves the old bytes in place.
 * The store's path is shared state set by `init_cred_path`, which must run before any other store
 * call. The key depends on the USER and QUORVANE_SEAL_SALT variables, so the fixture fixes both.
 */
#include "base/secret_store.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/file_size_limit.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/within.h"

using namespace quorvane;
using quorvane::testing::read_file;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempHome;
using quorvane::testing::within;
using quorvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Gives each test a home folder and environment of its own; the store file does not exist until a
// test creates it.
class SecretStoreTest : public ::testing::Test {
protected:
    // The path outlives a single test because it is held outside the fixture, so it has to be
    // pointed at the new home each time. USER is fixed and the salt unset so that the key does not
    // vary with the machine's own settings.
    void SetUp() override {
        env_.set("USER", "tester").unset("QUORVANE_SEAL_SALT");
        init_cred_path(path().string());
    }

    fs::path path() const { return home_.config_dir() / "credentials.json"; }

    std::vector<std::string> folder_names() const { return quorvane::testing::names_in(home_.config_dir()); }

    std::string read_text(const char* name) {
        auto r = read_secret(name);
        EXPECT_TRUE(r.ok()) << r.error().display();
        return r.ok() && r->has_value() ? **r : "<none>";
    }

    // Success gives `<ok>` even when the entry is absent, so a comparison with an error prefix
    // fails visibly instead of reading an error that is not there.
    std::string read_error(const char* name) {
        auto r = read_secret(name);
        return r.ok() ? "<ok>" : r.error().display();
    }

    TempHome home_;
    ScopedEnv env_;
};

TEST_F(SecretStoreTest, NoFileIsAnEmptyStoreAndTheFirstStoreCreatesFolderAndFile) {
    ASSERT_FALSE(fs::exists(home_.config_dir()));
    auto r = read_secret("mf_client_id");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    // Deleting from a store that does not exist succeeds and must not create the file as a side
    // effect.
    ASSERT_TRUE(delete_secret("mf_client_id").ok());
    EXPECT_FALSE(fs::exists(path()));

    ASSERT_TRUE(store_secret("utage_api_key", "k-123").ok());
    auto store = load_store();
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store->size(), 1u);
    EXPECT_EQ(read_text("utage_api_key"), "k-123");
}

TEST_F(SecretStoreTest, FileLayoutOrderModeAndNoLeftoverTemporaryFile) {
    // Stored out of alphabetical order on purpose: the file is expected to list `auth.name` before
    // `autostart_initialized`, since `h` sorts before `o`.
    ASSERT_TRUE(store_secret("autostart_initialized", "1").ok());
    ASSERT_TRUE(store_secret("auth.name", "山田").ok());
    ASSERT_TRUE(store_secret("mf_access_expires_at", "").ok());

    std::string bytes = read_file(path());
    EXPECT_EQ(bytes.rfind("{\n  \"auth.name\": {\n    \"nonce\": \"", 0), 0u) << bytes;
    std::string b64 = "[A-Za-z0-9+/]+=*";
    // An entry has two capture groups, its name and its ciphertext. With three entries the names
    // are therefore groups 1, 3 and 5 and the ciphertexts 2, 4 and 6.
    std::string entry = "  \"([a-z_.]+)\": \\{\n    \"nonce\": \"" + b64 + "\",\n    \"ct\": \"(" + b64 + ")\"\n  \\}";
    std::regex layout("\\{\n" + entry + ",\n" + entry + ",\n" + entry + "\n\\}");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(bytes, m, layout)) << bytes;
    EXPECT_EQ(m[1], "auth.name");
    EXPECT_EQ(m[3], "autostart_initialized");
    EXPECT_EQ(m[5], "mf_access_expires_at");
    // Ciphertext is as long as the value's UTF-8 bytes, plus the 16-byte tag.
    EXPECT_EQ(m[2].length(), 4u * ((6 + 16 + 2) / 3));
    // Adding 2 rounds up to whole groups of three bytes, each written as four characters. Above, 6
    // + 16 = 22 bytes make 8 groups and 32 characters; here 1 + 16 = 17 bytes make 6 groups and
    // 24. The empty value is the bare 16-byte tag, which also takes 24.
    EXPECT_EQ(m[4].length(), 4u * ((1 + 16 + 2) / 3));
    EXPECT_EQ(m[6].length(), 24u);
    EXPECT_NE(bytes.back(), '\n');

    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The lock file stays after a save, while the temporary file the save went through must be
    // gone.
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"credentials.json", "credentials.json.lock"}));

    EXPECT_EQ(read_text("auth.name"), "山田");
    EXPECT_EQ(read_text("autostart_initialized"), "1");
    EXPECT_EQ(read_text("mf_access_expires_at"), "");  // the empty text, not absence
}

TEST_F(SecretStoreTest, EveryWriteDrawsAFreshNonce) {
    ASSERT_TRUE(store_secret("stripe_secret_key", "sk_test_1").ok());
    EncEntry first = load_store()->at("stripe_secret_key");
    ASSERT_TRUE(store_secret("stripe_secret_key", "sk_test_1").ok());
    EncEntry second = load_store()->at("stripe_secret_key");
    // The same name, value and key must still give different ciphertext. Sealing twice under one
    // key and nonce would undo the protection of the cipher. Twelve nonce bytes make the 16
    // characters checked below.
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_NE(first.ct, second.ct);
    EXPECT_EQ(first.nonce.size(), 16u);
}

TEST_F(SecretStoreTest, EmptyWhiteSpaceAndCompactFilesAreRead) {
    for (const char* text : {"", " \n\t ", "{}", " { } "}) {
        write_file(path(), text);
        auto store = load_store();
        ASSERT_TRUE(store.ok()) << text;
        EXPECT_TRUE(store->empty()) << text;
    }
    ASSERT_TRUE(store_secret("a", "x").ok());
    EncEntry e = load_store()->at("a");
    // A hand-written entry with its members in the other order, no white space and an unknown
    // nested member: the reader has to go by member names and skip what it does not know.
    write_file(path(), "{\"a\":{\"extra\":[1,{\"n\":2}],\"ct\":\"" + e.ct + "\",\"nonce\":\"" + e.nonce + "\"}}");
    EXPECT_EQ(read_text("a"), "x");
    // Unknown members do not survive the next save.
    ASSERT_TRUE(store_secret("b", "y").ok());
    EXPECT_EQ(read_file(path()).find("extra"), std::string::npos);
}

TEST_F(SecretStoreTest, AnUnparsableFileBlocksEveryOperationAndIsKept) {
    const std::string prefix = "鍵ファイルエラー: parse " + path().string() + ": ";
    // In turn: `ct` missing, a nonce that is no string, `ct` given twice, an entry that is text,
    // an array at the top, a missing closing brace, and an entry that is a number.
    const char* cases[] = {
        R"({"a": {"nonce": "AAAAAAAAAAAAAAAA"}})",
        R"({"a": {"nonce": 5, "ct": "AAAA"}})",
        R"({"a": {"nonce": "AAAA", "ct": "AAAA", "ct": "AAAA"}})",
        R"({"a": "text"})",
        R"(["a"])",
        R"({"a": {"nonce": "AAAA", "ct": "AAAA"})",
        "{\"a\": 1}",
    };
    for (const char* text : cases) {
        write_file(path(), text);
        EXPECT_EQ(read_error("a").rfind(prefix, 0), 0u) << text << " → " << read_error("a");
        auto st = store_secret("b", "v");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().display().rfind(prefix, 0), 0u);
        auto del = delete_secret("a");
        ASSERT_FALSE(del.ok());
        EXPECT_EQ(del.error().kind, StoreError::Kind::CredFile);
        // A save rewrites the whole file, so going on from contents that could not be parsed would
        // wipe out the entries still in it. The bytes must be the same after both the store and
        // the delete.
        EXPECT_EQ(read_file(path()), text);
    }
}

TEST_F(SecretStoreTest, AnUnreadableFileIsAnErrorNeverAnEmptyStore) {
    const std::string prefix = "鍵ファイルエラー: read " + path().string() + ": ";

    // This also creates the configuration folder, which remains for the next step once the folder
    // in the file's place is removed.
    fs::create_directories(path());  // a folder where the file belongs
    EXPECT_EQ(read_error("a").rfind(prefix, 0), 0u) << read_error("a");
    fs::remove(path());

    // Bytes that are not UTF-8 are reported as a read error, not a parse error, which is why this
    // test uses another prefix than the one on unparsable files.
    write_file(path(), "{\"a\xff\": {}}");
    EXPECT_EQ(read_error("a").rfind(prefix, 0), 0u) << read_error("a");
    auto st = store_secret("b", "v");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(read_file(path()), "{\"a\xff\": {}}");

    // A path below a plain file cannot be queried: that is no absent store.
    write_file(home_.root() / "plain", "x");
    init_cred_path((home_.root() / "plain" / "credentials.json").string());
    auto r = read_secret("a");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, StoreError::Kind::CredFile);
    EXPECT_FALSE(store_secret("a", "v").ok());
}

// What stands in the store's place and is not a regular file is refused at
// once, for reads and writes alike, and left as it is: a pipe would hold
// the read for good, /dev/zero never ends, and a link leads out of the
// folder (a save would replace the link by a file of its own and leave the
// store it pointed at behind).
TEST_F(SecretStoreTest, WhatIsNoRegularFileIsRefusedAndLeftInPlace) {
    // Neither `mkfifo` nor `create_symlink` makes parent folders, so the folder has to be there
    // first.
    fs::create_directories(home_.config_dir());
    const fs::path outside = home_.root() / "elsewhere.json";
    const std::string not_regular = "鍵ファイルエラー: read " + path().string() +
                                    ": 鍵ファイルの場所にあるのが普通のファイルではない（名前付きパイプ・装置・フォルダなど）";
    const std::string link = "鍵ファイルエラー: read " + path().string() + ": 鍵ファイルがリンクになっているため";
    struct Case {
        const char* what;
        // Returns nothing because an ASSERT inside it leaves the lambda with a plain return, which
        // needs a void function.
        std::function<void()> make;
        std::string text;
    };
    const Case cases[] = {
        {"a named pipe", [&] { ASSERT_EQ(mkfifo(path().c_str(), 0600), 0); }, not_regular},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path()); }, link},
        {"a link to a store elsewhere", [&] { write_file(outside, "{}"); fs::create_symlink(outside, path()); }, link},
        {"a dangling link", [&] { fs::create_symlink(home_.root() / "gone.json", path()); }, link},
    };
    for (const Case& c : cases) {
        c.make();
        // `symlink_status` looks at the link itself and does not follow it, so the dangling link
        // has a type too, and a link replaced by a regular file would show as a change of type.
        const auto kind = fs::symlink_status(path()).type();
        // The deadline turns a read that blocks on the pipe or runs on through the device into a
        // failure instead of a test run that does not end.
        std::string read = within(std::chrono::seconds(10), c.what, [&] { return read_error("a"); });
        EXPECT_EQ(read.rfind(c.text, 0), 0u) << c.what << " → " << read;
        EXPECT_NE(read.find("別の場所へ移してから"), std::string::npos) << read;
        auto stored = within(std::chrono::seconds(10), c.what, [] { return store_secret("a", "v"); });
        ASSERT_FALSE(stored.ok()) << c.what;
        EXPECT_EQ(stored.error().display().rfind(c.text, 0), 0u) << stored.error().display();
        auto deleted = within(std::chrono::seconds(10), c.what, [] { return delete_secret("a"); });
        ASSERT_FALSE(deleted.ok()) << c.what;
        EXPECT_EQ(fs::symlink_status(path()).type(), kind) << c.what << ": replaced";
        fs::remove(path());
    }
    // A write through the link would have changed this file even though the link itself stayed in
    // place.
    EXPECT_EQ(read_file(outside), "{}");
}

// The size bound: a store of exactly the bound is read, one byte more is
// refused before it is read, and a save that would pass it is refused with
// the old file kept, so that no save leaves a store no read accepts.
TEST_F(SecretStoreTest, TheStoreIsBoundedInSize) {
    // White space alone reads as an empty store, so a file can be padded to the exact byte count
    // and still be valid.
    write_file(path(), std::string(kMaxSecretStoreBytes, ' '));
    auto store = load_store();
    ASSERT_TRUE(store.ok()) << store.error().display();
    EXPECT_TRUE(store->empty());

    write_file(path(), std::string(kMaxSecretStoreBytes + 1, ' '));
    EXPECT_EQ(read_error("a").rfind("鍵ファイルエラー: read " + path().string() + ": 鍵ファイルが 1024 KiB を超えていて", 0),
              0u)
        << read_error("a");

    fs::remove(path());
    ASSERT_TRUE(store_secret("a", "old").ok());
    std::string before = read_file(path());
    // The value alone is as large as the bound, and base64 makes it a third longer, so the new
    // file cannot fit. The error names the serialize step: the save stops before it writes
    // anything.
    auto r = store_secret("b", std::string(kMaxSecretStoreBytes, 'x'));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("鍵ファイルエラー: serialize: 鍵ファイルが 1024 KiB を超えるため保存しませんでした", 0), 0u)
        << r.error().display();
    EXPECT_EQ(read_file(path()), before);
    EXPECT_EQ(read_text("a"), "old");
}

// A damaged file says so in words the owner can act on, before the
// reader's detail, and without the JSON library's exception tag.
TEST_F(SecretStoreTest, ADamagedFileIsNamedAndTheWayOutGiven) {
    struct Case {
        std::string bytes, head, detail;
    };
    const std::string parse = "鍵ファイルエラー: parse " + path().string() + ": 鍵ファイルが壊れていて読めません。";
    const std::string read = "鍵ファイルエラー: read " + path().string() + ": 鍵ファイルが壊れていて読めません。";
    const Case cases[] = {
        {"{x", parse, "（詳しく：parse error at line 1, column 2: syntax error"},
        {"{\"a\": {\"nonce\": \"AAAA\"}}", parse, "（詳しく：entry \"a\": missing field `ct`）"},
        {"{\"a\xff\": {}}", read, "（詳しく：stream did not contain valid UTF-8）"},
    };
    for (const Case& c : cases) {
        write_file(path(), c.bytes);
        std::string got = read_error("a");
        // The message is checked in parts: the step and path at its start, the advice to move the
        // file and enter the keys again, and the reader's own detail. The detail comes from
        // different sources, so the exception tag must be stripped from the one the JSON library
        // words.
        EXPECT_EQ(got.rfind(c.head, 0), 0u) << got;
        EXPECT_NE(got.find("このファイルを別の場所へ移してから、鍵（マネーフォワード連携・UTAGE・Stripe）と呼び名をもう一度入れてください。"),
                  std::string::npos)
            << got;
        EXPECT_NE(got.find(c.detail), std::string::npos) << got;
        EXPECT_EQ(got.find("json.exception"), std::string::npos) << got;
    }
}

// A write waits for a write of another process: the lock file beside the
// store is what both hold. One held by another open of it here stands for
// that process (flock locks of two opens exclude each other).
TEST_F(SecretStoreTest, AWriteWaitsForTheLockFileAndALockFileThatIsNoFileIsRefused) {
    // This first save also creates the lock file, which the `open` below relies on, as it does not
    // pass O_CREAT.
    ASSERT_TRUE(store_secret("a", "1").ok());
    const fs::path lock_file = path().string() + ".lock";
    int other = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::atomic<bool> released{false};
    std::thread writer([&] {
        auto r = store_secret("b", "2");
        EXPECT_TRUE(r.ok()) << r.error().display();
        // The flag is raised before the descriptor is closed, so a writer that waited properly
        // must find it set. In the reverse order the writer could finish between the two steps and
        // fail the test by chance.
        EXPECT_TRUE(released.load()) << "the write went through while another held the lock";
    });
    // The entry cannot appear while the lock is held.
    EXPECT_EQ(load_store()->count("b"), 0u);
    // Closing the descriptor on the next line releases the lock, since no other descriptor shares
    // that open. The reading above went through while the lock was held, so `load_store` does not
    // wait for it.
    released = true;
    ::close(other);
    writer.join();
    EXPECT_EQ(read_text("a"), "1");
    EXPECT_EQ(read_text("b"), "2");

    fs::remove(lock_file);
    // A pipe in the lock file's place could block an `open` for good. The save must report the
    // lock step as failed in time and leave the store without the new entry.
    ASSERT_EQ(mkfifo(lock_file.c_str(), 0600), 0);
    auto r = within(std::chrono::seconds(10), "lock file as a pipe", [] { return store_secret("c", "3"); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("鍵ファイルエラー: lock " + lock_file.string() + ": 鍵ファイルの錠", 0), 0u)
        << r.error().display();
    EXPECT_FALSE(load_store()->count("c"));
}

TEST_F(SecretStoreTest, PathNotSet) {
    // An empty path counts as not set, so reading, storing and deleting must all answer with the
    // same text.
    init_cred_path("");
    const std::string text = "鍵ファイルエラー: cred path が未初期化（init_cred_path 未呼び出し）";
    EXPECT_EQ(read_error("a"), text);
    EXPECT_EQ(store_secret("a", "v").error().display(), text);
    EXPECT_EQ(delete_secret("a").error().display(), text);
}

TEST_F(SecretStoreTest, AStoreFromAnotherAccountFailsToUnsealAndIsCarriedThrough) {
    env_.set("USER", "someone-else");
    ASSERT_TRUE(store_secret("mf_refresh_token", "r-1").ok());
    ASSERT_TRUE(store_secret("mf_client_id", "c-1").ok());
    EncEntry foreign = load_store()->at("mf_refresh_token");

    env_.set("USER", "tester");
    EXPECT_EQ(read_error("mf_refresh_token"), "暗号化エラー: decrypt: aead::Error");
    // The store holds entries sealed under the other user. Saving one of them anew must not need
    // the rest to be unsealed: the remaining entry is copied through as ciphertext, so its owner
    // can still read it later.
    ASSERT_TRUE(store_secret("mf_client_id", "c-2").ok());
    EXPECT_EQ(read_text("mf_client_id"), "c-2");
    EncEntry kept = load_store()->at("mf_refresh_token");
    EXPECT_EQ(kept.nonce, foreign.nonce);
    EXPECT_EQ(kept.ct, foreign.ct);

    // The salt is an installation setting and part of every key.
    env_.set("QUORVANE_SEAL_SALT", "another-salt");
    EXPECT_EQ(read_error("mf_client_id"), "暗号化エラー: decrypt: aead::Error");
}

TEST_F(SecretStoreTest, DamagedEntriesAnswerCryptoErrors) {
    ASSERT_TRUE(store_secret("a", "value").ok());
    EncEntry good = load_store()->at("a");
    std::string tampered_ct = good.ct;
    // The first base64 character carries the top six bits of the first byte, so swapping it
    // changes the decoded data while the text stays valid base64. The failure then has to come
    // from authentication and not from decoding. The same holds for the nonce character changed
    // below.
    tampered_ct[0] = tampered_ct[0] == 'A' ? 'B' : 'A';
    std::string tampered_nonce = good.nonce;
    tampered_nonce[3] = tampered_nonce[3] == 'A' ? 'B' : 'A';

    struct Case {
        std::string nonce, ct, text;
    };
    // The cases separate the stages of a read: base64 that does not decode, a nonce that decodes
    // to other than 12 bytes, and data that decodes but fails to unseal. `AAAA` is just 3 bytes,
    // less than the 16-byte tag, and must give the ordinary decrypt error.
    const Case cases[] = {
        {good.nonce, tampered_ct, "暗号化エラー: decrypt: aead::Error"},
        {tampered_nonce, good.ct, "暗号化エラー: decrypt: aead::Error"},
        {good.nonce, "AAAA", "暗号化エラー: decrypt: aead::Error"},  // shorter than the tag
        {"AAAAAAAAAAAAAAAAAAAAAA==", good.ct, "暗号化エラー: nonce length 16 (expected 12)"},
        {"", good.ct, "暗号化エラー: nonce length 0 (expected 12)"},
        {"AAAAAAAAAAAAAAA", good.ct, "暗号化エラー: b64 nonce: "},
        {good.nonce, good.ct + "\n", "暗号化エラー: b64 ct: "},
        {good.nonce, "AB==", "暗号化エラー: b64 ct: "},  // stray bits after the data
        {good.nonce, "A===", "暗号化エラー: b64 ct: "},
        {good.nonce, "AA=A", "暗号化エラー: b64 ct: "},
        {good.nonce, "AA-_", "暗号化エラー: b64 ct: "},
    };
    for (const Case& c : cases) {
        // `save_store` takes the entries as they are, without unsealing them, which lets a damaged
        // one into the file.
        SecretStore store{{"a", EncEntry{c.nonce, c.ct}}};
        ASSERT_TRUE(save_store(store).ok());
        std::string got = read_error("a");
        EXPECT_EQ(got.rfind(c.text, 0), 0u) << c.nonce << " / " << c.ct << " → " << got;
    }

    // Storing accepts bytes that are not UTF-8; the text check comes on reading, after the entry
    // has been unsealed.
    ASSERT_TRUE(store_secret("bytes", "ok\xff").ok());
    EXPECT_EQ(read_error("bytes").rfind("暗号化エラー: utf8: ", 0), 0u) << read_error("bytes");
}

// Computes the digest straight through OpenSSL, so the expected key does not come from the code
// under test. Each byte takes two hex digits, and the third place in the buffer is for the
// terminating zero.
std::string sha256_hex(const std::string& s) {
    unsigned char d[32];
    EVP_Digest(s.data(), s.size(), d, nullptr, EVP_sha256(), nullptr);
    std::string out;
    char buf[3];
    for (unsigned char c : d) snprintf(buf, sizeof buf, "%02x", c), out += buf;
    return out;
}

std::string hex(const SealKey& k) {
    std::string out;
    char buf[3];
    for (unsigned char c : k) snprintf(buf, sizeof buf, "%02x", c), out += buf;
    return out;
}

// Derives the key anew on each call, so a change to the environment between two calls shows in the
// result.
std::string key_hex() { return hex(derive_key()); }

TEST_F(SecretStoreTest, KeyIsTheDigestOfSaltHostAndUser) {
    // The zero-filled buffer and the byte held back keep the name terminated even if `gethostname`
    // has to cut it short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(key_hex(), sha256_hex(std::string(kDefaultSealSalt) + host + "|tester"));
    // Pins the length of the built-in salt. It is part of the hashed text, so any change to it
    // would leave existing stores impossible to unseal.
    EXPECT_EQ(std::string(kDefaultSealSalt).size(), 45u);

    std::string as_tester = key_hex();
    // The user name comes from USER, then USERNAME, then the fixed text `unknown-user`. Only an
    // unset variable moves on to the next one.
    env_.unset("USER").set("USERNAME", "tester");
    EXPECT_EQ(key_hex(), as_tester);
    env_.unset("USERNAME");
    std::string unknown = key_hex();
    env_.set("USER", "unknown-user");
    EXPECT_EQ(key_hex(), unknown);
    env_.set("USER", "");  // set but empty still counts
    EXPECT_NE(key_hex(), unknown);
}

TEST_F(SecretStoreTest, DeletingAnAbsentEntryLeavesTheFileUntouched) {
    ASSERT_TRUE(store_secret("a", "1").ok());
    std::string before = read_file(path());
    auto mtime = fs::last_write_time(path());
    // Deleting a name that is not there must not write at all. The modification time shows this,
    // since a rewrite with the same contents would pass the comparison of bytes alone.
    ASSERT_TRUE(delete_secret("missing").ok());
    EXPECT_EQ(read_file(path()), before);
    EXPECT_EQ(fs::last_write_time(path()), mtime);

    ASSERT_TRUE(delete_secret("a").ok());
    // Removing the last entry leaves an empty object behind and keeps the file.
    EXPECT_EQ(read_file(path()), "{}");
    auto r = read_secret("a");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
}

// A write that runs out of room keeps the old file whole and leaves no
// temporary file behind. The file-size limit makes the write fail even for root.
TEST_F(SecretStoreTest, AFailedWriteKeepsTheOldFile) {
    ASSERT_TRUE(store_secret("a", "old").ok());
    std::string before = read_file(path());

    // The value of 64 KiB is far above the 4096-byte limit but well below the store's own bound of
    // 1024 KiB, so it passes the size check and fails in the write itself.
    auto r = quorvane::testing::with_file_size_limit(4096,
                                                     [] { return store_secret("b", std::string(64 * 1024, 'x')); });

    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("鍵ファイルエラー: write " + path().string() + ".tmp", 0), 0u)
        << r.error().display();
    EXPECT_EQ(read_file(path()), before);
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"credentials.json", "credentials.json.lock"}));
    EXPECT_EQ(read_text("a"), "old");
}

// Eight threads store eight names each, 64 distinct entries in all. A save rewrites the whole
// file, so if two of them read the same old contents, the later one would drop the other's entry.
// The lock therefore has to cover the reading as well as the writing.
TEST_F(SecretStoreTest, ConcurrentWritersKeepEveryEntry) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 8; ++i) {
                std::string name = "n" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_TRUE(store_secret(name, "v" + name).ok());
            }
        });
    }
    // All writers must have finished before the entries are read back, or a missing one could
    // simply be late.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        for (int i = 0; i < 8; ++i) {
            std::string name = "n" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_EQ(read_text(name.c_str()), "v" + name);
        }
    }
}

}  // namespace
