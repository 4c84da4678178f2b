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

struct CallbackListener::Impl {
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> listen_ended{false};

    std::mutex mu;
    std::condition_variable arrived;
    std::optional<Result<Redirect, MfError>> outcome;  // guarded by mu

    void settle(Result<Redirect, MfError> r) {
        std::lock_guard<std::mutex> lock(mu);
        if (outcome) return;
        outcome.emplace(std::move(r));
        arrived.notify_all();
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::string_view query;
        auto path = target_path(req.target, query);
        if (!path) {
            // Left unanswered by the flow; the connection just closes.
            settle(err(MfError::other("callback URL parse: invalid request target")));
            res.status = 400;
            return;
        }
        if (*path != "/callback") {
            res.status = 404;
            return;
        }
        Redirect r = read_query(query);
        res.status = 200;
        res.set_content(kCompletionPage, "text/html; charset=utf-8");
        settle(std::move(r));
    }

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

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackListener::~CallbackListener() { impl_->stop(); }

Result<std::unique_ptr<CallbackListener>, MfError> CallbackListener::bind() {
    auto impl = std::make_unique<Impl>();
    Impl* raw = impl.get();
    impl->server.set_socket_options(listener_socket_options);
    impl->server.set_keep_alive_max_count(1);
    impl->server.set_pre_routing_handler([raw](const httplib::Request& req, httplib::Response& res) {
        raw->handle(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    std::string address = std::string(kCallbackHost) + ":" + std::to_string(kCallbackPort);
    errno = 0;
    if (!impl->server.bind_to_port(kCallbackHost, kCallbackPort)) {
        int e = errno ? errno : EADDRINUSE;
        return err(MfError::other("callback listener bind 失敗 " + address + ": " +
                                  std::system_category().message(e) + " (os error " + std::to_string(e) + ")"));
    }
    impl->thread = std::thread([raw] {
        bool ok = raw->server.listen_after_bind();
        raw->listen_ended.store(true);
        if (!ok) raw->settle(err(MfError::other("callback listener stopped receiving requests")));
    });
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
    Result<Redirect, MfError> got = std::move(*impl_->outcome);
    lock.unlock();
    impl_->stop();
    if (!got) return err(std::move(got).error());
    Redirect& r = got.value();
    if (r.error) return err(MfError::other("認可エラー: " + *r.error));
    if (r.state && *r.state == expected) {
        if (r.code) return std::move(*r.code);
        return err(MfError::other("認可コードが返って来ませんでした"));
    }
    return err(MfError::state_mismatch());
}

Result<std::string, MfError> wait_for_callback(std::string_view expected_state) {
    auto listener = CallbackListener::bind();
    if (!listener) return err(std::move(listener).error());
    return (*listener)->wait(expected_state);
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
