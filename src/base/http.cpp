/*
 * Runs HTTP transfers over libcurl and turns each into a response or a Japanese error sentence.
 * The public calls all end in perform, which sets up one easy handle, hands libcurl the on_header
 * and on_body callbacks, and blocks until the transfer is over. The callbacks fill the response
 * through a BodyTarget living on perform's stack, and on_body also enforces the size bound and
 * feeds a streaming sink. Diagnostic and error texts take the address from shown_address, which
 * hides queries and credentials. The remaining functions encode forms, check URLs and build the
 * Basic credential.
 */
#include "base/http.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/text.h"

namespace quorvane {

namespace {

constexpr std::string_view kHttpLogTarget = "app_lib::http";

// Header names ignore case, so "COOKIE" matches too. describe_request masks these names even when
// the caller left the sensitive mark unset.
bool always_sensitive(std::string_view name) {
    return ascii_iequals(name, "authorization") || ascii_iequals(name, "proxy-authorization") || ascii_iequals(name, "cookie");
}

std::string_view without_query(std::string_view url) {
    size_t cut = url.find_first_of("?#");
    return cut == std::string_view::npos ? url : url.substr(0, cut);
}

// The address a request's diagnostic line and error text show: its shown
// form where it has one, without the query and fragment, and the user and
// password the address may carry masked (they are credentials).
std::string shown_address(const HttpRequest& req) {
    const std::string_view url = without_query(req.shown_url.empty() ? req.url : req.shown_url);
    const size_t scheme = url.find("://");
    const size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of('/', host);
    const size_t at = url.rfind('@', end);
    if (at == std::string_view::npos || at < host) return std::string(url);
    return std::string(url.substr(0, host)) + "********" + std::string(url.substr(at));
}

void global_init() {
    // libcurl's global set-up must come before any handle is made. The once-flag lets clients be
    // constructed on several threads while the set-up runs a single time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Where the body of one transfer goes: the response, or the caller's sink
// once the answer's status is a 2xx; and how much of it may come.
struct BodyTarget {
    // Needed inside on_body to ask for the status and the announced length while the transfer is
    // still running.
    CURL* curl;
    std::string* body;
    // Null for a plain send; every body then goes to `body`, whatever the status.
    const BodySink* sink;
    const std::vector<std::pair<std::string, std::string>>* headers;
    uint64_t max_body;
    uint64_t received = 0;  // decoded bytes so far, never above max_body
    // Cleared by the first on_body call, so the announced length is checked once per transfer.
    bool first_piece = true;
    // Tells perform that the bound stopped the transfer; libcurl's own code would only say that
    // writing failed.
    bool too_large = false;
};

// An answer sent as it is (no Content-Encoding) announces the length it
// decodes to: one longer than the bound is refused before its body is read.
bool announced_too_long(const BodyTarget& t) {
    curl_off_t announced = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // libcurl reports -1 when the length is unknown; it must be ruled out before the cast, which
    // would turn it into a huge number. An unknown length is left to the running count in on_body.
    if (announced < 0 || static_cast<uint64_t>(announced) <= t.max_body) return false;
    // With a real encoding the announced length is that of the compressed bytes and says nothing
    // about the decoded size, so such an answer is not refused here.
    for (const auto& [name, value] : *t.headers)
        if (ascii_iequals(name, "content-encoding") && !ascii_iequals(value, "identity")) return false;
    return true;
}

// libcurl's write callback, called once for each piece of the body. Returning a count other than
// `len` makes libcurl abort with CURLE_WRITE_ERROR, which is how both the size bound and a sink's
// refusal end the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* target = static_cast<BodyTarget*>(user);
    const size_t len = size * n;
    if (target->first_piece) {
        target->first_piece = false;
        if (announced_too_long(*target)) {
            target->too_large = true;
            return 0;
        }
    }
    // The pieces come decoded, so this counts what the answer unpacks to.
    if (len > target->max_body - target->received) {
        target->too_large = true;
        return 0;
    }
    // Reached only when the piece fits, which keeps `received` at or below `max_body` and the
    // subtraction in the test above from wrapping. With a bound of 10 and 8 received, a piece of 2
    // is taken and one of 3 refused.
    target->received += len;
    if (target->sink) {
        // The status line comes before the body, so the code is already known here. An answer
        // outside 2xx falls through to `body`, so an error text never lands in the caller's
        // download.
        long status = 0;
        curl_easy_getinfo(target->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300) {
            curl_off_t announced = -1;
            curl_easy_getinfo(target->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            std::optional<uint64_t> total;
            // This is the length on the wire: for a compressed answer the decoded pieces may add
            // up to more than the total the sink is told.
            if (announced >= 0) total = static_cast<uint64_t>(announced);
            bool go_on = false;
            try {
                go_on = (*target->sink)(std::string_view(data, len), total);
            } catch (...) {
                go_on = false;  // nothing may cross the C callback
            }
            return go_on ? len : 0;
        }
    }
    target->body->append(data, len);
    return len;
}

// libcurl hands over one complete header line per call. The full size is returned even for skipped
// lines, because any other count would abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A new status line (after an interim 1xx answer) starts the headers afresh.
    if (line.substr(0, 5) == "HTTP/") {
        headers->clear();
        return size * n;
    }
    size_t colon = line.find(':');
    // Lines without a colon, such as the empty one that closes the header block, carry no pair.
    if (colon == std::string_view::npos) return size * n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return size * n;
}

// A size for a sentence: "32 MiB", "512 KiB", "100 バイト".
std::string size_text(uint64_t bytes) {
    // A larger unit is used only when it divides evenly, so the figure is exact: 33554432 gives
    // "32 MiB", while 1536 stays "1536 バイト".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " バイト";
}

// What a failed transfer means to the user, and what to do about it.
std::string failure_sentence(CURLcode rc) {
    // Codes that call for the same step from the user share a sentence. The exact cause is not
    // lost, as perform appends libcurl's own description.
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return "時間内に返事がありませんでした。通信の具合を確かめて、少し置いてからもう一度試してください。";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return "やりとりが途中で切れました。通信の具合を確かめて、もう一度試してください。";
    case CURLE_COULDNT_CONNECT:
        return "相手につながりませんでした。インターネットにつながっているか確かめて、少し置いてからもう一度試してください。";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "相手の場所（ホスト名）が見つかりませんでした。インターネットにつながっているか確かめてください。";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "プロキシの場所が見つかりませんでした。プロキシの設定を確かめてください。";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return "安全な通信（TLS）を確かめられませんでした。パソコンの日付と時刻が合っているか、つないでいるネットワークが通信を書き換えていないか確かめてください。";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "アドレスが http か https の正しい形になっていません。設定したアドレスを確かめてください。";
    case CURLE_BAD_CONTENT_ENCODING:
        return "返事の圧縮をほどけませんでした。少し置いてからもう一度試してください。";
    case CURLE_OUT_OF_MEMORY:
        return "メモリが足りず、通信できませんでした。ほかのアプリを閉じてからもう一度試してください。";
    // Seen here when a sink answered false or threw; perform words an answer past the size bound
    // itself and does not ask this function.
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        return "受け取りを途中でやめました。もう一度試してください。";
    default:
        return "通信できませんでした。インターネットにつながっているか確かめて、もう一度試してください。";
    }
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (ascii_iequals(n, name)) return v;
    return std::nullopt;
}

std::string form_urlencode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Plain char may be signed; without the cast a byte above 0x7F would be an invalid
        // argument to isalnum and a negative index into `hex`.
        unsigned char c = static_cast<unsigned char>(ch);
        // isalnum follows the C locale and may accept bytes above ASCII, so the range test keeps
        // those escaped.
        if (std::isalnum(c) && c < 0x80) {
            out.push_back(ch);
        } else if (c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // High half first, then low: the UTF-8 bytes E3 81 82 of "あ" become "%E3%81%82".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::string form_urlencode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        // Even a pair with an empty name and value writes "=", so `out` is empty only before the
        // first pair.
        if (!out.empty()) out.push_back('&');
        out += form_urlencode(k);
        out.push_back('=');
        out += form_urlencode(v);
    }
    return out;
}

