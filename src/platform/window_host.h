// The running application on GTK 3 and WebKitGTK 4.1: the window "main"
// with its web view, the application scheme serving the embedded page, the
// page's bridge to whoever answers its calls and the event channel back.
// Beside it: the long answers (answer_channel.h), the downloads
// (download_saving.h) and the test hooks (page_test.h).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/app_handle.h"
#include "base/app_state.h"
#include "base/result.h"
#include "platform/answer_channel.h"
#include "platform/context.h"
#include "platform/notice.h"
#include "platform/page_calls.h"
#include "platform/page_test.h"

namespace quorvane::platform {

enum class WindowEventKind { CloseRequested, Configured, Destroyed };

struct WindowEvent {
    WindowEventKind kind;
    std::string label;  // "main"
};

class WindowHost;

// Why the setup step failed: the reason standard error gets, and what the
// owner is told.
struct SetupFailure {
    std::string reason;
    FatalNotice notice;
};

// What the start-up plugs into the host. Every hook is optional.
struct HostHooks {
    // The setup step: once, on the main thread, after the window and its page
    // exist and before any page command is dispatched. An error ends start-up.
    std::function<Result<void, SetupFailure>(WindowHost&, bool hidden)> setup;
    // After the setup step failed and its reason went to standard error,
    // before the process ends (exit code 101): tells the owner.
    std::function<void(WindowHost&, const SetupFailure& failure)> setup_failed;
    // The application-wide window-event handler. Answers true when it handled
    // a close request itself (the window then stays).
    std::function<bool(WindowHost&, const WindowEvent&)> window_event;
    // Set: only one instance runs; a second launch calls this in the running
    // one (its arguments are dropped) and exits.
    std::function<void(WindowHost&)> second_launch;
};

class WindowHost final : public AppHandle {
public:
    // `calls` answers the page's calls of commands and runs the work the window hands off
    // its own thread; it outlives the host and every task it was given.
    WindowHost(AppContext ctx, HostHooks hooks, PageCalls& calls);
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Runs the event loop until the application quits; answers the exit code.
    int run(const std::string& program, bool hidden);

    // AppHandle
    std::optional<std::string> open_url(const std::string& url) override;
    void emit(const std::string& event, const nlohmann::json& payload) override;
    std::string identifier() const override { return ctx_.identifier; }
    std::optional<std::filesystem::path> resource_dir() const override;
    void restart() override;

    // For the setup step, the tray and the single-instance callback.
    const AppContext& context() const { return ctx_; }
    GtkApplication* application() const { return app_; }
    GtkWindow* main_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
    // The window's web view; null before it is built and once the window is gone.
    WebKitWebView* view() const { return view_; }
    void manage(AppState state) { state_ = std::move(state); }
    const AppState* state() const { return state_ ? &*state_ : nullptr; }
    // Ends the event loop with this exit code; callable from any thread.
    void quit(int exit_code);
    bool restart_requested() const { return restart_; }

    // The one channel of a page message's answer, for the page's calls and a test run's own
    // asks alike. Called once, on any thread: the answer is written out there (a long one in
    // pieces, kept under a ticket) and handed to the page on the window's thread.
    Reply reply_to(WebKitScriptMessageReply* reply);
    // Runs a task on the shared pool, off the window's thread.
    void spawn_task(std::function<void()> task) { calls_.spawn_task(std::move(task)); }

private:
    friend struct HostCallbacks;

    void activate();
    void build_window();

    AppContext ctx_;
    HostHooks hooks_;
    PageCalls& calls_;
    GtkApplication* app_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::string token_;
    AnswerChannel answers_;
    PageTest test_;
    std::optional<AppState> state_;
    std::thread::id main_thread_;
    bool hidden_ = false;
    bool activated_ = false;
    bool restart_ = false;
    int exit_code_ = 0;
};

}  // namespace quorvane::platform
