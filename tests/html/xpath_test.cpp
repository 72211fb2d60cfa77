// XPath 1.0 with JsoupXpath's extensions, on the document and on an element as root.

#include <gtest/gtest.h>

#include <string>

#include "html/selector.h"
#include "html/serialise.h"
#include "html/xpath.h"

namespace tovani::html {
namespace {

// Holds text and <br> mixed in a div, a next link, a span with a number inside text, and a list of
// three links.
const char* const fixture =
    "<div id=c><p>line1</p>text1<br>text2<a href=\"/n/2.html\" class=next>下一页</a>"
    "<span>共 12 页</span></div>"
    "<ul><li><a href=\"/1\">A</a></li><li><a href=\"/2\">B</a></li><li><a href=\"/3\">C</a>"
    "</li></ul>";

// Items as strings: elements as their outer HTML, strings as they are, joined by '|'.
std::string items(const std::vector<XPathItem>& list) {
    // Node items print as outer HTML and other items as their text. So //ul/li[1] shows markup
    // while @href shows only the value.
    std::string out;
    for (const auto& it : list) {
        if (!out.empty())
            out += "|";
        out += it.is_node() ? outer_html(it.node) : it.text;
    }
    return out;
}

struct XPathCase {
    const char* expression;
    const char* expected;
};

class XPaths : public ::testing::TestWithParam<XPathCase> {};

TEST_P(XPaths, OnTheDocument) {
    // Parsed once for all rows, since a function-local static is built on first use.
    static const Document doc = Document::parse(fixture);
    auto xp = XPath::compile(GetParam().expression);
    ASSERT_TRUE(xp.ok()) << xp.error().message;
    EXPECT_EQ(items(xp->evaluate(doc.root())), GetParam().expected) << GetParam().expression;
}

// Positions count from one, so li[2] is B. The attribute operators ^=, $=, *=, ~= and !~ come from
// the extensions. num() pulls 12 from the span's text. following-sibling-one gives just the next
// sibling. (//a)[2] indexes the whole result set, and the next link comes first, so the second is
// "A". substring-ex takes a zero-based start and an exclusive end: 1 and 3 give "el". Numbers
// print as integers, booleans as words, and no match as "".
const XPathCase xpath_cases[] = {
    {"//a/@href", "/n/2.html|/1|/2|/3"},
    {"//div[@id='c']/text()", "text1|text2"},
    {"//ul/li[2]/a/text()", "B"},
    {"//ul/li[last()]/a/@href", "/3"},
    {"//li[position()>1]/a/text()", "B|C"},
    {"count(//li)", "3"},
    {"//a[@class='next']/allText()", "下一页"},
    {"//span/num()", "12"},
    {"//a[contains(@href,'/n/')]/@href", "/n/2.html"},
    {"//a[@href^='/n']/text()", "下一页"},
    {"//a[@href$='/3']/text()", "C"},
    {"//a[@href*='2']/text()", "下一页|B"},
    {"//a[@href~='^/\\d$']/text()", "A|B|C"},
    {"//a[@href!~'^/\\d$']/text()", "下一页"},
    {"//li[1]/following-sibling-one::li/a/text()", "B"},
    {"//li[3]/preceding-sibling-one::li/a/text()", "B"},
    {"//li/a[text()='B']/@href", "/2"},
    {"//div[@id='c']/p/html()", "line1"},
    {"//div[@id='c']/p/outerHtml()", "<p>line1</p>"},
    {"//ul/li[1]", "<li><a href=\"/1\">A</a></li>"},
    {"/html/body/ul/li[3]/a/text()", "C"},
    {"//li[a='C']/a/@href", "/3"},
    {"//a[@href='/1' or @href='/3']/text()", "A|C"},
    {"//li[not(a/@href='/2')]/a/text()", "A|C"},
    {"(//a)[2]/text()", "A"},
    {"//a[starts-with(@href,'/n') and string-length(text())=3]/@href", "/n/2.html"},
    {"substring-before('a-b-c','-')", "a"},
    {"substring-after('a-b-c','-')", "b-c"},
    {"substring-before-last('a-b-c','-')", "a-b"},
    {"substring-after-last('a-b-c','-')", "c"},
    {"substring-ex('hello', 1, 3)", "el"},
    {"substring('12345', 2, 3)", "234"},
    {"concat('a', 'b', 1)", "ab1"},
    {"string-length('作者')", "2"},
    {"not(//ul)", "false"},
    {"1 + 2 * 3", "7"},
    {"//nothing", ""},
};

// Rows get numeric names; the failing expression is streamed in the test body.
INSTANTIATE_TEST_SUITE_P(JsoupXpath, XPaths, ::testing::ValuesIn(xpath_cases));

// An element context acts as the root. "/a" from the first li selects its own link, and "//a" from
// the list sees only the list's three links, not the div's.
TEST(XPath, AnElementContextIsTheRoot) {
    Document doc = Document::parse(fixture);
    auto lis = select(doc.root(), "li");
    ASSERT_TRUE(lis.ok());
    auto href = XPath::compile("/a/@href");
    EXPECT_EQ(items(href->evaluate((*lis)[0])), "/1");
    auto all = XPath::compile("//a/text()");
    EXPECT_EQ(items(all->evaluate(doc.body().last_element_child())), "A|B|C");
}

// Each expression must fail at compile time, including the bad regex inside ~= and the unknown
// axis, and each must carry a message. The guard keeps error() from being read after a success.
TEST(XPath, MalformedExpressionsAreErrors) {
    for (const char* e : {"", "//a[", "//a/@", "foo(", "normalize-space(//a)", "//a[@x='1]",
                          "//a[@href~='(']", "//*[", "bogus::a"}) {
        auto xp = XPath::compile(e);
        EXPECT_FALSE(xp.ok()) << '"' << e << '"';
        if (!xp.ok()) {
            EXPECT_FALSE(xp.error().message.empty());
        }
    }
}

} // namespace
} // namespace tovani::html
