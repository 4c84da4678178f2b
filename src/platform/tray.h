// The tray icon on Ayatana AppIndicator: its image, its menu and the text
// shown beside it. AppIndicator has no tooltip of its own, so the tooltip
// text is the indicator's title. Without a tray host on the desktop the
// icon simply is not seen; nothing fails, and `host_shown` says so.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvane::platform {

// The default window icon: the embedded 32 × 32 RGBA image, decoded once.
// Null when it is missing or not that image. Owned here; never freed.
GdkPixbuf* default_window_icon();

// The embedded PNG bytes of that icon (empty when missing).
std::string_view default_window_icon_png();

struct TrayMenu {
    std::function<void()> open;   // "開く"
    std::function<void()> fetch;  // "今すぐ取得"
    std::function<void()> quit;   // "終了"
    // Told, on the window's thread, each time a tray host starts or stops
    // showing the icon (see Tray::host_shown); may be empty.
    std::function<void(bool shown)> host_changed;
};

class Tray {
public:
    // Builds the three menu items, the menu and the icon `id` with `tooltip`.
    // The icon image is written once under the user's runtime folder, where
    // the tray host reads it. Errors carry their text.
    static Result<std::unique_ptr<Tray>, std::string> build(const std::string& id, const std::string& tooltip,
                                                            TrayMenu menu);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // On the window's thread only.
    void set_tooltip(const std::string& text);
    const std::string& tooltip() const { return tooltip_; }

    // Whether a tray host on the session shows the icon: the session's
    // StatusNotifierWatcher says a host is registered. Followed as hosts come
    // and go (a desktop's panel may start after the program); false until
    // the first answer, and without a session bus. On the window's thread.
    bool host_shown() const;

private:
    Tray() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string tooltip_;
};

}  // namespace quorvane::platform
