#include "base/credential_mask.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/made_up.h"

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

using quorvane::testing::kAlnumChars;
using quorvane::testing::kB64Chars;
using quorvane::testing::kB64UrlChars;
using quorvane::testing::kHexChars;
using quorvane::testing::made_up;
constexpr std::string_view kCapitalChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kSmallChars = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kLetterChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
std::string hex(size_t n, uint32_t seed) { return made_up(kHexChars, n, seed); }
std::string alnum(size_t n, uint32_t seed) { return made_up(kAlnumChars, n, seed); }
std::string b64url(size_t n, uint32_t seed) { return made_up(kB64UrlChars, n, seed); }
std::string b64(size_t n, uint32_t seed) { return made_up(kB64Chars, n, seed); }
std::string uuid(uint32_t seed) {
    return hex(8, seed) + "-" + hex(4, seed + 1) + "-" + hex(4, seed + 2) + "-" + hex(4, seed + 3) + "-" +
           hex(12, seed + 4);
}

// Every issuer's key, as the issuer documents its lead, characters and
// length, is masked whole: bare in a sentence and as a value.
TEST(MaskCredentials, IssuerKeysFamilyByFamily) {
    struct Case {
        const char* family;
        std::string key;
    };
    const Case cases[] = {
        {"cloud", "AKIA" + made_up(kCapitalChars, 16, 1)},
        {"cloud", "ASIA" + made_up(kCapitalChars, 16, 2)},
        {"cloud", "AIza" + b64url(35, 3)},
        {"cloud", "GOCSPX-" + b64url(28, 4)},
        {"cloud", "ya29." + b64url(80, 5)},
        {"cloud", "1//0g" + b64url(70, 6)},
        {"cloud", alnum(3, 7) + "8Q~" + made_up("ABCDEFGHabcdefgh0123456789_~.-", 34, 8)},
        {"cloud", alnum(76, 9) + "AZDO" + alnum(4, 10)},
        {"cloud", "LTAI5t" + alnum(18, 11)},
        {"cloud", "AKID" + alnum(32, 12)},
        {"cloud", "dop_v1_" + hex(64, 13)},
        {"cloud", "doo_v1_" + hex(64, 14)},
        {"cloud", "dor_v1_" + hex(64, 15)},
        {"cloud", "HRKU-AA" + b64url(58, 16)},
        {"cloud", "v1.0-" + hex(24, 17) + "-" + hex(146, 18)},
        {"cloud", "FlyV1 fm2_" + b64(120, 19)},
        {"cloud", "fo1_" + b64url(43, 20)},
        {"cloud", "vcp_" + alnum(56, 21)},
        {"cloud", "nfp_" + alnum(36, 22)},
        {"cloud", "pul-" + hex(40, 23)},
        {"cloud", alnum(14, 24) + ".atlasv1." + b64url(67, 25)},
        {"cloud", "hvs." + b64url(90, 26)},
        {"cloud", "hvb." + b64url(138, 27)},
        {"cloud", "s." + alnum(24, 28)},
        {"cloud", "dp.pt." + alnum(43, 29)},
        {"cloud", "dp.st." + alnum(43, 30)},
        {"cloud", "dp.sa." + alnum(43, 31)},
        {"cloud", "ops_eyJ" + b64(200, 32)},
        {"cloud", "rnd_" + alnum(32, 33)},
        {"cloud", "sbp_" + hex(40, 34)},
        {"cloud", "sb_secret_" + b64url(31, 35)},
        {"cloud", "pscale_tkn_" + b64url(43, 36)},
        {"cloud", "napi_" + alnum(64, 37)},
        {"payment", "sk_live_" + alnum(24, 40)},
        {"payment", "rk_test_" + alnum(24, 41)},
        {"payment", "whsec_" + b64(32, 42)},
        {"payment", "sq0atp-" + b64url(22, 43)},
        {"payment", "sq0csp-" + b64url(43, 44)},
        {"payment", "EAAA" + b64url(60, 45)},
        {"payment", "EAAB" + alnum(180, 46)},
        {"payment", "access_token$production$" + made_up(kSmallChars, 16, 47) + "$" + hex(32, 48)},
        {"payment", "rzp_live_" + alnum(14, 49)},
        {"payment", "FLWSECK_TEST-" + hex(32, 50) + "-X"},
        {"payment", "access-sandbox-" + uuid(51)},
        {"payment", "pdl_live_apikey_" + alnum(40, 52)},
        {"mail", "SG." + b64url(22, 60) + "." + b64url(43, 61)},
        {"mail", "key-" + hex(32, 62)},
        {"mail", hex(32, 63) + "-us12"},
        {"mail", "md-" + b64url(22, 64)},
        {"mail", "xkeysib-" + hex(64, 65) + "-" + alnum(16, 66)},
        {"mail", "re_" + alnum(8, 67) + "_" + alnum(24, 68)},
        {"mail", "mlsn." + hex(64, 69)},
        {"chat", "xoxb-" + made_up("0123456789", 12, 70) + "-" + made_up("0123456789", 13, 71) + "-" + alnum(24, 72)},
        {"chat", "xoxe.xoxp-1-" + alnum(140, 73)},
        {"chat", "xoxe-1-" + alnum(140, 74)},
        {"chat", "xoxc-" + made_up("0123456789", 12, 75) + "-" + alnum(60, 76)},
        {"chat", "xoxs-" + made_up("0123456789", 12, 77) + "-" + alnum(60, 78)},
        {"chat", "M" + b64url(23, 79) + "." + b64url(6, 80) + "." + b64url(27, 81)},
        {"chat", "SK" + hex(32, 82)},
        {"chat", "AC" + hex(32, 83)},
        {"chat", "oauth:" + made_up(kSmallChars, 30, 84)},
        {"chat", "dG9rOj" + b64(54, 85)},
        {"code", "ghp_" + alnum(36, 90)},
        {"code", "github_pat_" + made_up("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz_", 82, 91)},
        {"code", "glpat-" + b64url(20, 92)},
        {"code", "glptt-" + hex(40, 93)},
        {"code", "gldt-" + b64url(20, 94)},
        {"code", "glrt-" + b64url(20, 95)},
        {"code", "glcbt-64_" + b64url(20, 96)},
        {"code", "gloas-" + hex(64, 97)},
        {"code", "glft-" + b64url(20, 98)},
        {"code", "glagent-" + b64url(50, 99)},
        {"code", "GR1348941" + b64url(20, 100)},
        {"code", "ATBB" + alnum(32, 101)},
        {"code", "ATATT3x" + b64url(180, 102)},
        {"code", "npm_" + alnum(36, 103)},
        {"code", "pypi-AgEIcHlwaS5vcmc" + b64url(70, 104)},
        {"code", "rubygems_" + hex(48, 105)},
        {"code", "oy2" + made_up(kSmallChars, 43, 106)},
        {"code", "cio" + alnum(32, 107)},
        {"code", "dckr_pat_" + b64url(27, 108)},
        {"code", "AKCp" + alnum(69, 109)},
        {"code", "cmVmdGtu" + b64(56, 110)},
        {"code", "CCIPAT_" + alnum(40, 111)},
        {"code", "bkua_" + hex(40, 112)},
        {"code", "squ_" + hex(40, 113)},
        {"code", "CLOJARS_" + hex(60, 114)},
        {"code", "sgp_" + hex(40, 115)},
        {"code", "ddp_" + alnum(36, 116)},
        {"code", "PMAK-" + hex(24, 117) + "-" + hex(34, 118)},
        {"code", "rdme_" + made_up(kSmallChars, 70, 119)},
        {"code", "pnu_" + alnum(36, 120)},
        {"AI", "sk-proj-" + b64url(150, 130)},
        {"AI", "sk-ant-api03-" + b64url(93, 131) + "AA"},
        {"AI", "sk-svcacct-" + b64url(150, 132)},
        {"AI", "sk-or-v1-" + hex(64, 133)},
        {"AI", "hf_" + made_up(kLetterChars, 34, 134)},
        {"AI", "api_org_" + made_up(kLetterChars, 34, 135)},
        {"AI", "gsk_" + alnum(52, 136)},
        {"AI", "xai-" + alnum(80, 137)},
        {"AI", "pplx-" + alnum(48, 138)},
        {"AI", "r8_" + alnum(37, 139)},
        {"AI", "csk-" + alnum(48, 140)},
        {"AI", "nvapi-" + b64url(64, 141)},
        {"AI", "tvly-dev-" + alnum(32, 142)},
        {"AI", "fc-" + hex(32, 143)},
        {"AI", "lsv2_pt_" + hex(32, 144) + "_" + hex(10, 145)},
        {"AI", "pcsk_" + alnum(6, 146) + "_" + alnum(60, 147)},
        {"AI", "sk_" + hex(48, 148)},
        {"AI", "fw_" + alnum(24, 149)},
        {"AI", "app-" + alnum(24, 150)},
        {"AI", "esecret_" + alnum(30, 151)},
        {"observability", "glsa_" + alnum(32, 160) + "_" + hex(8, 161)},
        {"observability", "glc_" + b64(60, 162)},
        {"observability", "eyJrIjoi" + b64(70, 163)},
        {"observability", "NRAK-" + made_up(kCapitalChars, 27, 164)},
        {"observability", "NRII-" + b64url(32, 165)},
        {"observability", "NRJS-" + hex(19, 166)},
        {"observability", hex(36, 167) + "NRAL"},
        {"observability", "sntrys_eyJ" + b64(80, 168)},
        {"observability", "sntryu_" + hex(64, 169)},
        {"observability", "dt0c01." + made_up(kCapitalChars, 24, 170) + "." + alnum(64, 171)},
        {"observability", "hcaik_01" + alnum(58, 172)},
        {"observability", "phx_" + alnum(43, 173)},
        {"observability", "sdk-" + uuid(174)},
        {"observability", "xaat-" + uuid(175)},
        {"SaaS", "shpat_" + hex(32, 180)},
        {"SaaS", "shpca_" + hex(32, 181)},
        {"SaaS", "shppa_" + hex(32, 182)},
        {"SaaS", "shpss_" + hex(32, 183)},
        {"SaaS", "ntn_" + alnum(46, 184)},
        {"SaaS", "secret_" + alnum(43, 185)},
        {"SaaS", "lin_api_" + alnum(40, 186)},
        {"SaaS", "figd_" + b64url(40, 187)},
        {"SaaS", "pat" + alnum(14, 188) + "." + hex(64, 189)},
        {"SaaS", "key" + alnum(14, 190)},
        {"SaaS", "1/" + made_up("0123456789", 16, 191) + ":" + hex(32, 192)},
        {"SaaS", "2/" + made_up("0123456789", 16, 193) + "/" + made_up("0123456789", 16, 194) + ":" + hex(32, 195)},
        {"SaaS", "pat-na1-" + uuid(196)},
        {"SaaS", "tfp_" + b64url(44, 197)},
        {"SaaS", "sk.eyJ" + b64url(80, 198)},
        {"SaaS", "pk.eyJ" + b64url(80, 199)},
        {"SaaS", "sl." + b64url(130, 200)},
        {"SaaS", "CFPAT-" + b64url(43, 201)},
        {"SaaS", "shippo_live_" + hex(40, 202)},
        {"SaaS", "EZAK" + alnum(54, 203)},
        {"SaaS", "pk_12345678_" + made_up(kCapitalChars, 32, 204)},
        {"SaaS", "IST.eyJ" + b64url(100, 205)},
        {"SaaS", "00D5g000004Xy1z!" + alnum(90, 206)},
        {"SaaS", "1000." + hex(32, 207) + "." + hex(32, 208)},
        {"SaaS", "AAAAAAAAAAAAAAAAAAAAA" + alnum(20, 209) + "%2B" + alnum(30, 210) + "%3D" + alnum(40, 211)},
        {"keys", "AGE-SECRET-KEY-1" + made_up("QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L", 58, 220)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mask_credentials("use " + c.key + " now"), "use ******** now") << c.family << ": " << c.key;
        EXPECT_EQ(mask_credentials("KEY=" + c.key + "\n"), "KEY=********\n") << c.family << ": " << c.key;
    }
}

