#include "http/fetch.h"

#include "tests/http/fetch_fixture.h"
#include "tests/support/loopback_server.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovani {
namespace {

using test::Reply;

class FetchPageWinhttp : public test::FetchFixture {};

TEST_F(FetchPageWinhttp, UrlOnlySendsTheFiveDefaultLines) {
    server.page("/s", "found");
    std::string status;
    std::string body;
    EXPECT_EQ(fetch_page_winhttp(server.url("/s"), {.status_out = &status, .body_out = &body}),
              "found");
    EXPECT_EQ(status, "200 OK");
    EXPECT_EQ(body, "found");
    EXPECT_EQ(
        server.last_request().raw,
        "GET /s HTTP/1.1\r\n" + host_line() +
            "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"
            "Accept: text/html, application/xhtml+xml, */*\r\n"
            "Accept-Encoding: identity\r\n"
            "Accept-Language: zh-cn\r\n"
            "Cache-Control: no-cache\r\n\r\n");
}

TEST_F(FetchPageWinhttp, MethodsHeadersAndBodies) {
    server.page("/m", "m");
    struct MethodCase {
        std::string name;
        FetchPageWinhttpArgs args;
        std::string method;
        std::string body;
        std::string content_type;
        std::string connection;
    };
    const MethodCase cases[] = {
        {"out-of-range code", {.method = 9}, "GET", "", "", ""},
        {"post",
         {.method = 1, .post_text = "a=1"},
         "POST",
         "a=1",
         "application/x-www-form-urlencoded",
         ""},
        {"bytes win", {.method = 3, .post_text = "t", .post_bytes = "b"}, "PUT", "b", "", ""},
        {"get with a body", {.post_text = "q=1"}, "GET", "q=1", "", ""},
        // With the defaults added the caller's keep-alive line ends in CR LF and is removed...
        {"keep-alive removed", {.headers = "connection: keep-alive"}, "GET", "", "", ""},
        // ...without them it is the last line, has no CR LF after it, and stays.
        {"keep-alive kept",
         {.headers = "connection: keep-alive", .add_default_headers = false},
         "GET",
         "",
         "",
         "keep-alive"},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.name);
        fetch_page_winhttp(server.url("/m"), c.args);
        const test::SeenRequest seen = server.last_request();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(seen.header("Content-Type"), c.content_type);
        EXPECT_EQ(seen.header("Connection"), c.connection);
    }
}

TEST_F(FetchPageWinhttp, RedirectStatusAndLocationWhenNotFollowed) {
    server.route("/old", [](const test::SeenRequest&) {
        Reply reply;
        reply.status = 302;
        reply.headers.emplace_back("location", "/next");
        return reply;
    });
    server.page("/next", "next page");

    std::string status;
    std::string location;
    std::string headers;
    fetch_page_winhttp(server.url("/old"), {.response_headers_out = &headers,
                                            .no_redirect = true,
                                            .location_out = &location,
                                            .status_out = &status});
    EXPECT_EQ(status, "302 Found");
    EXPECT_EQ(location, "/next");
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 302 Found\r\n")) << headers;

    EXPECT_EQ(fetch_page_winhttp(server.url("/old"), {.status_out = &status}), "next page");
    EXPECT_EQ(status, "200 OK");
}

TEST_F(FetchPageWinhttp, CookiesAreSentAppendedAndMerged) {
    server.route("/c", [](const test::SeenRequest&) {
        Reply reply = Reply::page("c");
        reply.headers.emplace_back("Set-Cookie", "b=2; path=/");
        reply.headers.emplace_back("Set-Cookie", "d=4");
        return reply;
    });

    std::string cookies;
    fetch_page_winhttp(server.url("/c"), {.cookies = "a=1; b=1", .cookies_out = &cookies});
    EXPECT_EQ(server.last_request().header("Cookie"), "a=1; b=1");
    EXPECT_EQ(cookies, "b=2; d=4; a=1");

    cookies = "x=0; ";
    fetch_page_winhttp(server.url("/c"), {.cookies_out = &cookies});
    EXPECT_EQ(server.last_request().header_count("Cookie"), 0u); // no store, nothing given
    EXPECT_EQ(cookies, "x=0; b=2; d=4");

    // The process cookie store, filled by fetch_page, is not used by this fetcher.
    fetch_page(server.url("/c"));
    fetch_page_winhttp(server.url("/c"));
    EXPECT_EQ(server.last_request().header_count("Cookie"), 0u);
}

TEST_F(FetchPageWinhttp, ServerCredentialsGoOutAsBasicAuthorization) {
    server.page("/a", "a");
    fetch_page_winhttp(server.url("/a"), {.user = "reader", .password = "secret"});
    EXPECT_EQ(server.last_request().header("Authorization"), "Basic cmVhZGVyOnNlY3JldA==");
    fetch_page_winhttp(server.url("/a"), {.user = "reader"});
    EXPECT_EQ(server.last_request().header_count("Authorization"), 0u);
}

