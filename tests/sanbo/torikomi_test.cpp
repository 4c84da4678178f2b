/*
 * Checks the overview of import sources that read_torikomi_ichiran builds: thirteen lamps in
 * "alive", bare numbers in "counts", and in "rows" a display text and a "have" flag for each
 * listed source. The tests put rows into the database or files into the configuration folder, read
 * the overview and pick out single lamps and rows. These parts follow different rules for the same
 * data, so a source can be counted while its lamp stays dark, and several tests check them side by
 * side. A database that cannot be opened or a count that fails must come back as an error, not as
 * a source with nothing in it.
 */
#include "sanbo/torikomi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settei/profile.h"
#include "support/call_command.h"
#include "support/damaged_db.h"
#include "support/fake_app.h"
#include "support/fixtures.h"
#include "support/mf_link.h"
#include "support/temp_home.h"

namespace quorvane {
namespace {

// The done flag is the one value set here, and it is enough to light lamp 10 and turn the mokuhyo
// row to 入力済み.
settei::Setup done_setup() {
    quorvane::settei::Setup s;
    s.done = true;
    return s;
}

using nlohmann::json;
namespace fs = std::filesystem;

// Indexes of `alive` that are true.
std::vector<int> lit(const json& answer) {
    std::vector<int> out;
    for (size_t i = 0; i < answer["alive"].size(); ++i)
        if (answer["alive"][i].get<bool>()) out.push_back(static_cast<int>(i));
    return out;
}

// Finds the row by its key, so the tests do not depend on the order of the rows. For an unknown
// key it records a failure and returns null, which the caller can still index, so the test runs on
// to its other checks.
json row_of(const json& answer, const std::string& key) {
    for (const auto& r : answer["rows"])
        if (r["key"] == key) return r;
    ADD_FAILURE() << "no row " << key;
    return json();
}

json overview(testing::ShopDb& shop) {
    auto a = sanbo::read_torikomi_ichiran(shop.state(), shop.home().config_dir());
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(a.ok());
    return a ? *a : json();
}

// Stores n payments of the same amount, each with its own txn_id. Only amount is written and
// amount_jpy is left out, so the sums expected below rest on amount alone.
void pay(testing::ShopDb& shop, std::string_view source, int64_t amount, int n = 1) {
    static int next = 1;
    for (int i = 0; i < n; ++i) {
        auto r = shop.db().run(
            "INSERT INTO import_payment (source, txn_id, txn_date, amount, imported_at) "
            "VALUES (?1, ?2, '2026-08-03', ?3, '2026-09-01 00:00:00')",
            source, "t" + std::to_string(next++), amount);
        ASSERT_TRUE(r.ok()) << r.error().message;
    }
}

void write_text(const fs::path& p, const std::string& text) {
    // Lets a test place a file in the persona folder before anything has created that folder.
    fs::create_directories(p.parent_path());
    testing::write_file(p, text);
}

TEST(TorikomiIchiran, FreshHomeLightsOnlyTheFixedSourcesAndTheMissingList) {
    testing::TempHome home;
    testing::FakeApp app;
    AppState state{home.db_path()};
    Answer a = testing::call_command("torikomi_ichiran_status", json::object(), &state, &app);
    ASSERT_TRUE(a.ok) << answer_text(a);
    // Compared as text: the keys inside each object come sorted by name, while the rows keep the
    // order of the list. Lamps 1, 2 and 8 are lit although every count is 0 and every "have" is
    // false. Only the mf row has last_sync_at, and only freee has the status "no".
    EXPECT_EQ(answer_text(a),
              R"({"alive":[false,true,true,false,false,false,false,false,true,false,false,false,false],)"
              R"("counts":{"aidoku_folders":0,"aidoku_sessions":0,"atmark":0,"customer":0,"customer_month":0,)"
              R"("import_payment_stripe":0,"import_payment_stripe_sum":0,"import_payment_utage":0,)"
              R"("import_payment_utage_sum":0,"kiroku_chunks":0,"kiroku_docs":0,"mf_periods":0,"persona":0,"product":0},)"
              R"("rows":[{"cnt":"0 期分","have":false,"key":"mf","last_sync_at":null,"status":"ok"},)"
              R"({"cnt":"─","have":false,"key":"freee","status":"no"},)"
              R"({"cnt":"0 件","have":false,"key":"stripe","status":"ok"},)"
              R"({"cnt":"0 件","have":false,"key":"utage_payment","status":"ok"},)"
              R"({"cnt":"0 件","have":false,"key":"customer","status":"ok"},)"
              R"({"cnt":"0 件","have":false,"key":"product","status":"ok"},)"
              R"({"cnt":"0 件","have":false,"key":"customer_month","status":"ok"},)"
              R"({"cnt":"0 件","have":false,"key":"atmark","status":"ok"},)"
              R"({"cnt":"未作成","have":false,"key":"persona","status":"ok"},)"
              R"({"cnt":"未接続","have":false,"key":"aidoku","status":"ok"},)"
              R"({"cnt":"未入力","have":false,"key":"mokuhyo","status":"ok"},)"
              R"({"cnt":"未入力","have":false,"key":"stance","status":"ok"}]})");
    EXPECT_TRUE(fs::is_directory(home.config_dir() / "persona")) << "the persona folder is made when missing";
}

TEST(TorikomiIchiran, PaymentsCustomersAndProductsFillTheirRowsAndSources) {
    testing::ShopDb shop;
    // 1,233 payments of 4,600 yen are 5,671,800, and the single 7,100 makes it 5,678,900 over
    // 1,234 rows, so both the count and the sum need their thousands separators.
    pay(shop, "stripe", 4600, 1233);
    pay(shop, "stripe", 7100);
    json a = overview(shop);
    EXPECT_EQ(row_of(a, "stripe"), (json{{"cnt", "1,234 件・5,678,900 円"}, {"have", true}, {"key", "stripe"}, {"status", "ok"}}));
    EXPECT_EQ(a["counts"]["import_payment_stripe_sum"], 5678900);
    EXPECT_EQ(row_of(a, "utage_payment")["cnt"], "0 件");

    // Filling every table and the stance still leaves the missing list lit:
    // nothing in this system fills the marketing imports.
    pay(shop, "utage_kessai", 12000, 2);
    int64_t id = shop.customer("青木", "a@example.jp");
    shop.purchase(id, "2026-08-03", 12000);
    shop.exec("INSERT INTO product (source, name) VALUES ('csv', '講座')");
    testing::FakeApp app;
    AppState st = shop.state();
    // Stored through its own command, so the overview is checked against what stance_set really
    // writes.
    ASSERT_TRUE(testing::call_command("stance_set", json{{"talvo", "P"}}, &st, &app).ok);
    a = overview(shop);
    // Lamps 10, 11 and 12 stay dark because the setup is not done, there is no persona file and no
    // AI tool folder is listed. Lamp 10 changes further down, once the setup is saved.
    EXPECT_EQ(lit(a), (std::vector<int>{1, 2, 5, 6, 7, 8, 9}));
    EXPECT_EQ(row_of(a, "utage_payment")["cnt"], "2 件・24,000 円");
    EXPECT_EQ(row_of(a, "customer")["cnt"], "1 件");
    EXPECT_EQ(row_of(a, "product")["cnt"], "1 件");
    EXPECT_EQ(row_of(a, "customer_month")["cnt"], "1 行") << "purchase rows are counted in 行";
    EXPECT_EQ(row_of(a, "stance"), (json{{"cnt", "入力済み"}, {"have", true}, {"key", "stance"}, {"status", "ok"}}));
    EXPECT_EQ(row_of(a, "freee"), (json{{"cnt", "─"}, {"have", false}, {"key", "freee"}, {"status", "no"}}));

    ASSERT_TRUE(settei::save_setup(shop.db(), done_setup(), "2026-01-01").ok());
    a = overview(shop);
    EXPECT_TRUE(a["alive"][10].get<bool>());
    EXPECT_EQ(row_of(a, "mokuhyo")["cnt"], "入力済み");
}

TEST(TorikomiIchiran, RetiredPaymentsLightThePaymentSourceButNotTheConsistencyCheck) {
    testing::ShopDb shop;
    // The name starts with "stripe" but holds "_deprecated_", so the stripe row must not count
    // these payments. Lamp 6 still lights, as it takes any stored payment.
    pay(shop, "stripe_deprecated_2025", 900, 3);
    json a = overview(shop);
    EXPECT_TRUE(a["alive"][6].get<bool>());
    EXPECT_FALSE(a["alive"][5].get<bool>()) << "the consistency block reads live payments only";
    EXPECT_EQ(row_of(a, "stripe")["cnt"], "0 件");
}

TEST(TorikomiIchiran, LinkedAccountWithoutFiguresSaysSoInTheAccountingRow) {
    testing::MfLinkEnv link;
    link.linked("at", "rt", 4102444800);
    auto a = sanbo::read_torikomi_ichiran(AppState{link.home().db_path()}, link.home().config_dir());
    ASSERT_TRUE(a.ok()) << a.error();
    // The account is linked but no figures are stored, which must read differently from the "0 期分"
    // of a home that was never linked. "have", last_sync_at and lamp 3 stay as they are without a
    // link, since they depend on figures.
    EXPECT_EQ(row_of(*a, "mf"), (json{{"cnt", "連携済み（まだ取ってきていません）"},
                                     {"have", false},
                                     {"key", "mf"},
                                     {"last_sync_at", nullptr},
                                     {"status", "ok"}}));
    EXPECT_FALSE((*a)["alive"][3].get<bool>());
}

TEST(TorikomiIchiran, PersonaTextFollowsTheCountAndTheLampFollowsTheBlock) {
    struct Case {
        const char* body;
        bool lit;
    };
    // Each file is counted, but the lamp needs at least one real answer. Headings, the two
    // bracketed "not yet" texts and an item with nothing after its colon do not count as one;
    // "42歳" does.
    const Case cases[] = {
        {"# 顧客A\n\n## 基本\n（まだ決めていません）\n", false},
        {"# 顧客A\n- 年齢：（まだ答えていません）\n- 仕事：\n", false},
        {"# 顧客A\n- 年齢：42歳\n", true},
    };
    for (const Case& c : cases) {
        testing::ShopDb shop;
        write_text(shop.home().config_dir() / "persona" / "顧客A.md", c.body);
        json a = overview(shop);
        EXPECT_EQ(row_of(a, "persona"), (json{{"cnt", "1 本"}, {"have", c.lit}, {"key", "persona"}, {"status", "ok"}}))
            << c.body;
        EXPECT_EQ(a["alive"][11].get<bool>(), c.lit) << c.body;
        EXPECT_EQ(a["counts"]["persona"], 1);
    }
}

TEST(TorikomiIchiran, UnreadableAiToolFolderCountsNowhere) {
    testing::ShopDb shop;
    const fs::path config = shop.home().config_dir();
    // One folder is listed but it does not exist. The count is of folders that can be read, not of
    // entries in this file, so it is 0 and the row says 未接続.
    write_text(config / "aidoku_folders.json",
               json{{"folders", json::array({json{{"path", (shop.home().root() / "nowhere").string()},
                                                  {"engine", "claude_code"},
                                                  {"label", "Claude Code"}}})}}
                   .dump());
    json a = overview(shop);
    EXPECT_EQ(a["counts"]["aidoku_folders"], 0);
    EXPECT_EQ(a["counts"]["aidoku_sessions"], 0);
    EXPECT_EQ(row_of(a, "aidoku")["cnt"], "未接続");
    EXPECT_FALSE(a["alive"][12].get<bool>());
}

TEST(TorikomiIchiran, WithoutConfigurationFolderThePersonaAndAiToolSourcesAreEmpty) {
    testing::ShopDb shop;
    write_text(shop.home().config_dir() / "persona" / "顧客A.md", "# 顧客A\n- 年齢：42歳\n");
    // The file just written would light lamp 11 if the folder were passed, as the persona test
    // shows. With no folder it is not looked for, and the overview still succeeds.
    auto a = sanbo::read_torikomi_ichiran(shop.state(), std::nullopt);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(row_of(*a, "persona")["cnt"], "未作成");
    EXPECT_FALSE((*a)["alive"][11].get<bool>());
}

TEST(TorikomiIchiran, NineteenDigitPaymentsOfAnOlderVersionAreCountedButNotSummed) {
    // Each amount fits in 64 bits, their sum does not: the sum failed and the
    // rows showed as "0 件".
    testing::ShopDb shop;
    // Both sources get the same amounts because each has a sum of its own that could overflow.
    for (const char* source : {"stripe", "utage_kessai"}) {
        pay(shop, source, 9111111111111111111);
        pay(shop, source, 5111111111111111111);
        pay(shop, source, 7100);
    }
    json a = overview(shop);
    for (const char* key : {"stripe", "utage_payment"})
        EXPECT_EQ(row_of(a, key)["cnt"], "3 件・7,100 円") << key;
    EXPECT_EQ(a["counts"]["import_payment_stripe"], 3);
    EXPECT_EQ(a["counts"]["import_payment_stripe_sum"], 7100);
    EXPECT_EQ(a["counts"]["import_payment_utage"], 3);
    EXPECT_EQ(a["counts"]["import_payment_utage_sum"], 7100);
}

TEST(TorikomiIchiran, ACountThatFailsIsAnsweredAsTheErrorNotAsAnEmptyTable) {
    testing::ShopDb shop;
    pay(shop, "stripe", 7100);
    // A table whose reading fails (its condition overflows) in place of the
    // marketing imports, which the schema steps never touch.
    shop.exec("DROP TABLE import_marketing;"
              "CREATE VIEW import_marketing AS SELECT 1 AS id WHERE abs(-9223372036854775807 - 1) > 0;");
    auto a = sanbo::read_torikomi_ichiran(shop.state(), shop.home().config_dir());
    ASSERT_FALSE(a.ok()) << a->dump();
    // rfind with position 0 tests for a prefix: the message must open with this sentence, and the
    // cause given by SQLite is looked for separately.
    EXPECT_EQ(a.error().display().rfind("取り込んだデータの件数と合計を数えられませんでした。", 0), 0u) << a.error();
    EXPECT_NE(a.error().display().find("integer overflow"), std::string::npos) << a.error();
}

TEST(TorikomiIchiran, OnlyAnUnopenableDatabaseFails) {
    testing::TempHome home;
    fs::create_directories(home.root() / "a-folder");
    // The database path names an existing folder, which SQLite cannot open as a file.
    auto a = sanbo::read_torikomi_ichiran(AppState{(home.root() / "a-folder").string()}, home.config_dir());
    ASSERT_FALSE(a.ok());
    EXPECT_FALSE(a.error().display().empty());
}

// The source list answers the opener's text as it did, and the damaged file
// it met rides on the error up to the answer.
TEST(TorikomiDamagedFile, TheSourceListCarriesTheFileItMet) {
    testing::TempHome home;
    const std::string path = testing::write_damaged_db(home);
    const AppState state{path};

    // The reader is handed the configuration folder, while the command gets the state alone. Both
    // meet the same damaged file, and both errors must name its path.
    const std::pair<const char*, Result<json, AppError>> cases[] = {
        {"read_torikomi_ichiran", sanbo::read_torikomi_ichiran(state, home.config_dir())},
        {"torikomi_ichiran_status", sanbo::torikomi_ichiran_status(state)},
    };
    testing::expect_each_tells_the_damaged_file(cases, path);
}

}  // namespace
}  // namespace quorvane
