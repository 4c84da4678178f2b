// The one HTTP client of the program, over libcurl, for every outside
// service (the accounting service, the sales platform, the payment service,
// the chat relay, the updater).
//
// A client is built per command or run with its request time-out and is
// otherwise stateless: each request uses its own transfer, so one client may
// serve several threads. Certificate and host-name checks are always on;
// redirects are not followed. Headers marked sensitive (and Authorization,
// Proxy-Authorization and Cookie whatever their mark) never reach a
// diagnostic line: they are shown as "***".
//
// Every answer's body is bounded, counted on the bytes after any
// compression is undone: a small compressed answer may unpack to gigabytes.
// A transfer that fails ends with a Japanese sentence saying what happened
// and what to do, the client's own description after it in brackets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quorvane {

struct HttpHeader {
    std::string name;
    std::string value;
    bool sensitive = false;
};

// How much of an answer's body a request takes unless it says otherwise.
// The largest answers of the services we talk to (a page of 100 Stripe
// charges with their customers and metadata, a year's accounting report, a
// page of 100 UTAGE members) stay within a few megabytes; 32 MiB leaves them
// room many times over, while a broken or hostile server cannot make the
// program hold more than that.
inline constexpr uint64_t kDefaultMaxHttpBody = 32ull << 20;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;  // sent as is (no body for an empty GET)
    // How diagnostic lines and error texts name the address, for one whose
    // path holds something that must not be shown; empty: the address.
    std::string shown_url;
    // The most the answer's body may hold, decoded; a longer body ends the
    // transfer with an error. Streamed bodies count the same way.
    uint64_t max_body = kDefaultMaxHttpBody;
};

struct HttpResponse {
    uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in received order
    std::string body;

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

// Takes the body of a streamed answer piece by piece, as it arrives, with the
// length the answer announces (none when it announces none). Answering
// false stops the transfer, which then fails.
using BodySink = std::function<bool(std::string_view piece, std::optional<uint64_t> announced)>;

// Why a request to an outside service brought no answer its caller can use,
// as a value: each service writes its own texts from it (its name, what the
// owner can do), and a caller that counts or retries failures asks the kind,
// never the text.
struct ServiceError {
    enum class Kind {
        Unreachable,  // the transfer failed: no connection, time-out, TLS, a body past its bound
        Status,       // the service answered a status the caller does not take
        Unreadable,   // the answer's body could not be read
    };

    Kind kind = Kind::Unreachable;
    uint16_t status = 0;  // Status
    // The client's sentence (Unreachable), the answer's body (Status), why the
    // body could not be read (Unreadable).
    std::string detail;

    static ServiceError unreachable(std::string why) { return {Kind::Unreachable, 0, std::move(why)}; }
    static ServiceError refused(uint16_t status, std::string body) { return {Kind::Status, status, std::move(body)}; }
    static ServiceError unreadable(std::string why) { return {Kind::Unreadable, 0, std::move(why)}; }

    bool is_status(uint16_t s) const { return kind == Kind::Status && status == s; }
};

// Name–value pairs, in the order they are sent.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: a space becomes "+", every byte other
// than ASCII letters, digits and "*-._" becomes %XX (upper-case hex).
std::string form_urlencode(std::string_view text);
std::string form_urlencode(const FormPairs& pairs);

// The reverse: "+" is a space, %XX escapes are decoded; a malformed escape
// is kept as it stands.
std::string form_urldecode(std::string_view text);

// Why an address is no valid absolute URL (the URL parser's message), or
// nothing when it is one.
std::optional<std::string> url_problem(const std::string& url);

// The request as a diagnostic line shows it: method, address without its
// query, and the headers, sensitive values masked.
std::string describe_request(const HttpRequest& req);

// "Basic " + base64(user ":" password), the HTTP Basic credential.
std::string basic_auth_header(std::string_view user, std::string_view password);

class HttpClient {
public:
    // `timeout` bounds each whole request (connect, send, receive).
    explicit HttpClient(std::chrono::milliseconds timeout);

    std::chrono::milliseconds timeout() const { return timeout_; }

    // Sends the request. Any status is an answer; only a transfer failure
    // (no connection, time-out, TLS failure, malformed address, a body past
    // the request's bound) is an error: a Japanese sentence, then the
    // client's own description and the address in brackets.
    Result<HttpResponse, std::string> send(const HttpRequest& req) const;

    // As send, but the body of a 2xx answer goes to `sink` instead of the
    // response (large downloads); the body of any other status is kept in
    // the response as usual.
    Result<HttpResponse, std::string> send_streamed(const HttpRequest& req, const BodySink& sink) const;

    Result<HttpResponse, std::string> get(std::string url, std::vector<HttpHeader> headers = {}) const;
    // POST with Content-Type application/x-www-form-urlencoded.
    Result<HttpResponse, std::string> post_form(std::string url, std::vector<HttpHeader> headers,
                                                const FormPairs& form) const;

private:
    Result<HttpResponse, std::string> perform(const HttpRequest& req, const BodySink* sink) const;

    std::chrono::milliseconds timeout_;
};

}  // namespace quorvane
