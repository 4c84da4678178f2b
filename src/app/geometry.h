// The main window's size and place across starts: window.json in the
// application data folder, and the placement used when nothing usable is
// stored. Pure functions and file access only; the window calls live in the
// start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Logical pixels. w × h is the content area, (x, y) the frame's top left in
// screen coordinates (negative on a monitor left of or above the main one).
struct WindowGeometry {
    double w = 0;
    double h = 0;
    double x = 0;
    double y = 0;
};

// A monitor's whole area in logical pixels.
struct MonitorArea {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Below these the geometry is neither written nor used.
inline constexpr double kMinStoredWidth = 700;
inline constexpr double kMinStoredHeight = 500;

// 92 % of the monitor, at least 1100 × 760 where the monitor is that large,
// never more than the monitor, centred on it.
WindowGeometry default_placement(const MonitorArea& monitor);

// A window size too small to keep answers nothing.
std::optional<WindowGeometry> storable_geometry(double w, double h, double x, double y);

// The file's text: {"h":…,"w":…,"x":…,"y":…} on one line, each number in its
// shortest exact form with a fractional part (1280.0), no line break.
std::string window_json_text(const WindowGeometry& g);

// The stored geometry, when the text is a JSON object whose four keys are
// all numbers (integers too) with w ≥ 700 and h ≥ 500. Other keys are
// ignored. Anything else answers nothing.
std::optional<WindowGeometry> parse_window_json(std::string_view text);

// $XDG_DATA_HOME/com.orin.quorvane/window.json; nothing when the data folder
// cannot be resolved.
std::optional<std::filesystem::path> window_json_path();

// Reads and checks the file; nothing when it is absent or unusable.
std::optional<WindowGeometry> read_window_json(const std::filesystem::path& path);

// Creates the folder and replaces the file whole (a temporary file, then a
// rename). Answers false when it could not, and leaves a diagnostic line
// that says why; the old file then stays.
bool write_window_json(const std::filesystem::path& path, const WindowGeometry& g);

}  // namespace quorvane
