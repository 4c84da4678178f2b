#include "platform/tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <optional>

#include "base/app_paths.h"
#include "base/log.h"

// Generated from icons/ at build time.
std::optional<std::string_view> quorvane_icon_file(std::string_view name);

namespace quorvane::platform {

namespace {

constexpr const char* kIconFile = "32x32.png";
constexpr const char* kIconName = "quorvane-tray";
constexpr int kIconSide = 32;

GdkPixbuf* decode_icon() {
    std::string_view png = default_window_icon_png();
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    bool fed = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pix = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    bool fits = pix && gdk_pixbuf_get_width(pix) == kIconSide && gdk_pixbuf_get_height(pix) == kIconSide &&
                gdk_pixbuf_get_has_alpha(pix) && gdk_pixbuf_get_n_channels(pix) == 4 &&
                gdk_pixbuf_get_bits_per_sample(pix) == 8;
    if (fits) g_object_ref(pix);
    g_object_unref(loader);
    return fits ? pix : nullptr;
}

// The image goes where the tray host can read it by name: a folder of the
// user's own runtime folder (owner-only), replaced atomically.
Result<std::string, std::string> write_icon_folder() {
    std::string_view png = default_window_icon_png();
    gchar* dir = g_build_filename(g_get_user_runtime_dir(), kAppIdentifier, "tray", nullptr);
    std::string folder = dir;
    g_free(dir);
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return err("トレイのアイコンの置き場を作れませんでした: " + folder);
    std::string file = folder + "/" + kIconName + ".png";
    GError* e = nullptr;
    if (!g_file_set_contents(file.c_str(), png.data(), static_cast<gssize>(png.size()), &e)) {
        std::string msg = e ? e->message : file;
        if (e) g_error_free(e);
        return err("トレイのアイコンを書けませんでした: " + msg);
    }
    return folder;
}

void on_item(GtkMenuItem*, gpointer action) {
    auto* f = static_cast<std::function<void()>*>(action);
    if (!*f) return;
    try {
        (*f)();
    } catch (...) {
        log_current_exception("a tray menu action ended by an exception");
    }
}

}  // namespace

std::string_view default_window_icon_png() {
    auto png = quorvane_icon_file(kIconFile);
    return png ? *png : std::string_view();
}

GdkPixbuf* default_window_icon() {
    static GdkPixbuf* icon = decode_icon();
    return icon;
}

struct Tray::Impl {
    TrayMenu menu;
    GtkWidget* gtk_menu = nullptr;
    AppIndicator* indicator = nullptr;

    ~Impl() {
        if (indicator) g_object_unref(indicator);
        if (gtk_menu) g_object_unref(gtk_menu);
    }
};

Result<std::unique_ptr<Tray>, std::string> Tray::build(const std::string& id, const std::string& tooltip,
                                                        TrayMenu menu) {
    std::unique_ptr<Tray> tray(new Tray());
    tray->impl_ = std::make_unique<Impl>();
    Impl& impl = *tray->impl_;
    impl.menu = std::move(menu);

    impl.gtk_menu = gtk_menu_new();
    if (!impl.gtk_menu) return err(std::string("トレイのメニューを作れませんでした"));
    g_object_ref_sink(impl.gtk_menu);
    struct Item {
        const char* label;
        std::function<void()>* action;
    };
    for (const Item& it : {Item{"開く", &impl.menu.open}, Item{"今すぐ取得", &impl.menu.fetch},
                           Item{"終了", &impl.menu.quit}}) {
        GtkWidget* item = gtk_menu_item_new_with_label(it.label);
        if (!item) return err(std::string("トレイのメニュー項目を作れませんでした: ") + it.label);
        g_signal_connect(item, "activate", G_CALLBACK(on_item), it.action);
        gtk_menu_shell_append(GTK_MENU_SHELL(impl.gtk_menu), item);
    }
    gtk_widget_show_all(impl.gtk_menu);

    auto folder = write_icon_folder();
    if (!folder) return err(folder.error());
    impl.indicator =
        app_indicator_new_with_path(id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder->c_str());
    if (!impl.indicator) return err(std::string("トレイのアイコンを作れませんでした"));
    app_indicator_set_menu(impl.indicator, GTK_MENU(impl.gtk_menu));
    app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);
    tray->set_tooltip(tooltip);
    return tray;
}

Tray::~Tray() = default;

void Tray::set_tooltip(const std::string& text) {
    tooltip_ = text;
    if (impl_ && impl_->indicator) app_indicator_set_title(impl_->indicator, text.c_str());
}

}  // namespace quorvane::platform
