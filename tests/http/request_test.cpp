// HTTP requests as values against the loopback server: the exact bytes sent, the response as
// received, and each kind of failure.

#include "http/request.h"

#include "http/fetch.h"
#include "tests/support/loopback_server.h"

#include <gtest/gtest.h>

namespace tovani {
namespace {

using test::LoopbackServer;
using test::Reply;

// Fixture for the request tests. Each test gets its own loopback server. SetUp passes empty limits
// to set_fetch_limits, so every test starts from default-constructed fetch limits instead of any
// limits an earlier test set.
class Request : public ::testing::Test {
protected:
    void SetUp() override { set_fetch_limits({}); }
    // The port is known only once the server runs, so the expected Host line is built here. Each
    // expected raw request is the request line, this line, then the case's own header block.
    std::string host_line() const {
        return "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    }
    LoopbackServer server;
};

TEST_F(Request, SendsExactlyTheGivenHeadersInOrder) {
    server.page("/s", "ok");
    struct Case {
        HttpMethod method;
        HttpHeaders headers;
        std::string body;
        std::string expected; ///< after the request line and the Host line
    };
    // Headers keep the order and spelling they were given, so b-lower stays lower case. A body is
    // not sent with GET or HEAD. POST adds a Content-Length counted in bytes: "q=%B6%B7" is 8
    // characters, so the header reads Content-Length: 8. In a value, CR and LF each become a
    // space, so "a\r\nInjected: 1" is sent as "a  Injected: 1".
    const Case cases[] = {
        {HttpMethod::get,
         {{"User-Agent", "UA/1"}, {"b-lower", "2"}, {"A", "1"}, {"Cookie", "x=1; y=2"}},
         "ignored for GET",
         "User-Agent: UA/1\r\nb-lower: 2\r\nA: 1\r\nCookie: x=1; y=2\r\n\r\n"},
        {HttpMethod::get, {}, "", "\r\n"},
        // An empty value is sent as such; CR LF inside a value cannot start a line of its own.
        {HttpMethod::get,
         {{"Empty", ""}, {"X", "a\r\nInjected: 1"}},
         "",
         "Empty:\r\nX: a  Injected: 1\r\n\r\n"},
        {HttpMethod::post,
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         "q=%B6%B7",
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n\r\nq=%B6%B7"},
        // No Content-Type is made up for a body that was given none.
        {HttpMethod::post, {}, "{\"a\":1}", "Content-Length: 7\r\n\r\n{\"a\":1}"},
        {HttpMethod::post, {}, "", "Content-Length: 0\r\n\r\n"},
        {HttpMethod::head, {{"A", "1"}}, "", "A: 1\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The body is given as Bytes for every method, so the GET case with a body checks that the
        // body is left out rather than never supplied.
        const HttpResult r = send_http_request({.method = c.method,
                                                .url = server.url("/s?q=1"),
                                                .headers = c.headers,
                                                .body = Bytes(c.body)});
        ASSERT_TRUE(r.ok()) << r.failure().detail;
        EXPECT_EQ(r.response().status, 200);
        // A HEAD answer has no body, so an empty body is expected there and "ok" for every other
        // method.
        EXPECT_EQ(r.response().body.view(), c.method == HttpMethod::head ? "" : "ok");
        // The whole raw request is compared. Any header the sender adds on its own, or any change
        // of order, fails the case.
        EXPECT_EQ(server.last_request().raw, std::string(http_method_name(c.method)) +
                                                 " /s?q=1 HTTP/1.1\r\n" + host_line() + c.expected);
    }
}

TEST_F(Request, ResponseOfAnyStatusWithItsHeadersAndFinalUrl) {
    // This route answers 404 with Set-Cookie twice. It checks that an error status is still a
    // successful result and that repeated header names stay as separate entries.
    server.route("/gone", [](const test::SeenRequest&) {
        Reply r = Reply::page("missing");
        r.status = 404;
        r.headers = {{"X-B", "2"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
        return r;
    });
    server.route("/moved", [](const test::SeenRequest&) { return Reply::redirect("/gone"); });

    const HttpResult direct = send_http_request({.url = server.url("/gone")});
    ASSERT_TRUE(direct.ok());
    const HttpResponse& d = direct.response();
    EXPECT_EQ(d.status, 404);
    EXPECT_EQ(d.body.view(), "missing");
    EXPECT_EQ(d.final_url, server.url("/gone"));
    // Headers come back in wire order with duplicates kept. The server's own Content-Length, 7 for
    // "missing", comes after the route's headers.
    const HttpHeaders expected{
        {"X-B", "2"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"Content-Length", "7"}};
    EXPECT_EQ(d.headers, expected);
    // header() matches names regardless of case, so "x-b" finds "X-B". A name that is absent gives
    // nullopt.
    EXPECT_EQ(d.header("x-b"), "2");
    EXPECT_EQ(d.header("Location"), std::nullopt);

    // Redirects are followed by default. The 302 from /moved leads to the 404, and final_url names
    // the URL that finally answered.
    const HttpResult followed = send_http_request({.url = server.url("/moved")});
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(followed.response().status, 404);
    EXPECT_EQ(followed.response().final_url, server.url("/gone"));

    // With follow_redirects false the 302 itself is the result. Its Location is kept as sent, and
    // final_url stays the requested URL.
    const HttpResult kept =
        send_http_request({.url = server.url("/moved"), .follow_redirects = false});
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.response().status, 302);
    EXPECT_EQ(kept.response().header("Location"), "/gone");
    EXPECT_EQ(kept.response().final_url, server.url("/moved"));
}

TEST_F(Request, FailuresHaveKinds) {
    // This route redirects to itself, so following never ends on its own and must be reported as a
    // redirect loop.
    server.route("/loop", [](const test::SeenRequest&) { return Reply::redirect("/loop"); });
    // This route never answers; its case sets a 300 ms time limit so that it ends as timed_out.
    server.route("/silent", [](const test::SeenRequest&) { return Reply::silence(); });
    // The body has 1000 characters, but body_limit 100 and a closing ending stop the body early,
    // which must count as cut_short.
    server.route("/cut", [](const test::SeenRequest&) {
        Reply r = Reply::page(std::string(1000, 'x'));
        r.body_limit = 100;
        r.ending = test::Ending::close;
        return r;
    });
    // A 5000-byte body meets max_body_bytes 1000 in its case and must fail as too_large.
    server.page("/big", std::string(5000, 'y'));
    struct Case {
        std::string url;
        HttpFailureKind kind;
        // Cases that set no limit use these member defaults. Only the /silent and /big cases set
        // their own.
        std::chrono::milliseconds limit{60000};
        std::size_t max_body = 0;
    };
    // bad_url covers an unsupported scheme, a URL with no host and a relative path. The
    // unreachable case uses a port with nothing listening.
    const Case cases[] = {
        {"ftp://127.0.0.1/x", HttpFailureKind::bad_url},
        {"http:///nohost", HttpFailureKind::bad_url},
        {"/relative", HttpFailureKind::bad_url},
        {"http://127.0.0.1:" + std::to_string(test::unused_port()) + "/",
         HttpFailureKind::unreachable},
        {server.url("/silent"), HttpFailureKind::timed_out, std::chrono::milliseconds(300)},
        {server.url("/cut"), HttpFailureKind::cut_short},
        {server.url("/big"), HttpFailureKind::too_large, std::chrono::milliseconds(60000), 1000},
        {server.url("/loop"), HttpFailureKind::redirect_loop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpResult r =
            send_http_request({.url = c.url, .time_limit = c.limit, .max_body_bytes = c.max_body});
        // The message after << is built only when the assertion fails, that is when r.ok() is
        // true. So r.response() is read only for a result that succeeded.
        ASSERT_FALSE(r.ok()) << r.response().status;
        // Kinds are compared through their names, so a mismatch prints readable names. Every
        // failure must also carry a detail text.
        EXPECT_EQ(http_failure_name(r.failure().kind), std::string(http_failure_name(c.kind)))
            << r.failure().detail;
        EXPECT_FALSE(r.failure().detail.empty());
    }
}

// The process-wide store is for fetch_page: requests as values neither send nor keep cookies.
TEST_F(Request, CookiesAreTheCallersAlone) {
    // The store is cleared at the start and at the end. Cookies stored by fetch_page in this test
    // then reach no other test, and earlier ones do not reach this one.
    clear_cookie_store();
    server.route("/set", [](const test::SeenRequest&) {
        Reply r = Reply::page("set");
        r.headers = {{"Set-Cookie", "session=abc; Path=/"}};
        return r;
    });
    server.page("/look", "look");
    // A Set-Cookie answer to send_http_request is not kept. Neither the next send_http_request nor
    // fetch_page sends a Cookie header afterwards.
    ASSERT_TRUE(send_http_request({.url = server.url("/set")}).ok());
    ASSERT_TRUE(send_http_request({.url = server.url("/look")}).ok());
    EXPECT_EQ(server.last_request().header_count("Cookie"), 0u);
    fetch_page(server.url("/look"));
    EXPECT_EQ(server.last_request().header_count("Cookie"), 0u);

    // In the other direction, a cookie that fetch_page received is not attached to a
    // send_http_request.
    fetch_page(server.url("/set"));
    ASSERT_TRUE(send_http_request({.url = server.url("/look")}).ok());
    EXPECT_EQ(server.last_request().header_count("Cookie"), 0u);
    clear_cookie_store();
}

TEST_F(Request, ContentCodingIsRemovedWhenTheRequestOfferedIt) {
    const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\x7b\xda\xd7\xfd\x7c\xcf"
                              "\xca\xe7\xb3\x5a\x5e\x2e\xdc\xfa\x72\xee\x22\x00\x58\x1a\x9d\x4b"
                              "\x0f\x00\x00\x00",
                              36);
    // The lambda captures gzipped by reference, which holds because the server is used only while
    // this test body runs. The reply labels the compressed bytes with Content-Encoding gzip.
    server.route("/z", [&](const test::SeenRequest&) {
        Reply r = Reply::page(gzipped);
        r.headers = {{"Content-Encoding", "gzip"}};
        return r;
    });
    // The request offers gzip itself, so the body is expected decompressed. The raw request check
    // shows Accept-Encoding is sent exactly as given and that no header is added.
    const HttpResult offered = send_http_request(
        {.url = server.url("/z"), .headers = {{"Accept-Encoding", "gzip, deflate"}}});
    ASSERT_TRUE(offered.ok()) << offered.failure().detail;
    EXPECT_EQ(offered.response().body.view(), "压缩的页面");
    EXPECT_EQ(server.last_request().raw,
              "GET /z HTTP/1.1\r\n" + host_line() + "Accept-Encoding: gzip, deflate\r\n\r\n");
}

// Three requests in a row to one server must all travel over a single connection.
TEST_F(Request, ConnectionsAreReused) {
    server.page("/a", "a");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(send_http_request({.url = server.url("/a")}).ok());
    }
    EXPECT_EQ(server.connection_count(), 1u);
}

// Certificates are checked unless the request says the source is trusted as it is.
TEST_F(Request, VerifiedTlsRefusesTheSelfSignedCertificate) {
    // A second server, over https, whose certificate is self-signed.
    LoopbackServer tls(LoopbackServer::Scheme::https);
    tls.page("/t", "secret");
    // With verify_tls false the self-signed certificate is accepted and the body arrives.
    const HttpResult unchecked = send_http_request({.url = tls.url("/t"), .verify_tls = false});
    ASSERT_TRUE(unchecked.ok()) << unchecked.failure().detail;
    EXPECT_EQ(unchecked.response().body.view(), "secret");
    // The default request and the one with verify_tls true must both refuse, which shows that
    // checking is the default. Each refusal is unreachable, sets the certificate flag and names
    // the certificate in its detail.
    for (const HttpResult& checked :
         {send_http_request({.url = tls.url("/t")}),
          send_http_request({.url = tls.url("/t"), .verify_tls = true})}) {
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.failure().kind, HttpFailureKind::unreachable);
        EXPECT_TRUE(checked.failure().certificate);
        EXPECT_NE(checked.failure().detail.find("certificate"), std::string::npos)
            << checked.failure().detail;
    }
    // A port with nothing listening also fails, but with the certificate flag unset. The flag
    // therefore separates certificate refusals from plain connection failures.
    const HttpResult refused = send_http_request(
        {.url = "https://127.0.0.1:" + std::to_string(test::unused_port()) + "/"});
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(refused.failure().certificate) << "no answer is no certificate failure";
}

// retry_after reads the header either as a count of seconds or as an HTTP date. A past date gives
// 0, and text that is neither, including empty text, gives nullopt.
TEST(RetryAfter, SecondsOrDate) {
    struct Case {
        std::string value;
        std::optional<std::chrono::seconds> expected;
    };
    const Case cases[] = {
        {"120", std::chrono::seconds(120)},
        {"0", std::chrono::seconds(0)},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::chrono::seconds(0)}, // in the past
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        HttpResponse r;
        // The name is written in lower case here and as Retry-After below, so the lookup must
        // ignore case.
        r.headers = {{"retry-after", c.value}};
        EXPECT_EQ(r.retry_after(), c.expected) << c.value;
    }
    HttpResponse later;
    // The exact delay depends on the current time, so only a lower bound of one year (365*24*3600
    // seconds) is checked.
    later.headers = {{"Retry-After", "Fri, 01 Jan 2100 00:00:00 GMT"}};
    ASSERT_TRUE(later.retry_after().has_value());
    EXPECT_GT(later.retry_after()->count(), 365L * 24 * 3600);
}

} // namespace
} // namespace tovani
