// The application's fixed context: who it is, the one window it opens and
// what its page may call of the platform layer. Every value is a constant of
// the build.
#pragma once

#include <string>

namespace quorvane::platform {

struct WindowConfig {
    std::string label;    // "main"
    std::string title;    // "AI-Orin＆経営アプリ"
    int width = 0;        // logical pixels
    int height = 0;
    bool centered = true;
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
    bool file_drop = true;
    std::string content;  // "index.html", relative to the application scheme
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
};

struct AppContext {
    std::string product_name;  // "quorvane"
    std::string identifier;    // "com.orin.quorvane"
    std::string version;       // "1.73.28"
    PackageInfo package;
    WindowConfig window;
    bool global_script_interface = true;
};

// Builds the context. Only assembles constants.
AppContext build_context();

// The application scheme and the address of the page's origin.
inline constexpr const char* kAppScheme = "quorvane";
inline constexpr const char* kAppOrigin = "quorvane://localhost/";

}  // namespace quorvane::platform
