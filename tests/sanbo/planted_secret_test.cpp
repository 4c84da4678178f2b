// One secret planted in each source the advisor's question carries to the
// chat relay, each in the file or row the owner's tools really keep it in,
// each of a shape that once came through: the whole road is taken
// (sanbo_send, a relay on 127.0.0.1 reading what it receives), and no part
// of any secret arrives, while the business's own words do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/db.h"
#include "base/secret_store.h"
#include "kiroku/search.h"
#include "sanbo/call_name.h"
#include "settei/profile.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/fixtures.h"
#include "support/relay_fake.h"
#include "support/scoped_env.h"

namespace quorvane {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A secret and the text it must arrive as instead.
struct Planted {
    const char* source;
    std::string secret;
    std::string arrives_as;
};

// Whether any run of 6 characters of the secret (all of it when shorter)
// stands in the text.
bool shows_part_of(const std::string& text, const std::string& secret) {
    const size_t piece = std::min<size_t>(6, secret.size());
    for (size_t at = 0; at + piece <= secret.size(); ++at)
        if (text.find(secret.substr(at, piece)) != std::string::npos) return true;
    return false;
}

void expect_masked(const std::string& sent, const std::vector<Planted>& planted) {
    for (const Planted& p : planted) {
        EXPECT_NE(sent.find(p.arrives_as), std::string::npos) << p.source << "\n" << sent;
        EXPECT_FALSE(shows_part_of(sent, p.secret)) << p.source << ": " << p.secret;
    }
}

std::string json_line(const json& j) { return j.dump() + "\n"; }

class PlantedSecrets : public ::testing::Test {
protected:
    // The query the relay received for a turn with the full context.
    std::string sent_query() {
        AppState st = shop.state();
        Answer a = testing::call_command("sanbo_send", {{"message", "今月はどうでしたか"}}, &st, &app);
        EXPECT_TRUE(a.ok) << answer_text(a);
        const json body = relay.body(relay.requests().size() - 1);
        return body.is_object() ? body["query"].get<std::string>() : std::string();
    }

    // The three AI-tool folders, each with one session whose first prompt
    // carries a key, registered as the owner registers them.
    void plant_sessions() {
        const fs::path claude = shop.home().root() / ".claude", codex = shop.home().root() / ".codex",
                       cursor = shop.home().root() / ".cursor";
        const json claude_line = {{"type", "user"},
                                  {"message", {{"role", "user"}, {"content", kClaudePrompt + kGhp + " でお願いします"}}},
                                  {"timestamp", "2026-01-31T15:30:00.123Z"}};
        testing::write_file(claude / "projects" / "-work-shop" / "s1.jsonl", json_line(claude_line));
        testing::write_file(
            codex / "sessions" / "2026" / "01" / "31" / "rollout-s1.jsonl",
            json_line({{"type", "session_meta"}, {"payload", {{"timestamp", "2026-01-31T03:04:05Z"}}}}) +
                json_line({{"type", "event_msg"},
                           {"payload", {{"type", "user_message"}, {"message", "Codex の設定に " + kGho + " を入れた"}}}}));
        testing::write_file(cursor / "projects" / "shop" / "agent-transcripts" / "s1" / "s1.jsonl",
                            json_line({{"role", "user"},
                                       {"message",
                                        {{"content", json::array({{{"type", "text"},
                                                                   {"text", "Cursor で " + kHf + " のモデルを呼ぶ"}}})}}}}));
        json folders = json::array();
        for (const fs::path& f : {claude, codex, cursor}) folders.push_back({{"path", f.string()}, {"engine", "x"}, {"label", "x"}});
        ASSERT_TRUE(testing::call_command("aidoku_folders_set", {{"folders", folders}}, nullptr, nullptr).ok);
    }

    const std::string kClaudePrompt = "GitHub へ push できないので、次のトークンで試してください：";  // 36 characters
    const std::string kGhp = "ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij";
    const std::string kGho = "gho_16C7e42F292c6912E7710c838347Ae178B4a";
    const std::string kHf = "hf_AbCdEfGhIjKlMnOpQrStUvWxYz12345678";

