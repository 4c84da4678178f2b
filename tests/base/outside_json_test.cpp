/*
 * Checks that JSON received or read back is refused once its nesting passes a fixed bound, instead
 * of exhausting the stack. It starts at the depth counter and the two parse functions, goes on
 * through the Stripe and UTAGE calls against fake services, and ends with a table of readers fed
 * the same two depths. The tests share one generator of nested arrays and one refusal text, which
 * the callers put behind their own lead words. Calls that reach a fake service run inside
 * `within`, so a hang shows up as a failed deadline.
 */
#include "base/outside_json.h"

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "aidoku/aidoku.h"
#include "app/command.h"
#include "app/geometry.h"
#include "base/request_json.h"
#include "base/sqlite.h"
#include "devdata/devdata.h"
#include "koushin/updater.h"
#include "mf/credentials.h"
#include "mf/office.h"
#include "mf/report_commands.h"
#include "mf/reports.h"
#include "sanbo/relay.h"
#include "settei/profile.h"
#include "stripe/charges.h"
#include "stripe/key.h"
#include "support/stripe_fake.h"
#include "support/temp_home.h"
#include "support/utage_fake.h"
#include "support/within.h"
#include "uriage/uriage_refresh.h"
#include "utage/key.h"

namespace quorvane {
namespace {

using testing::within;
constexpr std::chrono::seconds kDeadline{60};

// Builds valid JSON: a depth of 2 gives `[[]]`. A depth of 0 gives an empty text, which is no JSON
// value, so callers that splice the result into a document need at least 1.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(OutsideJsonTest, DepthIsCountedOutsideStringsOnly) {
    struct Case {
        std::string text;
        std::size_t max_depth;
        bool within;
    };
    // An object counts as a level just as an array does, so `{"a":[1]}` is two deep and fails at a
    // bound of 1. In the escaped-quote case, a counter that took `\"` for the end of the key would
    // go on to count the `[[` after it and arrive at 3.
    const Case cases[] = {
        {"{}", 1, true},
        {"{\"a\":[1]}", 1, false},
        {"{\"a\":[1]}", 2, true},
        {"\"[[[[[[\"", 1, true},               // brackets inside a string
        {"{\"k\\\"[[\":\"]]\"}", 1, true},      // an escaped quote keeps the string open
        {nested_arrays(64), 64, true},
        {nested_arrays(65), 64, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_depth_within(c.text, c.max_depth), c.within) << c.text;
    }
}

TEST(OutsideJsonTest, TooDeepIsRefusedLikeTextThatIsNotJson) {
    // 100,000 nested arrays: parsed, then written back out, this ran the stack out.
    const std::string hostile = "{\"metadata\":" + nested_arrays(100000) + "}";
    // Excess depth and broken syntax both come back as a discarded value, so a caller needs one
    // check for the two. The ordered variant has to hold the same bound as the plain one.
    EXPECT_TRUE(parse_outside_json(hostile).is_discarded());
    EXPECT_TRUE(parse_outside_ordered_json(hostile).is_discarded());
    EXPECT_TRUE(parse_outside_json("{oops").is_discarded());
    const auto ok = parse_outside_json("{\"id\":\"ch_1\",\"metadata\":{\"a\":[1,2]}}");
    ASSERT_FALSE(ok.is_discarded());
    EXPECT_EQ(ok["metadata"]["a"][1], 2);
}

// The bound stands here as the literal 64, not taken from `kMaxOutsideJsonDepth`, so a change of
// the bound has to be made in this text too.
const std::string kTooDeep = "JSON の入れ子が 64 段を超えていたので読みませんでした";

// A page of one charge whose metadata nests `depth` arrays: the page, its
// `data` and the charge are three levels more.
std::string charges_page(std::size_t depth) {
    return R"({"object":"list","has_more":false,"data":[{"id":"ch_deep","object":"charge","status":"succeeded",)"
           R"("currency":"jpy","amount":5000,"amount_refunded":0,"created":1749081600,"receipt_email":"r@x.jp",)"
           R"("metadata":)" +
           nested_arrays(depth) + "}]}";
}

// Counts over a database handle of its own, so it sees what a fetch has stored. A COUNT query
// yields one row even for an empty table, which is why the step must succeed before the column is
// read.
int64_t stripe_rows(testing::FakeStripe& fake) {
    Db db = fake.open();
    auto st = db.prepare("SELECT COUNT(*) FROM import_payment WHERE source='stripe'");
    EXPECT_TRUE(st);
    EXPECT_TRUE(*st->step());
    return st->int64(0);
}

TEST(OutsideJsonTest, AStripeChargeNestedTooDeepIsAnErrorNotACrash) {
    testing::FakeStripe fake;
    fake.store_key();
    fake.reply("/v1/charges", 200, charges_page(100000));
    const std::string refused = "Stripe の返事が読めません：" + kTooDeep;

    auto fetched = within(kDeadline, "stripe_fetch", [&] { return stripe::stripe_fetch(fake.state(), "2025-06-01", "2025-06-30"); });
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), refused);
    auto verified = within(kDeadline, "stripe_verify", [] { return stripe::stripe_verify(); });
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), refused);
    // One refused source does not fail the refresh: the call succeeds and the refusal sits in that
    // source's own result entry. The comparison is on dumped text, where the expected object's
    // keys come out alphabetically as error, ok, source.
    auto refreshed = within(kDeadline, "uriage_refresh", [&] { return uriage::uriage_refresh_on(fake.state(), "2025-06-10"); });
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_EQ((*refreshed)["results"][1].dump(), nlohmann::json({{"error", refused}, {"ok", false}, {"source", "Stripe"}}).dump());
    // Neither the fetch nor the refresh may leave a partial import behind after a refusal.
    EXPECT_EQ(stripe_rows(fake), 0);

    // At the bound the charge is read and stored, its metadata whole.
    fake.reply("/v1/charges", 200, charges_page(kMaxOutsideJsonDepth - 3));
    auto at_bound = within(kDeadline, "stripe_fetch", [&] { return stripe::stripe_fetch(fake.state(), "2025-06-01", "2025-06-30"); });
    ASSERT_TRUE(at_bound) << at_bound.error();
    EXPECT_EQ(at_bound->inserted, 1u);
    EXPECT_EQ(stripe_rows(fake), 1);
    // One array more than the accepted page: with the bound at 64, 61 arrays and the three outer
    // levels make 64 and pass, while 62 make 65 and are refused.
    fake.reply("/v1/charges", 200, charges_page(kMaxOutsideJsonDepth - 2));
    auto past = within(kDeadline, "stripe_fetch", [&] { return stripe::stripe_fetch(fake.state(), "2025-06-01", "2025-06-30"); });
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), refused);
}

