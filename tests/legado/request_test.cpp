// The exact request a URL rule becomes: headers in order, cookies merged, query and body bytes.

#include "legado/request.h"

#include <gtest/gtest.h>

#include "legado/url_template.h"
#include "legado/user_agent.h"

namespace tovani::legado {
namespace {

// Renders headers as "Name: value\n" lines in their stored order, which is the form the headers
// column of the cases is written in.
std::string header_lines(const Request& r) {
    std::string out;
    for (const auto& [n, v] : r.headers) {
        out += n + ": " + v + "\n";
    }
    return out;
}

// One rule and the inputs it is combined with. Empty strings mean no source headers, no login
// headers or no stored cookies.
struct RequestCase {
    const char* label;
    const char* rule;    ///< URL rule, already resolved
    const char* source;  ///< the source's header JSON
    const char* login;   ///< a stored login header JSON
    const char* cookies; ///< the store's cookies
    const char* method;
    const char* url;
    const char* headers; ///< "Name: value\n" each, in order
    const char* body;
};

TEST(BuildRequest, GivesTheExactRequestOfEachRule) {
    // The line the default User-Agent adds whenever the source headers name no User-Agent.
    const std::string ua = std::string("User-Agent: ") + std::string(default_user_agent()) + "\n";
    // The override case shows the merge order: option A replaces source A in place, login B
    // replaces source B, and the lowercase a is appended as a separate name. The cookie case keeps
    // a=1, replaces b=2 with b=3 and appends c=4.
    const RequestCase cases[] = {
        {"GET with the source's header and the default User-Agent", "https://x.com/s?q=斗破 2",
         "{\"Referer\":\"https://x.com/\"}", "", "", "GET",
         "https://x.com/s?q=%E6%96%97%E7%A0%B4%202", "Referer: https://x.com/\n", ""},
        {"GET query in gbk", "https://x.com/s?q=斗破,{\"charset\":\"gbk\"}", "", "", "", "GET",
         "https://x.com/s?q=%B6%B7%C6%C6", "", ""},
        {"GBK form POST",
         "https://x.com/search.php,{\"charset\":\"gbk\",\"method\":\"POST\","
         "\"body\":\"s=斗破&type=articlename\"}",
         "", "", "", "POST", "https://x.com/search.php",
         "Content-Type: application/x-www-form-urlencoded\n", "s=%B6%B7%C6%C6&type=articlename"},
        {"JSON body posted raw",
         "https://x.com/api,{\"method\":\"POST\",\"body\":{\"k\":\"斗 破\"}}", "", "", "", "POST",
         "https://x.com/api", "Content-Type: application/json; charset=UTF-8\n",
         "{\"k\":\"斗 破\"}"},
        {"XML body posted as JSON (quirk)",
         "https://x.com/x,{\"method\":\"POST\",\"body\":\"<q>斗</q>\"}", "", "", "", "POST",
         "https://x.com/x", "Content-Type: application/json; charset=UTF-8\n", "<q>斗</q>"},
        {"explicit Content-Type keeps the body raw",
         "https://x.com/x,{\"method\":\"POST\",\"body\":\"a b\",\"headers\":{\"Content-Type\":"
         "\"text/plain\"}}",
         "", "", "", "POST", "https://x.com/x", "Content-Type: text/plain\n", "a b"},
        {"empty body is an empty form", "https://x.com/x,{\"method\":\"post\"}", "", "", "", "POST",
         "https://x.com/x", "Content-Type: application/x-www-form-urlencoded\n", ""},
        {"option headers override the source's, login headers sit between",
         "https://x.com/,{\"headers\":{\"A\":\"option\",\"a\":\"lower\"}}",
         "{\"A\":\"source\",\"B\":\"source\",\"User-Agent\":\"mine\"}", "{\"B\":\"login\"}", "",
         "GET", "https://x.com/", "A: option\nB: login\nUser-Agent: mine\na: lower\n", ""},
        {"stored cookies merged, an explicit cookie wins per name",
         "https://x.com/,{\"headers\":{\"Cookie\":\"b=3; c=4\"}}", "", "", "a=1; b=2", "GET",
         "https://x.com/", "Cookie: a=1; b=3; c=4\n", ""},
        {"a fragment is not sent", "https://x.com/book/1.html#🎃", "", "", "", "GET",
         "https://x.com/book/1.html", "", ""},
    };
    for (const auto& c : cases) {
        // Each rule is expanded with an empty context; the rules hold no placeholders, so only the
        // URL and its options come out.
        auto evaluated = evaluate_url_template(c.rule, {});
        ASSERT_TRUE(evaluated.ok()) << c.label;
        RequestParts parts{.url = evaluated.value().url, .options = &evaluated.value().options};
        parts.source_headers = parse_header_json(c.source).headers;
        parts.login_headers = parse_header_json(c.login).headers;
        parts.stored_cookies = c.cookies;
        const Request r = build_request(parts);
        EXPECT_STREQ(method_name(r.method), c.method) << c.label;
        EXPECT_EQ(r.url, c.url) << c.label;
        std::string expected = c.headers;
        // The expected default User-Agent goes right after the source's own header lines. In the
        // first case it follows the Referer line; in cases without source headers it comes first.
        if (std::string(c.source).find("User-Agent") == std::string::npos) {
            // The default User-Agent follows the source's own headers.
            const std::string source_lines =
                header_lines(Request{.headers = parse_header_json(c.source).headers});
            expected.insert(source_lines.size(), ua);
        }
        EXPECT_EQ(header_lines(r), expected) << c.label;
        EXPECT_EQ(r.body, c.body) << c.label;
    }
}

// The proxy entry is removed and flagged, the number 1 becomes the text "1", and the null Y is
// dropped, which leaves one header.
TEST(ParseHeaderJson, DropsProxyAndReportsIt) {
    const HeaderParse parsed =
        parse_header_json("{\"proxy\":\"socks5://127.0.0.1:1080\",\"X\":1,\"Y\":null}");
    EXPECT_TRUE(parsed.had_proxy);
    ASSERT_EQ(parsed.headers.size(), 1u);
    EXPECT_EQ(parsed.headers[0], (std::pair<std::string, std::string>{"X", "1"}));
    // Text that is not JSON yields a non-empty error.
    EXPECT_FALSE(parse_header_json("not json").error.empty());
}

} // namespace
} // namespace tovani::legado