    testing::ShopDb shop;
    testing::FakeApp app;
    testing::RelayFake relay;
};

TEST_F(PlantedSecrets, NoSourceCarriesAPartOfItsSecretToTheRelay) {
    plant_sessions();
    const fs::path persona = shop.home().config_dir() / "persona";
    testing::write_file(persona / "顧客A.md",
                        "# ペルソナ｜顧客A\n- 名前：佐藤 花子\n- メモ：管理画面のパスワードは Tr0ub4dor3 です\n");
    quorvane::settei::Setup setup;
    setup.done = true;
    setup.since = "2024-04（管理画面 https://owner:Sh0pPass@admin.shop.example.jp）";
    ASSERT_TRUE(settei::save_setup(shop.db(), setup, "2026-01-01").ok());
    const int64_t buyer = shop.customer("山田（APIキー：9f8e7d6c5b4a39281706）", "yamada@x.jp");
    shop.purchase(buyer, "2026-01-10", 50000);
    shop.exec("INSERT INTO product (source, name, price, layer) VALUES ('t', 'Secret:Workshop', 30000, 'back')");
    const std::string webhook = "T0AAAAAAA/B0BBBBBBB/abcdefGHIJKLmnopQRSTuvwx";
    shop.exec("INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount, product_ref) VALUES "
              "('stripe', 'p1', '2026-01-10', 'yamada@x.jp', 30000, 'Secret:Workshop'), "
              "('stripe', 'p2', '2026-01-11', 'yamada@x.jp', 5000, 'Slack 通知 https://hooks.slack.com/services/" +
              webhook + "')");

    const std::string sent = sent_query();
    expect_masked(sent, {
        {"Claude Code topic, cut at 60 characters", kGhp.substr(4), "  題：" + kClaudePrompt + "******** でお願いします\n"},
        {"Codex topic", kGho.substr(4), "  題：Codex の設定に ******** を入れた\n"},
        {"Cursor topic", kHf.substr(3), "  題：Cursor で ******** のモデルを呼ぶ\n"},
        {"persona document", "Tr0ub4dor3", "- メモ：管理画面のパスワードは ******** です"},
        {"setup profile", "Sh0pPass", "クォルヴェインを始めた日は 2024-04（管理画面 https://owner:********@admin.shop.example.jp）"},
        {"customer name", "9f8e7d6c5b4a39281706", "山田（APIキー：********）"},
        {"product name", webhook, "・Slack 通知 https://hooks.slack.com/services/********："},
    });
    // The business's own words arrive as written.
    for (const char* word : {"Secret:Workshop（", "・Secret:Workshop："})
        EXPECT_NE(sent.find(word), std::string::npos) << word << "\n" << sent;
}

// An answer of the persona question sheet is written into the sheet's
// document, which is then the newest persona the turn sends.
TEST_F(PlantedSecrets, AQuestionSheetAnswerCarriesNoPartOfItsSecret) {
    Answer written = testing::call_command(
        "taiwa_write_answer", {{"name", "顧客B"}, {"qNo", 1}, {"kind", "main"}, {"answer", "田中 一郎（暗証番号：4827）"}},
        nullptr, nullptr);
    ASSERT_TRUE(written.ok) << written.value.dump();
    expect_masked(sent_query(), {{"question sheet answer", "4827", "- 名前：田中 一郎（暗証番号：********）"}});
}

// Keys that span lines, where a source's value is put on one line or its
// lines are joined (the setup profile, a question-sheet answer, a buyer's
// name), a key in a product name, and the call name, which leaves beside
// the query: none of them arrives.
TEST_F(PlantedSecrets, KeysAcrossLinesAndTheCallNameArriveMasked) {
    const std::string pem =
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB\n"
        "AAAAMwAAAAtzc2gtZWQyNTUxOQAAACDx7Qm4Lk2Hs9Rt\n-----END OPENSSH PRIVATE KEY-----";
    const std::string broken = "ghp_QWERTYUIOPASDFGHJK\nLZXCVBNM0123456789ab";
    const std::string proj = "sk-proj-Zq8Rm3Tn7Vx2Lp9Kw4Hs6Bd1Fg5Jc0Ny";

    quorvane::settei::Setup setup;
    setup.done = true;
    setup.since = "2024-04\n" + pem + "\n" + broken;
    ASSERT_TRUE(settei::save_setup(shop.db(), setup, "2026-01-01").ok());
    Answer written = testing::call_command(
        "taiwa_write_answer",
        {{"name", "顧客B"}, {"qNo", 1}, {"kind", "main"}, {"answer", "田中 一郎\n" + pem + "\n" + broken + "\npassword: Hunter2Xy"}},
        nullptr, nullptr);
    ASSERT_TRUE(written.ok) << written.value.dump();
    shop.exec("INSERT INTO product (source, name, price, layer) VALUES ('t', '講座（" + proj + "）', 30000, 'back')");
    shop.purchase(shop.customer("佐藤 " + broken, "sato@x.jp"), "2026-01-10", 50000);
    testing::ScopedEnv user;
    user.set("USER", "tester").unset("QUORVANE_SEAL_SALT");
    init_cred_path((shop.home().config_dir() / "credentials.json").string());
    ASSERT_TRUE(sanbo::set_call_name("山田 ghp_ZXCVBNMASDFGHJKLQWERTYUIOP0123456789").ok());

    const std::string sent = sent_query();
    const json inputs = relay.body(relay.requests().size() - 1)["inputs"];
    init_cred_path("");
    for (const std::string& part : {std::string("b3BlbnNzaC1rZXkt"), std::string("AAAAMwAAAAtzc2gt"),
                                    std::string("QWERTYUIOPASDF"), std::string("LZXCVBNM012345"), std::string("Hunter2Xy"),
                                    proj.substr(8)})
        EXPECT_EQ(sent.find(part), std::string::npos) << part << "\n" << sent;
    for (const char* shown : {"クォルヴェインを始めた日は 2024-04 ******** ********）",
                              "- 名前：田中 一郎 / ******** / ******** / password: ********\n",
                              "講座（********）（30,000円", "佐藤 ********（"})
        EXPECT_NE(sent.find(shown), std::string::npos) << shown << "\n" << sent;
    EXPECT_EQ(inputs.value("call_name", ""), "山田 ********") << inputs.dump();
}

// A note of the records search: the page shows it as it stands; the block
// the records agent puts before a question (sent to the relay once that
// agent is connected) carries no part of a key the snippet's window ends in.
TEST_F(PlantedSecrets, ARecordsBlockCarriesNoPartOfAKeyAtTheEdgeOfItsSnippet) {
    const fs::path notes = shop.home().root() / "notes";
    testing::ScopedEnv env;
    env.set("QUORVANE_KIROKU_DIRS", "memo=" + notes.string());
    std::string filler;
    for (int i = 0; i < 200; ++i) filler += "文";
    const std::string key = "sk-ant-api03-Xy7Qm2LwZr9TnB4vKp1sJd8fHa3GcE6uYi0oNl5M";
    testing::write_file(notes / "deploy.md", "# デプロイ\n" + filler + key + " を入れる\n");
    AppState st = shop.state();
    ASSERT_TRUE(testing::call_command("kiroku_reindex", json::object(), &st, nullptr).ok);
    auto db = open_app_db(st);
    ASSERT_TRUE(db);
    auto hits = kiroku::search(*db, "デプロイ", 5);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_TRUE((*hits)[0].snippet.ends_with(filler + "…")) << (*hits)[0].snippet;
    EXPECT_FALSE(shows_part_of(kiroku::format_kiroku_prefix(*hits), key.substr(3)));
}

}  // namespace
}  // namespace quorvane
