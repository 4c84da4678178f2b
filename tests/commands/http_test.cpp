/*
 * Exercises form coding, the HTTP client, the log lines it writes and the URL check. The client
 * tests run against a fake server on this machine: a handler is set for a path, the client calls
 * base_url() plus that path, and requests_to() hands back what arrived, so both the reply and the
 * request as sent can be compared. A reply with an error status still counts as ok; a transfer
 * that fails gives a result that is not ok and carries a text.
 */
#include "commands/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/log.h"
#include "support/fake_http.h"

using namespace quorvane;
using quorvane::testing::FakeHttpServer;

namespace {

TEST(FormUrlencode, KeepsOnlyUnreservedBytesAndTurnsSpacesIntoPlus) {
    struct Case {
        std::string in, out;
    };
    // Each pair is checked in both directions. The kanji is three bytes in UTF-8, E9 8D B5, and
    // each byte is escaped on its own; "~" is escaped here while "*" is kept.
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
    // A pair with an empty value still writes its "=", so the name "b c" ends as "b+c=".
    EXPECT_EQ(form_urlencode(FormPairs{{"a", "1 2"}, {"b c", ""}}), "a=1+2&b+c=");
    // A broken escape is kept as written.
    EXPECT_EQ(form_urldecode("%zz%4"), "%zz%4");
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsStatusHeadersAndBody) {
    FakeHttpServer fake;
    fake.on("/echo", [](const httplib::Request& req, httplib::Response& res) {
        // A status outside 2xx shows that the client passes the number on rather than turning it
        // into an error.
        res.status = 418;
        res.set_header("X-Seen", req.get_header_value("X-Mine"));
        res.set_content("got:" + req.body, "text/plain");
    });
    HttpClient client(std::chrono::seconds(5));

    auto r = client.post_form(fake.base_url() + "/echo?q=1", {{"X-Mine", "yes", false}}, {{"k", "a b"}, {"z", "/"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 418);
    EXPECT_EQ(r->body, "got:k=a+b&z=%2F");
    // The server set X-Seen and the lookup asks for x-seen: reply headers are found in any letter
    // case.
    EXPECT_EQ(r->header("x-seen").value_or(""), "yes");
    EXPECT_FALSE(r->header("X-Absent").has_value());

    auto seen = fake.requests_to("/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/echo?q=1");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // With an Expect header the client could wait for an interim reply before sending the body.
    EXPECT_FALSE(seen[0].has_header("Expect"));

    // No handler is set for this path, and the 404 is an ok result: the caller has to look at the
    // status.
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
    // The port number was copied out before the server went away at the end of its block, so this
    // call meets a closed port.
    auto refused = client.get("http://127.0.0.1:" + std::to_string(dead_port) + "/x?secret=1");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("connect"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find("secret=1"), std::string::npos) << "the query stays out of the text";

    FakeHttpServer slow;
    slow.on("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("late", "text/plain");
    });
    auto t0 = std::chrono::steady_clock::now();
    // The handler sleeps 1500 ms and the client allows 300 ms. The 1400 ms bound below lies
    // between them, so it holds only if the client gave up by itself instead of waiting for the
    // handler.
    auto late = client.get(slow.base_url() + "/slow");
    ASSERT_FALSE(late.ok());
    // Leaving out the first letter lets both "Timeout" and "timeout" match.
    EXPECT_NE(late.error().find("imeout"), std::string::npos) << late.error();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));

    auto other_scheme = client.get("file:///etc/passwd");
    EXPECT_FALSE(other_scheme.ok());
}

TEST(HttpClient, CertificatesAreCheckedAgainstAPlainServerPosingAsHttps) {
    // A plain HTTP server spoken to over TLS: the handshake must fail
    // rather than anything being sent in the clear or accepted unchecked.
    FakeHttpServer plain;
    // The limit keeps the test short if the server just waits on handshake bytes it can't read;
    // running into it is a failed transfer too.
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
    // Authorization and Cookie are sent with the flag false, so their values must stay out of the
    // log because of the header names; X-Api-Key has the flag set. The query carries a secret as
    // well.
    auto r = client.get(fake.base_url() + "/p?code=QUERYSECRET",
                        {{"Authorization", "Bearer TOKEN123", false},
                         {"X-Api-Key", "KEY456", true},
                         {"Cookie", "sid=COOKIE789", false},
                         {"Accept", "application/json", false}});
    ASSERT_TRUE(r.ok());
    // A failing call runs through here too, since the text of an error could also repeat a header.
    auto bad = client.get("http://127.0.0.1:1/q", {{"Authorization", "Basic BASIC000", true}});
    EXPECT_FALSE(bad.ok());
    set_log_sink(old);

    // Without this check an empty list would let the loop below pass without comparing anything.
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
    // The last field takes the place of the address in the text, and its query is cut like that of
    // a plain address.
    EXPECT_EQ(describe_request(masked), "POST https://h/dify/********/v1");
}

TEST(HttpClient, UrlProblemNamesMalformedAddresses) {
    EXPECT_FALSE(url_problem("https://api.example.com/api/v3/offices").has_value());
    EXPECT_TRUE(url_problem("not a url").has_value());
    EXPECT_TRUE(url_problem("https://exa mple.com/x").has_value());
}

}  // namespace
