/*
 * Turns a heading, title, video id or screen key into a web address through constant tables, then
 * asks the system browser to open it. The list functions give out keys from the same tables the
 * openers search, so a text taken from a list finds its row again. A key without a usable row
 * falls back to a general page, except for study videos, where it is refused. Each opener ends in
 * the std::string overload of open_in_browser, which logs the attempt and returns its outcome. The
 * tables never change, so calls need no particular order.
 */
#include "manabi/manabi.h"

#include "base/log.h"

namespace quorvane::manabi {

// The headings are the titles of the goal cards of the settings screen, so
// that each card finds its step by the beginning of its title; the last
// three are the long-term steps, which have no card.
const std::array<ManabiRow, 10> MANABI = {{
    {"目標を決める", "目標は＠（1人あたり粗利）から決める", "DkTiDdzswNBG"},
    {"目標純利益", "目標純利益から今期の目標 1・2・3 を逆算する", "YvBhUGhNDk9i"},
    {"必要粗利", "必要粗利 ＝ 経費 ＋ 役員報酬 の組み立て方", "o5ZkL5GsEO9m"},
    {"粗利の配分", "粗利を 4 : 2 : 2 : 2 に配る理由", "juRVhz16ivy3"},
    {"粗利のギネスの線", "過去最高の粗利を線として引く", "qXKnCVivwSob"},
    {"余裕度24", "余裕度24：無給でも回る期間を逆算する", "4MtUsLpjnruN"},
    {"RUREZ", "RUREZ の逆算ワークシートの使い方", "Lby7DgQJR9xN"},
    {"3つの入口", "目標設定の3つの入口から考える", "Jr8dQ0SumpT3"},
    {"税のつみたて", "毎月よけておく税の決め方", "NI2znswHqj8g"},
    {"人生の時間割", "人生の時間割を描く", ""},
}};

// The id is both the key the page sends and the last part of the video address, so changing one
// changes both. As with the other tables, the array size is repeated in the header: too many rows
// do not compile, while too few leave null pointers that the loops below would read.
const std::array<MoshikizuRow, 15> MOSHIKIZU = {{
    {"模式図の全体", "模式図とは何か", "whzt6-okJdk"},
    {"模式図の全体", "4つの面を同時に見る", "nKO2LtITTPo"},
    {"模式図の全体", "儲けの設計図の読み方", "UVFSGOb8k_f"},
    {"模式図の全体", "核（コア）の考え方", "CviZbMiJ40G"},
    {"模式図の全体", "模式図で自社を描いてみる", "XG8pqqSQjOJ"},
    {"経営戦略と会計", "商品を棚のどこに置くか", "e1UjkX2vdX2"},
    {"経営戦略と会計", "粗利から経営を見る", "iFdsrVsy1FM"},
    {"経営戦略と会計", "＠（1人あたり粗利）の意味", "2XRPpHEW-6m"},
    {"経営戦略と会計", "100円損益で経費を見る", "QaDxPPwhAC-"},
    {"経営戦略と会計", "赤道日：回収し終える日", "Pr-jEuQ_4ut"},
    {"経営戦略と会計", "税のつみたてと資金繰り", "ysxw1gbRoUB"},
    {"マーケティングと業務", "お客さまの10の状態", "ih8S3DN6Rp3"},
    {"マーケティングと業務", "離れたお客さまに声をかける", "O2sUu-i6Cb_"},
    {"マーケティングと業務", "時間をどう配るか", "wT51e_97QlL"},
    {"マーケティングと業務", "毎月5日の反省会の進め方", "f5FOqHMGIC8"},
}};

// open_manabi_page searches by title alone and takes the first match, so titles must differ even
// between groups.
const std::array<ManabiPageRow, 12> MANABI_PAGE = {{
    {"戦略", "商品の置き場所", "商品をどこに置くか（模式図の4つの象限）", "juRVhz16ivy3"},
    {"戦略", "棚の並び", "我が社は棚のどこに並ぶか", "xIP3RKetu84Y"},
    {"戦略", "＠から目標を決める", "1人あたり粗利で目標を立てる", "DkTiDdzswNBG"},
    {"戦略", "粗利の配分", "4 : 2 : 2 : 2 で人件費・固定費・未来費・利益に配る", "jldqLEmlsceM"},
    {"戦略", "お客さまの層", "ベーシック・リーダー・アンバサダー", "os8M5aCUgHJR"},
    {"戦略", "RUREZ の読み方", "売上から利益までの流れを一枚で見る", "1mzEEIjMEhAd"},
    {"リズム", "年のリズム", "1年の山と谷をカレンダーで見る", "yt"},
    {"リズム", "月のリズム", "月初・月中・月末にすること", "yt"},
    {"リズム", "毎月5日の反省会", "粗利から始める4段の反省会", "yt"},
    {"リズム", "締めの日の決め方", "月次決算を早く締める", "yt"},
    {"仕事", "時間の配り方", "時間をどう配るか", "MuFv2flfMTmL"},
    {"仕事", "休み方", "いつ休むか", ""},
}};

// The first row doubles as the fallback of open_help, so "top" must stay first. Two screens may
// share a page, as "top" and "manabi" do.
const std::array<HelpPageRow, 10> HELP_PAGES = {{
    {"top", "QpXErBzhSSQF"},
    {"bunseki", "hHOaUgHnZPZm"},
    {"kokyaku", "ZtK66aeHfIS8"},
    {"sanbo", "fJzuQBRiyH6y"},
    {"getsuji", "bNYrxaCJv1l7"},
    {"settings", "1M5GF9FwQyvs"},
    {"jisha", "Zqumpm08hsE8"},
    {"manabi", "QpXErBzhSSQF"},
    {"aikoza", "JNpjJOQGa2rb"},
    {"yobo", "19FlY0mG1ylv"},
}};

namespace {

// The constants down to kRequestPage are bare ids, completed by the address builders below; the
// two after it are whole addresses and are used as they stand.
constexpr std::string_view kGetsujiKisoVideo = "ces5aOo1EzO";
constexpr std::string_view kGetsujiTsuikaVideo = "zfaBEXrjr2Q";
constexpr std::string_view kCalendarVideo = "Mrkvy-CHuKw";
constexpr std::string_view kCoreLesson = "uhfJXqIEnome";
constexpr std::string_view kMoshikizuLesson = "f2mSJ5CMTIeg";
constexpr std::string_view kRequestPage = "1ZTVnVv2fgKD";
constexpr std::string_view kAiKozaPage = "https://orin.utage-system.com/p/0f6YYIgrCOX6";
constexpr std::string_view kSetteiPluginRepo = "https://github.com/orin-keiei/quorvane-settei-plugin";

// A marker in the code column, not an id: it has to be tested before a code is treated as a
// lesson.
constexpr std::string_view kVideoCode = "yt";

// Appends by += because std::string and std::string_view have no common operator+ in the standards
// before C++26.
std::string join(std::string_view a, std::string_view b) {
    std::string s(a);
    s += b;
    return s;
}

}  // namespace

// Ids are appended without URL escaping, so they must hold only characters valid in a path. An
// empty id would give an address ending in "/lesson/", which is why the openers test for it first.
std::string lesson_url(std::string_view lesson_id) { return join(join(kCourseTop, kLessonTail), lesson_id); }
std::string member_page_url(std::string_view page_id) { return join(kMemberPageBase, page_id); }
std::string video_url(std::string_view video_id) { return join(kVideoBase, video_id); }

std::string getsuji_kiso_url() { return video_url(kGetsujiKisoVideo); }
std::string getsuji_tsuika_url() { return video_url(kGetsujiTsuikaVideo); }
std::string calendar_lesson_url() { return video_url(kCalendarVideo); }
std::string core_lesson_url() { return lesson_url(kCoreLesson); }
std::string moshikizu_lesson_url() { return lesson_url(kMoshikizuLesson); }
std::string request_page_url() { return member_page_url(kRequestPage); }
std::string ai_koza_url() { return std::string(kAiKozaPage); }
std::string settei_plugin_url() { return std::string(kSetteiPluginRepo); }

// Found by the JSON library through the argument's namespace. The ordered type keeps the keys as
// written: head, name, decided.
void to_json(nlohmann::ordered_json& j, const ManabiLink& l) {
    j = nlohmann::ordered_json{{"head", l.head}, {"name", l.name}, {"decided", l.decided}};
}

std::vector<ManabiLink> manabi_links() {
    std::vector<ManabiLink> out;
    out.reserve(MANABI.size());
    // The row's title goes out as `name`. `decided` is false for an empty lesson, as with
    // "人生の時間割", and true for the other nine rows.
    for (const ManabiRow& r : MANABI) out.push_back({r.head, r.title, *r.lesson != '\0'});
    return out;
}

nlohmann::json manabi_page_list() {
    // Starting from an explicit array makes an empty table come out as [] and not null.
    nlohmann::json out = nlohmann::json::array();
    for (const ManabiPageRow& r : MANABI_PAGE) {
        // The code itself is not sent, only whether there is one and whether it is the video
        // marker. "年のリズム" gives decided true and yt true; "休み方" gives both false. Comparing with a
        // string_view compares the text, not the pointers.
        out.push_back({{"group", r.group},
                       {"title", r.title},
                       {"sub", r.sub},
                       {"decided", *r.code != '\0'},
                       {"yt", r.code == kVideoCode}});
    }
    return out;
}

nlohmann::json moshikizu_list() {
    nlohmann::json out = nlohmann::json::array();
    for (const MoshikizuRow& r : MOSHIKIZU) out.push_back({{"group", r.group}, {"id", r.id}, {"title", r.title}});
    return out;
}

std::vector<std::string> help_screens() {
    std::vector<std::string> out;
    out.reserve(HELP_PAGES.size());
    for (const HelpPageRow& r : HELP_PAGES) out.emplace_back(r.screen);
    return out;
}

Result<void, std::string> open_manabi(AppHandle& app, std::string_view head) {
    for (const ManabiRow& r : MANABI) {
        if (head != r.head) continue;
        // A known heading without a lesson ends the search and shares the front page with unknown
        // headings.
        if (*r.lesson == '\0') break;
        return open_in_browser(app, lesson_url(r.lesson));
    }
    return open_in_browser(app, kManabiFront);
}

Result<void, std::string> open_manabi_page(AppHandle& app, std::string_view title) {
    for (const ManabiPageRow& r : MANABI_PAGE) {
        if (title != r.title) continue;
        // Must come before the lesson address is built, or "月のリズム" would lead to a lesson named
        // "yt". All rows with the marker open the same video.
        if (r.code == kVideoCode) return open_in_browser(app, calendar_lesson_url());
        // A row whose lesson is not chosen yet promises the course's entrance,
        // not a lesson address without an id.
        if (*r.code == '\0') break;
        return open_in_browser(app, lesson_url(r.code));
    }
    // Reached by an unknown title as well as by a row without a code.
    return open_in_browser(app, kCourseTop);
}

Result<void, std::string> open_moshikizu(AppHandle& app, std::string_view id) {
    for (const MoshikizuRow& r : MOSHIKIZU)
        if (id == r.id) return open_in_browser(app, video_url(r.id));
    // No fallback here: an address is built only from an id found in the table, so the caller's
    // text never becomes part of one.
    return err(std::string("その動画は一覧にありません"));
}

Result<void, std::string> open_help(AppHandle& app, const std::optional<std::string>& screen) {
    // Starting from the first row covers both a missing screen and an unknown key. "kokyaku"
    // replaces it with "ZtK66aeHfIS8". The loop runs to the end, so with duplicate keys the last
    // row would win.
    const char* page = HELP_PAGES[0].page;  // "top"
    if (screen) {
        for (const HelpPageRow& r : HELP_PAGES)
            if (*screen == r.screen) page = r.page;
    }
    return open_in_browser(app, member_page_url(page));
}

Result<void, std::string> open_getsuji_kiso(AppHandle& app) { return open_in_browser(app, getsuji_kiso_url()); }
Result<void, std::string> open_getsuji_tsuika(AppHandle& app) { return open_in_browser(app, getsuji_tsuika_url()); }
Result<void, std::string> open_calendar_lesson(AppHandle& app) { return open_in_browser(app, calendar_lesson_url()); }
Result<void, std::string> open_core_lesson(AppHandle& app) { return open_in_browser(app, core_lesson_url()); }
Result<void, std::string> open_moshikizu_lesson(AppHandle& app) { return open_in_browser(app, moshikizu_lesson_url()); }
Result<void, std::string> open_request_page(AppHandle& app) { return open_in_browser(app, request_page_url()); }
Result<void, std::string> open_ai_koza(AppHandle& app) { return open_in_browser(app, ai_koza_url()); }
Result<void, std::string> open_settei_plugin(AppHandle& app) { return open_in_browser(app, settei_plugin_url()); }

Result<void, std::string> open_in_browser(AppHandle& app, std::string url) {
    log_info("open_in_browser: called url=" + url);
    // The opener returns an optional error text, so a value here means failure and an empty one
    // success.
    if (auto failure = app.open_url(url)) {
        // The text is logged before the next line moves it into the result.
        log_error("open_in_browser: err url=" + url + " err=" + *failure);
        return err(std::move(*failure));
    }
    log_info("open_in_browser: ok url=" + url);
    return {};
}

// Needed for the string_view constants such as kCourseTop, since std::string is not built from a
// string_view implicitly.
Result<void, std::string> open_in_browser(AppHandle& app, std::string_view url) {
    return open_in_browser(app, std::string(url));
}

// Without this overload a plain literal would be ambiguous, converting equally well to std::string
// and std::string_view.
Result<void, std::string> open_in_browser(AppHandle& app, const char* url) {
    return open_in_browser(app, std::string(url));
}

}  // namespace quorvane::manabi
