#include "mf/oauth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include <openssl/rand.h>

#include "base/app_paths.h"
#include "base/http.h"
#include "base/log.h"
#include "base/text.h"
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

// "scheme://…": a scheme (a letter, then letters, digits, "+", "-" or ".")
// and "://".
bool absolute_form(std::string_view target) {
    size_t colon = target.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(target[0]))) return false;
    return std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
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

// The listener's own bounds. A browser sends its request the moment it has
// connected, and a redirect is one short line of a few hundred bytes; but
// browsers also open spare connections they may never use, and anything on
// the machine can connect and send nothing. Connections are therefore read
// side by side, so that one that sends nothing holds up no other: at most
// kMaxHeldConnections at once (a new one pushes out the oldest, first one
// that has sent nothing), each for at most kRequestReadTime, its request
// head at most kMaxRequestHead bytes.
constexpr size_t kMaxHeldConnections = 64;
constexpr auto kRequestReadTime = std::chrono::seconds(10);
constexpr size_t kMaxRequestHead = 16 << 10;
// Connections taken off the queue between two reads of those held, so that
// a flood of new ones cannot push out one whose request is already there.
constexpr int kAcceptsPerTurn = 16;
// How long an answer may take to leave: a page of a few kilobytes goes at
// once to a browser that reads it.
constexpr auto kAnswerSendTime = std::chrono::seconds(10);

struct Request {
    std::string method;
    std::string target;
};

// The request line of a complete head: "METHOD SP target SP HTTP/1.x".
std::optional<Request> request_line(std::string_view head) {
    size_t eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
    size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return std::nullopt;
    std::string_view version = line.substr(sp2 + 1);
    if (!version.starts_with("HTTP/1.")) return std::nullopt;
    return Request{std::string(line.substr(0, sp1)), std::string(line.substr(sp1 + 1, sp2 - sp1 - 1))};
}

// Where the head of a request ends in what has arrived; npos while it has not.
size_t head_end(std::string_view in) {
    size_t crlf = in.find("\r\n\r\n");
    size_t lf = in.find("\n\n");
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf + 4 <= lf + 2)) return crlf + 4;
    if (lf != std::string_view::npos) return lf + 2;
    return std::string_view::npos;
}

std::string http_response(int status, std::string_view body, bool html) {
    const char* reason = status == 200   ? "OK"
                         : status == 404 ? "Not Found"
                         : status == 405 ? "Method Not Allowed"
                                         : "Bad Request";
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (status == 405) out += "Allow: GET\r\n";
    if (html) out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out.append(body);
    return out;
}

// Sends the whole answer (given up after kAnswerSendTime) and closes.
void answer_and_close(int fd, const std::string& bytes) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{static_cast<time_t>(kAnswerSendTime.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// A listening socket on one loopback address, SO_REUSEADDR only (never
// SO_REUSEPORT, which would let a second listener share the port and take
// the redirect). The errno of a failed bind (0 when the system gave none).
Result<int, int> listen_socket(const char* host) {
    const bool v6 = std::string_view(host).find(':') != std::string_view::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(errno);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int rc = -1;
    if (v6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(kCallbackPort);
        rc = ::inet_pton(AF_INET6, host, &a.sin6_addr) == 1 ? ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) : -1;
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kCallbackPort);
        rc = ::inet_pton(AF_INET, host, &a.sin_addr) == 1 ? ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) : -1;
    }
    if (rc == 0) rc = ::listen(fd, SOMAXCONN);
    if (rc != 0) {
        int e = errno;
        ::close(fd);
        return err(e);
    }
    return fd;
}

}  // namespace

struct CallbackListener::Impl {
    std::vector<int> listeners;
    int wake[2] = {-1, -1};  // written to end the loop
    std::thread loop;
    std::vector<std::thread> answering;  // only the loop thread adds, before it is joined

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

    // Answers one whole request and lets its connection go. The browser
    // that ended the wait is answered from a thread of its own, once the
    // outcome is known; the loop goes on reading the others meanwhile.
    // A target that is no plain path is no redirect either: the browser
    // comes back with "/callback?…". An address with a scheme and host in
    // front ("http://localhost:27851/favicon.ico") names no path of this
    // listener and gets 404; anything else ("*" of OPTIONS, "host:port" of
    // CONNECT) gets 400. Neither ends the wait. Only the browser's GET of
    // /callback is the redirect: a HEAD or any other method of it (a link
    // checker, a preview fetching the address) gets 405 and the wait goes on.
    void handle(int fd, const Request& req) {
        std::string_view query;
        auto path = target_path(req.target, query);
        if (!path) return answer_and_close(fd, http_response(absolute_form(req.target) ? 404 : 400, "", false));
        if (*path != "/callback") return answer_and_close(fd, http_response(404, "", false));
        if (req.method != "GET") return answer_and_close(fd, http_response(405, "", false));
        if (!settle(read_query(query)))
            return answer_and_close(fd, http_response(200, failure_page(kAttemptOverReason), true));
        answering.emplace_back([this, fd] { answer_and_close(fd, http_response(200, page_for_browser(), true)); });
    }

