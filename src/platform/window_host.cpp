#include "platform/window_host.h"

#include <glib-unix.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <utility>

#include "base/log.h"
#include "platform/assets.h"
#include "platform/autostart.h"
#include "platform/bridge.h"
#include "platform/download_saving.h"
#include "platform/handover.h"
#include "platform/navigation.h"
#include "platform/opener.h"
#include "platform/web_reply.h"

namespace quorvane::platform {

namespace {

// One page call waiting for its answer. Created and answered on the main
// thread; an answer from a worker thread is carried there by an idle source.
// It keeps the reply only: nothing of the script engine is held while the
// command runs, and nothing of it is touched off the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    std::atomic<bool> answered{false};
};

// Answers the page call; in a test run with the call log, a slow hand-over is told.
void send_reply(PendingReply* p, const std::string& text) {
    const bool told = call_log_asked();
    const gint64 t0 = told ? g_get_monotonic_time() : 0;
    return_text(p->reply, text);
    delete p;
    if (told) tell_slow_reply(t0, text.size());
}

struct QueuedReply {
    WindowHost* host;
    PendingReply* pending;
    std::string text;
    bool by_ticket;
};

// A job of the sync lane that must run on the main thread, and the lane
// waiting for it.
struct MainThreadJob {
    const std::function<void()>* job;
    std::promise<void> done;
};

gboolean run_main_thread_job(gpointer data) {
    auto* j = static_cast<MainThreadJob*>(data);
    (*j->job)();
    j->done.set_value();
    return G_SOURCE_REMOVE;
}

// From the sync lane: runs the job on the main thread and returns once it
// has. The main thread never waits for the lane, so this cannot deadlock.
void on_main_thread(const std::function<void()>& job) {
    MainThreadJob j{&job, {}};
    std::future<void> done = j.done.get_future();
    g_idle_add(run_main_thread_job, &j);
    done.wait();
}

struct QueuedEvent {
    WindowHost* host;
    std::string event;
    std::string payload;
};

// Answers a request of the app scheme with the text, which the response stream owns.
void finish_with_text(WebKitURISchemeRequest* request, std::string text, const char* content_type) {
    auto* owned = new std::string(std::move(text));
    finish_with_bytes(request,
                      g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, owned),
                      content_type);
}

}  // namespace

// The C callbacks of GTK and WebKit. None of them lets an exception out.
struct HostCallbacks {
    static void on_activate(GApplication*, gpointer self) { static_cast<WindowHost*>(self)->activate(); }

    static gboolean on_signal(gpointer self) {
        static_cast<WindowHost*>(self)->quit(0);
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        auto* h = static_cast<WindowHost*>(self);
        if (!h->hooks_.window_event) return FALSE;
        return h->hooks_.window_event(*h, {WindowEventKind::CloseRequested, h->ctx_.window.label}) ? TRUE : FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self) {
        auto* h = static_cast<WindowHost*>(self);
        if (h->hooks_.window_event) h->hooks_.window_event(*h, {WindowEventKind::Configured, h->ctx_.window.label});
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer self) {
        auto* h = static_cast<WindowHost*>(self);
        if (h->hooks_.window_event) h->hooks_.window_event(*h, {WindowEventKind::Destroyed, h->ctx_.window.label});
        h->view_ = nullptr;
        h->window_ = nullptr;
    }

    // The application scheme: the embedded page, nothing from disk, and the long answers
    // kept for this window's page (each part once, by its ticket).
    static void on_scheme(WebKitURISchemeRequest* request, gpointer self) {
        auto* h = static_cast<WindowHost*>(self);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        std::string_view u = uri ? uri : "";
        std::string_view host_part = "quorvane://localhost";
        bool ours = u.substr(0, host_part.size()) == host_part &&
                    (u.size() == host_part.size() || u[host_part.size()] == '/' || u[host_part.size()] == '?' ||
                     u[host_part.size()] == '#');
        if (!ours) return finish_not_found(request);
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        std::string_view path = raw_path ? raw_path : "";
        if (path.substr(0, kAnswerPath.size()) == kAnswerPath)
            return h->answers_.serve_part(request, path.substr(kAnswerPath.size()), h->view_);
        std::optional<Served> served = serve_path(path);
        if (!served) return finish_not_found(request);
        finish_with_text(request, std::move(served->bytes), served->content_type.c_str());
    }

