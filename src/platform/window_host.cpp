#include "platform/window_host.h"

#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/assets.h"
#include "platform/autostart.h"
#include "platform/bridge.h"
#include "platform/download.h"
#include "platform/handover.h"
#include "platform/navigation.h"
#include "platform/opener.h"

namespace quorvane::platform {

namespace {

// One page call waiting for its answer. Created and answered on the main
// thread; an answer from a worker thread is carried there by an idle source.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::atomic<bool> answered{false};
};

// Answers a page message with a text and lets go of the reply and its context.
void return_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
}

// Test runs only (QUORVANE_TEST_CALL_LOG): a hand-over of an answer to the page that held the
// window's thread over 50 ms, with the answer's size.
void send_reply(PendingReply* p, const std::string& text) {
    static const bool told = std::getenv("QUORVANE_TEST_PAGE_SCRIPT") && std::getenv("QUORVANE_TEST_CALL_LOG");
    const gint64 t0 = told ? g_get_monotonic_time() : 0;
    return_text(p->reply, p->context, text);
    delete p;
    if (told && g_get_monotonic_time() - t0 > 50'000)
        std::fprintf(stderr, "page-test: slow reply %zu bytes %lld ms\n", text.size(),
                     static_cast<long long>((g_get_monotonic_time() - t0) / 1000));
}

struct QueuedReply {
    WindowHost* host;
    PendingReply* pending;
    std::string text;
    bool by_ticket;
};

// Test runs only (QUORVANE_TEST_CALL_LOG): a call as it arrives, with the wall clock in
// milliseconds, as a request line the driver's --serve mode reads. Arguments over the
// bound are left out (a file sent as bytes): a benchmark replays the screens' calls.
constexpr size_t kLoggedArgsMax = 64 * 1024;

void log_call(const std::string& name, const nlohmann::json& args) {
    std::string a = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    nlohmann::json line = {{"name", name}};
    line["args"] = a.size() <= kLoggedArgsMax ? args : nlohmann::json(nullptr);
    std::fprintf(stderr, "page-test: call %lld %s\n", static_cast<long long>(g_get_real_time() / 1000),
                 line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// Test runs only (QUORVANE_TEST_CALL_LOG): every stall of the main thread over 50 ms, as it
// ends (the wall clock in milliseconds, then its length), told by a timer that should fire
// every 10 ms; a benchmark sets them beside the page's own frames.
constexpr gint64 kStallToldUs = 50'000;

gboolean watch_main_thread(gpointer) {
    static gint64 last = 0;
    const gint64 now = g_get_monotonic_time();
    if (last && now - last > kStallToldUs)
        std::fprintf(stderr, "page-test: stall %lld %lld\n", static_cast<long long>(g_get_real_time() / 1000),
                     static_cast<long long>((now - last) / 1000));
    last = now;
    return G_SOURCE_CONTINUE;
}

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

std::string read_text_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Test runs only: how long a page script may run (QUORVANE_TEST_PAGE_TIMEOUT, seconds; default 60).
guint test_timeout_seconds() {
    const char* v = std::getenv("QUORVANE_TEST_PAGE_TIMEOUT");
    long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 && n <= 3600 ? static_cast<guint>(n) : 60;
}

// Test runs only (QUORVANE_TEST_PAGE_SCRIPT): the folder that snapshots of the window go to.
const char* test_shot_dir() {
    const char* script = std::getenv("QUORVANE_TEST_PAGE_SCRIPT");
    const char* dir = std::getenv("QUORVANE_TEST_SHOTS");
    return script && *script && dir && *dir ? dir : nullptr;
}

// A snapshot's name becomes a file name: letters, digits, '-' and '_' only.
bool shot_name_ok(const std::string& name) {
    if (name.empty() || name.size() > 60) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

struct TestRun {
    WindowHost* host;
    unsigned load;
};

struct PendingShot {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string file;
};

void answer_shot(PendingShot* p, const std::string& text) {
    return_text(p->reply, p->context, text);
    delete p;
}

// One file the page offered, being saved: the name the page suggested and the file claimed for it.
struct SavingDownload {
    WindowHost* host;
    std::string suggested;
    std::string path;
    bool failed = false;
};

constexpr const char* kSavingKey = "quorvane-saving";

// The user's download folder (XDG), else the home folder.
std::filesystem::path download_folder() {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (dir && *dir) return dir;
    return g_get_home_dir();
}

// Answers a request of the app scheme with the bytes, taking over their reference.
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, content_type);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Answers a request of the app scheme with the text, which the response stream owns.
void finish_with_text(WebKitURISchemeRequest* request, std::string text, const char* content_type) {
    auto* owned = new std::string(std::move(text));
    finish_with_bytes(request,
                      g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, owned),
                      content_type);
}

// The memory of answers let go unfetched is given back to the system once no part has been
// handed to the page for this long: giving it back goes through the whole heap, which would
// hold up the threads that build and hand over the answers of a screen still loading.
constexpr guint kQuietBeforeGivingBackSeconds = 3;

// A part handed to the page: the text it lies in, held until the page has read it.
struct HeldPart {
    WindowHost* host;
    std::shared_ptr<const std::string> text;
};

// What the window knows of a request for a kept answer's part.
AnswerFetch answer_fetch_of(WebKitURISchemeRequest* request, WebKitWebView* view) {
    AnswerFetch f;
    f.from_window_view = view && webkit_uri_scheme_request_get_web_view(request) == view;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    f.method = method ? method : "";
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (origin) f.origin = origin;
    const std::string key_header(kAnswerKeyHeader);
    const char* key = headers ? soup_message_headers_get_one(headers, key_header.c_str()) : nullptr;
    if (key) f.key = key;
    return f;
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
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
        if (path.substr(0, kAnswerPath.size()) == kAnswerPath) {
            std::optional<KeptPart> text;
            auto part = answer_part_of(path.substr(kAnswerPath.size()));
            if (part && answer_fetch_allowed(answer_fetch_of(request, h->view_), h->answer_key_))
                text = h->kept_answers_.take_part(part->first, part->second);
            if (!text) return finish_not_found(request);
            return finish_with_part(h, request, std::move(*text));
        }
        std::optional<Served> served = serve_path(path);
        if (!served) return finish_not_found(request);
        finish_with_text(request, std::move(served->bytes), served->content_type.c_str());
    }

    // Texts let go are freed on a worker, not on the window's thread (freeing megabytes takes
    // the process's memory-map lock, which the window's thread waits for in its turn). The
    // memory of those let go unfetched (`give_back`) is given back to the system once the page
    // has been quiet for a while; that of answers the page read is used again by the next.
    static void let_go_elsewhere(WindowHost* h, LetGo texts, bool give_back) {
        h->calls_.spawn_task([h, texts = std::move(texts), give_back]() mutable {
            const size_t bytes = free_texts(std::move(texts));
            if (bytes && give_back) g_idle_add(note_freed, new std::pair<WindowHost*, size_t>(h, bytes));
        });
    }

    static gboolean note_freed(gpointer data) {
        auto* n = static_cast<std::pair<WindowHost*, size_t>*>(data);
        WindowHost* h = n->first;
        h->freed_since_given_back_ += n->second;
        delete n;
        if (h->freed_since_given_back_ >= kTrimAfterBytes) give_back_when_quiet(h);
        return G_SOURCE_REMOVE;
    }

    // (Re)starts the wait for a quiet page before the memory is given back.
    static void give_back_when_quiet(WindowHost* h) {
        if (h->give_back_source_) g_source_remove(h->give_back_source_);
        h->give_back_source_ = g_timeout_add_seconds(kQuietBeforeGivingBackSeconds, give_back, h);
    }

    static gboolean give_back(gpointer self) {
        auto* h = static_cast<WindowHost*>(self);
        h->give_back_source_ = 0;
        h->freed_since_given_back_ = 0;
        h->calls_.spawn_task(give_back_memory);
        return G_SOURCE_REMOVE;
    }

    // Answers a request of the app scheme with a part of a kept answer, handed over where it
    // lies (the stream holds the text until it has been read).
    static void finish_with_part(WindowHost* h, WebKitURISchemeRequest* request, KeptPart part) {
        if (h->give_back_source_) give_back_when_quiet(h);
        const std::string_view view = part.view();
        auto* held = new HeldPart{h, std::move(part.text)};
        GBytes* bytes = g_bytes_new_with_free_func(
            view.data(), view.size(),
            [](gpointer p) {
                auto* held = static_cast<HeldPart*>(p);
                let_go_elsewhere(held->host, {std::move(held->text)}, false);
                delete held;
            },
            held);
        finish_with_bytes(request, bytes, "text/plain; charset=utf-8");
    }

    // A long answer is kept for the page to fetch, and the reply names its ticket; texts not
    // fetched are let go a while later.
    static void send_answer(WindowHost* h, PendingReply* pending, std::string text, bool by_ticket) {
        if (!by_ticket) return send_reply(pending, text);
        const size_t parts = h->kept_answers_.parts_of(text.size());
        send_reply(pending, ticket_reply(h->kept_answers_.keep(std::move(text)), parts));
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(h->kept_answers_.keep_for()).count();
        g_timeout_add_seconds(static_cast<guint>(seconds) + 1, drop_stale_answers, h);
    }

    static gboolean send_queued_reply(gpointer data) {
        auto* q = static_cast<QueuedReply*>(data);
        send_answer(q->host, q->pending, std::move(q->text), q->by_ticket);
        delete q;
        return G_SOURCE_REMOVE;
    }

    static gboolean drop_stale_answers(gpointer self) {
        static_cast<WindowHost*>(self)->kept_answers_.drop_stale();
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
        auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}};
        std::thread::id main = h->main_thread_;
        bool log_refusals = std::getenv("QUORVANE_TEST_PAGE_SCRIPT") != nullptr;
        static const bool call_log = log_refusals && std::getenv("QUORVANE_TEST_CALL_LOG") != nullptr;
        answer = [h, pending, main, log_refusals](const Answer& a) {
            if (pending->answered.exchange(true)) return;
            // written out here, on the thread that answered: a long one in pieces
            const bool by_ticket = goes_by_ticket(a);
            std::string text = by_ticket ? answer_in_pieces(a) : encode_answer(a);
            // test runs only: a refused call is told, so that a walk over the screens sees it
            if (log_refusals && !a.ok) std::fprintf(stderr, "page-test: refused: %s\n", text.c_str());
            if (std::this_thread::get_id() == main) return send_answer(h, pending, std::move(text), by_ticket);
            g_idle_add(send_queued_reply, new QueuedReply{h, pending, std::move(text), by_ticket});
        };

        std::string text;
        if (jsc_value_is_string(value)) {
            char* raw = jsc_value_to_string(value);
            text = raw ? raw : "";
            g_free(raw);
        }
        const char* doc = h->view_ ? webkit_web_view_get_uri(h->view_) : nullptr;
        MessageSource from{h->ctx_.window.label, doc ? doc : "", h->token_};
        // Sync commands run on the sync lane, so that the window paints and takes input
        // while they work (a long message, a file sent as bytes, is read there too); their
        // answers come back here through the idle source above.
        take_message(h->calls_, std::move(text), std::move(from), h->state(), h, answer, on_main_thread,
                     call_log ? AcceptedCall(log_call) : AcceptedCall());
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

    // Downloads: only those of this window's page from its own origin go ahead; each is saved in
    // the download folder under a fresh name, and the page is told where it went
    // ("download://saved" {name, path}) or why not ("download://failed" {name, error}).
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
        auto* h = static_cast<WindowHost*>(self);
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        if (!h->view_ || webkit_download_get_web_view(download) != h->view_ || !download_allowed(uri ? uri : "")) {
            webkit_download_cancel(download);
            return;
        }
        g_object_set_data_full(G_OBJECT(download), kSavingKey, new SavingDownload{h, {}, {}},
                               [](gpointer p) { delete static_cast<SavingDownload*>(p); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
    }

    static SavingDownload* saving(WebKitDownload* download) {
        return static_cast<SavingDownload*>(g_object_get_data(G_OBJECT(download), kSavingKey));
    }

    static gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer) {
        SavingDownload* s = saving(download);
        if (!s) return FALSE;
        s->suggested = suggested ? suggested : "";
        auto path = claim_download_path(download_folder(), download_file_name(s->suggested));
        if (!path) {
            s->failed = true;
            s->host->emit("download://failed", {{"name", s->suggested}, {"error", path.error()}});
            webkit_download_cancel(download);
            return TRUE;
        }
        s->path = path->string();
        gchar* file_uri = g_filename_to_uri(s->path.c_str(), nullptr, nullptr);
        // the file was claimed empty just now: writing over it replaces nothing of the user's
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, file_uri ? file_uri : "");
        g_free(file_uri);
        return TRUE;
    }

    static void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
        SavingDownload* s = saving(download);
        if (!s || s->failed) return;
        s->failed = true;
        if (!s->path.empty()) ::unlink(s->path.c_str());
        std::string why = error ? error->message : "";
        s->host->emit("download://failed",
                      {{"name", s->suggested},
                       {"error", "保存できませんでした（" + why + "）。もう一度押してみてください。"}});
    }

    static void on_download_finished(WebKitDownload* download, gpointer) {
        SavingDownload* s = saving(download);
        if (!s || s->failed) return;
        s->host->emit("download://saved", {{"name", s->suggested}, {"path", s->path}});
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

    // Test runs only: once the page has loaded, run the script named by
    // QUORVANE_TEST_PAGE_SCRIPT in it and exit with its verdict. A page that loads
    // again (a reload the page itself starts) runs the script once more, so a script
    // can follow the page over it, keeping its place in session storage.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        auto* h = static_cast<WindowHost*>(self);
        const char* script = std::getenv("QUORVANE_TEST_PAGE_SCRIPT");
        if (!script || !*script) return;
        if (event == WEBKIT_LOAD_STARTED && h->test_started_) ++h->test_load_;
        if (event != WEBKIT_LOAD_FINISHED) return;
        bool first = !h->test_started_;
        h->test_started_ = true;
        std::string body = read_text_file(script);
        if (body.empty()) return h->finish_test(2, "page-test: cannot read " + std::string(script));
        auto* run = new TestRun{h, h->test_load_};
        webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, script, nullptr,
                                                       on_test_done, run);
        if (!first) return;
        // Queued behind the script, so it answers once the script has run up
        // to its first wait: the start-up bench times the window by this line.
        webkit_web_view_evaluate_javascript(view, "1", -1, nullptr, nullptr, nullptr, on_test_script_running,
                                            nullptr);
        g_timeout_add_seconds(test_timeout_seconds(), on_test_timeout, h);
    }

    static void on_test_script_running(GObject* view, GAsyncResult* res, gpointer) {
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
        if (v) g_object_unref(v);
        std::printf("page-test: page script ran\n");
        std::fflush(stdout);
    }

    static void on_test_done(GObject* view, GAsyncResult* res, gpointer data) {
        auto* run = static_cast<TestRun*>(data);
        WindowHost* h = run->host;
        bool stale = run->load != h->test_load_;
        delete run;
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
        if (!v) {
            std::string msg = error ? error->message : "unknown";
            if (error) g_error_free(error);
            // the page this run belonged to was left: the run on the new page answers
            if (stale) return;
            return h->finish_test(1, "page-test: script failed: " + msg);
        }
        char* json = jsc_value_to_json(v, 0);
        std::string line = json ? json : "null";
        g_free(json);
        g_object_unref(v);
        nlohmann::json verdict = nlohmann::json::parse(line, nullptr, false);
        bool ok = verdict.is_object() && verdict.value("ok", false) == true;
        h->finish_test(ok ? 0 : 1, "page-test: " + line);
    }

    // Test runs only: the page asks for a snapshot of what the window shows, saved as
    // <QUORVANE_TEST_SHOTS>/<name>.png; the answer is "ok" or what went wrong.
    static gboolean on_shot_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
        auto* h = static_cast<WindowHost*>(self);
        auto* p = new PendingShot{webkit_script_message_reply_ref(reply),
                                  JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}};
        std::string name;
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            name = text ? text : "";
            g_free(text);
        }
        const char* dir = test_shot_dir();
        if (!dir || !h->view_ || !shot_name_ok(name)) {
            answer_shot(p, "no snapshot: bad name or no folder");
            return TRUE;
        }
        p->file = std::string(dir) + "/" + name + ".png";
        webkit_web_view_get_snapshot(h->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     on_snapshot, p);
        return TRUE;
    }

    // Test runs only: the page's text is kept as a long answer is, and the answer says where
    // it waits: {"ticket", "parts", "key"} with the key the bridge script sends for it, so that
    // a test can fetch a part as the page's bridge does, and try to from elsewhere.
    static gboolean on_keep_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
        auto* h = static_cast<WindowHost*>(self);
        std::string text;
        if (jsc_value_is_string(value)) {
            char* raw = jsc_value_to_string(value);
            text = raw ? raw : "";
            g_free(raw);
        }
        const size_t parts = h->kept_answers_.parts_of(text.size());
        nlohmann::json where = {{"ticket", h->kept_answers_.keep(std::move(text))}, {"parts", parts},
                                {"key", h->answer_key_}};
        return_text(webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                    where.dump());
        return TRUE;
    }

    // Test runs only: the page asks for text to be typed into the element that has the
    // focus, one key press and release per character, through the window as a keyboard
    // would; "{Up}", "{Down}" and "{BackSpace}" stand for those keys. Answers "ok".
    static gboolean on_keys_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
        auto* h = static_cast<WindowHost*>(self);
        reply = webkit_script_message_reply_ref(reply);
        auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        std::string text = raw ? raw : "";
        g_free(raw);
        GdkWindow* win = h->view_ ? gtk_widget_get_window(GTK_WIDGET(h->view_)) : nullptr;
        if (!win || text.size() > 200 || !g_utf8_validate(text.c_str(), -1, nullptr)) {
            return_text(reply, context, "no keys: no window or bad text");
            return TRUE;
        }
        gtk_widget_grab_focus(GTK_WIDGET(h->view_));
        static const std::pair<const char*, guint> named[] = {
            {"{Up}", GDK_KEY_Up}, {"{Down}", GDK_KEY_Down}, {"{BackSpace}", GDK_KEY_BackSpace}};
        std::vector<guint> keyvals;
        for (const char* p = text.c_str(); *p;) {
            guint keyval = 0;
            for (const auto& [name, key] : named) {
                size_t n = std::strlen(name);
                if (std::strncmp(p, name, n) == 0) {
                    keyval = key;
                    p += n;
                    break;
                }
            }
            if (keyval == 0) {
                keyval = gdk_unicode_to_keyval(g_utf8_get_char(p));
                p = g_utf8_next_char(p);
            }
            keyvals.push_back(keyval);
        }
        GdkDisplay* display = gdk_window_get_display(win);
        GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
        GdkKeymap* keymap = gdk_keymap_get_for_display(display);
        for (guint keyval : keyvals) {
            guint16 code = 0;
            GdkKeymapKey* keys = nullptr;
            gint n = 0;
            if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &n) && n > 0) code = keys[0].keycode;
            g_free(keys);
            for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
                GdkEvent* ev = gdk_event_new(type);
                ev->key.window = GDK_WINDOW(g_object_ref(win));
                ev->key.time = GDK_CURRENT_TIME;
                ev->key.keyval = keyval;
                ev->key.hardware_keycode = code;
                if (keyboard) gdk_event_set_device(ev, keyboard);
                gtk_main_do_event(ev);
                gdk_event_free(ev);
            }
        }
        return_text(reply, context, "ok");
        return TRUE;
    }

    static void on_snapshot(GObject* view, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<PendingShot*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &error);
        if (!surface) {
            std::string msg = error ? error->message : "unknown";
            if (error) g_error_free(error);
            return answer_shot(p, "no snapshot: " + msg);
        }
        cairo_status_t st = cairo_surface_write_to_png(surface, p->file.c_str());
        cairo_surface_destroy(surface);
        answer_shot(p, st == CAIRO_STATUS_SUCCESS ? "ok" : std::string("no snapshot: ") + cairo_status_to_string(st));
    }

    static gboolean on_test_timeout(gpointer self) {
        static_cast<WindowHost*>(self)->finish_test(3, "page-test: timed out");
        return G_SOURCE_REMOVE;
    }
};

