/*
 * Exercises saving, masking, reporting, deleting and verifying a UTAGE API key against a fake
 * server and a fake home folder. The stored key, the database path and the log of requests are all
 * reached through the FakeUtage a test builds first, so it has to exist before a key or an
 * AppState is used. Some checks call the functions directly and others go through call_command,
 * which shows how a result or an error looks once it is wrapped in an Answer.
 */
#include "utage/key.h"

#include <gtest/gtest.h>

#include <string>

#include "base/db.h"
#include "base/secret_store.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/utage_fake.h"

using namespace quorvane;
using quorvane::testing::call_command;
using quorvane::testing::FakeApp;
using quorvane::testing::FakeUtage;
using quorvane::testing::UtageReply;
using quorvane::testing::kTestUtageKey;
using quorvane::testing::write_file;

namespace {

const std::string kForm = "UTAGE の API キーの形が違います（32〜256 文字の英数字）";
const std::string kBadChar = "UTAGE の API キーに使えない文字が入っています";

// A failed read also comes out as nullopt, the value the tests expect for "no key", so a test that
// has to tell the two apart must call read_secret itself.
std::optional<std::string> stored() {
    auto r = read_secret(kSecretUtageApiKey);
    if (!r) return std::nullopt;
    return *r;
}

// A failed Answer carries its message as a JSON string; get takes it out without the quotes that
// dump would add, so it can be compared with plain text.
std::string text_of(const Answer& a) { return a.ok ? a.value.dump() : a.value.get<std::string>(); }

}  // namespace

// The order of the checks shows in 300 dots: they are both too long and made of a refused
// character, and the length error wins. Surrounding blanks, the ideographic space U+3000 included,
// are cut before the length is measured, so a key of nothing but blanks is reported as empty. Both
// ends of the range, 32 and 256, are accepted, while 31 and 257 are refused.
TEST(UtageKey, SaveChecksEmptinessThenLengthThenCharacters) {
    FakeUtage fake;
    const std::string forty(40, 'k');
    struct Case {
        std::string key;
        std::optional<std::string> error;
        std::optional<std::string> kept;
    };
    const Case cases[] = {
        {"", "UTAGE の API キーが空です", std::nullopt},
        {" \t\u3000 ", "UTAGE の API キーが空です", std::nullopt},
        {std::string(31, 'a'), kForm, std::nullopt},
        {std::string(300, '.'), kForm, std::nullopt},
        {std::string(257, 'a'), kForm, std::nullopt},
        {std::string(39, 'a') + ".", kBadChar, std::nullopt},
        {std::string(20, 'a') + "あ" + std::string(20, 'a'), kBadChar, std::nullopt},
        {std::string(32, 'a'), std::nullopt, std::string(32, 'a')},
        {std::string(256, 'Z'), std::nullopt, std::string(256, 'Z')},
        {"  " + forty + "\u3000\n", std::nullopt, forty},
        {"Ab_9-" + std::string(35, 'x'), std::nullopt, "Ab_9-" + std::string(35, 'x')},
    };
    for (const Case& c : cases) {
        // Clears what the previous case saved; otherwise a refused key could appear to have been
        // stored.
        ASSERT_TRUE(delete_secret(kSecretUtageApiKey));
        auto r = utage::utage_save_key(c.key);
        if (c.error) {
            ASSERT_FALSE(r) << c.key;
            EXPECT_EQ(r.error(), *c.error) << c.key;
            EXPECT_EQ(stored(), std::nullopt) << c.key;
        } else {
            // gtest evaluates the streamed part only when the expectation fails, so r.error() is
            // not read on a successful result.
            EXPECT_TRUE(r) << c.key << ": " << r.error();
            EXPECT_EQ(stored(), c.kept) << c.key;
        }
    }
    // The file never holds the key in the clear.
    auto file = quorvane::testing::read_file(fake.home().config_dir() / "credentials.json");
    // The last case in the table saved a key beginning with Ab_9-, so that is the key in the store
    // when the file is searched.
    EXPECT_EQ(file.find("Ab_9-"), std::string::npos);
}

