/*
 * Checks how the linking keys and tokens are saved, how a token answer is decoded, and how the
 * link's status is put together. The credential tests write through the save functions and read
 * the entries back from the store set up by MfLinkEnv. The decoding tests need no store and work
 * on JSON text alone. The status tests add rows to the sync log in a database, then read one
 * combined result drawn from the store and that log.
 */
#include "mf/credentials.h"

#include <gtest/gtest.h>

#include <string>

#include "base/db.h"
#include "base/secret_store.h"
#include "mf/status.h"
#include "support/mf_link.h"

using namespace quorvane;
using namespace quorvane::mf;
using quorvane::testing::MfLinkEnv;
using quorvane::testing::read_file;

namespace {

// The link is new for each test, so a test begins with no keys or tokens unless it stores them.
class MfCredentials : public ::testing::Test {
protected:
    MfLinkEnv link_;
};

TEST_F(MfCredentials, SavingTrimsBothKeysAndRefusesAnEmptyOne) {
    // Trimming covers the tab and the full-width space U+3000, which a check for ASCII blanks
    // would leave in place.
    EXPECT_EQ(save_credentials(" id\t", "\u3000sec ").ok(), true);
    EXPECT_EQ(link_.get(kSecretMfClientId), "id");
    EXPECT_EQ(link_.get(kSecretMfClientSecret), "sec");

    struct Case {
        const char* id;
        const char* secret;
    };
    // In each pair one half is empty after trimming and the other is usable, so the check must
    // look at both and must come after the trimming.
    const Case empties[] = {{" x ", "   "}, {"", "y"}, {"\u3000", "z"}};
    for (const auto& c : empties) {
        auto r = save_credentials(c.id, c.secret);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), "その他: 鍵が空です");
    }
    EXPECT_EQ(link_.get(kSecretMfClientId), "id") << "a refused save leaves both entries";
    EXPECT_EQ(link_.get(kSecretMfClientSecret), "sec");

    // Tokens stay when new keys are saved.
    link_.put(kSecretMfRefreshToken, "rt");
    ASSERT_TRUE(save_credentials("id2", "sec2").ok());
    EXPECT_EQ(link_.get(kSecretMfRefreshToken), "rt");
}

// An id and a secret that fit the store alone but not together: the save
// is refused whole, and the old pair stays a pair.
TEST_F(MfCredentials, AnIdAndASecretAreSavedTogetherOrNotAtAll) {
    ASSERT_TRUE(save_credentials("old-id", "old-secret").ok());
    // The two values add up to 4/5 of the limit, so it is their stored form that overflows. Base64
    // grows data by a third: each takes about 8/15 of the limit and fits, but together they take
    // 16/15.
    const std::string id(kMaxSecretStoreBytes * 2 / 5, 'i'), secret(kMaxSecretStoreBytes * 2 / 5, 's');
    auto r = save_credentials(id, secret);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().display().starts_with("鍵ファイルエラー: serialize: 鍵ファイルが 1024 KiB を超えるため保存しませんでした。"))
        << r.error().display();
    // Had the two been saved one after the other, the new id would have fitted and now be stored
    // beside the old secret.
    EXPECT_EQ(link_.get(kSecretMfClientId), "old-id");
    EXPECT_EQ(link_.get(kSecretMfClientSecret), "old-secret");
}

TEST_F(MfCredentials, HasCredentialsWantsBothKeys) {
    EXPECT_FALSE(has_credentials());
    link_.put(kSecretMfClientId, "id");
    EXPECT_FALSE(has_credentials());
    link_.put(kSecretMfClientSecret, "s");
    EXPECT_TRUE(has_credentials());
}

