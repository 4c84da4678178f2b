// Small functions many commands share: rendering an error as the text a
// command answers, opening an address in the system browser, the trash
// folder, local time stamps, day bounds of a date, and the call name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "base/store_error.h"
#include "persona/persona_error.h"

namespace quorvane {

// The display text of an error, nothing added or removed. A plain text
// (the updater's error) is answered as it is. The accounting link's
// MfError has its own beside its type (mf/mf_error.h).
std::string err_to_string(StoreError e);
std::string err_to_string(PersonaError e);
std::string err_to_string(SqlError e);
std::string err_to_string(std::string e);

// Hands the address, as received, to the system's default handler. Error:
// the opener's own text.
Result<void, std::string> open_in_browser(AppHandle& app, std::string url);
Result<void, std::string> open_in_browser(AppHandle& app, std::string_view url);
Result<void, std::string> open_in_browser(AppHandle& app, const char* url);

// $HOME/Desktop/AI作業ゴミ箱 (/tmp when HOME is unset). Not created here.
std::filesystem::path trash_root();

// The local date and time, "%Y-%m-%d %H:%M:%S".
std::string now_ymd_hms();

// The first and last second (UTC) of a "YYYY-MM-DD" day. Error:
// "日付の形が違います（{input}）：{reason}".
Result<int64_t, std::string> ymd_to_unix_start(std::string_view ymd);
Result<int64_t, std::string> ymd_to_unix_end(std::string_view ymd);

// The name the advisor calls the user by. Empty after trimming deletes it;
// more than 80 characters: "呼び名は80文字までにしてください".
Result<void, std::string> set_call_name(std::string_view name);
// The stored name, trimmed; no name when absent, empty or unreadable.
std::optional<std::string> call_name();

}  // namespace quorvane
