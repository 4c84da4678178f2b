/*
 * Exercises the life of the stored Stripe key: saving, masking, reporting it beside the database
 * figures, verifying it against a fake server, and deleting it. Some checks call the stripe
 * functions directly, while others go through call_command and compare the JSON or error text it
 * returns. The secret store is shared state that outlives a single call, so the order of saves and
 * deletes decides what the next check sees. The status and verify tests expect to start with no
 * key stored.
 */
#include "stripe/key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/db.h"
#include "base/secret_store.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/stripe_fake.h"

namespace quorvane::testing {
namespace {

using json = nlohmann::json;

// Expected for input that is not blank but lacks an accepted prefix. Blank input has its own
// message.
const std::string kFormText =
    "Stripe の秘密鍵の形が違います（sk_live_ / sk_test_ / rk_live_ / rk_test_ で始まる文字列です）";

TEST(StripeKey, SaveChecksTheFormAndStoresTheTrimmedKey) {
    FakeStripe fake;
    struct Case {
        std::string input;
        std::optional<std::string> error;  // none: stored as `stored`
        std::string stored;
    };
    // Trimming covers the full-width space U+3000 as well as ASCII blanks and newlines. Prefixes
    // are case-sensitive and need their last underscore: sk_live is refused, while sk_live_ passes
    // with nothing after it.
    const std::vector<Case> cases = {
        {"  \u3000", "Stripe の秘密鍵が空です", ""},
        {"", "Stripe の秘密鍵が空です", ""},
        {"pk_live_abcdef", kFormText, ""},
        {"sk_live", kFormText, ""},
        {"SK_LIVE_abc", kFormText, ""},
        {"sk_live_", std::nullopt, "sk_live_"},
        {" sk_test_abc\n", std::nullopt, "sk_test_abc"},
        {"\u3000rk_live_xyz", std::nullopt, "rk_live_xyz"},
        {"rk_test_1234567890", std::nullopt, "rk_test_1234567890"},
    };
    // The store is emptied before each save, so a refused input that leaves it empty shows that
    // nothing was written, and a key from the previous case cannot pass for this one.
    for (const auto& c : cases) {
        (void)delete_secret(kSecretStripeSecretKey);
        auto r = stripe::save_key(c.input);
        auto stored = read_secret(kSecretStripeSecretKey);
        // The outer result tells whether the read worked and the inner optional whether a key
        // exists, so an absent key is still a successful read.
        ASSERT_TRUE(stored);
        if (c.error) {
            ASSERT_FALSE(r) << c.input;
            EXPECT_EQ(r.error(), *c.error) << c.input;
            EXPECT_FALSE(stored->has_value()) << c.input;
            continue;
        }
        ASSERT_TRUE(r) << c.input << ": " << r.error();
        EXPECT_EQ(**stored, c.stored);
    }
    // The last case left a key behind, so the first delete removes a real one and the second finds
    // none.
    ASSERT_TRUE(stripe::stripe_delete_key());
    ASSERT_TRUE(stripe::stripe_delete_key());  // an absent key deletes fine
    EXPECT_FALSE(stripe::masked_key());
}

TEST(StripeKey, MaskShowsThePrefixAndTheLastFourCharacters) {
    struct Case {
        std::string key, masked;
    };
    // The length limit counts bytes, but the cut counts characters. The Japanese key has only 8
    // characters yet 24 bytes, so it passes the 12-byte limit and shows its first three and last
    // four characters whole, hiding one. The eight dots are fixed and do not reveal the key's
    // length.
    const std::vector<Case> cases = {
        {"sk_test_ab", "••••"},
        {"sk_test_abc", "••••"},             // 11 bytes
        {"sk_test_abcd", "sk_••••••••abcd"},  // 12 bytes
        {"sk_live_51HqABCDwxyz", "sk_••••••••wxyz"},
        {"abcdefghijklmnop", "abc••••••••mnop"},
        {"日本語の鍵ですよ", "日本語••••••••鍵ですよ"},
    };
    for (const auto& c : cases) EXPECT_EQ(stripe::mask_key(c.key), c.masked) << c.key;
}

TEST(StripeKey, StatusAnswersTheMaskAndTheStoredFigures) {
    FakeStripe fake;
    FakeApp app;
    AppState state = fake.state();
    Db db = fake.open();
    // The total is in yen: a dollar charge's 2,001 cents and a euro charge's
    // 1,000 cents are no yen. The converted euro charge adds its yen amount;
    // the dollar charge still waiting for a rate is counted beside the sum.
    ASSERT_TRUE(db.exec("INSERT INTO import_payment (source, txn_id, amount, currency, amount_jpy) VALUES "
                        "('stripe','a',47800,'jpy',47800),('stripe','b',2001,'usd',NULL),"
                        "('stripe','c',1000,'eur',1650),('utage_kessai','d',9999,'jpy',9999);"));

    auto none = call_command("stripe_status", json::object(), &state, &app);
    ASSERT_TRUE(none.ok);
    // Three stripe rows count and the utage_kessai row does not. The sum is 47800 + 1650 = 49450,
    // and the usd row with a NULL amount_jpy is the one pending. Comparing the dumped text also
    // pins the order of the fields.
    EXPECT_EQ(none.value.dump(),
              R"({"has_key":false,"masked_key":null,"pending_fx_in_db":1,"rows_in_db":3,"sum_in_db":49450})");

    ASSERT_TRUE(call_command("stripe_save_key", {{"secretKey", kTestStripeKey}}, &state, &app).ok);
    auto some = call_command("stripe_status", json::object(), &state, &app);
    ASSERT_TRUE(some.ok);
    EXPECT_EQ(some.value.dump(),
              R"({"has_key":true,"masked_key":"sk_••••••••mNoP","pending_fx_in_db":1,"rows_in_db":3,"sum_in_db":49450})");

    // A charge an older version stored with its net saturated at the 64-bit
    // limit is counted but not summed (the sum overflowed, and the card said
    // 0 rows, 0 yen).
    ASSERT_TRUE(db.exec("INSERT INTO import_payment (source, txn_id, amount, currency, amount_jpy) VALUES "
                        "('stripe','old',9223372036854775807,'jpy',9223372036854775807),"
                        "('stripe','older',9111111111111111111,'jpy',9111111111111111111);"));
    auto old = call_command("stripe_status", json::object(), &state, &app);
    ASSERT_TRUE(old.ok) << old.value.dump();
    // Both new rows raise the count from 3 to 5. The second is below the 64-bit limit and is still
    // left out of the sum, so the exclusion is not just a match on the maximum value.
    EXPECT_EQ(old.value["rows_in_db"], 5);
    EXPECT_EQ(old.value["sum_in_db"], 49450);

    // A database at a new path is made and holds nothing yet.
    AppState fresh{(fake.state().db_path + ".d/nowhere/x.db")};
    // The test makes no parent folders for this path, so opening the database has to create them
    // too.
    auto zero = call_command("stripe_status", json::object(), &fresh, &app);
    ASSERT_TRUE(zero.ok);
    EXPECT_EQ(zero.value["rows_in_db"], 0);
    EXPECT_EQ(zero.value["sum_in_db"], 0);

    // A database that cannot be opened is answered as its error, not as zero
    // figures.
    std::filesystem::create_directories(fake.state().db_path + ".folder");
    AppState broken{fake.state().db_path + ".folder"};  // a folder, not a database file
    auto failed = call_command("stripe_status", json::object(), &broken, &app);
    ASSERT_FALSE(failed.ok);
    // The expected text comes from opening the same path again, so the check follows the opener's
    // wording instead of repeating it.
    EXPECT_EQ(failed.value, open_app_db(broken).error().display());

    auto deleted = call_command("stripe_delete_key", json::object(), &state, &app);
    ASSERT_TRUE(deleted.ok);
    // A successful delete carries no data, so its value is JSON null.
    EXPECT_TRUE(deleted.value.is_null());
    EXPECT_EQ(call_command("stripe_status", json::object(), &state, &app).value["has_key"], false);
}

// A damaged database file stays on the status's error, with the opener's text.
TEST(StripeKey, StatusOnADamagedDatabaseCarriesTheFile) {
    FakeStripe fake;
    const std::string junk = fake.state().db_path + ".junk";
    { std::ofstream(junk) << std::string(8192, 'z'); }
    const AppState state{junk};
    // Called directly because the damaged_file field is read from the error object, whereas a
    // failed command is compared only as display text.
    auto r = stripe::stripe_status(state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), open_app_db(state).error().display());
    EXPECT_EQ(r.error().damaged_file, junk);
}

TEST(StripeKey, VerifyReadsAListOrAnAccount) {
    FakeStripe fake;
    FakeApp app;
    AppState state = fake.state();
    auto missing = call_command("stripe_verify", json::object(), &state, &app);
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "Stripe の秘密鍵がまだ入っていません。上の欄に貼って「鍵を保存」を先に押してください。");

