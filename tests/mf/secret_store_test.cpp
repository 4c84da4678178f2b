/*
 * Drives the sealed secret store through its public calls on a credentials file in a temporary
 * home. Storing seals one value under a key derived from salt, host name and user, then writes the
 * whole file again with the new entry among the others; reading loads the file, decodes the entry
 * and unseals it. The file path and the environment are state shared with the code under test, so
 * the fixture sets both before each test body runs. Several tests go below that level with
 * load_store and save_store, which handle entries in sealed form, to compare or damage what lies
 * in the file.
 */
#include "mf/secret_store.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_home.h"

using namespace quorvane;
using quorvane::testing::read_file;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempHome;
using quorvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables feed the key. Pinning the user and clearing the salt makes keys
        // repeatable, whatever the shell that starts the tests has set.
        env_.set("USER", "tester").unset("QUORVANE_SEAL_SALT");
        // The path outlives a single test, so it is set anew each time; tests that point it
        // elsewhere then have no effect on the next one.
        init_cred_path(path().string());
    }

    fs::path path() const { return home_.config_dir() / "credentials.json"; }

    std::vector<std::string> folder_names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(home_.config_dir())) out.push_back(e.path().filename().string());
        return out;
    }

    std::string read_text(const char* name) {
        auto r = read_secret(name);
        EXPECT_TRUE(r.ok()) << r.error().display();
        return r.ok() && r->has_value() ? **r : "<none>";
    }

    // Success, with or without a value, becomes "<ok>", which matches none of the error prefixes
    // the tests look for.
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
    // Deleting from a store that has no file succeeds and must not create one as a side effect.
    ASSERT_TRUE(delete_secret("mf_client_id").ok());
    EXPECT_FALSE(fs::exists(path()));

    ASSERT_TRUE(store_secret("utage_api_key", "k-123").ok());
    auto store = load_store();
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store->size(), 1u);
    EXPECT_EQ(read_text("utage_api_key"), "k-123");
}

TEST_F(SecretStoreTest, FileLayoutOrderModeAndNoLeftoverTemporaryFile) {
    ASSERT_TRUE(store_secret("autostart_initialized", "1").ok());
    ASSERT_TRUE(store_secret("auth.name", "山田").ok());
    ASSERT_TRUE(store_secret("mf_access_expires_at", "").ok());

    std::string bytes = read_file(path());
    // This entry was stored second but stands first: the file is sorted by name, not by time of
    // storing.
    EXPECT_EQ(bytes.rfind("{\n  \"auth.name\": {\n    \"nonce\": \"", 0), 0u) << bytes;
    std::string b64 = "[A-Za-z0-9+/]+=*";
    // Each entry brings two capture groups, the name and the ciphertext. Three entries in a row
    // thus put names in groups 1, 3, 5 and ciphertexts in 2, 4, 6.
    std::string entry = "  \"([a-z_.]+)\": \\{\n    \"nonce\": \"" + b64 + "\",\n    \"ct\": \"(" + b64 + ")\"\n  \\}";
    std::regex layout("\\{\n" + entry + ",\n" + entry + ",\n" + entry + "\n\\}");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(bytes, m, layout)) << bytes;
    EXPECT_EQ(m[1], "auth.name");
    EXPECT_EQ(m[3], "autostart_initialized");
    EXPECT_EQ(m[5], "mf_access_expires_at");
    // Ciphertext is as long as the value's UTF-8 bytes, plus the 16-byte tag.
    EXPECT_EQ(m[2].length(), 4u * ((6 + 16 + 2) / 3));
    // One byte plus the tag makes 17 bytes; (1 + 16 + 2) / 3 rounds up to 6 base64 groups, which
    // is 24 characters.
    EXPECT_EQ(m[4].length(), 4u * ((1 + 16 + 2) / 3));
    // An empty value seals to the bare tag, 16 bytes, which also fills 6 groups.
    EXPECT_EQ(m[6].length(), 24u);
    EXPECT_NE(bytes.back(), '\n');

    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"credentials.json"});

    EXPECT_EQ(read_text("auth.name"), "山田");
    EXPECT_EQ(read_text("autostart_initialized"), "1");
    EXPECT_EQ(read_text("mf_access_expires_at"), "");  // the empty text, not absence
}

