/*
 * Holds three fixed tables (agents, engines, genres) and serves them as records, as single rows
 * looked up by code, and as JSON for the user interface. Route ids pass through a format check
 * before they enter a row, and the JSON builders leave them out. The row lookups depend on the
 * order in the tables: the agent fallback is the first row, and engines are picked by position.
 * Texts are views of string literals, so a row copied out of a temporary table keeps valid texts.
 */
#include "sanbo/catalog.h"

#include <algorithm>

#include "base/app_paths.h"

namespace quorvane::sanbo {

namespace {

// route_setting returns these fallbacks without checking them, so a new value here must itself be
// eight lowercase hex characters.
constexpr const char* kRouteFast = "c07e95b2";
constexpr const char* kRouteNormal = "e96b0a3c";
constexpr const char* kRouteDeep = "5f2c7e08";

// The whole string must match: seven or nine characters, an uppercase letter or a stray space make
// it fail.
bool is_route_id(const std::string& s) {
    return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A malformed setting is dropped silently in favour of the built-in route. For example "C07E95B2"
// fails on its uppercase letters and gives the fallback.
std::string route_setting(const char* name, const char* fallback) {
    std::string v = setting(name, fallback);
    return is_route_id(v) ? v : std::string(fallback);
}

}  // namespace

std::string route_of_engine(char code) {
    switch (code) {
        case 'B': return route_setting("RELAY_ROUTE_B", kRouteDeep);
        case 'C': return route_setting("RELAY_ROUTE_C", kRouteNormal);
        // 'A' has no case of its own; it shares this branch with unknown codes, so the result is a
        // usable route for any character.
        default: return route_setting("RELAY_ROUTE_A", kRouteFast);
    }
}

std::vector<AgentDef> agent_catalog() {
    // Built anew on each call so that a changed route setting takes effect. The orin row must stay
    // first, because agent_row falls back to front().
    return {
        {"orin", "AI-Orin", "経営コンサルタント ／ 時間の制限なし",
         "ヴァルネルオリンのコンサル知見をAIに学習させた壁打ち相手。<br>最後に「やること1つか2つ」と「いつまでにやるか」まで決めて終わります。",
         "こんにちは。経営の壁打ち相手、AI-Orin です。<br><br>時間の制限はありません。<b>納得がいくまで</b>話してください。<br>終わるときに「やること1〜2つ」と「いつまでにやるか」を決めます。<br><br>今、ビジネスでひとりで考えると堂々巡りになるあれやこれ、ここで切り分けましょう。ぼんやりとしたことからでいいです。",
         "今、ビジネスでひとりで考えると堂々巡りになるあれやこれ", route_of_engine('B'), true},
        {"sensei", "AI先生", "経営のノウハウを教える ／ 何度でも聞ける",
         "このアプリの使い方と、中に入っている経営のメソッドを教わる相手。<br>切り分けはしません。分かるまで何度でも聞ける先生です。",
         "AI先生です。<br><br>私は<b>教える側</b>です。あなたの会社をどうするかは決めません。<br><br>「＠って何ですか」「ロンビクスの使い方は」「この画面の数字はどこから来ているのか」── 分かるまで何度でも聞いてください。",
         "分からない言葉・使い方を、そのまま書いてください。", "", false},
        {"rireki", "AI作業履歴", "これまでやってきたことに答える ／ 過去の自分に聞く",
         "Orin様とAIがこれまでやってきた作業の記録に答える相手。<br>「あれ、どうやったんだっけ」「なぜこうしたんだっけ」に、当時の記録から答えます。",
         "AI作業履歴です。<br><br>これまでの作業の記録から答えます。<b>新しい判断はしません</b>。<br><br>「あのときどうやったか」「なぜそうしたのか」「どこに置いたか」── 覚えている限りお答えします。",
         "いつごろの、何の話か。覚えている言葉だけで結構です。", "", false},
        {"gasshuku", "AI合宿ナビ", "1人合宿の進行役 ／ 課題は出しません",
         "1人で長時間、自分のビジネスだけを考える時間の進行役。<br>考える中身には口を出さず、<b>作法</b>だけを開始前・途中・終了後の3回お渡しします。",
         "AI合宿ナビです。<br><br>ここでは私から<b>考えるべき課題を出しません</b>。道具立てと筋道だけをお渡しします。<br><br>まず決めるのは2つだけです。<b>何時間とるか</b>と、<b>今日それだけを考える1つのこと</b>。<br><br>時間から決めましょう。何時間、机に向かえますか。",
         "とれる時間と、今日考えたいことを1つ。", "", false},
    };
}

std::vector<EngineDef> engine_catalog() {
    // engine_row picks rows by index: 0 is A, 1 is C, 2 is B. Moving a row here without changing
    // those indices would return the wrong engine.
    return {
        {"A", "FAST", "速い・汎用AIが回答（既定）",
         "材料を引かずに、AIそのものの力で答えます。3つの中でいちばん速いです。これが既定です。考えを整理したいとき・壁打ちしたいときに向きます。",
         route_of_engine('A'), true},
        {"C", "NORMAL", "ヴァルネルメソッドで答える",
         "ヴァルネルの知見を呼び出して、ヴァルネルメソッドとして答えます。速さと濃さの真ん中です。", route_of_engine('C'),
         true},
        {"B", "DEEP", "過去のデータをたどって深く考える（遅め）",
         "ヴァルネルの知見を貯めた台帳を毎回たどってから答えます。3つの中でいちばん時間がかかります（返事まで15秒以上かかることがあります）。いちばん濃いものを試したい方へ。",
         route_of_engine('B'), true},
    };
}

const std::vector<Genre>& genre_catalog() {
    // Holds no settings, so one table built on the first call serves all later ones and can be
    // returned by reference.
    static const std::vector<Genre> genres = {
        {"keiei", "経営（方針・戦略）"},
        {"shukyaku", "マーケティング"},
        {"uriage", "売上"},
        {"okane", "お金（資金繰り・経費）"},
        {"seisan", "生産性向上"},
        {"hito", "人（顧客・スタッフ・外注先）"},
        {"ai", "AI社員の活用"},
        {"sonota", "その他"},
    };
    return genres;
}

AgentDef agent_row(std::string_view code) {
    std::vector<AgentDef> agents = agent_catalog();
    for (const AgentDef& a : agents)
        if (a.code == code && code != "orin") return a;
    return agents.front();
}

EngineDef engine_row(std::string_view code) {
    std::vector<EngineDef> engines = engine_catalog();
    if (code == "B") return engines[2];
    if (code == "C") return engines[1];
    return engines[0];
}

std::string_view genre_label(std::string_view code) {
    for (const Genre& g : genre_catalog())
        if (g.code == code) return g.label;
    // Equal to the label of the "sonota" row; keep the two texts in step.
    return "その他";
}

nlohmann::json sanbo_agents() {
    // Starting from an explicit array makes the result a JSON list even if the catalogue were
    // empty. The route is left out of the objects below on purpose of the header's rule.
    nlohmann::json out = nlohmann::json::array();
    for (const AgentDef& a : agent_catalog()) {
        out.push_back({{"code", a.code},
                       {"name", a.name},
                       {"role", a.role},
                       {"lead", a.lead},
                       {"hello", a.hello},
                       {"placeholder", a.placeholder},
                       {"ready", a.ready}});
    }
    return out;
}

nlohmann::json sanbo_engines() {
    nlohmann::json out = nlohmann::json::array();
    for (const EngineDef& e : engine_catalog()) {
        // is_default is derived from the code, and "A" is also the row engine_row falls back to,
        // so both must change together.
        out.push_back({{"code", e.code},
                       {"name", e.name},
                       {"sub", e.sub},
                       {"note", e.note},
                       {"ready", e.ready},
                       {"is_default", e.code == "A"}});
    }
    return out;
}

nlohmann::json sanbo_genres() {
    nlohmann::json out = nlohmann::json::array();
    for (const Genre& g : genre_catalog()) out.push_back({{"code", g.code}, {"label", g.label}});
    return out;
}

}  // namespace quorvane::sanbo
