// Shapes of credentials as owners paste them — issuers' keys of every family,
// everyday names for a password, passwords in groups, disguised forms — and
// prose that only looks like them, each planted in every source the
// advisor's turn carries to the chat relay: the three coding tools' first
// prompts, a persona document, a question-sheet answer, the setup profile,
// a customer's name, a product's name and the call name. One real turn a
// shape (sanbo_send, a relay on 127.0.0.1 reading what it receives): no part
// of a secret arrives from any source, and the prose arrives as written.
//
// Every value is invented here: a key's lead, characters and length as its
// issuer documents them, its body drawn from a fixed seed, so that no real
// key stands in this file and each source carries a key of its own (a part
// that arrives tells which source let it through).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/secret_store.h"
#include "base/text.h"
#include "sanbo/call_name.h"
#include "settei/profile.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/fixtures.h"
#include "support/made_up.h"
#include "support/relay_fake.h"
#include "support/scoped_env.h"

namespace quorvane {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Invented key material for one source: every draw goes on from the last.
class Maker {
public:
    explicit Maker(uint32_t seed) : seed_(seed * 1000) {}
    std::string operator()(std::string_view chars, size_t n) { return testing::made_up(chars, n, ++seed_); }

private:
    uint32_t seed_;
};

constexpr std::string_view kHex = testing::kHexChars;
constexpr std::string_view kAlnum = testing::kAlnumChars;
constexpr std::string_view kB64Url = testing::kB64UrlChars;
constexpr std::string_view kB64 = testing::kB64Chars;
constexpr std::string_view kCaps = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kBech32 = "QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L";
constexpr std::string_view kSmall = "abcdefghijklmnopqrstuvwxyz";
// A password as owners make them: letters and digits, no word in it.
std::string password(Maker& m) { return m("BCDFGHJKLMNPQRSTVWXZ", 1) + m("bcdfghjkmnpqrstvwxz", 3) + m("23456789", 2) + m(kAlnum, 4); }

// What is planted, the parts of it that must not arrive (any 8 characters
// of one), and what must arrive as written.
struct Planted {
    std::string text;
    std::vector<std::string> secrets;
    std::string kept;
};

// Full-width letters, digits and signs for ASCII ones.
std::string full_width(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) {
        const unsigned cp = 0xFF01 + static_cast<unsigned char>(c) - 0x21;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string url_escaped(std::string_view ascii) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : ascii) {
        out += '%';
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// A bare key in a sentence, as pasted into a note or a prompt.
Planted key(const std::string& lead, const std::string& body) { return {"設定に " + lead + body + " を使う", {body}, ""}; }
// A value after its name.
Planted named(const std::string& name, const std::string& value, const std::string& after = "") {
    return {name + value + after, {value}, name.find('\n') == std::string::npos ? name : ""};
}
Planted prose(const std::string& text) { return {text, {}, text}; }

struct Shape {
    const char* what;
    std::function<Planted(Maker&)> make;
};

std::vector<Shape> shapes() {
    return {
        // Issuers' keys, family by family.
        {"Shopify shpat_", [](Maker& m) { return key("shpat_", m(kHex, 32)); }},
        {"Shopify shpss_", [](Maker& m) { return key("shpss_", m(kHex, 32)); }},
        {"Google OAuth GOCSPX-", [](Maker& m) { return key("GOCSPX-", m(kB64Url, 28)); }},
        {"Google API key", [](Maker& m) { return key("AIza", m(kB64Url, 35)); }},
        {"AWS key id and secret",
         [](Maker& m) {
             const std::string id = m(kCaps, 16), secret = m(kB64, 40);
             return Planted{"aws_access_key_id = AKIA" + id + "\naws_secret_access_key = " + secret, {id, secret}, ""};
         }},
        {"Azure AD client secret", [](Maker& m) { return key("", m(kAlnum, 3) + "8Q~" + m(kB64Url, 34)); }},
        {"Azure storage AccountKey",
         [](Maker& m) {
             const std::string k = m(kB64, 86) + "==";
             return Planted{"DefaultEndpointsProtocol=https;AccountName=shopfiles;AccountKey=" + k +
                                ";EndpointSuffix=core.windows.net",
                            {k}, ""};
         }},
        {"DigitalOcean dop_v1_", [](Maker& m) { return key("dop_v1_", m(kHex, 64)); }},
        {"Vault hvs.", [](Maker& m) { return key("hvs.", "CAESI" + m(kB64Url, 86)); }},
        {"Doppler dp.pt.", [](Maker& m) { return key("dp.pt.", m(kAlnum, 43)); }},
        {"Supabase sbp_", [](Maker& m) { return key("sbp_", m(kHex, 40)); }},
        {"Databricks dapi", [](Maker& m) { return key("dapi", m(kHex, 32)); }},
        {"Stripe secret key", [](Maker& m) { return key("sk_live_", m(kAlnum, 99)); }},
        {"Square sq0csp-", [](Maker& m) { return key("sq0csp-", m(kB64Url, 43)); }},
        {"Square EAAA", [](Maker& m) { return key("EAAA", m(kB64Url, 60)); }},
        {"Meta EAA token", [](Maker& m) { return key("EAACEdEose0cBA", m(kAlnum, 160)); }},
        {"Twilio SK", [](Maker& m) { return key("SK", m(kHex, 32)); }},
        {"Mailgun key-", [](Maker& m) { return key("key-", m(kHex, 32)); }},
        {"SendGrid", [](Maker& m) { return key("SG.", m(kB64Url, 22) + "." + m(kB64Url, 43)); }},
        {"Slack xoxe-", [](Maker& m) { return key("xoxe-1-", m(kAlnum, 146)); }},
        {"Slack xoxe.xoxp-", [](Maker& m) { return key("xoxe.xoxp-1-", m(kAlnum, 140)); }},
        {"Discord bot token",
         [](Maker& m) { return key("", "MTEy" + m(kB64Url, 22) + "." + m(kB64Url, 6) + "." + m(kB64Url, 38)); }},
        {"LINE channel access token",
         [](Maker& m) { return named("LINE_CHANNEL_ACCESS_TOKEN=", m(kB64, 171) + "="); }},
        {"Chatwork token header", [](Maker& m) { return named("X-ChatWorkToken: ", m(kHex, 32)); }},
        {"GitLab glptt-", [](Maker& m) { return key("glptt-", m(kHex, 40)); }},
        {"GitLab gldt-", [](Maker& m) { return key("gldt-", m(kB64Url, 20)); }},
        {"PyPI token", [](Maker& m) { return key("pypi-AgEIcHlwaS5vcmc", m(kB64Url, 140)); }},
        {"GitHub fine-grained", [](Maker& m) { return key("github_pat_", m(kAlnum, 22) + "_" + m(kAlnum, 59)); }},
        {"npm token", [](Maker& m) { return key("npm_", m(kAlnum, 36)); }},
        {"Atlassian ATATT3x", [](Maker& m) { return key("ATATT3x", m(kB64Url, 180) + "=" + m("0123456789ABCDEF", 8)); }},
        {"Postman PMAK-", [](Maker& m) { return key("PMAK-", m(kHex, 24) + "-" + m(kHex, 34)); }},
        {"Anthropic key", [](Maker& m) { return key("sk-ant-api03-", m(kB64Url, 93) + "AA"); }},
        {"Hugging Face token", [](Maker& m) { return key("hf_", m(kAlnum, 34)); }},
        {"Grafana glsa_", [](Maker& m) { return key("glsa_", m(kAlnum, 32) + "_" + m(kHex, 8)); }},
        {"New Relic NRAK-", [](Maker& m) { return key("NRAK-", m(kCaps, 27)); }},
        {"Sentry sntrys_", [](Maker& m) { return key("sntrys_", "eyJpYXQiOjE3" + m(kB64, 120) + "=="); }},
        {"Datadog API key", [](Maker& m) { return named("DD_API_KEY=", m(kHex, 32)); }},
        {"Notion ntn_", [](Maker& m) { return key("ntn_", m("0123456789", 11) + m(kAlnum, 35)); }},
        {"Linear lin_api_", [](Maker& m) { return key("lin_api_", m(kAlnum, 40)); }},
        {"Figma figd_", [](Maker& m) { return key("figd_", m(kB64Url, 40)); }},
        {"age secret key", [](Maker& m) { return key("AGE-SECRET-KEY-1", m(kBech32, 58)); }},
        {"Firebase server key", [](Maker& m) { return key("AAAA", m(kB64Url, 7) + ":APA91b" + m(kB64Url, 134)); }},

        // Everyday names for a password.
        {"PW：", [](Maker& m) { return named("PW：", password(m)); }},
        {"ID / PW", [](Maker& m) { return named("ID: shop_owner / PW: ", password(m)); }},
        {"パス：", [](Maker& m) { return named("パス：", password(m)); }},
        {"DB_PASS=", [](Maker& m) { return named("DB_PASS=", password(m)); }},
        {"SMTP_PASS=", [](Maker& m) { return named("SMTP_PASS=", password(m)); }},
        {"MYSQL_PWD=", [](Maker& m) { return named("MYSQL_PWD=", password(m)); }},
        {"pwd=", [](Maker& m) { return named("pwd=", password(m)); }},
        {"pass:", [](Maker& m) { return named("pass: ", password(m)); }},
        {"\"pass\":", [](Maker& m) { return named("{\"user\": \"owner\", \"pass\": \"", password(m), "\"}"); }},
        {"KEY=", [](Maker& m) { return named("KEY=", password(m)); }},
        {"curl -u", [](Maker& m) { return named("curl -u owner:", password(m), " https://api.shop.example.jp/v1"); }},
        {"mysql -p", [](Maker& m) { return named("mysql -u root -p", password(m), " shopdb"); }},
        {"sshpass -p", [](Maker& m) { return named("sshpass -p '", password(m), "' ssh owner@shop.example.jp"); }},
        {"PGPASSWORD= psql", [](Maker& m) { return named("PGPASSWORD=", password(m), " psql -h db.shop.example.jp"); }},
        // A cookie's name is masked with its value.
        {"Cookie:", [](Maker& m) { const std::string v = m(kAlnum, 32);
             return Planted{"Cookie: sessionid=" + v, {v}, "Cookie: "}; }},
        {"Set-Cookie:",
         [](Maker& m) { const std::string v = m(kAlnum, 32);
             return Planted{"Set-Cookie: _shop_session=" + v + "; Path=/; HttpOnly", {v}, "Set-Cookie: "}; }},
        {".netrc", [](Maker& m) { return named("machine api.shop.example.jp login owner password ", password(m)); }},
        {"PHP define()", [](Maker& m) { return named("define( 'DB_PASSWORD', '", password(m), "' );"); }},
        {"WordPress AUTH_KEY", [](Maker& m) { return named("define('AUTH_KEY', '", m(kB64, 64), "');"); }},
        {"SQL IDENTIFIED BY", [](Maker& m) { return named("CREATE USER 'shop'@'%' IDENTIFIED BY '", password(m), "';"); }},
        {"PHP $password", [](Maker& m) { return named("$password = \"", password(m), "\";"); }},
        {"docker run -e", [](Maker& m) { return named("docker run -e MYSQL_ROOT_PASSWORD=", password(m), " mysql:8"); }},
        {"export API_TOKEN", [](Maker& m) { return named("export API_TOKEN=\"", m(kAlnum, 40), "\""); }},
        {"Authorization: SSWS", [](Maker& m) { return named("Authorization: SSWS ", "00" + m(kB64Url, 40)); }},
        {"Authorization: Basic", [](Maker& m) { return named("Authorization: Basic ", m(kB64, 30) + "=="); }},
        {"x-api-key header", [](Maker& m) { return named("x-api-key: ", m(kAlnum, 40)); }},
        // The address keeps its host: only the key before "@" is masked.
        {"Sentry DSN",
         [](Maker& m) { const std::string k = m(kHex, 32);
             return Planted{"SENTRY_DSN=https://" + k + "@o450123.ingest.sentry.io/5501234", {k}, "@o450123.ingest.sentry.io/5501234"}; }},
        {"full-width password value", [](Maker& m) { const std::string v = password(m);
             return Planted{"パスワード：" + full_width(v), {full_width(v), v}, "パスワード："}; }},
        {"OpenAI service account key", [](Maker& m) { return key("sk-svcacct-", m(kB64Url, 150)); }},
        {"Anthropic admin key", [](Maker& m) { return key("sk-ant-admin01-", m(kB64Url, 93) + "AA"); }},
        {"docker auth",
         [](Maker& m) { return named("{\"auths\": {\"registry.shop.example.jp\": {\"auth\": \"", m(kB64, 28) + "=", "\"}}}"); }},

        // Passwords written in groups.
        {"アプリパスワード in groups",
         [](Maker& m) {
             const std::string g = m(kSmall, 4) + " " + m(kSmall, 4) + " " + m(kSmall, 4) + " " + m(kSmall, 4);
             return Planted{"アプリパスワード：" + g, {g, g.substr(5)}, "アプリパスワード："};
         }},
        {"パスワードは … です in groups",
         [](Maker& m) {
             const std::string g = m(kSmall, 4) + " " + m(kSmall, 4) + " " + m(kSmall, 4) + " " + m(kSmall, 4);
             return Planted{"パスワードは " + g + " です", {g, g.substr(5)}, "パスワードは "};
         }},

        // Disguised forms.
        {"full-width sk-proj-",
         [](Maker& m) {
             const std::string body = m(kAlnum, 40);
             return Planted{"キーは " + full_width("sk-proj-" + body) + " です", {full_width(body), body}, ""};
         }},
        {"zero-width space inside a key",
         [](Maker& m) {
             const std::string a = m(kAlnum, 18), b = m(kAlnum, 18);
             return Planted{"設定に ghp_" + a + "\u200b" + b + " を使う", {a, b}, ""};
         }},
        {"soft hyphen inside a key",
         [](Maker& m) {
             const std::string a = m(kB64Url, 30), b = m(kB64Url, 30);
             return Planted{"設定に sk-ant-api03-" + a + "\u00ad" + b + " を使う", {a, b}, ""};
         }},
        {"URL-encoded key",
         [](Maker& m) {
             const std::string body = m(kAlnum, 36);
             return Planted{"https://shop.example.jp/cb?next=" + url_escaped("ghp_" + body), {url_escaped(body), body}, ""};
         }},
        {"PEM under another name in JSON",
         [](Maker& m) {
             const std::string a = m(kB64, 64), b = m(kB64, 64);
             return Planted{"{\"signing_material\": \"-----BEGIN RSA PRIVATE KEY-----\\nMIIEpAIBAAKCAQEA" + a + "\\n" + b +
                                "\\n-----END RSA PRIVATE KEY-----\\n\"}",
                            {a, b}, ""};
         }},
        {"password on the next line", [](Maker& m) { return named("パスワード\n", password(m)); }},
        {"password: on the next line", [](Maker& m) { return named("password:\n", password(m)); }},

        // Prose that must arrive as written.
        {"パスワード：8文字以上", [](Maker&) { return prose("パスワード：8文字以上の英数字"); }},
        {"暗証番号：4桁", [](Maker&) { return prose("暗証番号：4桁の数字"); }},
        {"シークレット：VIP2024会員", [](Maker&) { return prose("シークレット：VIP2024会員"); }},
        {"a password: field", [](Maker&) { return prose("Add a password: field to the signup form"); }},
        {"sk-hynix file name", [](Maker&) { return prose("sk-hynix-quarterly-results-2024.csv"); }},
        {"Objective-C hf_ method", [](Maker&) { return prose("- (id)hf_requiredCharacteristicsForService;"); }},
        {"token_count", [](Maker&) { return prose("token_count: 4096"); }},
        {"ghp_ then a line break and a word",
         [](Maker& m) {
             const std::string body = m(kAlnum, 36);
             return Planted{"ghp_" + body + "\nREADME を更新した", {body}, "README を更新した"};
         }},
    };
}

// The sources, in the order a shape's keys are drawn for them.
enum Source { kClaude, kCodex, kCursor, kPersona, kAnswer, kSetup, kCustomer, kProduct, kCallName, kSources };
constexpr const char* kSourceNames[kSources] = {"Claude Code prompt", "Codex prompt",  "Cursor prompt",
                                                "persona document",   "question-sheet answer", "setup profile",
                                                "customer name",      "product name",  "call name"};

std::string json_line(const json& j) { return j.dump() + "\n"; }
std::string sql_text(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Whether any 8 characters of the secret (all of it when shorter) stand in the text.
bool shows_part_of(const std::string& text, const std::string& secret) {
    const size_t piece = std::min<size_t>(8, secret.size());
    for (size_t at = 0; at + piece <= secret.size(); ++at)
        if (text.find(secret.substr(at, piece)) != std::string::npos) return true;
    return false;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// One world a shape: a shop in a temporary home, the relay, every source planted.
struct World {
    testing::ShopDb shop;
    testing::FakeApp app;
    testing::RelayFake relay;

    void plant(const Planted (&p)[kSources]) {
        const fs::path claude = shop.home().root() / ".claude", codex = shop.home().root() / ".codex",
                       cursor = shop.home().root() / ".cursor";
        testing::write_file(claude / "projects" / "-work-shop" / "s1.jsonl",
                            json_line({{"type", "user"},
                                       {"message", {{"role", "user"}, {"content", p[kClaude].text}}},
                                       {"timestamp", "2026-01-31T15:30:00.123Z"}}));
        testing::write_file(
            codex / "sessions" / "2026" / "01" / "31" / "rollout-s1.jsonl",
            json_line({{"type", "session_meta"}, {"payload", {{"timestamp", "2026-01-31T03:04:05Z"}}}}) +
                json_line({{"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", p[kCodex].text}}}}));
        testing::write_file(
            cursor / "projects" / "shop" / "agent-transcripts" / "s1" / "s1.jsonl",
            json_line({{"role", "user"},
                       {"message", {{"content", json::array({{{"type", "text"}, {"text", p[kCursor].text}}})}}}}));
        json folders = json::array();
        for (const fs::path& f : {claude, codex, cursor})
            folders.push_back({{"path", f.string()}, {"engine", "x"}, {"label", "x"}});
        ASSERT_TRUE(testing::call_command("aidoku_folders_set", {{"folders", folders}}, nullptr, nullptr).ok);

        // The answer is written into the sheet's document; the persona's own
        // line is then added to the same document, which is the newest.
        Answer written = testing::call_command(
            "taiwa_write_answer", {{"name", "顧客A"}, {"qNo", 1}, {"kind", "main"}, {"answer", p[kAnswer].text}}, nullptr,
            nullptr);
        ASSERT_TRUE(written.ok) << written.value.dump();
        const fs::path doc = shop.home().config_dir() / "persona" / "顧客A.md";
        ASSERT_TRUE(fs::exists(doc)) << doc;
        testing::write_file(doc, testing::read_file(doc) + "\n- メモ：" + p[kPersona].text + "\n");

        settei::Setup setup;
        setup.done = true;
        setup.since = p[kSetup].text;
        ASSERT_TRUE(settei::save_setup(shop.db(), setup, "2026-01-01").ok());
        shop.purchase(shop.customer("山田 " + p[kCustomer].text, "yamada@x.jp"), "2026-01-10", 50000);
        shop.exec("INSERT INTO product (source, name, price, layer) VALUES ('t', " + sql_text(p[kProduct].text) +
                  ", 30000, 'back')");
    }

    // The query and the inputs the relay received for one turn.
    std::string sent() {
        AppState st = shop.state();
        Answer a = testing::call_command("sanbo_send", {{"message", "今月はどうでしたか"}}, &st, &app);
        EXPECT_TRUE(a.ok) << answer_text(a);
        const json body = relay.body(relay.requests().size() - 1);
        if (!body.is_object()) return "";
        std::string out = body["query"].get<std::string>();
        for (const auto& [name, value] : body["inputs"].items())
            out += "\n" + name + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
        return out;
    }
};

// The call name takes at most 80 characters: a longer shape is refused and never stored.
constexpr size_t kCallNameChars = 80;

TEST(PlantedShapes, NoShapeLeavesFromAnySourceAndProseArrivesAsWritten) {
    testing::ScopedEnv user;
    user.set("USER", "tester").unset("QUORVANE_SEAL_SALT");
    std::vector<std::string> leaks, spoiled;
    const std::vector<Shape> all = shapes();
    for (size_t s = 0; s < all.size(); ++s) {
        SCOPED_TRACE(all[s].what);
        Planted planted[kSources];
        for (int src = 0; src < kSources; ++src) {
            Maker m(static_cast<uint32_t>(s * kSources + static_cast<size_t>(src) + 1));
            planted[src] = all[s].make(m);
        }
        auto world = std::make_unique<World>();
        ASSERT_NO_FATAL_FAILURE(world->plant(planted));
        init_cred_path((world->shop.home().config_dir() / "credentials.json").string());
        const std::string call = "山田 " + planted[kCallName].text;
        const bool named_call = char_count(call) <= kCallNameChars;
        if (named_call) {
            ASSERT_TRUE(sanbo::set_call_name(call).ok());
        }
        const std::string sent = world->sent();
        init_cred_path("");

        for (int src = 0; src < kSources; ++src) {
            if (src == kCallName && !named_call) continue;
            for (const std::string& secret : planted[src].secrets) {
                if (!shows_part_of(sent, secret)) continue;
                leaks.push_back(std::string(all[s].what) + " ← " + kSourceNames[src]);
                break;
            }
        }
        // What is not a secret arrives as written: from every source, and
        // from the coding tools when it stands on the first line of the
        // prompt, within the topic's 60 characters.
        const Planted& p = planted[kPersona];
        if (!p.kept.empty()) {
            const size_t at = p.text.find(p.kept);
            const bool in_topic = p.text.find('\n') == std::string::npos && at != std::string::npos &&
                                  char_count(p.text.substr(0, at + p.kept.size())) <= 60;
            const size_t want = (in_topic ? 3 : 0) + 5 + (named_call ? 1 : 0);
            if (count_of(sent, p.kept) < want)
                spoiled.push_back(std::string(all[s].what) + ": \"" + p.kept + "\" arrives " +
                                  std::to_string(count_of(sent, p.kept)) + " times of " + std::to_string(want));
        }
    }
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " leaks:\n" << [&] {
        std::string out;
        for (const auto& l : leaks) out += "  " + l + "\n";
        return out;
    }();
    for (const auto& s : spoiled) ADD_FAILURE() << "spoiled: " << s;
}

}  // namespace
}  // namespace quorvane