std::string form_urldecode(std::string_view text) {
    // The spaces first: a "+" written as %2B stays a "+".
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percent_decode(spaced);
}

std::optional<std::string> url_problem(const std::string& url) {
    CURLU* h = curl_url();
    if (!h) return std::string("out of memory");
    // Only parses the address, with no connection made. Flags of 0 mean that a missing scheme is
    // not guessed and one libcurl does not support is refused.
    CURLUcode rc = curl_url_set(h, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(h);
    if (rc == CURLUE_OK) return std::nullopt;
    return std::string(curl_url_strerror(rc));
}

std::string describe_request(const HttpRequest& req) {
    std::string out = req.method + " " + shown_address(req);
    for (const HttpHeader& h : req.headers) {
        out += " [" + h.name + ": ";
        out += (h.sensitive || always_sensitive(h.name)) ? "***" : h.value;
        out += "]";
    }
    return out;
}

// Global set-up is done here, so it precedes every curl_easy_init in perform.
HttpClient::HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) { global_init(); }

Result<HttpResponse, std::string> HttpClient::send(const HttpRequest& req) const { return perform(req, nullptr); }

Result<HttpResponse, std::string> HttpClient::send_streamed(const HttpRequest& req, const BodySink& sink) const {
    return perform(req, &sink);
}

