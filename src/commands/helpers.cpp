#include "commands/helpers.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "commands/calendar.h"
#include "commands/log.h"
#include "commands/text.h"
#include "mf/secret_store.h"

namespace quorvane {

std::string err_to_string(StoreError e) { return e.display(); }
std::string err_to_string(PersonaError e) { return e.display(); }
std::string err_to_string(SqlError e) { return std::move(e.message); }
std::string err_to_string(std::string e) { return e; }

Result<void, std::string> open_in_browser(AppHandle& app, std::string url) {
    log_info("open_in_browser: called url=" + url);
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

Result<void, std::string> open_in_browser(AppHandle& app, const char* url) {
    return open_in_browser(app, std::string(url));
}

std::filesystem::path trash_root() {
    const char* home = std::getenv("HOME");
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

constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

// The widest year a calendar date may carry.
constexpr int64_t kMaxYear = 262143;

// Reads 1 to `max_digits` decimal digits from the front of `s`.
Result<int64_t, const char*> take_number(std::string_view& s, size_t max_digits) {
    if (s.empty()) return err(kTooShort);
    if (s[0] < '0' || s[0] > '9') return err(kInvalid);
    int64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && i < max_digits && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (v > (INT64_MAX - 9) / 10) return err(kOutOfRange);
        v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(i);
    return v;
}

Result<void, const char*> take_dash(std::string_view& s) {
    if (s.empty()) return err(kTooShort);
    if (s[0] != '-') return err(kInvalid);
    s.remove_prefix(1);
    return {};
}

// A year: four digits at most, or a sign followed by any number of digits.
Result<int64_t, const char*> take_year(std::string_view& s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        bool negative = s[0] == '-';
        s.remove_prefix(1);
        auto v = take_number(s, SIZE_MAX);
        if (!v) return v;
        return negative ? -*v : *v;
    }
    return take_number(s, 4);
}

// "YYYY-MM-DD" (after trimming) as days since 1970-01-01, or the reason.
Result<int64_t, const char*> parse_ymd(std::string_view text) {
    std::string_view s = trim_unicode(text);
    auto y = take_year(s);
    if (!y) return err(y.error());
    if (auto r = take_dash(s); !r) return err(r.error());
    auto m = take_number(s, 2);
    if (!m) return err(m.error());
    if (auto r = take_dash(s); !r) return err(r.error());
    auto d = take_number(s, 2);
    if (!d) return err(d.error());
    if (!s.empty()) return err(kTooLong);
    if (*y > kMaxYear || *y < -kMaxYear || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m))
        return err(kOutOfRange);
    return days_from_civil(*y, *m, *d);
}

Result<int64_t, std::string> day_start(std::string_view ymd) {
    auto days = parse_ymd(ymd);
    if (!days) return err("日付の形が違います（" + std::string(ymd) + "）：" + days.error());
    return *days * 86400;
}

}  // namespace

Result<int64_t, std::string> ymd_to_unix_start(std::string_view ymd) { return day_start(ymd); }

Result<int64_t, std::string> ymd_to_unix_end(std::string_view ymd) {
    auto start = day_start(ymd);
    if (!start) return start;
    return *start + 86399;
}

Result<void, std::string> set_call_name(std::string_view name) {
    std::string_view trimmed = trim_unicode(name);
    if (trimmed.empty()) {
        // A failed deletion is not the user's concern: the name is gone or unreadable.
        (void)delete_secret(kSecretCallName);
        return {};
    }
    if (char_count(trimmed) > 80) return err(std::string("呼び名は80文字までにしてください"));
    if (auto r = store_secret(kSecretCallName, trimmed); !r) return err(err_to_string(r.error()));
    return {};
}

std::optional<std::string> call_name() {
    auto value = read_secret(kSecretCallName);
    if (!value || !value->has_value()) return std::nullopt;
    std::string_view trimmed = trim_unicode(**value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace quorvane
