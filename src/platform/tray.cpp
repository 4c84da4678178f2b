#include "platform/tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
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

// The session's tray hosts register with this watcher (the StatusNotifierItem protocol the
// indicator speaks); its property tells whether any host is there to show the icon.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kHostRegistered = "IsStatusNotifierHostRegistered";
// A watcher that does not answer is taken as no host; the next change asks again.
constexpr int kWatcherAnswerMs = 5000;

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

    // Following the session's watcher: its name, its signals of hosts coming and going, and
    // the question in flight (cancelled when the answer is no longer wanted).
    guint watch = 0;
    GDBusConnection* bus = nullptr;
    guint host_signals = 0;
    GCancellable* asking = nullptr;
    std::optional<bool> host_shown;  // none until the first answer

    ~Impl() {
        forget_watcher();
        if (watch) g_bus_unwatch_name(watch);
        if (indicator) g_object_unref(indicator);
        if (gtk_menu) g_object_unref(gtk_menu);
    }

    void follow_watcher() {
        watch = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher,
                                 on_no_watcher, this, nullptr);
    }

    void forget_watcher() {
        if (asking) {
            g_cancellable_cancel(asking);
            g_object_unref(asking);
            asking = nullptr;
        }
        if (bus && host_signals) g_dbus_connection_signal_unsubscribe(bus, host_signals);
        host_signals = 0;
        if (bus) g_object_unref(bus);
        bus = nullptr;
    }

    void note(bool shown) {
        if (host_shown == shown) return;
        host_shown = shown;
        log_info(shown ? "tray host: shown" : "tray host: none");
        if (menu.host_changed) menu.host_changed(shown);
    }

    // One question in flight, with its own hold on its cancellable: an answer that comes after
    // its question was cancelled (replaced, or the tray gone) touches nothing, even one that was
    // already on its way when the cancel came.
    struct Question {
        Impl* impl;
        GCancellable* cancellable;
    };

    // Asks the watcher whether a host is registered; a newer question replaces an older one.
    void ask() {
        if (!bus) return;
        if (asking) {
            g_cancellable_cancel(asking);
            g_object_unref(asking);
        }
        asking = g_cancellable_new();
        auto* q = new Question{this, G_CANCELLABLE(g_object_ref(asking))};
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", kWatcherInterface, kHostRegistered), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherAnswerMs, asking, on_answer, q);
    }

    static void on_watcher(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        impl->forget_watcher();
        impl->bus = G_DBUS_CONNECTION(g_object_ref(connection));
        // Hosts that come and go after this are told as signals, and as changed properties by
        // watchers that send those instead.
        impl->host_signals = g_dbus_connection_signal_subscribe(
            connection, owner, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
                static_cast<Impl*>(self)->ask();
            },
            impl, nullptr);
        impl->ask();
    }

    static void on_no_watcher(GDBusConnection*, const gchar*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        impl->forget_watcher();
        impl->note(false);
    }

    static void on_answer(GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Question> q(static_cast<Question*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        const bool stale = g_cancellable_is_cancelled(q->cancellable);
        g_object_unref(q->cancellable);
        if (stale) {  // asked again since, or the tray is gone
            if (reply) g_variant_unref(reply);
            if (error) g_error_free(error);
            return;
        }
        Impl* impl = q->impl;
        g_object_unref(impl->asking);
        impl->asking = nullptr;
        bool shown = false;
        if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            shown = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            if (value) g_variant_unref(value);
            g_variant_unref(reply);
        }
        if (error) g_error_free(error);
        impl->note(shown);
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
    impl.follow_watcher();
    return tray;
}

Tray::~Tray() = default;

bool Tray::host_shown() const { return impl_ && impl_->host_shown.value_or(false); }

void Tray::set_tooltip(const std::string& text) {
    tooltip_ = text;
    if (impl_ && impl_->indicator) app_indicator_set_title(impl_->indicator, text.c_str());
}

}  // namespace quorvane::platform
