#include "base/app_error.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mf/mf_error.h"
#include "support/temp_home.h"

using namespace quorvane;
using quorvane::mf::MfError;

namespace {

// The general error renders each kind as the accounting link's error renders
// the same kind, so that moving an area from one to the other changes no text.
TEST(AppError, EachKindRendersTheTextTheAccountingLinkGivesIt) {
    struct Case {
        AppError e;
        MfError same;
        std::string text;
    };
    const Case cases[] = {
        {AppError(StoreError::cred_file("x")), MfError(StoreError::cred_file("x")), "鍵ファイルエラー: x"},
        {AppError(StoreError::crypto("aead::Error")), MfError(StoreError::crypto("aead::Error")), "暗号化エラー: aead::Error"},
        {AppError::http("timed out"), MfError::http("timed out"), "HTTP エラー: timed out"},
        {AppError::db("no such table: t"), MfError::db("no such table: t"), "DB エラー: no such table: t"},
        {AppError::api(502, "bad gateway"), MfError::api(502, "bad gateway"), "MF からエラー応答: HTTP 502 bad gateway"},
        {AppError::other("鍵が空です"), MfError::other("鍵が空です"), "その他: 鍵が空です"},
        {AppError::plain("スタッフ数を入れてください"), MfError(AppError::plain("スタッフ数を入れてください")),
         "スタッフ数を入れてください"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.e.display(), c.text);
        EXPECT_EQ(err_to_string(c.e), c.text);
        EXPECT_EQ(c.same.display(), c.text);
        EXPECT_EQ(MfError(c.e).display(), c.text);
    }
}

// A damaged database file met deep down stays on the error through each
// wrapping, up to the one the command answers.
TEST(AppError, TheDamagedFileStaysOnTheErrorThroughEachWrapping) {
    quorvane::testing::TempHome home;
    const std::string path = (home.root() / "junk.db").string();
    { std::ofstream(path) << std::string(8192, 'z'); }
    auto db = Db::open(path);
    ASSERT_TRUE(db.ok());
    auto r = db->exec("SELECT * FROM sqlite_master");
    ASSERT_FALSE(r.ok());
    const SqlError& e = r.error();
    ASSERT_EQ(e.damaged_file, path);

    EXPECT_EQ(StoreError::db(e).damaged_file, path);
    EXPECT_EQ(AppError::db(e).damaged_file, path);
    EXPECT_EQ(AppError(StoreError::db(e)).damaged_file, path);
    EXPECT_EQ(MfError::db(e).damaged_file, path);
    EXPECT_EQ(MfError(AppError::db(e)).damaged_file, path);
    EXPECT_EQ(AppError::db(e).display(), "DB エラー: " + e.message);
}

}  // namespace