TEST_F(SecretStoreTest, EveryWriteDrawsAFreshNonce) {
    ASSERT_TRUE(store_secret("stripe_secret_key", "sk_test_1").ok());
    // The entry is copied out because the store that load_store returns is a temporary and ends
    // with this statement.
    EncEntry first = load_store()->at("stripe_secret_key");
    ASSERT_TRUE(store_secret("stripe_secret_key", "sk_test_1").ok());
    EncEntry second = load_store()->at("stripe_secret_key");
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_NE(first.ct, second.ct);
    // A 12-byte nonce is exactly four base64 groups, so 16 characters without padding.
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
    // The members come in reverse order with an unknown nested one in front, so the reader has to
    // find them by name and skip what it does not know.
    write_file(path(), "{\"a\":{\"extra\":[1,{\"n\":2}],\"ct\":\"" + e.ct + "\",\"nonce\":\"" + e.nonce + "\"}}");
    EXPECT_EQ(read_text("a"), "x");
    // Unknown members do not survive the next save.
    ASSERT_TRUE(store_secret("b", "y").ok());
    EXPECT_EQ(read_file(path()).find("extra"), std::string::npos);
}

TEST_F(SecretStoreTest, AnUnparsableFileBlocksEveryOperationAndIsKept) {
    const std::string prefix = "鍵ファイルエラー: parse " + path().string() + ": ";
    // One defect each: ct missing, nonce not a string, ct given twice, entry not an object, top
    // level not an object, closing brace missing, entry a number.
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
        // Storing a different name must fail as well. A save writes the complete file, so going on
        // from a failed load would wipe the entries that could not be parsed.
        auto st = store_secret("b", "v");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().display().rfind(prefix, 0), 0u);
        auto del = delete_secret("a");
        ASSERT_FALSE(del.ok());
        EXPECT_EQ(del.error().kind, MfError::Kind::CredFile);
        EXPECT_EQ(read_file(path()), text);
    }
}

TEST_F(SecretStoreTest, AnUnreadableFileIsAnErrorNeverAnEmptyStore) {
    const std::string prefix = "鍵ファイルエラー: read " + path().string() + ": ";

    fs::create_directories(path());  // a folder where the file belongs
    EXPECT_EQ(read_error("a").rfind(prefix, 0), 0u) << read_error("a");
    fs::remove(path());

    // The byte 0xff occurs nowhere in valid UTF-8. Such a file is reported as a read error, ahead
    // of any parse error.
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
    EXPECT_EQ(r.error().kind, MfError::Kind::CredFile);
    EXPECT_FALSE(store_secret("a", "v").ok());
}

TEST_F(SecretStoreTest, PathNotSet) {
    init_cred_path("");
    // This message has no path or system text in it, so it is compared whole and not by prefix.
    const std::string text = "鍵ファイルエラー: cred path が未初期化（init_cred_path 未呼び出し）";
    EXPECT_EQ(read_error("a"), text);
    EXPECT_EQ(store_secret("a", "v").error().display(), text);
    EXPECT_EQ(delete_secret("a").error().display(), text);
}

TEST_F(SecretStoreTest, AStoreFromAnotherAccountFailsToUnsealAndIsCarriedThrough) {
    // Another user name gives another key, which stands in for a file sealed under a different
    // account.
    env_.set("USER", "someone-else");
    ASSERT_TRUE(store_secret("mf_refresh_token", "r-1").ok());
    ASSERT_TRUE(store_secret("mf_client_id", "c-1").ok());
    EncEntry foreign = load_store()->at("mf_refresh_token");

    env_.set("USER", "tester");
    EXPECT_EQ(read_error("mf_refresh_token"), "暗号化エラー: decrypt: aead::Error");
    // Replacing an entry needs no unsealing of the old value, so this works although the old one
    // was sealed under the foreign key. The other foreign entry has to pass through the save with
    // nonce and ct unchanged.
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
    // Swapping in another letter of the base64 alphabet keeps the text decodable, so the damage is
    // met by the authentication and not by the decoder.
    tampered_ct[0] = tampered_ct[0] == 'A' ? 'B' : 'A';
    std::string tampered_nonce = good.nonce;
    tampered_nonce[3] = tampered_nonce[3] == 'A' ? 'B' : 'A';

    struct Case {
        std::string nonce, ct, text;
    };
    // The expected texts show which step refuses the entry: base64 decoding, then the nonce
    // length, then decryption. A 24-character nonce decodes well but gives 16 bytes, hence the
    // length error. Decoding is strict: a trailing newline, misplaced padding and the URL alphabet
    // are all refused.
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
        // save_store takes entries as they are, without sealing, which lets the damaged text reach
        // the file.
        SecretStore store{{"a", EncEntry{c.nonce, c.ct}}};
        ASSERT_TRUE(save_store(store).ok());
        std::string got = read_error("a");
        EXPECT_EQ(got.rfind(c.text, 0), 0u) << c.nonce << " / " << c.ct << " → " << got;
    }

    // Storing accepts bytes that are not UTF-8; the check comes on reading, after decryption has
    // succeeded.
    ASSERT_TRUE(store_secret("bytes", "ok\xff").ok());
    EXPECT_EQ(read_error("bytes").rfind("暗号化エラー: utf8: ", 0), 0u) << read_error("bytes");
}

