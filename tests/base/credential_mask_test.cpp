#include "base/credential_mask.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvane;

namespace {

// Made-up keys of the providers' shapes (none of them was ever valid).
const std::string kAnthropic = "sk-ant-api03-Xy7Qm2LwZr9TnB4vKp1sJd8fHa3GcE6uYi0oNl5MqWxRtVbZ-kA1b2C3dAA";
const std::string kOpenAi = "sk-proj-4fGh7JkL9mNpQ2rStUvWxYz0aBcDeF1gHiJkLmNo";
const std::string kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ."
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
const std::string kPem =
    "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n"
    "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK\n-----END RSA PRIVATE KEY-----";

TEST(MaskCredentials, KeysTokensBlocksAndAssignedValues) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        // a key typed into a coding tool's prompt, as its topic reads
        {"use ANTHROPIC_API_KEY=" + kAnthropic + " to call the API", "use ANTHROPIC_API_KEY=******** to call the API"},
        {"題：" + kAnthropic, "題：********"},
        {"鍵は" + kOpenAi + "です", "鍵は********です"},
        {"sk_live_51HqAbCdEfGhIjKlMnOpQrSt and sk_test_51HqAbCdEfGhIjKlMnOp", "******** and ********"},
        {"rk_live_51HqAbCdEfGhIjKlMnOpQrSt", "********"},
        {"aws AKIAIOSFODNN7EXAMPLE here", "aws ******** here"},
        {"ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789 push", "******** push"},
        {"github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyzABCDEFG", "********"},
        {"slack xoxb-123456789012-1234567890123-AbCdEfGhIjKl", "slack ********"},
        {"xoxp-1234567890-abc xoxa-2-abcdefghijk", "******** ********"},
        {"maps AIzaSyA1bC2dE3fG4hI5jK6lM7nO8pQ9rS0tU1v", "maps ********"},
        {"Authorization: Bearer " + kJwt, "Authorization: Bearer ********"},
        // a token cut short by a topic's length still masks what is there
        {"t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3…", "t=********…"},
        {"key:\n" + kPem + "\nafter", "key:\n********\nafter"},
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9u…",
         "********"},  // cut before its END line: masked to the end
        {"password=hunter2 then", "password=******** then"},
        {"PASSWORD: hunter2", "PASSWORD: ********"},
        {"DB_Password = s3cr3t!; next", "DB_Password = ********; next"},
        {"{\"client_secret\": \"abc def\", \"x\": 1}", "{\"client_secret\": \"********\", \"x\": 1}"},
        {"https://example.com/cb?token=abc123&state=1", "https://example.com/cb?token=********&state=1"},
        {"Token : x9Kq2mPz", "Token : ********"},
        {"GITHUB_TOKEN=ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789", "GITHUB_TOKEN=********"},
        {"api_key='AbC123'。次に", "api_key='********'。次に"},
        {"secret=値です", "secret=値です"},  // Japanese prose after the sign is no value
    };
    for (const Case& c : cases) EXPECT_EQ(mask_credentials(c.in), c.out) << c.in;
}

TEST(MaskCredentials, ProseAndShortWordsStayAsTheyAre) {
    const std::string kept[] = {
        "",
        "sk-",
        "sk-learn と scikit-learn",
        "task-list を作る、desk-sk-123",
        "sk-short-key-123",              // a body of fewer than 20 characters
        "sk_live_short",
        "AKIAIOSFODNN7EXAMPLEXYZ",       // not 16 after the lead
        "AIzawa さん",
        "ghp_short",
        "xoxb-1",
        "eyJhbGciOi",                    // no payload
        "eyJhbGciOiJIUzI1NiJ9.short",
        "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----",
        "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
        "tokens: 5000, max_tokens=100",
        "password_reset_form を直す",
        "passwordless login",
        "the token is stale",
        "secretary: 田中",
        "password=",
        "password: \nnext line",
        "パスワードを変えた。トークンの期限は 7 日",
        "今月の売上を締めたいので手順を教えて",
        "********",
    };
    for (const std::string& t : kept) EXPECT_EQ(mask_credentials(t), t) << t;
}

