/*
 * Answers the edition, version and build time as short texts.
 */
#include "base/app_info.h"

#include <cstdio>

namespace quorvane {

std::string app_kind(std::string_view identifier) {
    constexpr std::string_view dev = ".dev";
    // The size test comes first, as the subtraction would wrap on a shorter identifier.
    if (identifier.size() >= dev.size() && identifier.substr(identifier.size() - dev.size()) == dev) return "開発版";
    return "";
}

std::string app_version() { return QUORVANE_VERSION; }

std::string format_build_stamp(const BuildTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d/%d %02d:%02d", t.month, t.day, t.hour, t.minute);
    return buf;
}

std::string build_stamp() { return format_build_stamp(kBuildTime); }

}  // namespace quorvane