TEST_F(MfCredentials, PersistTokensStoresTheExpirySixtySecondsEarly) {
    struct Case {
        uint64_t expires_in;
        std::string stored;
    };
    // From a time of 1000000, 3600 gives 1000000 + 3600 - 60 = 1003540. Lifetimes of 60 or less
    // give the time itself: the subtraction stops at zero, where unsigned numbers would otherwise
    // wrap to a huge expiry.
    const Case cases[] = {{3600, "1003540"}, {60, "1000000"}, {30, "1000000"}, {0, "1000000"}};
    for (const auto& c : cases) {
        TokenResponse t{"at-" + std::to_string(c.expires_in), std::nullopt, "Bearer", c.expires_in, std::nullopt};
        ASSERT_TRUE(persist_tokens_at(t, 1000000).ok());
        EXPECT_EQ(link_.get(kSecretMfAccessExpiresAt), c.stored) << c.expires_in;
        EXPECT_EQ(link_.get(kSecretMfAccessToken), t.access_token);
    }
    EXPECT_FALSE(link_.get(kSecretMfRefreshToken).has_value()) << "no refresh token was given";

    // Long, distinctive values: a two-letter token could turn up in the base64 by chance.
    const std::string refresh = "refresh-token-one-in-clear";
    const std::string access = "access-token-two-in-clear";
    ASSERT_TRUE(persist_tokens_at({"a1", refresh, "Bearer", 100, std::nullopt}, 5).ok());
    // The second answer brings no refresh token. Clearing the old one here would cut the link at
    // the next expiry.
    ASSERT_TRUE(persist_tokens_at({access, std::nullopt, "Bearer", 100, std::nullopt}, 5).ok());
    EXPECT_EQ(link_.get(kSecretMfRefreshToken), refresh) << "an answer without one keeps the old refresh token";
    EXPECT_EQ(link_.get(kSecretMfAccessToken), access);

    // Nothing of a token in clear text on disk.
    std::string file = read_file(link_.cred_file());
    EXPECT_EQ(file.find(access), std::string::npos);
    EXPECT_EQ(file.find(refresh), std::string::npos);
}

TEST(DecodeTokenResponse, RequiredFieldsTypesAndRepeats) {
    auto full = decode_token_response(
        R"({"access_token":"A","refresh_token":"R","token_type":"Bearer","expires_in":3600,"scope":"s","extra":1})");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->access_token, "A");
    EXPECT_EQ(full->refresh_token, "R");
    EXPECT_EQ(full->expires_in, 3600u);
    EXPECT_EQ(full->scope, "s");

    auto lean = decode_token_response(R"({"access_token":"A","token_type":"Bearer","expires_in":1})");
    ASSERT_TRUE(lean.ok());
    EXPECT_FALSE(lean->refresh_token.has_value());

    // Missing fields, wrong types and a repeated key are all refused. The number must be a whole
    // one of zero or more, so -1, 1.5 and the text "3600" fail. The repeated key needs a check of
    // its own, as an ordinary JSON parse would quietly keep one of the two values.
    const char* bad[] = {
        R"({"token_type":"Bearer","expires_in":1})",
        R"({"access_token":"A","expires_in":1})",
        R"({"access_token":"A","token_type":"Bearer"})",
        R"({"access_token":"A","token_type":"Bearer","expires_in":-1})",
        R"({"access_token":"A","token_type":"Bearer","expires_in":1.5})",
        R"({"access_token":"A","token_type":"Bearer","expires_in":"3600"})",
        R"({"access_token":7,"token_type":"Bearer","expires_in":1})",
        R"({"access_token":"A","access_token":"B","token_type":"Bearer","expires_in":1})",
        R"({"access_token":"A","token_type":"Bearer","expires_in":1,"refresh_token":5})",
        R"(["access_token"])",
        "<html>",
    };
    for (const char* body : bad) {
        auto r = decode_token_response(body);
        ASSERT_FALSE(r.ok()) << body;
        EXPECT_NE(r.error().find("struct TokenResponse"), std::string::npos) << r.error();
    }
    // The access token is valid and the fault lies in token_type. The error may describe the fault
    // but must not quote the body, since errors can reach the screen or a log.
    auto quoted = decode_token_response(R"({"access_token":"SECRETVALUE","token_type":1,"expires_in":1})");
    ASSERT_FALSE(quoted.ok());
    EXPECT_EQ(quoted.error().find("SECRETVALUE"), std::string::npos);
}

