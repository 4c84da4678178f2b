#include "app/geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/app_paths.h"
#include "base/files.h"
#include "base/log.h"
#include "base/outside_json.h"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr double kCover = 0.92;
constexpr double kComfortWidth = 1100;
constexpr double kComfortHeight = 760;
// window.json holds four numbers; anything much larger is no placement.
constexpr uint64_t kMaxWindowJsonBytes = 64 << 10;

// 92 % of the side, at least the comfortable size (or the whole side when
// the monitor is smaller than that), at most the side.
double cover(double side, double comfortable) {
    return std::clamp(side * kCover, std::min(side, comfortable), side);
}

// The shortest text that reads back as the same double, with ".0" added to
// a whole number so it stays a floating-point number in the file.
std::string number_text(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

bool finite(const WindowGeometry& g) {
    return std::isfinite(g.w) && std::isfinite(g.h) && std::isfinite(g.x) && std::isfinite(g.y);
}

}  // namespace

WindowGeometry default_placement(const MonitorArea& m) {
    WindowGeometry g;
    g.w = cover(m.width, kComfortWidth);
    g.h = cover(m.height, kComfortHeight);
    g.x = m.x + (m.width - g.w) / 2;
    g.y = m.y + (m.height - g.h) / 2;
    return g;
}

std::optional<WindowGeometry> storable_geometry(double w, double h, double x, double y) {
    WindowGeometry g{w, h, x, y};
    if (!finite(g) || w < kMinStoredWidth || h < kMinStoredHeight) return std::nullopt;
    return g;
}

std::string window_json_text(const WindowGeometry& g) {
    return "{\"h\":" + number_text(g.h) + ",\"w\":" + number_text(g.w) + ",\"x\":" + number_text(g.x) +
           ",\"y\":" + number_text(g.y) + "}";
}

std::optional<WindowGeometry> parse_window_json(std::string_view text) {
    nlohmann::json j = parse_outside_json(text);
    if (!j.is_object()) return std::nullopt;
    double v[4];
    const char* keys[] = {"w", "h", "x", "y"};
    for (int i = 0; i < 4; ++i) {
        auto it = j.find(keys[i]);
        if (it == j.end() || !it->is_number()) return std::nullopt;
        v[i] = it->get<double>();
    }
    return storable_geometry(v[0], v[1], v[2], v[3]);
}

std::optional<fs::path> window_json_path() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "window.json";
}

std::optional<WindowGeometry> read_window_json(const fs::path& path) {
    auto text = read_whole_file(path, kMaxWindowJsonBytes);
    if (!text) return std::nullopt;
    return parse_window_json(*text);
}

bool write_window_json(const fs::path& path, const WindowGeometry& g) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    auto w = replace_file(path, window_json_text(g));
    // Nobody waits for this save (the window is closing): the diagnostic
    // line is the one trace of why the next start forgot the placement.
    if (!w) log_warn("window placement not saved: " + to_text(w.error()));
    return w.ok();
}

}  // namespace quorvane