    // A long answer is kept for the page to fetch, and the reply names its ticket.
    static void send_answer(WindowHost* h, PendingReply* pending, std::string text, bool by_ticket) {
        if (!by_ticket) return send_reply(pending, text);
        send_reply(pending, h->answers_.hand_over(std::move(text)));
    }

    static gboolean send_queued_reply(gpointer data) {
        auto* q = static_cast<QueuedReply*>(data);
        send_answer(q->host, q->pending, std::move(q->text), q->by_ticket);
        delete q;
        return G_SOURCE_REMOVE;
    }

    // A page call that throws on its way to a command (memory running out
    // while it is read) is answered as a command that throws is, and leaves a
    // line in the log; it never unwinds into the toolkit, which would end the
    // program.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
        Reply answer;
        try {
            return take_page_call(value, reply, self, answer);
        } catch (...) {
            return refuse_escaped(static_cast<WindowHost*>(self)->calls_, std::current_exception(), answer);
        }
    }

    static gboolean refuse_escaped(const PageCalls& calls, std::exception_ptr e, const Reply& answer) noexcept {
        try {
            const Answer refusal = calls.escaped_exception_answer(e);
            log_error("page call: " + answer_text(refusal));
            if (answer) answer(refusal);
        } catch (...) {
            // out of memory even for the refusal: nothing is left to tell it with
        }
        // Not taken yet: the view refuses the page's call itself.
        return answer ? TRUE : FALSE;
    }

    static gboolean take_page_call(JSCValue* value, WebKitScriptMessageReply* reply, gpointer self, Reply& answer) {
        auto* h = static_cast<WindowHost*>(self);
        answer = h->reply_to(reply);

        std::string text = message_text(value);
        const char* doc = h->view_ ? webkit_web_view_get_uri(h->view_) : nullptr;
        MessageSource from{h->ctx_.window.label, doc ? doc : "", h->token_};
        // Sync commands run on the sync lane, so that the window paints and takes input
        // while they work (a long message, a file sent as bytes, is read there too); their
        // answers come back here through the idle source above.
        take_message(h->calls_, std::move(text), std::move(from), h->state(), h, answer, on_main_thread,
                     call_log_asked() ? AcceptedCall(log_call) : AcceptedCall());
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* h = static_cast<WindowHost*>(self);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                    webkit_navigation_action_is_user_gesture(action);
        switch (judge_navigation(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, link)) {
            case Navigation::Allow:
                webkit_policy_decision_use(decision);
                break;
            case Navigation::OpenOutside:
                // The opener is waited for off this thread; nothing answers a link.
                h->calls_.spawn_task([h, url = std::string(uri ? uri : "")] { h->open_url(url); });
                webkit_policy_decision_ignore(decision);
                break;
            case Navigation::Download:
                webkit_policy_decision_download(decision);
                break;
            case Navigation::Refuse:
                webkit_policy_decision_ignore(decision);
                break;
        }
        return TRUE;
    }

    static gboolean deliver_event(gpointer data) {
        auto* q = static_cast<QueuedEvent*>(data);
        if (WebKitWebView* view = q->host->view_) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&b, "{sv}", "e", g_variant_new_string(q->event.c_str()));
            g_variant_builder_add(&b, "{sv}", "p", g_variant_new_string(q->payload.c_str()));
            webkit_web_view_call_async_javascript_function(view, kDeliverEventBody, -1, g_variant_builder_end(&b),
                                                           nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        delete q;
        return G_SOURCE_REMOVE;
    }
};

WindowHost::WindowHost(AppContext ctx, HostHooks hooks, PageCalls& calls)
    : ctx_(std::move(ctx)), hooks_(std::move(hooks)), calls_(calls), answers_(calls), test_(*this, answers_) {}

WindowHost::~WindowHost() {
    if (app_) g_object_unref(app_);
}

