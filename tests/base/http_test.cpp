#include "base/http.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/fake_http.h"
#include "support/within.h"

using namespace quorvane;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::HeldAnswers;
using quorvane::testing::serve_filler;
using quorvane::testing::within;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// A gzip body that unpacks to `mib` MiB of zeros, made without compressing
// them all: after a sync flush every further MiB of zeros deflates to the
// same bytes, so that piece is repeated, and the trailer's CRC is combined.
std::string gzip_of_zeros(size_t mib) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(kMiB, '\0');
    auto piece = [&](const std::string& in, int flush) {
        std::string out(in.size() + 4096, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        EXPECT_EQ(z.avail_in, 0u);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    const std::string first = piece(zeros, Z_SYNC_FLUSH);
    const std::string next = piece(zeros, Z_SYNC_FLUSH);
    EXPECT_EQ(piece(zeros, Z_SYNC_FLUSH), next) << "the repeated piece must not change";
    const std::string last = piece("", Z_FINISH);
    deflateEnd(&z);

    const uLong one = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    uLong crc = one;
    for (size_t i = 1; i < mib; ++i) crc = crc32_combine(crc, one, static_cast<z_off_t>(kMiB));
    const uint32_t size = static_cast<uint32_t>((mib * kMiB) & 0xFFFFFFFFu);

    std::string out("\x1f\x8b\x08\0\0\0\0\0\x02\x03", 10);
    out.reserve(10 + first.size() + next.size() * mib + last.size() + 8);
    out += first;
    for (size_t i = 1; i < mib; ++i) out += next;
    out += last;
    for (uint32_t v : {static_cast<uint32_t>(crc), size})
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
    return out;
}

TEST(FormUrlencode, KeepsOnlyUnreservedBytesAndTurnsSpacesIntoPlus) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a b", "a+b"},
        {"AZaz09*-._", "AZaz09*-._"},
        {"http://localhost:27851/callback", "http%3A%2F%2Flocalhost%3A27851%2Fcallback"},
        {"~+&=%", "%7E%2B%26%3D%25"},
        {"鍵", "%E9%8D%B5"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_urlencode(c.in), c.out) << c.in;
        EXPECT_EQ(form_urldecode(c.out), c.in) << c.out;
    }
    EXPECT_EQ(form_urlencode(FormPairs{{"a", "1 2"}, {"b c", ""}}), "a=1+2&b+c=");
    // A broken escape is kept as written.
    EXPECT_EQ(form_urldecode("%zz%4"), "%zz%4");
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsStatusHeadersAndBody) {
    FakeHttpServer fake;
    fake.on("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 418;
        res.set_header("X-Seen", req.get_header_value("X-Mine"));
        res.set_content("got:" + req.body, "text/plain");
    });
    HttpClient client(std::chrono::seconds(5));

    auto r = client.post_form(fake.base_url() + "/echo?q=1", {{"X-Mine", "yes", false}}, {{"k", "a b"}, {"z", "/"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 418);
    EXPECT_EQ(r->body, "got:k=a+b&z=%2F");
    EXPECT_EQ(r->header("x-seen").value_or(""), "yes");
    EXPECT_FALSE(r->header("X-Absent").has_value());

    auto seen = fake.requests_to("/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/echo?q=1");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(seen[0].has_header("Expect"));

    auto g = client.get(fake.base_url() + "/missing");
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->status, 404);
}

TEST(HttpClient, TransferFailuresAreErrorsWithTheClientsDescription) {
    HttpClient client(std::chrono::milliseconds(300));

    // A port that nothing listens on: bind a server, note its port, stop it.
    int dead_port;
    {
        FakeHttpServer gone;
        dead_port = gone.port();
    }
    auto refused = client.get("http://127.0.0.1:" + std::to_string(dead_port) + "/x?secret=1");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("connect"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find("secret=1"), std::string::npos) << "the query stays out of the text";

    // An answer held back until the client has given up.
    FakeHttpServer slow;
    HeldAnswers held;
    slow.on("/slow", [&held](const httplib::Request&, httplib::Response& res) {
        held.hold();
        res.set_content("late", "text/plain");
    });
    auto t0 = std::chrono::steady_clock::now();
    auto late = client.get(slow.base_url() + "/slow");
    held.let_go();
    ASSERT_FALSE(late.ok());
    EXPECT_NE(late.error().find("imeout"), std::string::npos) << late.error();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));

    auto other_scheme = client.get("file:///etc/passwd");
    EXPECT_FALSE(other_scheme.ok());
}

