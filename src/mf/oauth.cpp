#include "mf/oauth.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/rand.h>

#include "commands/app_paths.h"
#include "commands/http.h"
#include "commands/log.h"
#include "commands/text.h"
#include "mf/credentials.h"

namespace quorvane::mf {

const char* const kCompletionPage =
    "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><title>連携完了</title>"
    "<body style=\"font-family:sans-serif;padding:32px\"><h2>連携が完了しました。</h2>"
    "<p>このウィンドウは閉じて構いません。クォルヴェインに戻ってください。</p></body></html>";

namespace {

constexpr const char* kDefaultAuthUrl = "https://api.biz.moneyforward.com";
constexpr const char* kDefaultApiUrl = "https://api-accounting.moneyforward.com";

std::string without_trailing_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// A reason on the failure page is cut to this many characters: the error
// text can carry the service's answer, which need not be short.
constexpr size_t kPageReasonChars = 400;

// How long the browser that came back is kept waiting for its page. The
// outcome follows within one token request (30 s) and one store; the bound
// only frees the listener's worker should the flow never answer.
constexpr std::chrono::seconds kBrowserAnswerWait{120};

constexpr const char* kNoAnswerReason = "クォルヴェインから結果が届きませんでした。クォルヴェインの画面で結果を確かめてください。";
constexpr const char* kAttemptOverReason = "この連携の試みはもう終わっています。";
constexpr const char* kAbandonedReason = "クォルヴェインが連携を最後まで進められませんでした。";

std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string os_error(int e) {
    if (e == 0) return "the system gave no reason";
    return std::system_category().message(e) + " (os error " + std::to_string(e) + ")";
}

// The text after "callback listener bind 失敗 {address}: ".
std::string bind_failure_reason(int e) {
    std::string what = e == EADDRINUSE
                           ? "ポート 27851 を別のプログラムが使っているため、マネーフォワードからの戻り先を開けません。"
                             "そのプログラムを閉じてから、もう一度「マネーフォワードと連携」を押してください。"
                           : "マネーフォワードからの戻り先（ポート 27851）を開けません。"
                             "パソコンを再起動してから、もう一度「マネーフォワードと連携」を押してください。";
    return what + "（" + os_error(e) + "）";
}

// What the first /callback request carried.
struct Redirect {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};

// The path of a request target as a URL parser leaves it: dot segments
// removed, escapes kept. Nothing when the target is no origin-form path.
std::optional<std::string> target_path(std::string_view target, std::string_view& query) {
    query = {};
    if (target.empty() || (target[0] != '/' && target[0] != '?' && target[0] != '#')) return std::nullopt;
    size_t frag = target.find('#');
    if (frag != std::string_view::npos) target = target.substr(0, frag);
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    if (q != std::string_view::npos) query = target.substr(q + 1);
    if (path.empty()) return std::string("/");

    std::vector<std::string_view> segs;
    size_t pos = 1;
    while (true) {
        size_t slash = path.find('/', pos);
        std::string_view seg = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        bool last = slash == std::string_view::npos;
        if (seg == ".") {
            if (last) segs.emplace_back();
        } else if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
            if (last) segs.emplace_back();
        } else {
            segs.push_back(seg);
        }
        if (last) break;
        pos = slash + 1;
    }
    std::string out;
    for (auto s : segs) {
        out.push_back('/');
        out.append(s);
    }
    return out.empty() ? std::string("/") : out;
}

Redirect read_query(std::string_view query) {
    Redirect r;
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            std::string name = form_urldecode(pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : form_urldecode(pair.substr(eq + 1));
            if (name == "code") r.code = std::move(value);
            else if (name == "state") r.state = std::move(value);
            else if (name == "error") r.error = std::move(value);
        }
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return r;
}

// Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would
// let a second listener share the port and take the redirect.
void listener_socket_options(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace

std::string failure_page(std::string_view reason) {
    return "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><title>連携できませんでした</title>"
           "<body style=\"font-family:sans-serif;padding:32px\"><h2>連携できませんでした。</h2>"
           "<p>理由：" +
           html_escaped(truncate(reason, kPageReasonChars)) +
           "</p><p>このウィンドウを閉じてクォルヴェインに戻り、「マネーフォワードと連携」をもう一度押してください。</p>"
           "</body></html>";
}

namespace {

// One listening address and the thread of its accept loop.
struct Loopback {
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> listen_ended{false};

    void stop() {
        // stop() only acts once the loop runs; wait for it to start or end.
        while (!listen_ended.load()) {
            if (server.is_running()) {
                server.stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

struct CallbackListener::Impl {
    std::vector<std::unique_ptr<Loopback>> loopbacks;

    std::mutex mu;
    std::condition_variable arrived;                   // outcome set
    std::condition_variable decided;                   // page set
    std::optional<Result<Redirect, MfError>> outcome;  // guarded by mu
    std::optional<std::string> page;                   // guarded by mu

    // True for the request that ended the wait.
    bool settle(Result<Redirect, MfError> r) {
        std::lock_guard<std::mutex> lock(mu);
        if (outcome) return false;
        outcome.emplace(std::move(r));
        arrived.notify_all();
        return true;
    }

    void answer(std::string html) {
        std::lock_guard<std::mutex> lock(mu);
        if (page) return;
        page = std::move(html);
        decided.notify_all();
    }

    // The page for the browser that ended the wait, once the flow has told it.
    std::string page_for_browser() {
        std::unique_lock<std::mutex> lock(mu);
        if (!decided.wait_for(lock, kBrowserAnswerWait, [this] { return page.has_value(); }))
            return failure_page(kNoAnswerReason);
        return *page;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::string_view query;
        auto path = target_path(req.target, query);
        if (path && *path != "/callback") {
            res.status = 404;
            return;
        }
        bool first = path ? settle(read_query(query))
                          : settle(err(MfError::other(
                                "callback URL parse: ブラウザから戻ってきたアドレスが読めませんでした。"
                                "もう一度「マネーフォワードと連携」を押してください。（invalid request target）")));
        res.status = path ? 200 : 400;
        res.set_content(first ? page_for_browser() : failure_page(kAttemptOverReason), "text/html; charset=utf-8");
    }

    // Binds one address and starts its accept loop; the errno of a failed
    // bind (0 when the system gave none).
    std::optional<int> listen_on(const char* host) {
        auto lb = std::make_unique<Loopback>();
        lb->server.set_socket_options(listener_socket_options);
        lb->server.set_keep_alive_max_count(1);
        lb->server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
        errno = 0;
        if (!lb->server.bind_to_port(host, kCallbackPort)) return errno;
        Loopback* raw = lb.get();
        lb->thread = std::thread([this, raw] {
            bool ok = raw->server.listen_after_bind();
            raw->listen_ended.store(true);
            if (!ok) settle(err(MfError::other("callback listener stopped receiving requests")));
        });
        loopbacks.push_back(std::move(lb));
        return std::nullopt;
    }

    void stop() {
        // The browser that came back is answered before the loops end: they
        // wait for their requests to finish.
        answer(failure_page(kAbandonedReason));
        for (auto& lb : loopbacks) lb->stop();
        loopbacks.clear();
    }
};

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackListener::~CallbackListener() { impl_->stop(); }

Result<std::unique_ptr<CallbackListener>, MfError> CallbackListener::bind() {
    auto impl = std::make_unique<Impl>();
    std::string v4 = std::string(kCallbackHost) + ":" + std::to_string(kCallbackPort);
    if (auto e = impl->listen_on(kCallbackHost))
        return err(MfError::other("callback listener bind 失敗 " + v4 + ": " + bind_failure_reason(*e)));
    // A machine without IPv6 has no [::1] for anyone to hold; only a taken
    // port there is a failure.
    std::string v6 = "[" + std::string(kCallbackHostV6) + "]:" + std::to_string(kCallbackPort);
    if (auto e = impl->listen_on(kCallbackHostV6); e && *e == EADDRINUSE) {
        impl->stop();
        return err(MfError::other("callback listener bind 失敗 " + v6 + ": " + bind_failure_reason(*e)));
    }
    return std::unique_ptr<CallbackListener>(new CallbackListener(std::move(impl)));
}

Result<std::string, MfError> CallbackListener::wait(std::string_view expected, std::chrono::seconds limit) {
    using clock = std::chrono::system_clock;
    const auto deadline = clock::now() + limit;
    std::unique_lock<std::mutex> lock(impl_->mu);
    while (!impl_->outcome) {
        auto now = clock::now();
        if (now >= deadline) return err(MfError::timeout());
        // Short slices: a wall-clock jump past the deadline is seen soon.
        auto slice = std::min<clock::duration>(deadline - now, std::chrono::milliseconds(200));
        impl_->arrived.wait_for(lock, slice);
    }
    Result<Redirect, MfError> got = *impl_->outcome;
    lock.unlock();
    if (!got) return err(std::move(got).error());
    Redirect& r = got.value();
    if (r.error) return err(MfError::other("認可エラー: " + *r.error));
    if (r.state && *r.state == expected) {
        if (r.code) return std::move(*r.code);
        return err(MfError::other("認可コードが返って来ませんでした"));
    }
    return err(MfError::state_mismatch());
}

void CallbackListener::answer_browser(const Result<void, MfError>& outcome) {
    impl_->answer(outcome ? std::string(kCompletionPage) : failure_page(outcome.error().display()));
}

std::string auth_base_url() { return without_trailing_slash(setting("MF_AUTH_URL", kDefaultAuthUrl)); }

std::string api_base_url() { return without_trailing_slash(setting("MF_API_URL", kDefaultApiUrl)); }

std::string random_state() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The operating system's generator, read directly.
        std::random_device dev;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(dev());
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
    return out;
}

std::string build_authorize_url(std::string_view client_id, std::string_view state) {
    FormPairs q = {
        {"response_type", "code"},
        {"client_id", std::string(client_id)},
        {"scope", kScope},
        {"redirect_uri", kRedirectUri},
        {"state", std::string(state)},
    };
    return auth_base_url() + "/authorize?" + form_urlencode(q);
}

std::string mask_state(std::string_view url) {
    std::string out(url);
    for (size_t pos = 0; (pos = out.find("state=", pos)) != std::string::npos;) {
        bool at_pair_start = pos > 0 && (out[pos - 1] == '?' || out[pos - 1] == '&');
        pos += 6;
        if (!at_pair_start) continue;
        size_t end = out.find('&', pos);
        out.replace(pos, (end == std::string::npos ? out.size() : end) - pos, "***");
    }
    return out;
}

}  // namespace quorvane::mf
