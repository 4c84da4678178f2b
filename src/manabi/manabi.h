// The learning and help links: lessons of the companion course, study
// videos, study pages and the help page of each screen. The page names what
// it wants (a heading, a video id, a title, a screen key); the address is
// built here from a fixed beginning and the table's id, and handed to the
// system browser.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "base/result.h"

namespace quorvane::manabi {

// ---- fixed beginnings of the addresses ---------------------------------------

// The course's own page on the member site; lessons live under "/lesson/".
inline constexpr std::string_view kCourseTop = "https://orin.utage-system.com/site/rhombix/course/vK3nQ8xT2mLa";
inline constexpr std::string_view kLessonTail = "/lesson/";
// The member site's pages (help pages, the request form).
inline constexpr std::string_view kMemberPageBase = "https://orin.utage-system.com/site/rhombix/page/";
// The front page of the course provider's public site.
inline constexpr std::string_view kManabiFront = "https://orin-keiei.jp/";
// Short links of the public video site.
inline constexpr std::string_view kVideoBase = "https://youtu.be/";

// ---- the four tables -----------------------------------------------------------

// A learning step: heading, the title of the lesson teaching it, the lesson
// id (empty while no lesson has been chosen).
struct ManabiRow {
    const char* head;
    const char* title;
    const char* lesson;
};

// A study video: group, title, video id.
struct MoshikizuRow {
    const char* group;
    const char* title;
    const char* id;
};

// A study page of the learning screen: section, title, one-line description,
// and the destination: a lesson id, "yt" for the fixed video, or empty.
struct ManabiPageRow {
    const char* group;
    const char* title;
    const char* sub;
    const char* code;
};

// A screen's help page on the member site.
struct HelpPageRow {
    const char* screen;
    const char* page;
};

extern const std::array<ManabiRow, 10> MANABI;
extern const std::array<MoshikizuRow, 15> MOSHIKIZU;
extern const std::array<ManabiPageRow, 12> MANABI_PAGE;
extern const std::array<HelpPageRow, 10> HELP_PAGES;

// ---- addresses ---------------------------------------------------------------

std::string lesson_url(std::string_view lesson_id);
std::string member_page_url(std::string_view page_id);
std::string video_url(std::string_view video_id);

// The fixed destinations of the eight fixed openers.
std::string getsuji_kiso_url();
std::string getsuji_tsuika_url();
std::string calendar_lesson_url();  // the video the "yt" study pages open
std::string core_lesson_url();
std::string moshikizu_lesson_url();
std::string request_page_url();
std::string ai_koza_url();
std::string settei_plugin_url();

// ---- commands -------------------------------------------------------------------

struct ManabiLink {
    std::string head;
    std::string name;
    bool decided = false;
};
void to_json(nlohmann::ordered_json& j, const ManabiLink& l);

std::vector<ManabiLink> manabi_links();
// Objects {decided, group, sub, title, yt}.
nlohmann::json manabi_page_list();
// Objects {group, id, title}.
nlohmann::json moshikizu_list();
std::vector<std::string> help_screens();

// Keys match whole texts, byte for byte. Every opener answers nothing once
// the browser was asked, or the opener's error text.
Result<void, std::string> open_manabi(AppHandle& app, std::string_view head);
Result<void, std::string> open_manabi_page(AppHandle& app, std::string_view title);
// Error "その動画は一覧にありません" for an id not in MOSHIKIZU; nothing opens.
Result<void, std::string> open_moshikizu(AppHandle& app, std::string_view id);
Result<void, std::string> open_help(AppHandle& app, const std::optional<std::string>& screen);

Result<void, std::string> open_getsuji_kiso(AppHandle& app);
Result<void, std::string> open_getsuji_tsuika(AppHandle& app);
Result<void, std::string> open_calendar_lesson(AppHandle& app);
Result<void, std::string> open_core_lesson(AppHandle& app);
Result<void, std::string> open_moshikizu_lesson(AppHandle& app);
Result<void, std::string> open_request_page(AppHandle& app);
Result<void, std::string> open_ai_koza(AppHandle& app);
Result<void, std::string> open_settei_plugin(AppHandle& app);

// Hands the address, as received, to the system's default handler. Error:
// the opener's own text.
Result<void, std::string> open_in_browser(AppHandle& app, std::string url);
Result<void, std::string> open_in_browser(AppHandle& app, std::string_view url);
Result<void, std::string> open_in_browser(AppHandle& app, const char* url);

}  // namespace quorvane::manabi