// Shapes that came through unmasked: names with more around them, camelCase
// and JSON forms, Japanese labels as an owner types them, headers and
// addresses, provider keys, a key broken by a line break or right after a
// digit. Only the value goes; the name stays.
TEST(MaskCredentials, NamedValuesHeadersAddressesAndProviderKeys) {
    struct Case {
        std::string in, out;
    };
    const std::string ghx = "16C7e42F292c6912E7710c838347Ae178B4a";  // the 36 characters after "gh?_"
    const Case cases[] = {
        // names with other text between them and the sign
        {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "AWS_SECRET_ACCESS_KEY=********"},
        {"SECRET_KEY=django-insecure-9f8e7d6c5b4a", "SECRET_KEY=********"},
        {"DB_PASSWORD=Tr0ub4dor3 で接続", "DB_PASSWORD=******** で接続"},
        {"curl -H 'x-api-key: 9f8e7d6c5b4a39281706'", "curl -H 'x-api-key: ********'"},
        {"apikey=9f8e7d6c5b4a39281706&q=1", "apikey=********&q=1"},
        {"passwd=hunter2", "passwd=********"},
        // camelCase and JSON forms, escaped quotes, URL encoding
        {R"({"apiKey": "9f8e7d6c5b4a39281706", "n": 1})", R"({"apiKey": "********", "n": 1})"},
        {"accessToken=9f8e7d6c5b4a39281706", "accessToken=********"},
        {"clientSecret: 9f8e7d6c5b4a39281706", "clientSecret: ********"},
        {R"({"body":"{\"token\": \"9f8e7d6c5b4a39281706\"}"})", R"({"body":"{\"token\": \"********\"}"})"},
        {"https://x.jp/cb?q=password%3Dhunter2%26next%3D1", "https://x.jp/cb?q=password%3D********%26next%3D1"},
        {"token%3D9f8e7d6c5b4a39281706%20end", "token%3D********%20end"},
        // Japanese labels
        {"パスワード：hunter2", "パスワード：********"},
        {"パスワードは hunter2 です", "パスワードは ******** です"},
        {"パスワードはhunter2です。", "パスワードは********です。"},
        {"パスワード：「hunter2」", "パスワード：「********」"},
        {"暗証番号＝4321", "暗証番号＝********"},
        {"APIキー：9f8e7d6c5b4a39281706", "APIキー：********"},
        {"トークンは 9f8e7d6c5b4a39281706 です", "トークンは ******** です"},
        {"シークレット=Zx9Kq2mPzR4w", "シークレット=********"},
        // headers and addresses
        {"Authorization: Bearer abcdef123456", "Authorization: Bearer ********"},
        {"curl -H 'Authorization: Basic dXNlcjpwYXNz' https://x.jp", "curl -H 'Authorization: Basic ********' https://x.jp"},
        {"postgres://shop:pa55word@db.example.com/shop", "postgres://shop:********@db.example.com/shop"},
        {"https://owner:s3cret@example.com/x", "https://owner:********@example.com/x"},
        // provider keys
        {"gho_" + ghx + " ghs_" + ghx + " ghu_" + ghx + " ghr_" + ghx, "******** ******** ******** ********"},
        {"glpat-AbCdEfGhIjKlMnOpQrSt", "********"},
        {"hf_AbCdEfGhIjKlMnOpQrStUvWxYz12345678", "********"},
        {"npm_AbCdEfGhIjKlMnOpQrStUvWxYz1234567890", "********"},
        {"whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw", "********"},
        {"xapp-1-A0123456789-1234567890123-abcdef xoxp-1234-5678-9012-abcdef", "******** ********"},
        {"SG.AbCdEfGhIjKlMnOpQrStUv.AbCdEfGhIjKlMnOpQrStUvWxYz0123456789ABCDEFG", "********"},
        {"ya29.a0AfH6SMBx3kQ9rT2pLmN8vW", "********"},
        {"ASIAIOSFODNN7EXAMPLE", "********"},
        {"通知先 https://hooks.slack.com/services/T0AAAAAAA/B0BBBBBBB/abcdefGHIJKLmnopQRSTuvwx",
         "通知先 https://hooks.slack.com/services/********"},
        {"https://api.telegram.org/bot123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw1/sendMessage",
         "https://api.telegram.org/bot********/sendMessage"},
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\n\nlQOYBF0abcdefghijklmnopqrstuvwxyz\n=AbCd\n"
         "-----END PGP PRIVATE KEY BLOCK-----\n以上",
         "********\n以上"},
        // a key broken by one line break, late or early; a key right after a digit
        {"sk-ant-api03-QWERTYUIOPASDF\nGHJKLZXCVBNM1234567890 の鍵", "******** の鍵"},
        {"sk-ant-\napi03-QWERTYUIOPASDFGHJKL", "********"},
        {"1sk-ant-api03-QWERTYUIOPASDFGHJKLZXCVBNM", "1********"},
        {"2AKIAIOSFODNN7EXAMPLE", "2********"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_credentials(c.in), c.out) << c.in;
}