// Everything a transfer changes is local to this call, which is what lets threads share one
// client. The call blocks until the transfer ends, so the pointers given to libcurl, to `req`,
// `sink` and the locals, stay valid throughout.
Result<HttpResponse, std::string> HttpClient::perform(const HttpRequest& req, const BodySink* sink) const {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return err(std::string("HTTP クライアントを作れませんでした"));
    CURL* c = curl.get();

    // Starts zeroed so that an empty buffer after a failure means libcurl had nothing to add.
    char errbuf[CURL_ERROR_SIZE] = {0};
    HttpResponse resp;
    curl_slist* raw_list = nullptr;
    // curl_slist_append copies the text, so the temporary string may go at once. The list itself
    // is not copied by the handle and has to outlive the transfer.
    for (const HttpHeader& h : req.headers) raw_list = curl_slist_append(raw_list, (h.name + ": " + h.value).c_str());
    // No "Expect: 100-continue" round trip for larger bodies.
    raw_list = curl_slist_append(raw_list, "Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> list(raw_list);

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    // Any other scheme libcurl knows, such as file or ftp, fails with CURLE_UNSUPPORTED_PROTOCOL.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // libcurl reads 0 as no time limit at all.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    // Holds pointers into `resp`, which therefore must not be moved or replaced before the
    // transfer has ended.
    BodyTarget target{c, &resp.body, sink, &resp.headers, req.max_body};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &resp.headers);
    // Turns on libcurl's own decoding, so on_body sees unpacked bytes and `max_body` limits what
    // is really held.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");

    if (req.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        // Tells libcurl that no body will follow. Changing only the method name would leave it
        // waiting for the announced bytes.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (req.method == "POST") {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
        } else {
            // Replaces only the method word; the fields set below supply the body, as for POST.
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        }
        // An explicit size lets the body contain zero bytes, where libcurl would otherwise measure
        // it with strlen.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        // libcurl keeps this pointer without copying, so `req.body` must stay unchanged until
        // curl_easy_perform returns.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        const std::string where = shown_address(req);
        std::string detail = curl_easy_strerror(rc);
        // The buffer often names the host or the precise reason; it is left out when it merely
        // repeats the general text.
        if (errbuf[0] && detail != errbuf) detail += ": " + std::string(errbuf);
        std::string text;
        // Checked before the code is worded, because the bound also ends in CURLE_WRITE_ERROR and
        // would otherwise read as a plain interruption.
        if (target.too_large) {
            detail = "本文が " + size_text(req.max_body) + " を超えました";
            text = "返事が上限の " + size_text(req.max_body) +
                   " を超えたので、受け取りを途中でやめました。設定したアドレスが正しいか確かめ、続くときは相手の窓口に問い合わせてください。";
        } else {
            text = failure_sentence(rc);
        }
        text += "（詳細：" + detail + "；" + where + "）";
        log_warn(describe_request(req) + " failed: " + text, kHttpLogTarget);
        return err(std::move(text));
    }
    // A 404 or 500 arrives here too: libcurl counts a completed exchange as success, and judging
    // the status is left to the caller.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    resp.status = static_cast<uint16_t>(status);
    log_debug(describe_request(req) + " -> " + std::to_string(status), kHttpLogTarget);
    return resp;
}

Result<HttpResponse, std::string> HttpClient::get(std::string url, std::vector<HttpHeader> headers) const {
    HttpRequest req;
    req.url = std::move(url);
    req.headers = std::move(headers);
    return send(req);
}

Result<HttpResponse, std::string> HttpClient::post_form(std::string url, std::vector<HttpHeader> headers,
                                                        const FormPairs& form) const {
    HttpRequest req;
    req.method = "POST";
    req.url = std::move(url);
    req.headers = std::move(headers);
    // Added after the caller's headers, so a caller should not pass a Content-Type of its own;
    // both would be sent.
    req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded", false});
    req.body = form_urlencode(form);
    return send(req);
}

std::string basic_auth_header(std::string_view user, std::string_view password) {
    std::string plain = std::string(user) + ":" + std::string(password);
    // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a closing NUL,
    // hence the extra 1. For 7 bytes that is 4 * 3 + 1 = 13. The returned count leaves the NUL
    // out.
    std::vector<unsigned char> out(4 * ((plain.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<int>(plain.size()));
    return "Basic " + std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

}  // namespace quorvane
