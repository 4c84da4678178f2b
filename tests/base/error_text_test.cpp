#include "base/error_text.h"

#include <gtest/gtest.h>

#include <string>

#include "mf/mf_error.h"
#include "persona/persona_error.h"

using namespace quorvane;
using quorvane::mf::MfError;

namespace {

TEST(ErrorText, ErrorTextsAreTheDisplayTexts) {
    EXPECT_EQ(err_to_string(MfError(StoreError::cred_file("x"))), "鍵ファイルエラー: x");
    EXPECT_EQ(err_to_string(MfError(StoreError::crypto("y"))), "暗号化エラー: y");
    EXPECT_EQ(err_to_string(StoreError::cred_file("x")), "鍵ファイルエラー: x");
    EXPECT_EQ(err_to_string(StoreError::crypto("y")), "暗号化エラー: y");
    EXPECT_EQ(err_to_string(StoreError::db("locked")), "DB エラー: locked");
    EXPECT_EQ(err_to_string(persona::PersonaError::not_found("a.md")), "見つかりません：a.md");
    EXPECT_EQ(err_to_string(SqlError{1, "no such table: t"}), "no such table: t");
    EXPECT_EQ(err_to_string(std::string("署名が合いません")), "署名が合いません");
}

}  // namespace