TEST(HttpClient, CertificatesAreCheckedAgainstAPlainServerPosingAsHttps) {
    // A plain HTTP server spoken to over TLS: the handshake must fail
    // rather than anything being sent in the clear or accepted unchecked.
    FakeHttpServer plain;
    HttpClient client(std::chrono::seconds(2));
    auto r = client.get("https://127.0.0.1:" + std::to_string(plain.port()) + "/");
    EXPECT_FALSE(r.ok());
}

TEST(HttpClient, SensitiveHeadersNeverReachADiagnosticLine) {
    FakeHttpServer fake;
    fake.on("/p", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    std::vector<std::string> lines;
    auto old = set_log_sink([&](LogLevel, std::string_view, std::string_view text) { lines.emplace_back(text); });

    HttpClient client(std::chrono::seconds(5));
    auto r = client.get(fake.base_url() + "/p?code=QUERYSECRET",
                        {{"Authorization", "Bearer TOKEN123", false},
                         {"X-Api-Key", "KEY456", true},
                         {"Cookie", "sid=COOKIE789", false},
                         {"Accept", "application/json", false}});
    ASSERT_TRUE(r.ok());
    auto bad = client.get("http://127.0.0.1:1/q", {{"Authorization", "Basic BASIC000", true}});
    EXPECT_FALSE(bad.ok());
    set_log_sink(old);

    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        for (const char* secret : {"TOKEN123", "KEY456", "COOKIE789", "QUERYSECRET", "BASIC000"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // The fake still received the real values.
    auto seen = fake.requests_to("/p");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer TOKEN123");
    EXPECT_EQ(seen[0].header("X-Api-Key"), "KEY456");

    HttpRequest req{"GET", "https://h/p?x=1", {{"Authorization", "Bearer T", false}, {"Accept", "a/b", false}}, "", ""};
    EXPECT_EQ(describe_request(req), "GET https://h/p [Authorization: ***] [Accept: a/b]");
    // An address whose path must not be shown is described by its stand-in.
    HttpRequest masked{"POST", "https://h/dify/0123abcd/v1?q=1", {}, "body", "https://h/dify/********/v1?q=1"};
    EXPECT_EQ(describe_request(masked), "POST https://h/dify/********/v1");
    // The user and password an address carries are credentials: masked in
    // the line and in the failure's text, wherever the request is made.
    HttpRequest with_user{"GET", "http://relayuser:relaypass@h/p@x?y=1", {}, "", ""};
    EXPECT_EQ(describe_request(with_user), "GET http://********@h/p@x");
    HttpRequest plain{"GET", "http://h/p@x", {}, "", ""};
    EXPECT_EQ(describe_request(plain), "GET http://h/p@x");
    auto refused = client.get("http://someone:PASSWORD1@127.0.0.1:1/q");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().find("PASSWORD1"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("http://********@127.0.0.1:1/q"), std::string::npos) << refused.error();
}

TEST(HttpClient, BodiesPastTheRequestsBoundEndTheTransfer) {
    FakeHttpServer fake;
    const std::string bomb = gzip_of_zeros(1024);  // 1 GiB unpacked
    ASSERT_LT(bomb.size(), 2 * kMiB);
    fake.on("/bomb", [&bomb](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb, "application/octet-stream");
    });
    const std::string small_gzip = gzip_of_zeros(2);
    fake.on("/small-gzip", [&small_gzip](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(small_gzip, "application/octet-stream");
    });
    serve_filler(fake, "/100mb", 100'000'000, true);
    serve_filler(fake, "/100mb-chunked", 100'000'000, false);
    serve_filler(fake, "/1000", 1000, false);
    serve_filler(fake, "/1001", 1001, false);
    serve_filler(fake, "/1001-announced", 1001, true);
    serve_filler(fake, "/500-long", 5000, false, 500);

    struct Case {
        const char* path;
        uint64_t max_body;  // 0: the default
        bool streamed;
        bool ok;
        std::string limit_text;
    };
    const Case cases[] = {
        {"/bomb", 0, false, false, "32 MiB"},
        {"/bomb", 0, true, false, "32 MiB"},
        {"/100mb", 0, false, false, "32 MiB"},
        {"/100mb-chunked", 0, false, false, "32 MiB"},
        {"/100mb-chunked", 0, true, false, "32 MiB"},
        {"/small-gzip", 2 * kMiB, false, true, ""},   // the bound holds the decoded length exactly
        {"/small-gzip", 2 * kMiB - 1, false, false, "2097151 バイト"},
        {"/1000", 1000, false, true, ""},
        {"/1001", 1000, false, false, "1000 バイト"},
        {"/1001", 1000, true, false, "1000 バイト"},
        {"/1001-announced", 1000, true, false, "1000 バイト"},
        {"/500-long", 1024, true, false, "1 KiB"},   // an error's body is bounded as well
    };
    HttpClient client(std::chrono::seconds(60));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.streamed ? " streamed" : "") + " max " + std::to_string(c.max_body));
        HttpRequest req;
        req.url = fake.base_url() + c.path + "?key=SECRET";
        if (c.max_body) req.max_body = c.max_body;
        uint64_t streamed = 0;
        auto r = within(std::chrono::seconds(120), c.path, [&] {
            if (!c.streamed) return client.send(req);
            return client.send_streamed(req, [&](std::string_view piece, std::optional<uint64_t>) {
                streamed += piece.size();
                return true;
            });
        });
        const uint64_t bound = c.max_body ? c.max_body : kDefaultMaxHttpBody;
        EXPECT_LE(streamed, bound);
        if (c.ok) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r->body.size(), bound);
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("返事が上限の " + c.limit_text + " を超えたので、受け取りを途中でやめました。", 0), 0u)
            << r.error();
        EXPECT_NE(r.error().find(fake.base_url() + c.path), std::string::npos) << r.error();
        EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
    }
}