std::string sha256_hex(const std::string& s) {
    unsigned char d[32];
    EVP_Digest(s.data(), s.size(), d, nullptr, EVP_sha256(), nullptr);
    std::string out;
    // Two hex digits and the terminating zero that snprintf writes.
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

std::string key_hex() { return hex(derive_key()); }

TEST_F(SecretStoreTest, KeyIsTheDigestOfSaltHostAndUser) {
    // gethostname may leave a cut-off name without a terminator. The zeroed buffer and the size of
    // one less guarantee one.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(key_hex(), sha256_hex(std::string(kDefaultSealSalt) + host + "|tester"));
    // The salt is hashed into each key, so a changed default would leave secrets already stored
    // under it unreadable.
    EXPECT_EQ(std::string(kDefaultSealSalt).size(), 45u);

    std::string as_tester = key_hex();
    // USERNAME is consulted once USER is unset.
    env_.unset("USER").set("USERNAME", "tester");
    EXPECT_EQ(key_hex(), as_tester);
    env_.unset("USERNAME");
    std::string unknown = key_hex();
    // With neither variable set, the key is the one a user of this literal name would get.
    env_.set("USER", "unknown-user");
    EXPECT_EQ(key_hex(), unknown);
    env_.set("USER", "");  // set but empty still counts
    EXPECT_NE(key_hex(), unknown);
}

TEST_F(SecretStoreTest, DeletingAnAbsentEntryLeavesTheFileUntouched) {
    ASSERT_TRUE(store_secret("a", "1").ok());
    std::string before = read_file(path());
    // Equal bytes alone would not reveal a rewrite with the same content; the modification time
    // does.
    auto mtime = fs::last_write_time(path());
    ASSERT_TRUE(delete_secret("missing").ok());
    EXPECT_EQ(read_file(path()), before);
    EXPECT_EQ(fs::last_write_time(path()), mtime);

    ASSERT_TRUE(delete_secret("a").ok());
    // Deleting the last entry leaves an empty object, not a missing file.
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

    struct rlimit old_limit {};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // By default SIGXFSZ ends the process. Ignored, it lets the oversized write return an error
    // that the store can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit goes down, so it can be raised again without privileges. 4096 bytes
    // leave room for a small file but not for the 64 KiB value.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = store_secret("b", std::string(64 * 1024, 'x'));
    // Limit and handler are put back before the first check on the result, since a failing ASSERT
    // leaves the function and the limit covers the whole process.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r.ok());
    // The path in the message shows that the write goes to a neighbour file, which is why the old
    // one stays whole.
    EXPECT_EQ(r.error().display().rfind("鍵ファイルエラー: write " + path().string() + ".tmp", 0), 0u)
        << r.error().display();
    EXPECT_EQ(read_file(path()), before);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"credentials.json"});
    EXPECT_EQ(read_text("a"), "old");
}

TEST_F(SecretStoreTest, ConcurrentWritersKeepEveryEntry) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 8; ++i) {
                std::string name = "n" + std::to_string(t) + "_" + std::to_string(i);
                // Each store loads, changes and saves the whole file. Unless these steps exclude
                // other threads, two writers could start from the same content and the later save
                // would drop the earlier entry; the 64 distinct names make such a loss visible.
                EXPECT_TRUE(store_secret(name, "v" + name).ok());
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        for (int i = 0; i < 8; ++i) {
            std::string name = "n" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_EQ(read_text(name.c_str()), "v" + name);
        }
    }
}

}  // namespace
