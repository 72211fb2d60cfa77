// URL rules: resolution with java.net.URL's quirks, the encodings of §2.3, and template
// evaluation (script pieces, {{expr}}, page lists, options).

#include <gtest/gtest.h>

#include "legado/url_encode.h"
#include "legado/url_resolve.h"
#include "legado/url_template.h"

namespace tovani::legado {
namespace {

TEST(ResolveUrl, FollowsJavaNetUrlWithItsQuirks) {
    struct Case {
        const char* base;
        const char* value;
        const char* expected;
    };
    // Beyond the quirks noted below: a value is trimmed but keeps its letter case, a
    // protocol-relative value takes the base's scheme, a javascript: value resolves to the empty
    // string, and a space in a relative path is left unencoded.
    const Case cases[] = {
        // the format's quirk: a query-only reference drops the last path segment
        {"https://h/a/b.html", "?p=2", "https://h/a/?p=2"},
        // a decorative fragment of bookSourceUrl does not matter
        {"https://m.x.com#🎃", "/search?q=1", "https://m.x.com/search?q=1"},
        {"https://h/a/b.html", "c.html", "https://h/a/c.html"},
        {"https://h/a/b.html", "../c.html", "https://h/c.html"},
        {"https://h/a/b/", "./c", "https://h/a/b/c"},
        {"https://h/a/b/c.html", "../../d", "https://h/d"},
        {"https://h", "a.html", "https://h/a.html"},
        {"https://h:8080/a/", "b", "https://h:8080/a/b"},
        {"https://h/a", "//cdn.x.com/i.jpg", "https://cdn.x.com/i.jpg"},
        {"https://h/a", "  HTTPS://X.com/A  ", "HTTPS://X.com/A"},
        {"https://h/a", "data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
        {"https://h/a", "javascript:void(0)", ""},
        // the base is cut at its first ","; the value's ",{…}" survives
        {"https://h/a/b.html,{\"method\":\"POST\"}", "c.html", "https://h/a/c.html"},
        {"https://h/x", "/s?q=1,{\"method\":\"POST\"}", "https://h/s?q=1,{\"method\":\"POST\"}"},
        // an empty reference keeps the base's query; a fragment-only one its path
        {"https://h/a/b.html?x=1", "", "https://h/a/b.html?x=1"},
        {"https://h/a/b.html", "#top", "https://h/a/b.html#top"},
        // the base's scheme written on a relative reference
        {"http://h/a/b", "http:c.html", "http://h/a/c.html"},
        // an absolute path is taken as written
        {"https://h/a/b", "/../c", "https://h/../c"},
        // a scheme java.net.URL does not know leaves the value as it is
        {"https://h/a", "mailto:x@y", "mailto:x@y"},
        {"https://h/a/b.html", "c d.html", "https://h/a/c d.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_url(c.base, c.value), c.expected) << c.base << " + " << c.value;
    }
}

// The default and gbk charsets produce different bytes for the same characters. An all-ASCII query
// with no reserved characters is returned unchanged whatever the charset. Existing %XX escapes and
// "[" are kept, while "#" and spaces are escaped. The "escape" charset writes non-ASCII characters
// as %u units.
TEST(EncodeQuery, SafeQueriesStayAndOthersAreEncodedInTheCharset) {
    struct Case {
        const char* query;
        const char* charset;
        const char* expected;
    };
    const Case cases[] = {
        {"q=斗破 2", "gbk", "q=%B6%B7%C6%C6%202"},
        {"q=斗破 2", "", "q=%E6%96%97%E7%A0%B4%202"},
        {"q=abc&p=1", "gbk", "q=abc&p=1"},
        {"q=%E6%96%97&x=[1]", "", "q=%E6%96%97&x=[1]"},
        {"q=C#", "", "q=C%23"},
        // "%" is never encoded again, even where it is no escape
        {"q=50%&r=斗", "", "q=50%&r=%E6%96%97"},
        {"q=斗a b&n=1", "escape", "q=%u6597a%20b&n=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_query(c.query, c.charset), c.expected) << c.query << " " << c.charset;
    }
}

TEST(EncodeForm, NamesAndValuesAreFormEncoded) {
    struct Case {
        const char* body;
        const char* charset;
        const char* expected;
    };
    // Unlike encode_query, spaces become "+" and "~" is escaped. Without a charset, a body that is
    // already form encoded passes through. With a charset, its "%" becomes %25. A pair without "="
    // gets an empty value, so "y" ends as "y=", and an empty body stays empty.
    const Case cases[] = {
        {"s=斗破&type=articlename", "gbk", "s=%B6%B7%C6%C6&type=articlename"},
        {"s=a b&t=x~y", "", "s=a+b&t=x%7Ey"},
        // already valid form encoding passes without a charset, not with one
        {"s=a+b%20c", "", "s=a+b%20c"},
        {"s=%41", "gbk", "s=%2541"},
        // "=" only splits once; a keyword's "&" is not protected
        {"q=a=b&k=x&y", "", "q=a%3Db&k=x&y="},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_form(c.body, c.charset), c.expected) << c.body << " " << c.charset;
    }
}

// Only ASCII letters and digits are kept. Other characters below 256 become %xx in lowercase hex,
// and the rest become %uxxxx. A character outside the BMP becomes two %u units, one per UTF-16
// surrogate.
TEST(EscapeEncode, KeepsAlphanumericsOnly) {
    EXPECT_EQ(escape_encode("Ab9 -é斗😀"), "Ab9%20%2d%e9%u6597%ud83d%ude00");
}

// The second check shows that existing escapes are not encoded a second time.
TEST(EncodePath, PercentEncodesNonAsciiAsUtf8) {
    EXPECT_EQ(encode_path("https://h/书/a b|c"), "https://h/%E4%B9%A6/a%20b%7Cc");
    EXPECT_EQ(encode_path("https://h/%E4%B9%A6"), "https://h/%E4%B9%A6");
}

TEST(PageLists, PickThePageOrTheLastItem) {
    struct Case {
        const char* text;
        int page;
        const char* expected;
    };
    // Each <a,b,…> list becomes its item at index page-1, clamped to the last item. For example,
    // page 1 picks the empty first item of "<,index_2.html>", and page 9 picks its last. Every
    // list in the text uses the same page, and an unclosed "<" is left as text.
    const Case cases[] = {
        {"/top/<,index_2.html>", 1, "/top/"},
        {"/top/<,index_2.html>", 2, "/top/index_2.html"},
        {"/top/<,index_2.html>", 9, "/top/index_2.html"},
        {"/<a,b,c>/<x,y>", 2, "/b/y"},
        {"/no/list", 3, "/no/list"},
        {"/open/<only", 2, "/open/<only"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_page_lists(c.text, c.page), c.expected) << c.text << " " << c.page;
    }
}

TEST(UrlTemplate, ExpandsKeyPageAndArithmeticWithoutAnEngine) {
    struct Case {
        const char* rule;
        int page;
        const char* url;
    };
    // Each {{…}} is evaluated as arithmetic on key and page, without any script engine. Division
    // is not integer division, so page/2 with page 1 gives 0.5. Likewise (page-1)*20 with page 3
    // gives 2*20 = 40, and page % 2 + 10 with page 3 gives 11.
    const Case cases[] = {
        {"/s?q={{key}}&p={{page}}", 2, "/s?q=斗破&p=2"},
        {"/list_{{(page-1)*20}}.html", 3, "/list_40.html"},
        {"/l/{{page/2}}", 1, "/l/0.5"},
        {"/l/{{ page % 2 + 10 }}", 3, "/l/11"},
        {"/top/<,index_{{page}}.html>", 1, "/top/"},
        {"/top/<,index_{{page}}.html>", 2, "/top/index_2.html"},
    };
    for (const auto& c : cases) {
        auto out = evaluate_url_template(c.rule, {.key = "斗破", .page = c.page});
        ASSERT_TRUE(out.ok()) << c.rule;
        EXPECT_EQ(out.value().url, c.url) << c.rule;
    }
}

// The options begin at the first "," that is followed, after spaces, by "{". The commas inside the
// JSON therefore do not split the rule. url loses the spaces before that comma, while text keeps
// the whole rule, options included, with {{key}} substituted everywhere.
TEST(UrlTemplate, SplitsOptionsAtTheFirstCommaBeforeABrace) {
    auto out = evaluate_url_template(
        "/search.php , {\"charset\":\"gbk\",\"method\":\"POST\",\"body\":\"s={{key}}&t=1\"}",
        {.key = "斗破", .page = 1});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().url, "/search.php");
    const UrlOptions& options = out.value().options;
    EXPECT_TRUE(options.present);
    EXPECT_TRUE(options.post);
    EXPECT_EQ(options.charset, "gbk");
    EXPECT_EQ(options.body, "s=斗破&t=1");
    EXPECT_EQ(out.value().text,
              "/search.php , {\"charset\":\"gbk\",\"method\":\"POST\",\"body\":\"s=斗破&t=1\"}");
}

TEST(UrlTemplate, OptionsThatDoNotParseAreIgnored) {
    // The trailing comma makes the options unreadable. Evaluation still succeeds, with default
    // options and the parse message kept in options.error.
    auto out = evaluate_url_template("/s?q={{key}},{\"method\":\"POST\",}", {.key = "k"});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().url, "/s?q=k");
    EXPECT_FALSE(out.value().options.post);
    EXPECT_FALSE(out.value().options.error.empty());
}

TEST(UrlTemplate, OptionsAreReadStrictlyThenLeniently) {
    // Single quotes, a bare key and a bare value fail strict JSON, so the lenient reader takes
    // over. {{key}} inside the body is still substituted.
    auto out =
        evaluate_url_template("/s,{'method':'POST',body:'q={{key}}',charset:gbk}", {.key = "斗"});
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out.value().options.post);
    EXPECT_EQ(out.value().options.body, "q=斗");
    EXPECT_EQ(out.value().options.charset, "gbk");
}

TEST(UrlTemplate, OptionValuesAreRead) {
    // Lowercase "post" still sets post. An object body is kept as compact JSON text. headers may
    // be a JSON string that holds an object. webView given as the string "false" reads as false.
    auto out = evaluate_url_template(
        "/b,{\"method\":\"post\",\"body\":{\"a\":[1,2]},\"headers\":\"{\\\"X\\\":\\\"1\\\"}\","
        "\"retry\":2,\"type\":\"zip\",\"webView\":\"false\"}",
        {});
    ASSERT_TRUE(out.ok());
    const UrlOptions& o = out.value().options;
    EXPECT_TRUE(o.post);
    EXPECT_EQ(o.body, "{\"a\":[1,2]}");
    ASSERT_EQ(o.headers.size(), 1u);
    EXPECT_EQ(o.headers[0].first, "X");
    EXPECT_EQ(o.retry, 2);
    EXPECT_EQ(o.type, "zip");
    EXPECT_FALSE(o.web_view);
}

TEST(UrlTemplate, ScriptsWithoutAnEngineAreNotRunnable) {
    // @js:, <js> and any {{…}} that is more than arithmetic on key and page all need a script
    // engine. With none in the inputs, evaluation fails as not_runnable, and url_rule_needs_script
    // agrees. The last check shows that {{key}}, arithmetic and options alone need no script.
    for (const char* rule :
         {"/s?q={{key}}@js:result+'&t=1'", "<js>'/s'</js>", "/s?q={{encodeURIComponent(key)}}"}) {
        auto out = evaluate_url_template(rule, {.key = "k", .page = 1});
        ASSERT_FALSE(out.ok()) << rule;
        EXPECT_EQ(out.failure().kind, FailureKind::not_runnable) << rule;
        EXPECT_TRUE(url_rule_needs_script(rule)) << rule;
    }
    EXPECT_FALSE(url_rule_needs_script("/s?q={{key}}&p={{(page-1)*10}},{\"method\":\"POST\"}"));
}

TEST(UrlTemplate, ScriptPiecesRunLeftToRightWithARunningResult) {
    std::vector<std::string> seen;
    UrlTemplateInputs in{.key = "斗", .page = 1};
    // The fake engine logs every call, answers three known snippets and reports anything else as a
    // thrown script failure.
    in.run_script = [&](std::string_view code, std::string_view result) -> ScriptOutcome {
        seen.push_back(std::string(code) + " <- " + std::string(result));
        if (code == "result+'&t=1'") {
            return ScriptValue(std::string(result) + "&t=1");
        }
        if (code == "key") {
            return ScriptValue("斗");
        }
        if (code == "3") {
            return ScriptValue(3.0);
        }
        return ScriptFailure{.kind = ScriptFailureKind::thrown, .detail = "unknown"};
    };
    // {{key}} is evaluated first. The @js: code then receives the URL built so far as result, and
    // returns it with "&t=1" appended.
    auto out = evaluate_url_template("https://x.com/s?q={{key}}@js:result+'&t=1'", in);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().url, "https://x.com/s?q=斗&t=1");
    // A literal after a script takes @result; a number prints as JavaScript prints it.
    out = evaluate_url_template("<js>3</js>/p/@result", in);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().url, "/p/3");
    // A script that throws fails the whole evaluation as script_failed.
    out = evaluate_url_template("<js>boom</js>", in);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.failure().kind, FailureKind::script_failed);
}

} // namespace
} // namespace tovani::legado
