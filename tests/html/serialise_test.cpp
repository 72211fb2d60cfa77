// HTML as jsoup 1.16 prints it with its default settings.

#include <gtest/gtest.h>

#include <string>

#include "html/selector.h"
#include "html/serialise.h"

namespace tovani::html {
namespace {

// Gives a null Node both when the query fails to compile and when it matches nothing, so the
// callers' ASSERT_TRUE catches either case.
Node first(const Document& doc, const char* query) {
    auto found = select(doc.root(), query);
    return found.ok() && !found->empty() ? found->front() : Node();
}

struct HtmlCase {
    const char* label;
    const char* page;
    const char* query;
    const char* outer;
};

class Outer : public ::testing::TestWithParam<HtmlCase> {};

// Serialises the first match with default options, which means pretty printing.
TEST_P(Outer, PrettyPrintedAsJsoup) {
    const HtmlCase& c = GetParam();
    Document doc = Document::parse(c.page);
    Node n = first(doc, c.query);
    ASSERT_TRUE(n);
    EXPECT_EQ(outer_html(n), c.outer);
}

// Pretty printing indents one space per level and puts block children and each <br> on their own
// lines. An inline element after text stays on the text's line. White space collapses everywhere
// except pre. Script data is printed raw. Attribute values are double-quoted with " escaped but <
// kept. An empty disabled prints bare, but an empty value keeps ="".
const HtmlCase outer_cases[] = {
    {"chapter text with br",
     "<div id=content>&nbsp;&nbsp;Text one.<br><br>&nbsp;&nbsp;Text two.</div>", "#content",
     "<div id=\"content\">\n &nbsp;&nbsp;Text one.\n <br>\n <br>\n &nbsp;&nbsp;Text two.\n</div>"},
    {"inline in paragraph", "<p>Hello <b>there</b></p>", "p", "<p>Hello <b>there</b></p>"},
    {"list", "<ul><li>a</li><li>b</li></ul>", "ul", "<ul>\n <li>a</li>\n <li>b</li>\n</ul>"},
    {"attributes escaped", "<a href=\"x?a=1&amp;b=2\" title='say \"hi\" <b>'>x</a>", "a",
     "<a href=\"x?a=1&amp;b=2\" title=\"say &quot;hi&quot; <b>\">x</a>"},
    {"text escaped", "<p>a &lt; b &gt; c &amp; d \"q\"</p>", "p",
     "<p>a &lt; b &gt; c &amp; d \"q\"</p>"},
    {"boolean attributes collapse", "<input disabled=\"\" value=\"\">", "input",
     "<input disabled value=\"\">"},
    {"inline after text stays inline", "<div>a<span>b</span></div>", "div",
     "<div>\n a<span>b</span>\n</div>"},
    {"first inline child indents", "<div><span>b</span></div>", "div",
     "<div>\n <span>b</span>\n</div>"},
    {"blank text after br dropped", "<div>a<br>\n<br>\nb</div>", "div",
     "<div>\n a\n <br>\n <br>\n  b\n</div>"},
    {"white space normalised", "<p>  a \n  b  </p>", "p", "<p>a b</p>"},
    {"pre kept", "<pre>  a\n  b</pre>", "pre", "<pre>  a\n  b</pre>"},
    {"script data raw", "<div><script>if (a<b && c) {}</script></div>", "div",
     "<div>\n <script>if (a<b && c) {}</script>\n</div>"},
};

// Same label-to-name mapping as the other suites: non-alphanumerics become '_'.
INSTANTIATE_TEST_SUITE_P(Jsoup, Outer, ::testing::ValuesIn(outer_cases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.label; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Children are joined by newlines at depth zero, with no leading or trailing white space.
TEST(Serialise, InnerHtmlPrintsChildrenTrimmed) {
    Document doc = Document::parse("<ul><li>a</li><li>b</li></ul>");
    EXPECT_EQ(inner_html(first(doc, "ul")), "<li>a</li>\n<li>b</li>");
}

TEST(Serialise, WholeDocument) {
    Document doc = Document::parse(
        "<!DOCTYPE html><html><head><title>T</title></head><body><p>x</p></body></html>");
    // The doctype prints in lowercase. head and body are indented one space and their children two
    // spaces.
    EXPECT_EQ(outer_html(doc.root()), "<!doctype html>\n<html>\n <head>\n  <title>T</title>\n"
                                      " </head>\n <body>\n  <p>x</p>\n </body>\n</html>");
}

// skip_script_style drops both elements, so the texts around them join into "ab". pretty=false
// prints the markup with no added line breaks.
TEST(Serialise, ScriptAndStyleLeftOutOnRequest) {
    Document doc = Document::parse("<div>a<script>x</script><style>y</style>b</div>");
    EXPECT_EQ(outer_html(first(doc, "div"), {.skip_script_style = true}), "<div>\n ab\n</div>");
    EXPECT_EQ(outer_html(first(doc, "div"), {.pretty = false}),
              "<div>a<script>x</script><style>y</style>b</div>");
}

// The vector overload joins each node's outer HTML with a single newline.
TEST(Serialise, SeveralNodesJoinedByNewlines) {
    Document doc = Document::parse("<p>a</p><p>b</p>");
    auto ps = select(doc.root(), "p");
    ASSERT_TRUE(ps.ok());
    EXPECT_EQ(outer_html(*ps), "<p>a</p>\n<p>b</p>");
}

} // namespace
} // namespace tovani::html
