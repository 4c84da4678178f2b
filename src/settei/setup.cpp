#include "settei/setup.h"

#include <charconv>
#include <cmath>

#include "base/calendar.h"
#include "base/db.h"

namespace quorvane::settei {

namespace {

// A received number longer than this in plain decimal is told in words:
// 1e308 written out is 309 digits, more than the message line can show and
// more than anyone can read.
constexpr size_t kShownNumberChars = 24;

std::string shown_number(double v) {
    std::string plain = plain_decimal(v);
    if (plain.size() <= kShownNumberChars || std::isnan(v) || std::isinf(v)) return plain;
    std::string sign = std::signbit(v) ? "マイナスの " : "";
    if (std::fabs(v) < 1) return sign + "0 にごく近い数";
    size_t digits = plain.find('.');
    if (digits == std::string::npos) digits = plain.size();
    if (std::signbit(v)) --digits;
    return sign + std::to_string(digits) + " 桁の数";
}

}  // namespace

Result<Setup, AppError> setup_get(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    auto s = read_setup(*db);
    if (!s) return err(std::move(s).error());
    return std::move(*s);
}

Result<Setup, AppError> setup_set(const AppState& state, const SetupInput& in) {
    // Written so that NaN fails too.
    if (in.headcount && !(*in.headcount >= 0.1 && *in.headcount <= 10000.0))
        return err("スタッフ数は 0.1〜10000 の間で入れてください（受け取った値：" + shown_number(*in.headcount) + "）");
    if (in.target_atmark && *in.target_atmark < 0) return err(std::string("目標の＠に負の数は入れられません"));
    if (in.yakuin_hoshu_monthly && *in.yakuin_hoshu_monthly < 0)
        return err(std::string("役員相当額に負の数は入れられません"));

    Setup s;
    s.done = true;
    s.headcount = in.headcount;
    s.target_atmark = in.target_atmark;
    s.target_by = in.target_by;
    s.since = in.since;
    s.katachi = in.katachi;
    s.yakuin_hoshu_monthly = in.yakuin_hoshu_monthly;
    std::string today = now_ymd_hms().substr(0, 10);

    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    if (auto id = save_setup(*db, s, today); !id) return err(std::move(id).error());
    return setup_get(state);
}

std::string plain_decimal(double v) {
    // Shortest round-trip digits in fixed notation: 1e300 is written out whole.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace quorvane::settei
