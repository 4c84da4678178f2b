#include "platform/page_test.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/written_json.h"
#include "platform/answer_channel.h"
#include "platform/page_calls.h"
#include "platform/web_reply.h"
#include "platform/window_host.h"

namespace quorvane::platform {

namespace {

// Arguments over the bound are left out of the call log (a file sent as bytes): a benchmark
// replays the screens' calls.
constexpr size_t kLoggedArgsMax = 64 * 1024;

// The call log: every stall of the main thread over 50 ms, as it ends (the wall clock in
// milliseconds, then its length), told by a timer that should fire every 10 ms; a benchmark
// sets them beside the page's own frames.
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

std::string read_text_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How long a page script may run (QUORVANE_TEST_PAGE_TIMEOUT, seconds; default 60).
guint test_timeout_seconds() {
    const char* v = std::getenv("QUORVANE_TEST_PAGE_TIMEOUT");
    const std::optional<unsigned> n = v ? whole_decimal<unsigned>(v) : std::nullopt;
    return n && *n > 0 && *n <= 3600 ? static_cast<guint>(*n) : 60;
}

// The folder that snapshots of the window go to (QUORVANE_TEST_SHOTS, in a page test).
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
    PageTest* test;
    unsigned load;
};

struct PendingShot {
    WebKitScriptMessageReply* reply;
    std::string file;
};

void answer_shot(PendingShot* p, const std::string& text) {
    return_text(p->reply, text);
    delete p;
}

// The most a test run's page may ask the window to answer with at once.
constexpr size_t kLongestAskedAnswer = 512u * 1024 * 1024;

// An answer of about `bytes` bytes, as the customer list of a large business comes: one array
// per field, written straight, {"customers": {"id": [0, 1, …], "name": ["顧客0様", …]},
// "has_data": true}.
Answer asked_answer(size_t bytes) {
    using nlohmann::ordered_json;
    ArrayWriter ids(ordered_json::array({"customers", "id"}));
    ArrayWriter names(ordered_json::array({"customers", "name"}));
    size_t written = 0;
    for (int64_t k = 0; written < bytes; ++k) {
        ids.integer(k);
        std::string name = "顧客" + std::to_string(k) + "様";
        names.text(name);
        written += name.size() + std::to_string(k).size() + 4;
    }
    WrittenJson w;
    w.value = {{"customers", {{"id", ordered_json::array()}, {"name", ordered_json::array()}}}, {"has_data", true}};
    w.arrays.push_back(std::move(ids).done());
    w.arrays.push_back(std::move(names).done());
    return Answer::resolve_written(std::move(w));
}

}  // namespace

