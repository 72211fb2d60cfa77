// jsoup's CSS selector dialect: each simple selector, attribute operator, combinator and
// pseudo-class, the context as root, and malformed queries as errors.

#include <gtest/gtest.h>

#include <string>

#include "html/selector.h"

namespace tovani::html {
namespace {

// Shared by every Select row. It holds mixed-case classes ("Box wide"), a title padded with
// spaces, a paragraph split by <br>, a script whose data holds "Hidden", an empty p, and a
// prefixed fb:like element outside the main div.
const char* const fixture = R"(<div id="main" class="Box wide">
  <h1 id="title">Title</h1>
  <ul id="list">
    <li id="l1" class="item first"><a id="a1" href="/b/1.html" data-n="1">One</a></li>
    <li id="l2" class="item"><a id="a2" href="/b/2.htm" title=" Two Pages ">Two</a></li>
    <li id="l3" class="item last"><span id="s3">Three</span></li>
  </ul>
  <p id="p1">作者：Foo<br>bar</p>
  <p id="p2"></p>
  <div id="d2"><script id="sc">var x = 'Hidden';</script>text</div>
</div>
<fb:like id="ns"></fb:like>)";

// Matches as their ids (or tag names), comma-separated.
std::string names(const std::vector<Node>& nodes) {
    // Elements without an id print their tag name, so the document root shows as "html". An empty
    // match list gives "", which is what rows expecting no match compare against.
    std::string out;
    for (const Node& n : nodes) {
        if (!out.empty())
            out += ",";
        out += n.id_attr().empty() ? std::string(n.tag_name()) : std::string(n.id_attr());
    }
    return out;
}

// The context is itself found with a "#id" query, so it must name exactly one element in the
// fixture.
struct SelectCase {
    const char* query;
    const char* context; ///< id of the context element; empty for the document
    const char* expected;
};

class Select : public ::testing::TestWithParam<SelectCase> {};

TEST_P(Select, MatchesAsJsoupDoes) {
    // A function-local static, so the fixture is parsed once and reused by every row of this test.
    static const Document doc = Document::parse(fixture);
    const SelectCase& c = GetParam();
    Node context = doc.root();
    // An empty context string means the document root is the context.
    if (*c.context) {
        auto found = select(doc.root(), std::string("#") + c.context);
        ASSERT_TRUE(found.ok());
        ASSERT_EQ(found->size(), 1u);
        context = found->front();
    }
    auto selector = Selector::compile(c.query);
    ASSERT_TRUE(selector.ok()) << selector.error().message;
    // The query is streamed on failure because rows have no labels in their test names.
    EXPECT_EQ(names(selector->select(context)), c.expected) << c.query;
}

// Matching follows jsoup. Attribute names and values ignore case and values are trimmed, so
// '[title='two pages']' matches " Two Pages ". ~= takes a regex, and :eq, :lt and :gt count
// siblings from zero. The context is itself a candidate: "div" from main includes main. Ancestors
// outside the context do not count, so "div li" from list finds nothing while "ul li" does. With
// l1 as context, li:lt(1) matches nothing.
const SelectCase select_cases[] = {
    {"li", "", "l1,l2,l3"},
    {"#list *", "", "l1,a1,l2,a2,l3,s3"},
    {"fb|like", "", "ns"},
    {"*|like", "", "ns"},
    {"#list", "", "list"},
    {".ITEM", "", "l1,l2,l3"},
    {"li.item.last", "", "l3"},
    {"[href]", "", "a1,a2"},
    {"[^data-]", "", "a1"},
    {"[HREF=/b/1.html]", "", "a1"},
    {"[title='two pages']", "", "a2"},
    {"a[href!=/b/1.html]", "", "a2"},
    {"a[href^=/B/]", "", "a1,a2"},
    {"a[href$=.html]", "", "a1"},
    {"a[href*=2]", "", "a2"},
    {"a[href~=\\d\\.htm$]", "", "a2"},
    {"ul > li > a", "", "a1,a2"},
    {"li + li", "", "l2,l3"},
    {"#l1 ~ li", "", "l2,l3"},
    {"p, h1", "", "title,p1,p2"},
    {"li:eq(0)", "", "l1"},
    {"li:lt(2)", "", "l1,l2"},
    {"li:gt(0)", "", "l2,l3"},
    {"div:eq(0)", "", "main"},
    {"li:has(a)", "", "l1,l2"},
    {"li:has(> span)", "", "l3"},
    {"li:not(.first)", "", "l2,l3"},
    {"li:nth-child(2n+1)", "", "l1,l3"},
    {"li:nth-child(odd)", "", "l1,l3"},
    {"li:nth-child(even)", "", "l2"},
    {"li:nth-child(-n+2)", "", "l1,l2"},
    {"li:nth-last-child(1)", "", "l3"},
    {"p:nth-of-type(2)", "", "p2"},
    {"p:nth-last-of-type(2)", "", "p1"},
    {"li:first-child", "", "l1"},
    {"li:last-child", "", "l3"},
    {"p:first-of-type", "", "p1"},
    {"p:last-of-type", "", "p2"},
    {"a:only-child", "", "a1,a2"},
    {"h1:only-of-type", "", "title"},
    {"p:empty", "", "p2"},
    {":root", "", "html"},
    {":root", "list", "list"},
    {"p:contains(FOO)", "", "p1"},
    {"p:containsOwn(bar)", "", "p1"},
    {"li:contains(two)", "", "l2"},
    {"p:containsWholeText(Foo\nbar)", "", "p1"},
    {"p:containsWholeText(foo)", "", ""},
    {"div:containsData(hidden)", "", "main,d2"},
    {"li:matches(^T)", "", "l2,l3"},
    {"p:matchesOwn(Foo\\s?bar)", "", "p1"},
    {"p:matchesWholeOwnText(Foo\\nbar)", "", "p1"},
    {"p:matchesWholeText(\\u4f5c\\u8005)", "", "p1"},
    {"div", "main", "main,d2"},
    {"div li", "list", ""},
    {"ul li", "list", "l1,l2,l3"},
    {"> li", "list", "l1,l2,l3"},
    {"li:lt(1)", "l1", ""},
    {"a", "l2", "a2"},
};

// No name generator is given, so the rows get numeric names. A failure is identified by the query
// streamed in the test body.
INSTANTIATE_TEST_SUITE_P(Css, Select, ::testing::ValuesIn(select_cases));

// Every query must fail to compile and carry a non-empty message. The guard is needed because
// EXPECT_FALSE does not stop the test, and error() should only be read on a failure.
TEST(Selector, MalformedQueriesAreErrors) {
    for (const char* query :
         {"", "  ", "li:eq(-1)", "li:eq(x)", "[=x]", "a >", "a,", "li:nth-child(x)", "p:matches(()",
          ":unknown", "a[href", "li:has()", "p:contains()", "#", "a[href=]"}) {
        auto s = Selector::compile(query);
        EXPECT_FALSE(s.ok()) << '"' << query << '"';
        if (!s.ok()) {
            EXPECT_FALSE(s.error().message.empty());
        }
    }
}

// The contexts overlap (body contains both list items) and are given out of document order. The
// results must still come in document order, each once. select_first gives a null Node when
// nothing matches, as in head. matches tests a single element with the given root.
TEST(Selector, SeveralContextsGiveDocumentOrderWithoutDuplicates) {
    Document doc = Document::parse(fixture);
    auto lis = select(doc.root(), "li");
    ASSERT_TRUE(lis.ok());
    std::vector<Node> contexts = {(*lis)[2], (*lis)[0], doc.body()};
    auto a = Selector::compile("a, span");
    EXPECT_EQ(names(a->select(contexts)), "a1,a2,s3");
    EXPECT_EQ(a->select_first((*lis)[1]).id_attr(), "a2");
    EXPECT_FALSE(a->select_first(doc.head()));
    EXPECT_TRUE(a->matches((*lis)[0].first_element_child(), doc.root()));
}

// In XML, tag names, attribute names and the id value compare ignoring case, so id=X matches "x",
// while tag_name keeps the source case. "feed > item" therefore matches both Item and item.
TEST(Selector, XmlNamesMatchWhateverTheirCase) {
    auto doc = Document::parse_shared("<?xml version=\"1.0\"?><Feed><Item ID=\"x\">a</Item>"
                                      "<item>b</item></Feed>");
    auto items = select(doc->root(), "item[id=X]");
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].tag_name(), "Item");
    EXPECT_EQ(names(*select(doc->root(), "feed > item")), "x,item");
}

// :matchText yields the text nodes themselves, one on each side of the <br>, and value() gives
// each one's text.
TEST(Selector, MatchTextGivesTheTextNodes) {
    Document doc = Document::parse("<p>one<br>two</p>");
    auto texts = select(doc.root(), "p:matchText");
    ASSERT_TRUE(texts.ok());
    ASSERT_EQ(texts->size(), 2u);
    EXPECT_EQ((*texts)[0].value(), "one");
    EXPECT_EQ((*texts)[1].value(), "two");
}

} // namespace
} // namespace tovani::html