// Eight characters is the shortest key that shows its last four; seven or fewer give four bullets
// and nothing else. Keys of 8 and of 40 characters both get eight bullets, so the mask does not
// give away the length.
TEST(UtageKey, MaskShowsOnlyTheLastFourCharacters) {
    EXPECT_EQ(utage::mask_key(std::string(36, 'a') + "WXYZ"), "••••••••WXYZ");
    EXPECT_EQ(utage::mask_key("abcdefgh"), "••••••••efgh");
    EXPECT_EQ(utage::mask_key("abcdefg"), "••••");
    EXPECT_EQ(utage::mask_key(""), "••••");
}

TEST(UtageKey, StatusAnswersTheStoredFiguresOrTheError) {
    FakeUtage fake;
    AppState state{fake.db_path()};

    auto none = utage::utage_status(state);
    ASSERT_TRUE(none) << none.error();
    // The whole text is compared, so the key order counts too, and a missing key has to appear as
    // null rather than be left out.
    EXPECT_EQ(none->dump(),
              R"({"customer_rows_in_db":0,"customer_uniq_in_db":0,"has_key":false,"masked_key":null,)"
              R"("payment_rows_in_db":0,"payment_sum_in_db":0})");

    fake.store_key();
    {
        auto db = open_app_db(state);
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(db->exec(
            "INSERT INTO customer (source, name, email) VALUES ('utage','A','a@x.jp'),('utage','A2',' A@X.jp '),"
            "('utage','B',NULL),('csv','C','c@x.jp');"
            "INSERT INTO import_payment (source, txn_id, amount) VALUES ('utage_kessai','t1',1000),"
            "('utage_kessai','t2',2500),('stripe','s1',99999),('utage_kessai_deprecated_daily','d1',7);"));
    }
    auto some = utage::utage_status(state);
    ASSERT_TRUE(some) << some.error();
    EXPECT_EQ((*some)["has_key"], true);
    EXPECT_EQ((*some)["masked_key"], "••••••••ABCD");
    EXPECT_EQ((*some)["customer_rows_in_db"], 3);
    EXPECT_EQ((*some)["customer_uniq_in_db"], 1);
    EXPECT_EQ((*some)["payment_rows_in_db"], 2);
    EXPECT_EQ((*some)["payment_sum_in_db"], 3500);

    // Sales an older version stored with 19-digit amounts are counted but not
    // summed: their sum would overflow, and the card showed 0 rows, 0 yen.
    {
        auto db = open_app_db(state);
        ASSERT_TRUE(db) << db.error();
        // Each amount fits in a signed 64-bit integer, but together they do not. The row count
        // therefore goes from 2 to 4 while the sum stays at 3500.
        ASSERT_TRUE(db->exec("INSERT INTO import_payment (source, txn_id, amount) VALUES "
                             "('utage_kessai','big1',9111111111111111111),('utage_kessai','big2',5111111111111111111);"));
    }
    FakeApp app;
    Answer old = call_command("utage_status", nlohmann::json::object(), &state, &app);
    ASSERT_TRUE(old.ok) << text_of(old);
    EXPECT_EQ(old.value["payment_rows_in_db"], 4);
    EXPECT_EQ(old.value["payment_sum_in_db"], 3500);
    EXPECT_EQ(old.value["customer_rows_in_db"], 3);

    // An unreadable store reads as no key; a database that cannot be opened
    // is answered as its error, not as zero counts.
    write_file(fake.home().config_dir() / "credentials.json", "{not json");
    auto keyless = utage::utage_status(state);
    ASSERT_TRUE(keyless) << keyless.error();
    EXPECT_EQ((*keyless)["has_key"], false);
    EXPECT_EQ((*keyless)["masked_key"], nullptr);
    // The figures still come from the database, so a damaged credentials file does not blank them.
    EXPECT_EQ((*keyless)["payment_rows_in_db"], 4);
    std::filesystem::create_directories(fake.home().root() / "blocked");
    AppState nowhere{(fake.home().root() / "blocked").string()};  // a folder, not a database file
    auto broken = utage::utage_status(nowhere);
    ASSERT_FALSE(broken);
    // The expected text is taken from open_app_db itself, so this checks that the error is passed
    // on unchanged and does not fix its wording.
    EXPECT_EQ(broken.error(), open_app_db(nowhere).error().display());
    Answer answered = call_command("utage_status", nlohmann::json::object(), &nowhere, &app);
    EXPECT_FALSE(answered.ok);
    EXPECT_EQ(text_of(answered), broken.error());
}