// Keys that stand inside something longer: only the key goes.
TEST(MaskCredentials, KeysInsideAddressesAndConnectionStrings) {
    struct Case {
        std::string in, out;
    };
    const std::string account_key = b64(86, 300) + "==";
    const std::string sentry = hex(32, 301);
    const Case cases[] = {
        {"DefaultEndpointsProtocol=https;AccountName=shop;AccountKey=" + account_key + ";EndpointSuffix=core.windows.net",
         "DefaultEndpointsProtocol=https;AccountName=shop;AccountKey=********;EndpointSuffix=core.windows.net"},
        {"https://" + sentry + "@o123456.ingest.sentry.io/1234567", "https://********@o123456.ingest.sentry.io/1234567"},
        {"https://discord.com/api/webhooks/123456789012345678/" + b64url(68, 302),
         "https://discord.com/api/webhooks/123456789012345678/********"},
        {"https://shop.webhook.office.com/webhookb2/" + uuid(303) + "@" + uuid(304) + "/IncomingWebhook/" + hex(32, 305),
         "https://shop.webhook.office.com/webhookb2/********"},
        {"git clone https://x-access-token:ghs_" + alnum(36, 306) + "@github.com/shop/app.git",
         "git clone https://x-access-token:********@github.com/shop/app.git"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_credentials(c.in), c.out) << c.in;
}

// Every way an owner writes a password or a key after its name: the value
// goes, the name and the rest of the line stay.
TEST(MaskCredentials, EveryFormOfANamedValue) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        // everyday names
        {"PW：Zq8vRt2m", "PW：********"},
        {"ID: shop01 / PW: Zq8vRt2m", "ID: shop01 / PW: ********"},
        {"パス：Zq8vRt2m", "パス：********"},
        {"DB_PASS=Zq8vRt2m", "DB_PASS=********"},
        {"SMTP_PASS=hunter22", "SMTP_PASS=********"},
        {"MYSQL_PWD=hunter22 mysql -u root", "MYSQL_PWD=******** mysql -u root"},
        {"pwd=hunter22", "pwd=********"},
        {"pass: hunter22", "pass: ********"},
        {R"({"pass": "hunter22"})", R"({"pass": "********"})"},
        {"dbPass = 'Zq8vRt2m'", "dbPass = '********'"},
        {"KEY=9f8e7d6c5b4a39281706", "KEY=********"},
        {"auth_token: 9f8e7d6c5b4a", "auth_token: ********"},
        {"signature=9f8e7d6c5b4a39281706", "signature=********"},
        {"https://x.blob.core.windows.net/c?sv=2022&sig=AbC123xYz%2Fqq%3D&se=1", "https://x.blob.core.windows.net/c?sv=2022&sig=********&se=1"},
        // assignment forms
        {"password := \"Zq8vRt2m\"", "password := \"********\""},
        {"'password' => 'Zq8vRt2m',", "'password' => '********',"},
        {"$cfg['password'] = 'Zq8vRt2m';", "$cfg['password'] = '********';"},
        {"パスワード＝Zq8vRt2m", "パスワード＝********"},
        {"<password>Zq8vRt2m</password>", "<password>********</password>"},
        {"<apiKey>9f8e7d6c5b4a39281706</apiKey>", "<apiKey>********</apiKey>"},
        // command lines
        {"curl -u shop:Zq8vRt2m https://api.example.com", "curl -u shop:******** https://api.example.com"},
        {"mysql -h db -u root -pZq8vRt2m shop", "mysql -h db -u root -p******** shop"},
        {"sshpass -p 'Zq8vRt2m' ssh shop@host", "sshpass -p '********' ssh shop@host"},
        {"PGPASSWORD=Zq8vRt2m psql -h db", "PGPASSWORD=******** psql -h db"},
        {"deploy --password Zq8vRt2m --force", "deploy --password ******** --force"},
        {"cli --api-key 9f8e7d6c5b4a39281706", "cli --api-key ********"},
        // headers
        {"Cookie: sessionid=9f8e7d6c5b4a; csrftoken=AbC123xYz", "Cookie: ********"},
        {"Set-Cookie: sid=9f8e7d6c5b4a; Path=/; HttpOnly", "Set-Cookie: ********"},
        {"Authorization: SSWS 00" + b64url(40, 310), "Authorization: SSWS ********"},
        {"Authorization: Token token=y_NbAkKc66ryYTWUXYEu", "Authorization: Token ********"},
        // files
        {"machine api.example.com login shop password Zq8vRt2m", "machine api.example.com login shop password ********"},
        {"machine api.example.com\n  login shop\n  password Zq8vRt2m\n", "machine api.example.com\n  login shop\n  password ********\n"},
        {R"({"auths": {"https://index.docker.io/v1/": {"auth": "c2hvcDpacThWUnQybQ=="}}})",
         R"({"auths": {"https://index.docker.io/v1/": {"auth": "********"}}})"},
        // passwords in groups, and on the next line
        {"アプリパスワード：abcd efgh ijkl mnop", "アプリパスワード：********"},
        {"パスワードは abcd efgh ijkl mnop です", "パスワードは ******** です"},
        {"パスワード：\nZq8vRt2m\n次の行", "パスワード：\n********\n次の行"},
        {"password:\n  Zq8vRt2m", "password:\n  ********"},
        {"ログインパスワード\r\nZq8vRt2m\r\n", "ログインパスワード\r\n********\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_credentials(c.in), c.out) << c.in;
}

// Texts about passwords and keys, and names and numbers near the words, that
// hold none: they reach the advisor as written.
TEST(MaskCredentials, ProseAboutSecretsStaysAsWritten) {
    const std::string kept[] = {
        "パスワード：8文字以上の英数字",
        "暗証番号：4桁の数字",
        "シークレット：VIP2024会員",
        "Add a password: field to the signup form",
        "sk-hynix-quarterly-results-2024.csv",
        "- (id)hf_requiredCharacteristicForService;",
        "re_compile_pattern_for_tokens_and_words",
        "PWD=/home/shop/project",
        "パス：/usr/local/bin",
        "パスポート：TK1234567",
        "pass: 128 fail: 0",
        "token_count: 5, session_timeout: 3600, password_min_length: 8",
        "deploy --key server.key --password-file ./pw.txt",
        "docker run -u 1000:1000 image",
        "Enter your password please",
        "key: greeting.hello",
        "Cookie: の設定を見直す",
        "api_key: your-api-key-here",
        "token=xxxxxxxxxxxxxxxx",
        "git push -u origin main",
        "mkdir -p build && mysql --help",
    };
    for (const std::string& t : kept) EXPECT_EQ(mask_credentials(t), t) << t;
    // A whole key does not take the next line's first word with it.
    const std::string ghp = "ghp_" + alnum(36, 320);
    EXPECT_EQ(mask_credentials(ghp + "\nREADME2 を更新"), "********\nREADME2 を更新");
    EXPECT_EQ(mask_credentials("sk-proj-" + b64url(150, 321) + "\nTests2 passed"), "********\nTests2 passed");
}

std::string full_width(std::string_view ascii) {
    std::string out;
    for (const char ch : ascii) {
        const char32_t cp = 0xFF01 + static_cast<char32_t>(ch - '!');
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

// Keys and passwords written so that they do not look like themselves: read
// through, and the original bytes masked.
TEST(MaskCredentials, DisguisedFormsAreReadThroughAndMaskedAsWritten) {
    struct Case {
        std::string in, out;
    };
    const std::string key = "sk-proj-" + b64url(60, 330);
    const std::string ghp = "ghp_" + alnum(36, 331);
    const std::string pem_body = b64(64, 332) + "\\n" + b64(64, 333) + "\\n" + b64(20, 334);
    const Case cases[] = {
        {"鍵は " + full_width(key) + " です", "鍵は ******** です"},
        {full_width("password") + "：" + full_width("hunter22"), full_width("password") + "：********"},
        {"key " + key.substr(0, 20) + "\u200B" + key.substr(20) + " end", "key ******** end"},
        {"key " + ghp.substr(0, 10) + "\u00AD" + ghp.substr(10) + " end", "key ******** end"},
        {"key " + ghp.substr(0, 10) + "\u202E\u2060" + ghp.substr(10) + " end", "key ******** end"},
        {"\uFEFF" + ghp, "\uFEFF********"},
        {"q=sk%2Dproj%2D" + b64url(60, 335) + "&x=1", "q=********&x=1"},
        {"redirect=%2Fcb%3Faccess_token%3D" + alnum(30, 336) + "%26s%3D1", "redirect=%2Fcb%3Faccess_token%3D********%26s%3D1"},
        {R"({"signing": "-----BEGIN PRIVATE KEY-----\n)" + pem_body + R"(\n-----END PRIVATE KEY-----\n", "n": 1})",
         R"({"signing": "********\n", "n": 1})"},
        {"-----BEGIN EC PRIVATE KEY----- " + b64(64, 337) + " " + b64(40, 338) + " -----END EC PRIVATE KEY-----",
         "********"},
        {"パスワード　：　Ｚｑ８ｖＲｔ２ｍ", "パスワード　：　********"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_credentials(c.in), c.out) << c.in;
}

// Values from outside put on one line and joined: each is masked as it
// stands first, so a key split over its lines and a password beside the
// separator are masked as they are everywhere else.
TEST(MaskCredentials, MaskedJoinMasksEachValueInItsOwnForm) {
    const std::string pem = "-----BEGIN PRIVATE KEY-----\n" + b64(64, 340) + "\n" + b64(30, 341) + "\n-----END PRIVATE KEY-----";
    EXPECT_EQ(masked_join({"password: Hunter2Xy", "毎月の売上", pem, "sk-ant-api03-QWERTYUIOPASDF\nGHJKLZXCVBNM1234567890"}, " / "),
              "password: ******** / 毎月の売上 / ******** / ********");
    EXPECT_EQ(masked_join({"一行目\n二行目"}, "、"), "一行目 二行目");
    EXPECT_EQ(masked_join({}, " / "), "");
}

// The text is read in stretches: a key, a key block or a named value that
// stands across where one stretch ends is masked as anywhere else.
TEST(MaskCredentials, WhatStandsAcrossStretchesIsMaskedWhole) {
    const std::string ghp = "ghp_" + alnum(36, 350);
    std::string pem = "-----BEGIN RSA PRIVATE KEY-----\n";
    for (uint32_t i = 0; i < 50; ++i) pem += b64(64, 351 + i) + "\n";  // longer than what is read beyond a stretch
    pem += "-----END RSA PRIVATE KEY-----";
    const std::string secrets[] = {ghp, pem, "password=Zq8vRt2m", "sk-ant-api03-QWERTYUIOPASDF\nGHJKLZXCVBNM1234567890"};
    const std::string masked[] = {"********", "********", "password=********", "********"};
    for (const size_t at : {3060u, 3071u, 3072u, 4080u, 4094u, 4095u, 4096u, 4097u, 8190u, 8192u}) {
        for (const bool lines : {false, true}) {
            std::string filler;
            while (filler.size() < at) filler += lines && filler.size() % 100 == 98 ? "\n" : " ";
            for (size_t k = 0; k < std::size(secrets); ++k) {
                const std::string text = filler + secrets[k] + " 以上";
                EXPECT_EQ(mask_credentials(text), filler + masked[k] + " 以上") << "at " << at << " row " << k;
            }
        }
    }
}

// Texts dense with leads whose bodies are words, and names whose values run
// on, come back whole (or masked once) without reading the text again for
// every match; the answer is checked, not the time.
TEST(MaskCredentials, RunsOfRefusedMatchesComeBackWhole) {
    std::string words, prose, names;
    for (int i = 0; i < 20000; ++i) words += "sk-sk-hf_hf_re_re_app-key-";
    for (int i = 0; i < 5000; ++i) prose += "パスワード：8文字以上の英数字。token: 5 Secret:Workshop\n";
    for (int i = 0; i < 20000; ++i) names += "token=token=token:";
    for (const std::string* t : {&words, &prose, &names}) EXPECT_TRUE(mask_credentials(*t) == *t) << t->substr(0, 60);
    std::string keys;
    for (int i = 0; i < 5000; ++i) keys += "password=Zq8vRt2m token=x9Kq2mPzR4 ghp_" + alnum(36, 400) + "\n";
    std::string masked;
    for (int i = 0; i < 5000; ++i) masked += "password=******** token=******** ********\n";
    EXPECT_TRUE(mask_credentials(keys) == masked);
}

}  // namespace