int WindowHost::run(const std::string& program, bool hidden) {
    hidden_ = hidden;
    main_thread_ = std::this_thread::get_id();
    token_ = new_bridge_token();
    answers_.start();
    GApplicationFlags flags = hooks_.second_launch ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
    app_ = gtk_application_new(ctx_.identifier.c_str(), flags);
    // GApplication parses the command line itself: tell it about --hidden.
    g_application_add_main_option(G_APPLICATION(app_), "hidden", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                  "Start with the window hidden", nullptr);
    g_signal_connect(app_, "activate", G_CALLBACK(HostCallbacks::on_activate), this);
    g_unix_signal_add(SIGTERM, HostCallbacks::on_signal, this);
    g_unix_signal_add(SIGINT, HostCallbacks::on_signal, this);

    // Only the hidden flag is handed on; no other argument is interpreted.
    std::string prog = program, flag = "--hidden";
    char* argv[] = {prog.data(), hidden ? flag.data() : nullptr, nullptr};
    int status = g_application_run(G_APPLICATION(app_), hidden ? 2 : 1, argv);
    return status != 0 ? status : exit_code_;
}

void WindowHost::activate() {
    if (activated_) {
        if (hooks_.second_launch) hooks_.second_launch(*this);
        return;
    }
    activated_ = true;
    build_window();
    if (hooks_.setup) {
        auto r = hooks_.setup(*this, hidden_);
        if (!r.ok()) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         r.error().reason.c_str());
            std::fflush(stderr);
            if (hooks_.setup_failed) hooks_.setup_failed(*this, r.error());
            std::_Exit(101);
        }
    }
}

void WindowHost::build_window() {
    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, kAppScheme, HostCallbacks::on_scheme, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), kAppScheme);
    save_downloads(web, *this);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = bridge_script(token_, answers_.key());
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, us);
    webkit_user_script_unref(us);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(HostCallbacks::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
    test_.add_messages(content);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                         nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(HostCallbacks::on_decide_policy), this);
    test_.watch(view_);

    window_ = gtk_application_window_new(app_);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, ctx_.window.title.c_str());
    gtk_window_set_default_size(w, ctx_.window.width, ctx_.window.height);
    gtk_window_set_resizable(w, ctx_.window.resizable);
    gtk_window_set_decorated(w, ctx_.window.decorated);
    if (ctx_.window.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(HostCallbacks::on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(HostCallbacks::on_configure), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(HostCallbacks::on_destroy), this);

    webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + ctx_.window.content).c_str());
    if (ctx_.window.visible) gtk_widget_show_all(window_);
}

Reply WindowHost::reply_to(WebKitScriptMessageReply* reply) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), {}};
    std::thread::id main = main_thread_;
    bool log_refusals = std::getenv("QUORVANE_TEST_PAGE_SCRIPT") != nullptr;
    return [this, pending, main, log_refusals](const Answer& a) {
        if (pending->answered.exchange(true)) return;
        // written out here, on the thread that answered: a long one in pieces
        const bool by_ticket = goes_by_ticket(a);
        std::string text = by_ticket ? answer_in_pieces(a) : encode_answer(a);
        // test runs only: a refused call is told, so that a walk over the screens sees it
        if (log_refusals && !a.ok) std::fprintf(stderr, "page-test: refused: %s\n", text.c_str());
        if (std::this_thread::get_id() == main) return HostCallbacks::send_answer(this, pending, std::move(text), by_ticket);
        g_idle_add(HostCallbacks::send_queued_reply, new QueuedReply{this, pending, std::move(text), by_ticket});
    };
}

std::optional<std::string> WindowHost::open_url(const std::string& url) { return open_with_system(url); }

void WindowHost::emit(const std::string& event, const nlohmann::json& payload) {
    auto* q = new QueuedEvent{this, event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    if (std::this_thread::get_id() == main_thread_) {
        HostCallbacks::deliver_event(q);
        return;
    }
    g_idle_add(HostCallbacks::deliver_event, q);
}

std::optional<std::filesystem::path> WindowHost::resource_dir() const {
    auto exe = current_executable();
    if (!exe) return std::nullopt;
    std::filesystem::path dir = exe->parent_path() / "resources";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

void WindowHost::restart() {
    restart_ = true;
    quit(0);
}

void WindowHost::quit(int exit_code) {
    exit_code_ = exit_code;
    if (!app_) return;
    if (std::this_thread::get_id() == main_thread_) return g_application_quit(G_APPLICATION(app_));
    g_idle_add(
        [](gpointer app) -> gboolean {
            g_application_quit(G_APPLICATION(app));
            return G_SOURCE_REMOVE;
        },
        app_);
}

}  // namespace quorvane::platform
