#include "sanbo/turn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "mf/reports.h"
#include "sanbo/context.h"
#include "sanbo/sources.h"
#include "settei/profile.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/fixtures.h"
#include "support/mf_reports.h"
#include "support/relay_fake.h"

namespace quorvane {
namespace {

using nlohmann::json;
using testing::ShopDb;

// Installs persona and AI-log sources for one test and takes them away after.
class Sources {
public:
    Sources(std::optional<std::string> persona, std::optional<std::string> aidoku) {
        sanbo::ContextSources s;
        s.latest_persona_body = [persona](const std::filesystem::path&) { return persona; };
        s.aidoku_prefix = [aidoku](const std::filesystem::path&) { return aidoku; };
        sanbo::install_context_sources(std::move(s));
    }
    ~Sources() { sanbo::install_context_sources(std::move(saved_)); }

private:
    sanbo::ContextSources saved_ = sanbo::context_sources();
};

std::string sent_query(ShopDb& shop, testing::RelayFake& relay, json args) {
    testing::FakeApp app;
    AppState st = shop.state();
    Answer a = testing::call_command("sanbo_send", std::move(args), &st, &app);
    EXPECT_TRUE(a.ok) << answer_text(a);
    auto body = relay.body(relay.requests().size() - 1);
    return body.is_object() ? body["query"].get<std::string>() : std::string();
}

void fill(ShopDb& shop) {
    using testing::store_report;
    using testing::tb_row;
    store_report(shop.db(), mf::kTrialBalancePl,
                 testing::trial_balance("2025-04-01", "2026-03-31",
                                        {tb_row("売上高合計", 2000000, 100.0), tb_row("売上総利益", 1200000, 60.0),
                                         tb_row("販売費及び一般管理費", 600000, 30.0)}));
    store_report(shop.db(), mf::kTrialBalanceBs,
                 testing::trial_balance("2025-04-01", "2026-03-31",
                                        {tb_row("現金及び預金合計", 900000, std::nullopt, {tb_row("普通預金", 900000)})}));
    store_report(shop.db(), mf::kTransitionPl,
                 testing::transition(2025, "2025-04-01", 2,
                                     {testing::tr_row("売上高合計", {100000, 200000, 300000}),
                                      testing::tr_row("売上総利益", {50000, 100000, 150000})}));
    int64_t front = 0;
    shop.exec("INSERT INTO product (source, name, price, layer) VALUES ('t', '体験会', 5000, 'front')");
    front = shop.db().last_insert_rowid();
    for (int i = 0; i < 12; ++i) {
        int64_t c = shop.customer("客" + std::to_string(i), "c" + std::to_string(i) + "@x.jp");
        int64_t line = shop.purchase(c, "2026-03-0" + std::to_string(i % 9 + 1), 5000);
        shop.exec("UPDATE customer_month SET product_id = " + std::to_string(front) + " WHERE id = " + std::to_string(line));
    }
    shop.exec("INSERT INTO customer (source, name, email) VALUES ('t', '客0', 'other@x.jp')");
    shop.exec("INSERT INTO customer_merge_candidate (left_id, right_id, reason) VALUES (1, 13, 'name')");
    shop.exec("UPDATE customer_settings SET threshold_amount = 200000 WHERE id = 1");
    for (int i = 0; i < 4; ++i)
        shop.exec("INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount, product_ref) VALUES "
                  "('stripe', 'p" + std::to_string(i) + "', '2026-03-1" + std::to_string(i) + "', 'c" + std::to_string(i) +
                  "@x.jp', 5000, '体験会')");
    quorvane::settei::Setup s;
    s.done = true;
    s.headcount = 2.0;
    ASSERT_TRUE(settei::save_setup(shop.db(), s, "2026-01-01").ok());
}

TEST(SanboTurnContext, AnEmptyDatabaseSendsTheFixedBlockGenreStanceAndMissingData) {
    ShopDb shop;
    testing::RelayFake relay;
    const std::string query = sent_query(shop, relay, {{"message", "q"}});
    EXPECT_EQ(relay.requests().at(0).path, "/dify/c07e95b2/v1/chat-messages");
    EXPECT_EQ(query, sanbo::format_kokoroe_prefix() + "\n" + sanbo::genre_line("sonota") + "\n" +
                         "（私の立ち位置：TALVO はまだ決めていません／打ち手の向きはまだ決まっていません（＠が取れていないため自動で置けません））\n" +
                         "（まだクォルヴェインに入っていないもの：顧客の名簿（やずやチャートの元）／マーケティングの数字（UTAGE・LINE "
                         "の配信と申込）／商品の一覧と単価／決済の明細（Stripe・UTAGE）／TALVO（我が社が C・F・P "
                         "のどれか）の決め。この話題で数字が要るときだけ、私に「設定で決めましょう」「取り込みましょう」と促してください）" +
                         "\n\nq");
}

// Without a replaced source the turn reads the persona folder of the
// configuration folder: a blank question sheet gives no block, one answered
// line gives the block with the document.
TEST(SanboTurnContext, ThePersonaFolderOfTheHomeIsRead) {
    ShopDb shop;
    testing::RelayFake relay;
    const auto dir = shop.home().config_dir() / "persona";
    std::filesystem::create_directories(dir);
    testing::write_file(dir / "顧客A.md", "# ペルソナ｜顧客A\n- 名前：（まだ答えていません）\n- 年齢：\n");
    EXPECT_EQ(sent_query(shop, relay, {{"message", "q"}}).find("顧客A"), std::string::npos);
    testing::write_file(dir / "顧客A.md", "# ペルソナ｜顧客A\n- 名前：佐藤 花子\n- 年齢：\n");
    EXPECT_NE(sent_query(shop, relay, {{"message", "q"}}).find("- 名前：佐藤 花子"), std::string::npos);
}

TEST(SanboTurnContext, APopulatedDatabaseGivesEveryBlockInItsPlace) {
    ShopDb shop;
    fill(shop);
    Sources sources("- 悩み：集客", "（最近のAI作業：テスト）");
    testing::RelayFake relay;
    const std::string query = sent_query(shop, relay, {{"message", "q"}, {"genre", "okane"}});
    const char* starts[] = {
        "（AI-Orin として",        "（今日の相談は「お金（資金繰り・経費）」", "（手元にある数字の範囲", "（人の数。",
        "【同じ方が2つに",          "【優良客の線が",                          "（参考・私の今の数字：",   "（参考・私の月ごとの数字：",
        "（データの整合性",          "（決済の口から入っている売上",              "（売上の道すじ",           "（決済の明細から機械が",
        "（私の立ち位置：",          "（会計の数字（売上・粗利・経費・現預金）",   "（参考・私のお客さま：",   "（参考・私の目標と最初の設定",
        "（今日の相談相手は",        "（最近のAI作業：テスト）\n\nq",
    };
    size_t last = 0;
    for (size_t i = 0; i < std::size(starts); ++i) {
        size_t at = query.find(starts[i]);
        ASSERT_NE(at, std::string::npos) << "block " << i + 1 << " missing: " << starts[i] << "\n" << query;
        if (i == 0) {
            EXPECT_EQ(at, 0u);
        } else {
            EXPECT_GT(at, last) << "block " << i + 1 << " out of order";
            EXPECT_EQ(query[at - 1], '\n') << "block " << i + 1;
        }
        last = at;
    }

    // A retired payment row changes no figure anywhere in the context.
    shop.exec("INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount, product_ref) VALUES "
              "('utage_kessai_deprecated_daily', 'old', '2027-01-01', 'zz@x.jp', 777777, '旧商品')");
    EXPECT_EQ(sent_query(shop, relay, {{"message", "q"}, {"genre", "okane"}}), query);
}

// Keys planted in every source that reaches the chat service from the
// owner's files: a coding tool's prompt (its topic), a persona document and
// the setup profile. Each leaves masked; the owner's own question is sent as
// typed.
const std::string kPlantedKey = "sk-ant-api03-Xy7Qm2LwZr9TnB4vKp1sJd8fHa3GcE6uYi0oNl5MqWxRtVbZ";

// A Claude Code folder holding one session whose first prompt carries a key,
// registered as the owner's AI-tool folder.
std::filesystem::path plant_session(ShopDb& shop) {
    const auto root = shop.home().root() / ".claude";
    const json line = {{"type", "user"},
                       {"message", {{"role", "user"}, {"content", "use ANTHROPIC_API_KEY=" + kPlantedKey + " to call"}}},
                       {"timestamp", "2025-01-31T15:30:00.123Z"}};
    testing::write_file(root / "projects" / "-work-shop" / "s1.jsonl", line.dump() + "\n");
    const json folders = json::array({{{"path", root.string()}, {"engine", "claude_code"}, {"label", "Claude"}}});
    EXPECT_TRUE(testing::call_command("aidoku_folders_set", {{"folders", folders}}, nullptr, nullptr).ok);
    return root;
}

TEST(SanboTurnContext, KeysInTopicsPersonaAndProfileLeaveMasked) {
    ShopDb shop;
    testing::RelayFake relay;
    plant_session(shop);
    const auto dir = shop.home().config_dir() / "persona";
    std::filesystem::create_directories(dir);
    testing::write_file(dir / "顧客A.md", "# ペルソナ｜顧客A\n- 名前：佐藤 花子\n- メモ：password=hunter2 と " + kPlantedKey + "\n");
    quorvane::settei::Setup setup;
    setup.done = true;
    setup.katachi = "api_key: AbCdEf123456";
    ASSERT_TRUE(settei::save_setup(shop.db(), setup, "2026-01-01").ok());

    const std::string question = "この鍵 " + kPlantedKey + " は使えますか";
    const std::string query = sent_query(shop, relay, {{"message", question}});
    const std::string context = query.substr(0, query.size() - question.size());
    ASSERT_TRUE(query.ends_with("\n\n" + question)) << query;  // the question as typed
    struct Source {
        const char* what;
        std::string masked, planted;
    };
    const Source sources[] = {
        {"recent topic", "  題：use ANTHROPIC_API_KEY=******** to call\n", "ANTHROPIC_API_KEY=sk-"},
        {"persona document", "- メモ：password=******** と ********", "hunter2"},
        {"profile", "形はapi_key: ********", "AbCdEf123456"},
    };
    for (const Source& s : sources) {
        EXPECT_NE(context.find(s.masked), std::string::npos) << s.what << "\n" << context;
        EXPECT_EQ(context.find(s.planted), std::string::npos) << s.what;
    }
    EXPECT_EQ(context.find(kPlantedKey.substr(0, 20)), std::string::npos) << context;
}

// The topics the page shows in the AI-work box carry the mask too: a scan of
// the folder, every folder's scan, and the preview of the topics block.
TEST(SanboTurnContext, TopicsThePageShowsAreMasked) {
    ShopDb shop;
    const auto root = plant_session(shop);
    const std::string masked = "use ANTHROPIC_API_KEY=******** to call";
    Answer one = testing::call_command("aidoku_scan", {{"path", root.string()}, {"limit", 8u}}, nullptr, nullptr);
    ASSERT_TRUE(one.ok) << answer_text(one);
    ASSERT_EQ(one.value["sessions"].size(), 1u) << one.value.dump();
    EXPECT_EQ(one.value["sessions"][0]["name"], masked);
    Answer all = testing::call_command("aidoku_scan_all", {{"limitPerFolder", 8u}}, nullptr, nullptr);
    ASSERT_TRUE(all.ok) << answer_text(all);
    EXPECT_EQ(all.value[0]["sessions"][0]["name"], masked);
    Answer preview = testing::call_command("aidoku_prefix", {{"sinceDays", 7}, {"topN", 8u}}, nullptr, nullptr);
    ASSERT_TRUE(preview.ok) << answer_text(preview);
    const std::string text = preview.value.get<std::string>();
    EXPECT_NE(text.find("  題：" + masked + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("sk-ant"), std::string::npos) << text;
}

TEST(SanboTurnContext, TheNewestCopyOfEachFiscalYearIsPickedTheSameWayByTheDatabase) {
    using testing::store_report;
    using testing::tr_row;
    auto year = [](std::optional<int64_t> fy, int64_t sales) {
        return testing::transition(fy, "2024-04-01", 2, {tr_row("売上高合計", {sales, sales, 2 * sales})});
    };
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> raws;  // oldest first
    };
    std::string fractional = R"({"fiscal_year":2024.0,"start_date":"2023-04-01","columns":["1","合計"],"rows":[{"name":"売上高合計","values":[7,7]}]})";
    std::string huge = R"({"fiscal_year":99999999999999999999,"start_date":"2022-04-01","columns":["1"],"rows":[{"name":"売上高合計","values":[9]}]})";
    std::string boolean = R"({"fiscal_year":true,"start_date":"2021-04-01","columns":["1"],"rows":[{"name":"売上高合計","values":[5]}]})";
    const Case cases[] = {
        {"two copies of one year and another year", {year(2023, 1), year(2024, 2), year(2024, 3)}},
        {"newest copy not JSON", {year(2024, 2), std::string("{not json"), std::nullopt}},
        {"years absent, fractional, huge or boolean count as 0", {year(std::nullopt, 4), fractional, huge, boolean}},
        {"nothing stored", {}},
    };
    for (const Case& c : cases) {
        ShopDb shop;
        for (const auto& raw : c.raws) store_report(shop.db(), mf::kTransitionPl, raw);
        auto picked = mf::newest_reports_by_year(shop.db());
        ASSERT_TRUE(picked) << c.name;
        auto every = mf::reports_by_year(mf::all_raw(shop.db()));
        ASSERT_EQ(picked->size(), every.size()) << c.name;
        for (size_t i = 0; i < every.size(); ++i) {
            EXPECT_EQ((*picked)[i].fiscal_year, every[i].fiscal_year) << c.name;
            EXPECT_EQ((*picked)[i].report, every[i].report) << c.name;
        }
        EXPECT_EQ(nlohmann::ordered_json(mf::read_monthly_series(shop.state())).dump(),
                  nlohmann::ordered_json(mf::series_from_transitions(mf::all_raw(shop.db()))).dump())
            << c.name;
    }
    // A copy the database takes for JSON but this reader does not: the
    // database's pick is not used.
    ShopDb odd;
    store_report(odd.db(), mf::kTransitionPl, year(2024, 2));
    store_report(odd.db(), mf::kTransitionPl, std::string("{\"fiscal_year\":2024,\"x\":\"\xff\"}"));
    EXPECT_FALSE(mf::newest_reports_by_year(odd.db()));
    EXPECT_TRUE(mf::read_monthly_series(odd.state()).has_data);
}

}  // namespace
}  // namespace quorvane