WindowHost::WindowHost(AppContext ctx, HostHooks hooks, PageCalls& calls)
    : ctx_(std::move(ctx)), hooks_(std::move(hooks)), calls_(calls) {}

WindowHost::~WindowHost() {
    if (app_) g_object_unref(app_);
}

int WindowHost::run(const std::string& program, bool hidden) {
    hidden_ = hidden;
    main_thread_ = std::this_thread::get_id();
    token_ = new_bridge_token();
    answer_key_ = new_bridge_token();
    // a text whose last part the page still reads is freed once read, through that part
    kept_answers_.let_go_with([this](LetGo texts) {
        std::erase_if(texts, [](const auto& t) { return t.use_count() > 1; });
        if (!texts.empty()) HostCallbacks::let_go_elsewhere(this, std::move(texts), true);
    });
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
                         r.error().c_str());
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
    g_signal_connect(web, "download-started", G_CALLBACK(HostCallbacks::on_download_started), this);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = bridge_script(token_, answer_key_);
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, us);
    webkit_user_script_unref(us);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(HostCallbacks::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
    if (std::getenv("QUORVANE_TEST_PAGE_SCRIPT")) {
        g_signal_connect(content, "script-message-with-reply-received::quorvaneTestKeep",
                         G_CALLBACK(HostCallbacks::on_keep_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvaneTestKeep", nullptr);
    }
    if (test_shot_dir()) {
        g_signal_connect(content, "script-message-with-reply-received::quorvaneTestShot",
                         G_CALLBACK(HostCallbacks::on_shot_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvaneTestShot", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::quorvaneTestKeys",
                         G_CALLBACK(HostCallbacks::on_keys_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvaneTestKeys", nullptr);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                         nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (std::getenv("QUORVANE_TEST_PAGE_SCRIPT")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (std::getenv("QUORVANE_TEST_PAGE_SCRIPT") && std::getenv("QUORVANE_TEST_CALL_LOG"))
        g_timeout_add(10, watch_main_thread, nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(HostCallbacks::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(HostCallbacks::on_load_changed), this);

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

void WindowHost::finish_test(int code, const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    quit(code);
}

}  // namespace quorvane::platform
