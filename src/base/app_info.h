// What the page asks about the running build: its edition, its version and
// when it was built.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The moment this program was built, local time, fixed by the build.
struct BuildTime {
    int month;   // 1–12
    int day;     // 1–31
    int hour;    // 0–23
    int minute;  // 0–59
};

// Generated when the build is configured (cmake/app.cmake).
extern const BuildTime kBuildTime;

// "開発版" when the identifier ends in ".dev", else the empty text.
std::string app_kind(std::string_view identifier);

// The configured version, "1.73.28".
std::string app_version();

// "{month}/{day} {hour:02}:{minute:02}" of the given moment.
std::string format_build_stamp(const BuildTime& t);

// The stamp of this build, for example "9/25 16:24".
std::string build_stamp();

}  // namespace quorvane