TEST_F(FetchPageWinhttp, MetaCharsetInTheFirst1024BytesDecidesTheDecoding) {
    const std::string words = "书名：斗破苍穹";
    const std::string gbk_words = "\xCA\xE9\xC3\xFB\xA3\xBA\xB6\xB7\xC6\xC6\xB2\xD4\xF1\xB7";
    const std::string padding(1100, ' ');
    const std::string replacement = "\xEF\xBF\xBD";
    struct CharsetCase {
        std::string name;
        std::string page;
        std::string expected;
    };
    const std::string late = "<html>" + padding + "<meta charset=utf-8>" + words;
    const CharsetCase cases[] = {
        {"utf-8 declared early",
         "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">" + words,
         "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">" + words},
        {"UTF-8 in html5 form", "<meta charset=\"UTF-8\"><p>" + words,
         "<meta charset=\"UTF-8\"><p>" + words},
        {"utf-8 declared after byte 1024 is not seen: read as GBK", late, decode_text(late, "gbk")},
        {"gbk decoded, a stray lead byte replaced", "<meta charset=gbk>" + gbk_words + "\x81",
         "<meta charset=gbk>" + words + replacement},
        {"gb2312 decoded as GBK", "<meta charset=gb2312>" + gbk_words,
         "<meta charset=gb2312>" + words},
        {"no declaration: GBK", "<p>" + gbk_words, "<p>" + words},
        {"zero bytes neither hide the declaration nor cut the page: dropped",
         std::string("\0<meta charset=utf-8>", 21) + words + std::string(1, '\0') + words,
         "<meta charset=utf-8>" + words + words},
    };
    for (const CharsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.page("/page", c.page);
        std::string body;
        EXPECT_EQ(fetch_page_winhttp(server.url("/page"), {.body_out = &body}), c.expected);
        EXPECT_EQ(body, c.page); // body_out always holds the bytes as sent
    }
}

TEST_F(FetchPageWinhttp, FailuresReportTheirNumberedTexts) {
    struct ErrorCase {
        std::string url;
        std::string status;
    };
    const ErrorCase cases[] = {
        {"not a url", "701 解析URL地址失败!"},
        {"ftp://127.0.0.1/file", "701 解析URL地址失败!"},
        {"http://", "701 解析URL地址失败!"},
        {"http://127.0.0.1:" + std::to_string(test::unused_port()) + "/", "711 发送请求失败!"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.url);
        std::string status;
        std::string body = "untouched";
        EXPECT_EQ(fetch_page_winhttp(c.url, {.status_out = &status, .body_out = &body}), "");
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(body, "untouched");
    }
}

TEST_F(FetchPageWinhttp, SilentServerEndsAtTheCallsOwnTimeout) {
    server.route("/silent", [](const test::SeenRequest&) { return Reply::silence(); });
    std::string status;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_page_winhttp(server.url("/silent"), {.timeout_s = 1, .status_out = &status}),
              "");
    EXPECT_EQ(status, "712 服务器未响应!");
    // Ended by the 1 s time-out, not by the 30 s stall limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(FetchPageWinhttp, FailedBodyReadKeepsHeadersAndPartialBodyButNotTheOkStatus) {
    server.route("/cut", [](const test::SeenRequest&) {
        Reply reply = Reply::page("<p>first part</p>" + std::string(100, 'x'));
        reply.headers.emplace_back("Set-Cookie", "k=1");
        reply.body_limit = 17;
        reply.ending = test::Ending::close;
        return reply;
    });
    std::string status;
    std::string headers;
    std::string cookies;
    std::string body;
    EXPECT_EQ(fetch_page_winhttp(server.url("/cut"), {.cookies_out = &cookies,
                                                      .response_headers_out = &headers,
                                                      .status_out = &status,
                                                      .body_out = &body}),
              "<p>first part</p>");
    EXPECT_EQ(status, "713 读取数据失败!");
    EXPECT_EQ(body, "<p>first part</p>");
    EXPECT_EQ(cookies, "k=1");
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(FetchPageWinhttp, BodyOverTheCapIsAFailedRead) {
    set_fetch_limits({.max_body_bytes = 100});
    server.page("/long", std::string(1000, 'l'));
    std::string status;
    std::string body = "untouched";
    EXPECT_EQ(fetch_page_winhttp(server.url("/long"), {.status_out = &status, .body_out = &body}),
              "");
    EXPECT_EQ(status, "713 读取数据失败!");
    EXPECT_EQ(body, "untouched");
}

} // namespace
} // namespace tovani
