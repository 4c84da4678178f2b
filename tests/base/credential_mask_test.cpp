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
        {"Token : abc", "Token : ********"},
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

TEST(MaskCredentials, MaskingTwiceChangesNothingMore) {
    const std::string once = mask_credentials("a " + kAnthropic + " token=x " + kJwt + "\n" + kPem + " secret: y");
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
}

}  // namespace