    fake.store_key();
    struct Case {
        const char* name;
        json answer;
        std::string want;
    };
    // The shape of the body decides the reading, since all four answers come from the same path. A
    // list has no account details, so currency and mode come from its charge, or fall back to null
    // and false. For an account, the business name comes before the dashboard name, and an empty
    // one counts as missing. An empty email stays empty while an absent one becomes null, and a
    // livemode that is not a boolean reads as false.
    const std::vector<Case> cases = {
        {"list with a charge",
         {{"object", "list"}, {"data", {{{"id", "ch_1"}, {"currency", "jpy"}, {"livemode", true}}}}, {"has_more", true}},
         R"({"id":"","display_name":null,"email":null,"country":null,"default_currency":"jpy","livemode":true})"},
        {"empty list", {{"object", "list"}, {"data", json::array()}},
         R"({"id":"","display_name":null,"email":null,"country":null,"default_currency":null,"livemode":false})"},
        {"account with a business name",
         {{"id", "acct_1"}, {"email", ""}, {"country", "JP"}, {"default_currency", "jpy"}, {"livemode", false},
          {"business_profile", {{"name", "オリン商店"}}}, {"settings", {{"dashboard", {{"display_name", "別名"}}}}}},
         R"({"id":"acct_1","display_name":"オリン商店","email":"","country":"JP","default_currency":"jpy","livemode":false})"},
        {"account with a dashboard name",
         {{"id", "acct_2"}, {"business_profile", {{"name", ""}}}, {"settings", {{"dashboard", {{"display_name", "別名"}}}}},
          {"livemode", "yes"}},
         R"({"id":"acct_2","display_name":"別名","email":null,"country":null,"default_currency":null,"livemode":false})"},
    };
    for (const auto& c : cases) {
        fake.reply("/v1/charges", 200, c.answer.dump());
        // The unknown argument must not make the command fail.
        auto r = call_command("stripe_verify", {{"ignored", 1}}, &state, &app);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.value.dump();
        EXPECT_EQ(r.value.dump(), c.want) << c.name;
    }
    auto seen = fake.server().requests_to("/v1/charges");
    ASSERT_FALSE(seen.empty());
    // One charge is enough to read the currency and mode, so the request asks for no more.
    EXPECT_EQ(seen.back().target, "/v1/charges?limit=1");
}

}  // namespace
}  // namespace quorvane::testing
