/*
 * Fixes the texts shown to the user for each kind of failure and the way a StoreError is carried
 * inside an MfError. Since the texts are compared in full, a change of wording has to be made here
 * too. The last test covers kengen_ga_furui, which turns one particular HTTP refusal into advice
 * to connect again.
 */
#include "mf/mf_error.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

using namespace quorvane;
using namespace quorvane::mf;

namespace {

TEST(MfError, EveryVariantRendersItsOwnText) {
    struct Case {
        MfError e;
        std::string text;
    };
    const Case cases[] = {
        {MfError::no_credentials(), "鍵が未設定です（連携用の鍵2つを入れてください）"},
        {MfError::not_connected(), "連携が済んでいません（『マネーフォワードと連携』を先に押してください）"},
        {MfError(StoreError::cred_file("x")), "鍵ファイルエラー: x"},
        {MfError(StoreError::crypto("aead::Error")), "暗号化エラー: aead::Error"},
        {MfError::http("timed out"), "HTTP エラー: timed out"},
        {MfError::db("no such table: t"), "DB エラー: no such table: t"},
        {MfError::timeout(), "認可コード待受のタイムアウト（5分）"},
        {MfError::state_mismatch(), "state 検証に失敗（CSRF ガード）"},
        {MfError::api(400, "{\"error\":\"invalid_grant\"}"), "MF からエラー応答: HTTP 400 {\"error\":\"invalid_grant\"}"},
        // An empty body leaves the final space in place.
        {MfError::api(500, ""), "MF からエラー応答: HTTP 500 "},
        {MfError::other("鍵が空です"), "その他: 鍵が空です"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.e.display(), c.text);

    std::error_code io = std::make_error_code(std::errc::no_such_file_or_directory);
    // The system's message differs between platforms, so the expected text is built from the same
    // error code.
    EXPECT_EQ(MfError(StoreError::io(io)).display(), "その他: " + io.message());
}

TEST(MfError, AStoreFailureKeepsItsKindAndItsText) {
    struct Case {
        StoreError e;
        AppError::Kind kind;
        std::string text;
    };
    std::error_code io = std::make_error_code(std::errc::permission_denied);
    const Case cases[] = {
        {StoreError::cred_file("read credentials.json: 壊れています"), AppError::Kind::CredFile,
         "鍵ファイルエラー: read credentials.json: 壊れています"},
        {StoreError::crypto("b64 nonce: bad"), AppError::Kind::Crypto, "暗号化エラー: b64 nonce: bad"},
        {StoreError::db(SqlError{5, "database is locked"}), AppError::Kind::Db, "DB エラー: database is locked"},
        {StoreError::io(io), AppError::Kind::Other, "その他: " + io.message()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.display(), c.text);
        MfError m(c.e);
        // A wrapped store failure has the kind Shared, and is() looks at the kind underneath. Code
        // that needs to tell a locked database from a bad key file has to ask is().
        EXPECT_EQ(m.kind, MfError::Kind::Shared) << c.text;
        EXPECT_TRUE(m.is(c.kind)) << c.text;
        EXPECT_EQ(m.display(), c.text);
        // The status stays 0 because no HTTP answer was involved.
        EXPECT_EQ(m.status, 0);
    }
}

TEST(KengenGaFurui, OnlyA403NamingTheMissingPermission) {
    auto msg = kengen_ga_furui(403, R"({"error":"insufficient_permissions"})");
    ASSERT_TRUE(msg.has_value());
    // size() counts UTF-8 bytes, not characters, so almost any edit of the message changes this
    // number.
    EXPECT_EQ(msg->size(), 423u);
    EXPECT_EQ(msg->rfind("マネーフォワードとの繋ぎ直しが要ります。", 0), 0u);
    EXPECT_NE(msg->find("2026-08-26 に「勘定科目」と「事業者情報」を読む権限を足したため"), std::string::npos);

    EXPECT_FALSE(kengen_ga_furui(401, "insufficient_permissions").has_value());
    EXPECT_FALSE(kengen_ga_furui(403, "Insufficient_Permissions").has_value());
    EXPECT_FALSE(kengen_ga_furui(403, "forbidden").has_value());
    // The body is searched as plain text, with case respected, and is not parsed as JSON.
    EXPECT_TRUE(kengen_ga_furui(403, "xxinsufficient_permissionsxx").has_value());
}

}  // namespace
