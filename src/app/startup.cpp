#include "app/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/background_sync.h"
#include "app/geometry.h"
#include "app/local_store.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "base/db.h"
#include "base/log.h"
#include "base/secret_store.h"
#include "mf/api.h"
#include "platform/autostart.h"
#include "platform/context.h"
#include "platform/hidden_flag.h"
#include "platform/notice.h"
#include "platform/priority.h"
#include "platform/tray.h"
#include "platform/window_host.h"

namespace quorvane {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextThread {
    std::optional<platform::AppContext> context;
    std::string failure;
};

void* build_context_thread(void* arg) {
    auto* t = static_cast<ContextThread*>(arg);
    try {
        t->context = platform::build_context();
    } catch (const std::exception& e) {
        t->failure = e.what();
    } catch (...) {
        t->failure = "unknown error";
    }
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack.
platform::AppContext build_context_on_thread() {
    ContextThread t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    if (pthread_create(&thread, &attr, build_context_thread, &t) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_setname_np(thread, "quorvane-ctx");
    pthread_join(thread, nullptr);
    if (!t.context) {
        std::fprintf(stderr, "thread 'quorvane-ctx' panicked: creating the generated context panicked: %s\n",
                     t.failure.c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*t.context);
}

// ---- what lives from the setup step to the end of the process ------------

struct Shell {
    // The tray icon "main-tray"; null until the setup step has built it.
    platform::Tray* tray = nullptr;
    // Set once the geometry writer is attached.
    std::optional<std::filesystem::path> geometry_file;
};

// Never destroyed: a worker may still post a tooltip while the process ends.
Shell& shell() {
    static Shell* s = new Shell();
    return *s;
}

gboolean apply_tooltip(gpointer data) {
    std::unique_ptr<std::string> text(static_cast<std::string*>(data));
    if (platform::Tray* tray = shell().tray) tray->set_tooltip(*text);
    return G_SOURCE_REMOVE;
}

// From any thread: the tray is touched on the window's thread only.
void post_tooltip(const std::string& text) { g_idle_add(apply_tooltip, new std::string(text)); }

// ---- the main window ------------------------------------------------------

// The tray's "開く": show, unminimise, focus.
void open_from_tray(GtkWindow* w) {
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_deiconify(w);
    gtk_window_present(w);
}

// A second launch: unminimise, show, focus.
void bring_forward(GtkWindow* w) {
    gtk_window_deiconify(w);
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_present(w);
}

// Once placed, the window keeps its place: the centring it was created with
// would otherwise move it back when it is shown again.
void apply_geometry(GtkWindow* w, const WindowGeometry& g) {
    gtk_window_set_position(w, GTK_WIN_POS_NONE);
    gtk_window_resize(w, static_cast<int>(std::lround(g.w)), static_cast<int>(std::lround(g.h)));
    gtk_window_move(w, static_cast<int>(std::lround(g.x)), static_cast<int>(std::lround(g.y)));
}

// GDK measures monitors in logical pixels already.
void place_by_default(GtkWindow* w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w)), gw) : nullptr;
    if (!m) return;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    apply_geometry(w, default_placement({double(r.x), double(r.y), double(r.width), double(r.height)}));
}

// The stored geometry, or the default placement; then the writer is
// attached. Without a data folder nothing is read or written this run.
void restore_geometry(GtkWindow* w) {
    gtk_widget_realize(GTK_WIDGET(w));
    auto path = window_json_path();
    std::optional<WindowGeometry> stored = path ? read_window_json(*path) : std::nullopt;
    if (stored) {
        apply_geometry(w, *stored);
    } else {
        place_by_default(w);
    }
    if (path) shell().geometry_file = *path;
}

// On resize, move and close. A hidden window's late configure events are
// not the user's: they would overwrite the place it is to come back to.
void write_geometry(GtkWindow* w) {
    const auto& file = shell().geometry_file;
    if (!file || !gtk_widget_get_visible(GTK_WIDGET(w))) return;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    if (auto g = storable_geometry(width, height, x, y)) write_window_json(*file, *g);
}

// ---- quitting ---------------------------------------------------------------

// The tray's "終了" and ctrl+Q: the window's place is stored once more, then
// the program ends with exit code 0.
void quit_app(platform::WindowHost& host) {
    if (GtkWindow* w = host.main_window()) write_geometry(w);
    host.quit(0);
}

void on_quit_action(GSimpleAction*, GVariant*, gpointer host) { quit_app(*static_cast<platform::WindowHost*>(host)); }

// ctrl+Q quits from the window, as the desktop's own Quit does: the one way
// to end the program where no tray host shows the icon and its "終了".
void add_quit_action(platform::WindowHost& host) {
    GtkApplication* app = host.application();
    if (!app) return;
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(on_quit_action), &host);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
    g_object_unref(quit);
    const char* accels[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(app, "app.quit", accels);
}

// ---- the setup step -------------------------------------------------------

// Once per installation: the login item is switched on at the first start,
// and never again once the marker is stored, so switching it off sticks.
void first_run_autostart() {
    auto marker = read_secret(kSecretAutostartInitialized);
    if (marker && marker->has_value()) return;
    auto exe = platform::current_executable();
    auto enabled = exe ? platform::autostart_enable(*exe) : Result<Unit, std::string>(err(exe.error()));
    if (enabled) {
        log_info("autostart: 初回有効化");
    } else {
        log_warn("autostart 初回有効化に失敗: " + enabled.error());
    }
    (void)store_secret(kSecretAutostartInitialized, "1");
}

Result<std::unique_ptr<platform::Tray>, std::string> build_tray(platform::WindowHost& host) {
    platform::TrayMenu menu;
    menu.open = [&host] {
        if (GtkWindow* w = host.main_window()) open_from_tray(w);
    };
    menu.fetch = [&host] {
        if (const AppState* st = host.state()) start_tray_fetch(*st, post_tooltip);
    };
    menu.quit = [&host] { quit_app(host); };
    menu.host_changed = [](bool shown) { set_tray_host_shown(shown); };
    return platform::Tray::build("main-tray", kInitialTooltip, std::move(menu));
}

// ---- a start-up that cannot go on ----------------------------------------

constexpr const char* kNoticeTitle = kStartupNoticeTitle;

// What the owner is shown when the setup step fails: the reason.
platform::SetupFailure setup_failure(std::string reason) {
    platform::FatalNotice notice{
        kNoticeTitle, "クォルヴェインを起動できませんでした。",
        "理由：" + reason + "\n\nもう一度起動してみてください。続くときは、この画面の文をそのままお知らせください。"};
    return {std::move(reason), std::move(notice)};
}

// The same for the local store: for the database its file and what to do
// about it, as its error says whether the file is damaged.
platform::SetupFailure setup_failure(const LocalStoreError& e) {
    std::string reason = e.display();
    if (!e.on_database()) return setup_failure(std::move(reason));
    if (!e.damaged())
        return {reason,
                {kNoticeTitle, "データベースのファイルを開けず、起動できません。",
                 "理由：" + reason + "\n\nファイル：" + e.db_path +
                     "\n\n理由に書かれたことを直してから、クォルヴェインをもう一度起動してください。"}};
    DamagedDbNotice damaged = damaged_db_notice(e.db_path, reason, false);
    return {reason, {std::move(damaged.title), std::move(damaged.heading), std::move(damaged.body)}};
}

// The window is put away and the owner told why; the host then ends the
// process.
void tell_setup_failure(platform::WindowHost& host, const platform::SetupFailure& failure) {
    if (GtkWindow* w = host.main_window()) gtk_widget_hide(GTK_WIDGET(w));
    platform::show_fatal_notice(failure.notice);
}

Result<void, platform::SetupFailure> setup(platform::WindowHost& host, bool hidden) {
    auto state = prepare_local_store();
    if (!state) return err(setup_failure(state.error()));
    host.manage(*state);

    first_run_autostart();

    GdkPixbuf* icon = platform::default_window_icon();
    if (!icon) return err(setup_failure("default_window_icon が無い"));
    gtk_window_set_default_icon(icon);
    if (GtkWindow* w = host.main_window()) gtk_window_set_icon(w, icon);
    auto tray = build_tray(host);
    if (!tray) return err(setup_failure(tray.error()));
    shell().tray = tray->release();

    shell().tray->set_tooltip(tooltip_from_status(state->db_path));
    // A link cut or made again by any command or fetch shows in the tray at
    // once, not only after the tray's and the daily fetches.
    mf::set_link_listener([db_path = state->db_path] {
        spawn_task([db_path] { post_tooltip(tooltip_from_status(db_path)); });
    });

    // Placed before it is hidden: GTK forgets a place given to a window that
    // was shown and then hidden, and would centre it again when it opens.
    GtkWindow* w = host.main_window();
    if (w) restore_geometry(w);
    if (hidden && w) gtk_widget_hide(GTK_WIDGET(w));

    add_quit_action(host);
    start_daily_sync(*state, post_tooltip);
    return {};
}

// Every window event of every window. A close only puts the window away:
// the program lives on in the tray, and the daily sync with it. Where no
// tray host shows the icon, a hidden window could not be got back: the
// window is minimised instead, to the desktop's task bar.
bool on_window_event(platform::WindowHost& host, const platform::WindowEvent& ev) {
    GtkWindow* w = host.main_window();
    if (!w) return false;
    switch (ev.kind) {
        case platform::WindowEventKind::Configured:
            write_geometry(w);
            return false;
        case platform::WindowEventKind::CloseRequested:
            write_geometry(w);
            if (shell().tray && shell().tray->host_shown()) {
                gtk_widget_hide(GTK_WIDGET(w));
            } else {
                gtk_window_iconify(w);
            }
            return true;
        case platform::WindowEventKind::Destroyed:
            return false;
    }
    return false;
}

// A second launch only brings the running window forward; its arguments,
// "--hidden" included, were dropped on the way.
void on_second_launch(platform::WindowHost& host) {
    if (GtkWindow* w = host.main_window()) bring_forward(w);
}

// What the start-up plugs into the window host, in the order the plugins
// are registered: single instance (`second_launch`), the opener (built into
// the host), the updater, start at login (the host's autostart entry with
// "--hidden") and the SQL plugin (dormant: nothing runs it). Then the setup
// step and the window-event handler.
platform::HostHooks startup_hooks() {
    platform::HostHooks hooks;
    hooks.second_launch = on_second_launch;
    hooks.setup = setup;
    hooks.setup_failed = tell_setup_failure;
    hooks.window_event = on_window_event;
    return hooks;
}

}  // namespace

void run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    bool hidden = platform::hidden_start(args);
    // Before any thread starts: the web view's threads keep ordinary priorities.
    if (!platform::forgo_realtime_priority()) log_warn("could not give up the right to real-time priorities");

    // The DMA-BUF renderer stays off unless the environment asks for it: it
    // costs memory and fails under a virtual display.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    platform::AppContext context = build_context_on_thread();
    platform::WindowHost host(std::move(context), startup_hooks(), page_calls());
    int code = host.run(args.empty() ? "quorvane" : args[0], hidden);
    if (host.restart_requested()) {
        if (auto exe = platform::current_executable()) {
            execv(exe->c_str(), argv);
            std::perror("restart");
        }
    }
    // The page's last calls may still run: the end waits for them first.
    end_process(code);
}

}  // namespace quorvane
