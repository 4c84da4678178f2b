/*
 * Gathers conversions and small system calls that commands share. The functions keep no state of
 * their own: the call name lives in the secret store under kSecretCallName, and the rest depends
 * on the arguments, the environment or the clock. Failures become text here, ready to be shown.
 */
#include "commands/helpers.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "base/calendar.h"
#include "base/log.h"
#include "base/secret_store.h"
#include "base/text.h"

namespace quorvane {

std::string err_to_string(StoreError e) { return e.display(); }
std::string err_to_string(PersonaError e) { return e.display(); }
std::string err_to_string(SqlError e) { return std::move(e.message); }
std::string err_to_string(std::string e) { return e; }

Result<void, std::string> open_in_browser(AppHandle& app, std::string url) {
    log_info("open_in_browser: called url=" + url);
    // open_url answers a text only when it failed; no value means success.
    if (auto failure = app.open_url(url)) {
        log_error("open_in_browser: err url=" + url + " err=" + *failure);
        return err(std::move(*failure));
    }
    log_info("open_in_browser: ok url=" + url);
    return {};
}

Result<void, std::string> open_in_browser(AppHandle& app, std::string_view url) {
    return open_in_browser(app, std::string(url));
}

// Without this overload a string literal would convert equally well to std::string and
// std::string_view, and the call would be ambiguous.
Result<void, std::string> open_in_browser(AppHandle& app, const char* url) {
    return open_in_browser(app, std::string(url));
}

std::filesystem::path trash_root() {
    const char* home = std::getenv("HOME");
    // A HOME that is not valid UTF-8 is treated like a missing one.
    std::filesystem::path base = home && is_valid_utf8(home) ? home : "/tmp";
    return base / "Desktop/AI作業ゴミ箱";
}

std::string now_ymd_hms() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

namespace {

// "YYYY-MM-DD" after trimming (short forms such as "2026-1-1" too) as its
// first second, or why not.
Result<int64_t, std::string> day_start(std::string_view ymd) {
    auto date = read_short_date(trim_unicode(ymd));
    if (!date) return err("日付の形が違います（" + std::string(ymd) + "）：" + std::string(date_fault_text(date.error())));
    // Whole days since 1970-01-01 times 86400 seconds: "1970-01-02" is day 1 and gives 86400.
    return days_from_civil(*date) * 86400;
}

}  // namespace

Result<int64_t, std::string> ymd_to_unix_start(std::string_view ymd) { return day_start(ymd); }

Result<int64_t, std::string> ymd_to_unix_end(std::string_view ymd) {
    auto start = day_start(ymd);
    if (!start) return start;
    // The last second belongs to the day, so "1970-01-02" ends at 172799; compare with <=, not <.
    return *start + 86399;
}

Result<void, std::string> set_call_name(std::string_view name) {
    std::string_view trimmed = trim_unicode(name);
    if (trimmed.empty()) {
        // A failed deletion is not the user's concern: the name is gone or unreadable.
        (void)delete_secret(kSecretCallName);
        return {};
    }
    // Counted in characters after trimming, not in bytes: 80 pass, 81 are refused.
    if (char_count(trimmed) > 80) return err(std::string("呼び名は80文字までにしてください"));
    if (auto r = store_secret(kSecretCallName, trimmed); !r) return err(err_to_string(r.error()));
    return {};
}

std::optional<std::string> call_name() {
    auto value = read_secret(kSecretCallName);
    // Two cases share one answer: the read failed, or it worked and nothing is stored.
    if (!value || !value->has_value()) return std::nullopt;
    std::string_view trimmed = trim_unicode(**value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace quorvane