// The C callbacks of the test hooks. None of them lets an exception out.
struct PageTestCallbacks {
    // Once the page has loaded, run the script named by QUORVANE_TEST_PAGE_SCRIPT in it and
    // exit with its verdict. A page that loads again (a reload the page itself starts) runs the
    // script once more, so a script can follow the page over it, keeping its place in session
    // storage.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        auto* t = static_cast<PageTest*>(self);
        const char* script = std::getenv("QUORVANE_TEST_PAGE_SCRIPT");
        if (!script || !*script) return;
        if (event == WEBKIT_LOAD_STARTED && t->started_) ++t->load_;
        if (event != WEBKIT_LOAD_FINISHED) return;
        bool first = !t->started_;
        t->started_ = true;
        std::string body = read_text_file(script);
        if (body.empty()) return t->finish(2, "page-test: cannot read " + std::string(script));
        auto* run = new TestRun{t, t->load_};
        webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, script, nullptr,
                                                       on_test_done, run);
        if (!first) return;
        // Queued behind the script, so it answers once the script has run up
        // to its first wait: the start-up bench times the window by this line.
        webkit_web_view_evaluate_javascript(view, "1", -1, nullptr, nullptr, nullptr, on_test_script_running,
                                            nullptr);
        g_timeout_add_seconds(test_timeout_seconds(), on_test_timeout, t);
    }

    static void on_test_script_running(GObject* view, GAsyncResult* res, gpointer) {
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
        if (v) g_object_unref(v);
        std::printf("page-test: page script ran\n");
        std::fflush(stdout);
    }

    static void on_test_done(GObject* view, GAsyncResult* res, gpointer data) {
        auto* run = static_cast<TestRun*>(data);
        PageTest* t = run->test;
        bool stale = run->load != t->load_;
        delete run;
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
        if (!v) {
            std::string msg = error ? error->message : "unknown";
            if (error) g_error_free(error);
            // the page this run belonged to was left: the run on the new page answers
            if (stale) return;
            return t->finish(1, "page-test: script failed: " + msg);
        }
        char* json = jsc_value_to_json(v, 0);
        std::string line = json ? json : "null";
        g_free(json);
        g_object_unref(v);
        nlohmann::json verdict = nlohmann::json::parse(line, nullptr, false);
        bool ok = verdict.is_object() && verdict.value("ok", false) == true;
        t->finish(ok ? 0 : 1, "page-test: " + line);
    }

    // The page asks for a snapshot of what the window shows, saved as
    // <QUORVANE_TEST_SHOTS>/<name>.png; the answer is "ok" or what went wrong.
    static gboolean on_shot_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
        auto* t = static_cast<PageTest*>(self);
        auto* p = new PendingShot{webkit_script_message_reply_ref(reply), {}};
        std::string name = message_text(value);
        const char* dir = test_shot_dir();
        WebKitWebView* view = t->host_.view();
        if (!dir || !view || !shot_name_ok(name)) {
            answer_shot(p, "no snapshot: bad name or no folder");
            return TRUE;
        }
        p->file = std::string(dir) + "/" + name + ".png";
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     on_snapshot, p);
        return TRUE;
    }

    // The page's text is kept as a long answer is, and the answer says where it waits:
    // {"ticket", "parts", "key"} with the key the bridge script sends for it, so that a test
    // can fetch a part as the page's bridge does, and try to from elsewhere.
    static gboolean on_keep_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
        auto* t = static_cast<PageTest*>(self);
        AnswerChannel::Ticket kept = t->answers_.keep(message_text(value));
        nlohmann::json where = {{"ticket", kept.ticket}, {"parts", kept.parts}, {"key", t->answers_.key()}};
        return_text(webkit_script_message_reply_ref(reply), where.dump());
        return TRUE;
    }

    // The page asks for an answer of so many bytes (its text a decimal number), answered as a
    // command's long answer is: built off the window's thread, and its reply naming the ticket
    // its text waits under, {"ticket", "parts"}; {"ok": false} for a number that is no size.
    static gboolean on_answer_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self) {
        auto* t = static_cast<PageTest*>(self);
        Reply answer = t->host_.reply_to(reply);
        const std::optional<size_t> bytes = whole_decimal<size_t>(message_text(value));
        if (!bytes || *bytes > kLongestAskedAnswer) {
            answer(Answer::reject("no answer of that size"));
            return TRUE;
        }
        t->host_.spawn_task([answer = std::move(answer), bytes = *bytes] { answer(asked_answer(bytes)); });
        return TRUE;
    }

    // The page asks for text to be typed into the element that has the focus, one key press
    // and release per character, through the window as a keyboard would; "{Up}", "{Down}" and
    // "{BackSpace}" stand for those keys. Answers "ok".
    static gboolean on_keys_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
        auto* t = static_cast<PageTest*>(self);
        reply = webkit_script_message_reply_ref(reply);
        std::string text = message_text(value);
        WebKitWebView* view = t->host_.view();
        GdkWindow* win = view ? gtk_widget_get_window(GTK_WIDGET(view)) : nullptr;
        if (!win || text.size() > 200 || !g_utf8_validate(text.c_str(), -1, nullptr)) {
            return_text(reply, "no keys: no window or bad text");
            return TRUE;
        }
        gtk_widget_grab_focus(GTK_WIDGET(view));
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
        return_text(reply, "ok");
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
        static_cast<PageTest*>(self)->finish(3, "page-test: timed out");
        return G_SOURCE_REMOVE;
    }
};

void PageTest::add_messages(WebKitUserContentManager* content) {
    if (std::getenv("QUORVANE_TEST_PAGE_SCRIPT")) {
        g_signal_connect(content, "script-message-with-reply-received::quorvaneTestKeep",
                         G_CALLBACK(PageTestCallbacks::on_keep_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvaneTestKeep", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::quorvaneTestAnswer",
                         G_CALLBACK(PageTestCallbacks::on_answer_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvaneTestAnswer", nullptr);
    }
    if (test_shot_dir()) {
        g_signal_connect(content, "script-message-with-reply-received::quorvaneTestShot",
                         G_CALLBACK(PageTestCallbacks::on_shot_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvaneTestShot", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::quorvaneTestKeys",
                         G_CALLBACK(PageTestCallbacks::on_keys_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvaneTestKeys", nullptr);
    }
}

void PageTest::watch(WebKitWebView* view) {
    if (std::getenv("QUORVANE_TEST_PAGE_SCRIPT"))
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    if (call_log_asked()) g_timeout_add(10, watch_main_thread, nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(PageTestCallbacks::on_load_changed), this);
}

void PageTest::finish(int code, const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    host_.quit(code);
}

bool call_log_asked() {
    static const bool asked = std::getenv("QUORVANE_TEST_PAGE_SCRIPT") && std::getenv("QUORVANE_TEST_CALL_LOG");
    return asked;
}

void log_call(const std::string& name, const nlohmann::json& args) {
    std::string a = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    nlohmann::json line = {{"name", name}};
    line["args"] = a.size() <= kLoggedArgsMax ? args : nlohmann::json(nullptr);
    std::fprintf(stderr, "page-test: call %lld %s\n", static_cast<long long>(g_get_real_time() / 1000),
                 line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

void tell_slow_reply(gint64 since_us, size_t bytes) {
    if (g_get_monotonic_time() - since_us > 50'000)
        std::fprintf(stderr, "page-test: slow reply %zu bytes %lld ms\n", bytes,
                     static_cast<long long>((g_get_monotonic_time() - since_us) / 1000));
}

}  // namespace quorvane::platform
