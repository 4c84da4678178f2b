/*
 * Checks how a call name is trimmed, limited to 80 characters, sealed into the credential store
 * and read back. The fixture points the store at a file in a temporary home and fixes USER, which
 * a sealed value depends on. Tests then write names through set_call_name, or damage the file
 * directly, and compare what call_name, read_secret and the returned error say. Reading turns
 * trouble into "no name", while setting reports it.
 */
#include "sanbo/call_name.h"

#include <gtest/gtest.h>

#include <string>

#include "base/secret_store.h"
#include "support/home_kit.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

using namespace quorvane;
using namespace quorvane::sanbo;
using quorvane::testing::read_file;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempHome;
using quorvane::testing::write_file;
using quorvane::testing::home_names::repeat;

namespace {

class CallNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The salt variable is cleared so that a value in the surrounding environment cannot take
        // part in sealing.
        env_.set("USER", "tester").unset("QUORVANE_SEAL_SALT");
        init_cred_path(path().string());
    }
    std::filesystem::path path() const { return home_.config_dir() / "credentials.json"; }

    TempHome home_;
    ScopedEnv env_;
};

TEST_F(CallNameTest, StoresTrimmedNamesUpToEightyCharacters) {
    EXPECT_FALSE(call_name().has_value());

    ASSERT_TRUE(set_call_name("\u3000山田\u3000").ok());
    EXPECT_EQ(call_name(), "山田");
    EXPECT_EQ(*read_secret(kSecretCallName).value(), "山田");

    // Each あ is three bytes in UTF-8, so 80 of them make 240 bytes and still pass: the limit
    // counts characters, not bytes.
    std::string eighty = repeat("あ", 80);
    ASSERT_EQ(eighty.size(), 240u);
    ASSERT_TRUE(set_call_name(eighty).ok());
    EXPECT_EQ(call_name(), eighty);

    auto r = set_call_name(repeat("い", 81));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "呼び名は80文字までにしてください");
    // A refused name leaves the stored one as it was.
    EXPECT_EQ(call_name(), eighty);

    // Surrounding spaces do not count towards the limit.
    ASSERT_TRUE(set_call_name("  " + repeat("う", 80) + "\u3000").ok());
    EXPECT_EQ(call_name(), repeat("う", 80));
}

TEST_F(CallNameTest, SpacesOnlyDeleteTheName) {
    for (const char* blank : {"\u3000\u3000", "   ", ""}) {
        // A name is stored afresh on each pass, so that the blank one has something to delete.
        ASSERT_TRUE(set_call_name("山田").ok());
        ASSERT_TRUE(set_call_name(blank).ok());
        EXPECT_FALSE(call_name().has_value()) << blank;
        EXPECT_FALSE(read_secret(kSecretCallName)->has_value());
    }
    // An empty name succeeds even when the store cannot be read.
    write_file(path(), "not json");
    EXPECT_TRUE(set_call_name("\u3000").ok());
}

TEST_F(CallNameTest, AnUnusableStoreGivesNoNameButANewNameStillSeals) {
    // Sealing under one USER and reading under another leaves a value that cannot be opened. That
    // reads as no name, yet it must not block storing a new one.
    env_.set("USER", "someone-else");
    ASSERT_TRUE(set_call_name("山田").ok());
    env_.set("USER", "tester");
    EXPECT_FALSE(call_name().has_value());
    ASSERT_TRUE(set_call_name("佐藤").ok());
    EXPECT_EQ(call_name(), "佐藤");

    // A stored value of white space only is no name either.
    ASSERT_TRUE(store_secret(kSecretCallName, "\u3000 ").ok());
    EXPECT_FALSE(call_name().has_value());

    // Here the nonce is a number, so the entry itself fails to parse; unlike the unopenable value
    // above, this also stops a new name from being set.
    write_file(path(), "{\"auth.name\": {\"nonce\": 1}}");
    EXPECT_FALSE(call_name().has_value());
    auto r = set_call_name("佐藤");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("鍵ファイルエラー: parse ", 0), 0u) << r.error();
}

// The store's failure keeps its kind up to the answer and the name's own
// refusal is the program's words, each answering the text it always did.
TEST_F(CallNameTest, EachRefusalKeepsItsKind) {
    write_file(path(), "{\"auth.name\": {\"nonce\": 1}}");
    auto unreadable = set_call_name("佐藤");
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().kind, AppError::Kind::CredFile) << unreadable.error();
    EXPECT_EQ(unreadable.error().display().rfind("鍵ファイルエラー: ", 0), 0u) << unreadable.error();

    // The file is still unreadable at this point, so getting the Plain refusal shows that the
    // length is checked before the store's failure can surface.
    auto too_long = set_call_name(repeat("い", 81));
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().kind, AppError::Kind::Plain);
    EXPECT_EQ(too_long.error(), "呼び名は80文字までにしてください");
}

}  // namespace