TEST(OutsideJsonTest, AUtageAnswerNestedTooDeepIsAnError) {
    testing::FakeUtage fake;
    fake.store_key();
    // The nesting sits in `data`, beside a well-formed `meta`, so the answer has status 200 and
    // valid syntax and depth is the only ground for refusing it.
    fake.on("/v1/funnels", [](const httplib::Request&) {
        return testing::UtageReply{200, R"({"meta":{"total":1},"data":)" + nested_arrays(100000) + "}", {}};
    });
    auto verified = within(kDeadline, "utage_verify", [] { return utage::utage_verify(); });
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "UTAGE の返事が読めません：" + kTooDeep);
    EXPECT_EQ(fake.count(), 1u) << "not retried";
}

TEST(OutsideJsonTest, EveryReaderOfOutsideJsonRefusesNestingPastTheBound) {
    testing::TempHome home;
    // `name` labels a failure through the trace. `accepts` has to tell a document that was read
    // from one that was refused, whatever result type the reader has.
    struct Case {
        const char* name;
        // Whether the reader accepts the document with `extra` as one more member.
        std::function<bool(const std::string& extra)> accepts;
    };
    // Each lambda puts `extra` into a document its reader otherwise handles. Where the reader
    // reports an error text, the lambda also checks that nesting is the reason given; readers that
    // return an optional or a discarded value can only be asked whether they succeeded.
    const Case cases[] = {
        {"update manifest",
         [](const std::string& extra) {
             auto r = koushin::read_manifest(R"({"version":"9.0.0","url":"https://x/p","signature":"s","extra":)" + extra + "}",
                                    "1.73.28", "linux-x86_64");
             if (!r) {
                 EXPECT_EQ(r.error(), "更新の案内が読めません：" + kTooDeep);
             }
             return r.ok();
         }},
        {"window.json",
         [](const std::string& extra) {
             return parse_window_json(R"({"w":1280,"h":800,"x":0,"y":0,"extra":)" + extra + "}").has_value();
         }},
        {"request of the page",
         [](const std::string& extra) {
             // Here `extra` lies inside the argument object, two levels below the top, so the
             // bound must hold for the whole envelope and not just for its outer members.
             return !parse_request_json(R"({"t":"x","n":"data_status","a":{"extra":)" + extra + "}}", "a").is_discarded();
         }},
        {"token answer",
         [](const std::string& extra) {
             auto r = mf::decode_token_response(
                 R"({"access_token":"a","token_type":"bearer","expires_in":3600,"extra":)" + extra + "}");
             if (!r) {
                 EXPECT_NE(r.error().find(kTooDeep), std::string::npos) << r.error();
             }
             return r.ok();
         }},
        {"accounts answer",
         [](const std::string& extra) {
             auto r = mf::parse_accounts(R"({"data":[{"name":"現金"}],"extra":)" + extra + "}");
             if (!r) {
                 EXPECT_NE(r.error().display().find(kTooDeep), std::string::npos) << r.error().display();
             }
             return r.ok();
         }},
        {"office answer",
         [](const std::string& extra) {
             return mf::parse_office(R"({"name":"事業所","extra":)" + extra + "}").has_value();
         }},
        {"stored report",
         [](const std::string& extra) { return mf::parse_report(R"({"rows":[],"extra":)" + extra + "}").has_value(); }},
        {"chat relay answer",
         [](const std::string& extra) {
             auto r = sanbo::read_chat_reply(R"({"answer":"はい","extra":)" + extra + "}");
             if (!r) {
                 EXPECT_NE(r.error().display().find(kTooDeep), std::string::npos) << r.error().display();
             }
             return r.ok();
         }},
        {"stored setup",
         [](const std::string& extra) {
             return settei::parse_setup(R"({"done":true,"extra":)" + extra + "}").has_value();
         }},
        {"AI-log folders",
         [&home](const std::string& extra) {
             // The file is rewritten on each call, so the deep document replaces the shallow one.
             // The loader reports no error; a list holding the one folder written here is the sign
             // that the file was read.
             testing::write_file(home.config_dir() / "aidoku_folders.json",
                                 R"({"folders":[{"path":"/x","engine":"claude_code","label":"l"}],"extra":)" + extra + "}");
             return aidoku::load_config(home.config_dir()).size() == 1;
         }},
        {"developer snapshot",
         [&home](const std::string& extra) {
             const auto file = home.root() / "snapshot.json";
             testing::write_file(file, R"({"extra":)" + extra + "}");
             // This document fails at either depth because it is no snapshot, so success cannot be
             // the measure. It counts as accepted when the error is about something other than
             // nesting.
             auto r = devdata::devdata_load(AppState{home.db_path()}, file.string());
             EXPECT_FALSE(r);  // not a snapshot either way
             return r ? true : r.error().display().find(kTooDeep) == std::string::npos;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shallow run proves that the additional member alone is no ground for refusal.
        // Without it, a reader that rejected unknown members would pass the deep check for the
        // wrong reason.
        EXPECT_TRUE(c.accepts(nested_arrays(3)));
        EXPECT_FALSE(c.accepts(nested_arrays(100000)));
    }
}

}  // namespace
}  // namespace quorvane