// Adds a sync log to the credential fixture. The database is separate from the secret store, so a
// test can fill either one alone.
class MfStatusTest : public MfCredentials {
protected:
    // A failed ASSERT in here leaves only this helper, not the test that called it; the failure is
    // still recorded.
    void add_log(int ok, const char* ran_at, const char* error) {
        auto db = open_db(link_.home().db_path());
        ASSERT_TRUE(db.ok());
        // This runs on each call, so the migrations must be harmless on a database that already
        // has them.
        ASSERT_TRUE(apply_migrations(*db).ok());
        ASSERT_TRUE(db->run("INSERT INTO mf_sync_log (ok, target, ran_at, error) VALUES (?1, 't', ?2, ?3)", ok, ran_at,
                            error ? std::optional<std::string>(error) : std::nullopt)
                        .ok());
    }
    MfStatus status() { return build_status(link_.home().db_path()); }
};

TEST_F(MfStatusTest, AFreshInstallation) {
    MfStatus s = status();
    // Dumping an ordered object fixes the field order, and shows that absent values are written as
    // null and not left out.
    nlohmann::ordered_json j = s;
    EXPECT_EQ(j.dump(),
              R"({"has_credentials":false,"connected":false,"last_sync_at":null,"last_sync_error":null,)"
              R"("redirect_uri":"http://localhost:27851/callback","key_unreadable":false})");
}

TEST_F(MfStatusTest, ReportsTheNewestRunsErrorOnlyWhileItIsTheNewest) {
    // The expiry of 1 is long past, yet connected is still expected: a spent access token does not
    // mean the link is cut.
    link_.linked("at", "rt", 1);
    add_log(0, "2025-01-01 10:00:00", "old failure");
    add_log(1, "2025-01-02 10:00:00", nullptr);
    MfStatus s = status();
    EXPECT_TRUE(s.has_credentials);
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.last_sync_at, "2025-01-02 10:00:00");
    EXPECT_FALSE(s.last_sync_error.has_value());

    // A failed target stamped in the same second as the run's last row.
    add_log(0, "2025-01-03 10:00:00", "HTTP 500: boom");
    // The success is inserted last, but the failure shares its second, so the error is still
    // reported. Picking just the last row would hide a target that failed within the run.
    add_log(1, "2025-01-03 10:00:00", nullptr);
    s = status();
    EXPECT_EQ(s.last_sync_at, "2025-01-03 10:00:00");
    EXPECT_EQ(s.last_sync_error, "HTTP 500: boom");

    // A failed row does not move last_sync_at, which stays at the newest successful run on the
    // 3rd.
    add_log(0, "2025-01-04 10:00:00", nullptr);
    s = status();
    EXPECT_EQ(s.last_sync_at, "2025-01-03 10:00:00");
    EXPECT_FALSE(s.last_sync_error.has_value()) << "a null error column gives nothing";
}

TEST_F(MfStatusTest, KeysSealedOnAnotherMachineAreUnreadable) {
    link_.linked("at", "rt", 1);
    ::setenv("QUORVANE_SEAL_SALT", "another-machine", 1);
    // The salt differs only while the status is read, so entries sealed under the first one cannot
    // be opened. It is unset before the checks, so later tests seal as usual.
    MfStatus s = status();
    ::unsetenv("QUORVANE_SEAL_SALT");
    EXPECT_TRUE(s.key_unreadable);
    // The entries are still in the store, but keys that cannot be read count as absent.
    EXPECT_FALSE(s.has_credentials);
    EXPECT_FALSE(s.connected);
}

TEST_F(MfStatusTest, ADatabaseThatCannotOpenLeavesTheSyncFieldsNull) {
    link_.with_keys();
    // SQLite creates a missing file but not missing directories, so this open fails. The keys come
    // from the secret store and are still reported.
    MfStatus s = build_status((link_.home().root() / "no" / "such" / "dir" / "q.db").string());
    EXPECT_TRUE(s.has_credentials);
    EXPECT_FALSE(s.last_sync_at.has_value());
    EXPECT_FALSE(s.last_sync_error.has_value());
}

}  // namespace