// What was masked and is not a credential: counts, library and list names,
// a key block named in prose, Japanese prose about passwords, the business's
// own words, placeholders, and the line after a key.
TEST(MaskCredentials, CountsWordsAndProseStayAsWritten) {
    const std::string kept[] = {
        "max_tokens: 4096",
        "token: 5",
        "sk-learn",
        "task-list",
        "-----BEGIN PRIVATE KEY----- で始まる行を貼ってください",
        "-----BEGIN PRIVATE KEY-----\nという行から始まるファイルです",
        "パスワードは 8 文字以上にしてください",
        "パスワードを変えました。トークンの期限は 7 日です",
        "Secret:Workshop",
        "商品「Secret:Workshop」の申込",
        "tokenizer: bert-base-uncased",
        "Bearer authentication を使う",
        "Token : abc",
        "secret: y",
        "\"token\": \"123\"",
        "password=$DB_PASS",
    };
    for (const std::string& t : kept) EXPECT_EQ(mask_credentials(t), t) << t;
    // The next line's first word is no part of the key before it.
    EXPECT_EQ(mask_credentials(kAnthropic + "\nThen run it"), "********\nThen run it");
}

// The masked parts, for a caller that cuts what it shows.
TEST(MaskCredentials, SpansAreTheMaskedParts) {
    const std::string text = "a password=hunter2 b " + kOpenAi + " c";
    const auto spans = credential_spans(text);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(text.substr(spans[0].first, spans[0].last - spans[0].first), "hunter2");
    EXPECT_EQ(text.substr(spans[1].first, spans[1].last - spans[1].first), kOpenAi);
    EXPECT_TRUE(credential_spans("no key here").empty());
}

TEST(MaskCredentials, MaskingTwiceChangesNothingMore) {
    const std::string once =
        mask_credentials("a " + kAnthropic + " token=x9Kq2mPzR4 " + kJwt + "\n" + kPem + " secret: y7Hw3nQa");
    EXPECT_EQ(once, "a ******** token=******** ********\n******** secret: ********");
    EXPECT_EQ(mask_credentials(once), once);
}

// Runs of near-misses, each start failing late, are read in one pass; the
// answer is checked, not the time.
TEST(MaskCredentials, LongRunsOfNearMissesComeBackWhole) {
    std::string near;
    for (int i = 0; i < 20000; ++i) near += "sk-sk-eyJ.password token secret-----BEGIN ";
    EXPECT_EQ(mask_credentials(near), near);
    const std::string long_key = "sk-" + std::string(200000, 'a');
    EXPECT_EQ(mask_credentials(long_key + " x"), "******** x");
    // Invalid UTF-8 in a key block is key material like any other byte.
    EXPECT_EQ(mask_credentials(kPem.substr(0, 60) + "\xff\xfe rest"), "********");
}

}  // namespace