TEST(UtageKey, DeleteRemovesTheKeyAndAnAbsentOneIsNoError) {
    FakeUtage fake;
    fake.store_key();
    EXPECT_TRUE(utage::utage_delete_key());
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_TRUE(utage::utage_delete_key());
}

TEST(UtageVerify, CountsWhatTheKeySees) {
    FakeUtage fake(100);
    FakeApp app;
    AppState state{fake.db_path()};

    // Without a key nothing is asked; arguments are ignored.
    Answer missing = call_command("utage_verify", {{"apiKey", "x"}}, &state, &app);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(text_of(missing), utage::kMissingKey);
    // No request was counted, so the missing key was noticed before the server was contacted.
    EXPECT_EQ(fake.count(), 0u);

    fake.store_key();
    // The list holds one funnel but the total says 7, and 7 is expected: the count is read from
    // meta.total, not from the length of data.
    fake.script("/v1/funnels", {{200, R"({"data":[{"id":"f"}],"meta":{"total":7,"per_page":1}})", {}}});
    // The two event figures come from different places. events_count is meta.total, here 2, while
    // paid_events_count goes through the entries of data and finds three whose fee_type is exactly
    // "paid"; "free", "Paid" and the entry without the field are passed over.
    fake.script("/v1/events", {{200,
                                R"({"data":[{"fee_type":"paid"},{"fee_type":"free"},{"fee_type":"paid"},)"
                                R"({"fee_type":"Paid"},{"fee_type":"paid"},{}],"meta":{"total":2}})",
                                {}}});
    // A total that is not a JSON integer counts as 0 and is not an error: 4.0 here, and the string
    // "9" for the accounts below.
    fake.script("/v1/members", {{200, R"({"meta":{"total":4.0}})", {}}});
    fake.script("/v1/accounts", {{200, R"({"meta":{"total":"9"}})", {}}});
    Answer ok = call_command("utage_verify", nlohmann::json::object(), &state, &app);
    ASSERT_TRUE(ok.ok) << text_of(ok);
    EXPECT_EQ(ok.value.dump(),
              R"({"funnels_count":7,"events_count":2,"paid_events_count":3,"members_count":0,"accounts_count":0})");
    std::vector<std::string> targets;
    for (const auto& r : fake.server().requests()) targets.push_back(r.target);
    // The order of the requests is part of the check. Events are fetched 100 to a page because
    // their entries are inspected; the others need only the total, so one entry is enough.
    EXPECT_EQ(targets, (std::vector<std::string>{"/v1/funnels?per_page=1", "/v1/events?per_page=100",
                                                 "/v1/members?per_page=1", "/v1/accounts?per_page=1"}));
}

TEST(UtageVerify, StopsAtTheFirstFailure) {
    FakeUtage fake(100);
    fake.store_key();
    fake.script("/v1/funnels", {{200, R"({"meta":{"total":1}})", {}}});
    fake.script("/v1/events", {{401, "unauthorised", {}}});
    // A good answer is ready here, so a verify that carried on after the 401 would show up as a
    // third request in the count below.
    fake.script("/v1/members", {{200, "{}", {}}});
    auto r = utage::utage_verify();
    ASSERT_FALSE(r);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.error().display().rfind("AUTH: ", 0), 0u) << r.error();
    EXPECT_EQ(fake.count(), 2u);
}