TEST(HttpClient, TransferFailuresSaySoInJapaneseWithTheClientsDetailAfter) {
    int dead_port;
    {
        FakeHttpServer gone;
        dead_port = gone.port();
    }
    FakeHttpServer fake;
    // Held back until every case has had its answer: the client gives up first.
    HeldAnswers held;
    fake.on("/slow", [&held](const httplib::Request&, httplib::Response& res) {
        held.hold();
        res.set_content("late", "text/plain");
    });
    // Announces 100 bytes, sends 10 and hangs up.
    fake.on("/partial", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            return sink.write("0123456789", 10);
        });
    });
    struct Case {
        std::string url;
        std::string sentence;  // the text begins with it
        std::string detail;    // the client's own words, after it
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(dead_port) + "/x",
         "相手につながりませんでした。インターネットにつながっているか確かめて、少し置いてからもう一度試してください。",
         "Couldn't connect to server"},
        {fake.base_url() + "/slow", "時間内に返事がありませんでした。通信の具合を確かめて、少し置いてからもう一度試してください。",
         "Timeout was reached"},
        {fake.base_url() + "/partial", "やりとりが途中で切れました。通信の具合を確かめて、もう一度試してください。",
         "Transferred a partial file"},
        {"file:///etc/passwd", "アドレスが http か https の正しい形になっていません。設定したアドレスを確かめてください。",
         "Unsupported protocol"},
    };
    HttpClient client(std::chrono::milliseconds(700));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = within(std::chrono::seconds(30), c.url, [&] { return client.get(c.url + "?q=SECRET"); });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind(c.sentence + "（詳細：" + c.detail, 0), 0u) << r.error();
        EXPECT_NE(r.error().find("；" + c.url + "）"), std::string::npos) << r.error();
        EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
    }
}

TEST(HttpClient, UrlProblemNamesMalformedAddresses) {
    EXPECT_FALSE(url_problem("https://api.example.com/api/v3/offices").has_value());
    EXPECT_TRUE(url_problem("not a url").has_value());
    EXPECT_TRUE(url_problem("https://exa mple.com/x").has_value());
}

TEST(BasicAuthHeader, Rfc7617) {
    EXPECT_EQ(basic_auth_header("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(basic_auth_header("", ""), "Basic Og==");
    EXPECT_EQ(basic_auth_header("id", "鍵"), "Basic aWQ66Y21");
}

}  // namespace