    struct Held {
        int fd;
        std::string in;
        std::chrono::steady_clock::time_point since;
    };

    // Reads what has arrived on `c`; true when the connection is done with
    // (answered, refused or gone).
    bool read_some(Held& c) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            if (n <= 0) {
                ::close(c.fd);
                return true;
            }
            c.in.append(buf, static_cast<size_t>(n));
            size_t end = head_end(c.in);
            if (end == std::string::npos && c.in.size() < kMaxRequestHead) continue;
            auto req = end != std::string::npos && end <= kMaxRequestHead ? request_line(c.in) : std::nullopt;
            if (!req) {
                answer_and_close(c.fd, http_response(400, "", false));
                return true;
            }
            handle(c.fd, *req);
            return true;
        }
    }

    void run() {
        std::vector<Held> held;
        std::vector<pollfd> fds;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            // Connections past their read time are let go.
            std::erase_if(held, [&](const Held& c) {
                if (now - c.since < kRequestReadTime) return false;
                ::close(c.fd);
                return true;
            });
            auto wait = std::chrono::milliseconds(1000);
            for (const Held& c : held)
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(c.since + kRequestReadTime - now) +
                                          std::chrono::milliseconds(1));
            fds.clear();
            fds.push_back({wake[0], POLLIN, 0});
            for (int l : listeners) fds.push_back({l, POLLIN, 0});
            for (const Held& c : held) fds.push_back({c.fd, POLLIN, 0});
            int rc = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) {
                settle(err(MfError::other("callback listener stopped receiving requests: " + os_error(errno))));
                break;
            }
            if (fds[0].revents) break;
            // Reads of the connections held, before new ones may push any out.
            std::vector<Held> kept;
            for (size_t i = 0; i < held.size(); ++i) {
                const short ev = fds[1 + listeners.size() + i].revents;
                if (ev == 0 || !read_some(held[i])) kept.push_back(std::move(held[i]));
            }
            held = std::move(kept);
            for (size_t l = 0; l < listeners.size(); ++l) {
                if (!fds[1 + l].revents) continue;
                for (int k = 0; k < kAcceptsPerTurn; ++k) {
                    int fd = ::accept4(listeners[l], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
                        // Out of descriptors: the oldest held one makes room,
                        // else a pause keeps the loop from spinning.
                        if (!held.empty()) {
                            ::close(held.front().fd);
                            held.erase(held.begin());
                        } else {
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                    }
                    if (fd < 0) break;
                    Held c{fd, {}, std::chrono::steady_clock::now()};
                    if (read_some(c)) continue;  // its request was there already
                    if (held.size() >= kMaxHeldConnections) {
                        auto idle = std::find_if(held.begin(), held.end(), [](const Held& h) { return h.in.empty(); });
                        auto out = idle != held.end() ? idle : held.begin();
                        ::close(out->fd);
                        held.erase(out);
                    }
                    held.push_back(std::move(c));
                }
            }
        }
        for (const Held& c : held) ::close(c.fd);
    }

    // Binds one address; the errno of a failed bind (0 when the system
    // gave none).
    std::optional<int> listen_on(const char* host) {
        auto fd = listen_socket(host);
        if (!fd) return fd.error();
        listeners.push_back(*fd);
        return std::nullopt;
    }

    bool start() {
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        loop = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        // The browser that came back is answered: its thread sends the page.
        answer(failure_page(kAbandonedReason));
        if (loop.joinable()) {
            char c = 0;
            while (::write(wake[1], &c, 1) < 0 && errno == EINTR) {
            }
            loop.join();
        }
        for (auto& t : answering) t.join();
        answering.clear();
        for (int l : listeners) ::close(l);
        listeners.clear();
        for (int& w : wake) {
            if (w >= 0) ::close(w);
            w = -1;
        }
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
    if (!impl->start()) {
        const int e = errno;
        impl->stop();
        return err(MfError::other("callback listener bind 失敗 " + v4 + ": " + bind_failure_reason(e)));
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
