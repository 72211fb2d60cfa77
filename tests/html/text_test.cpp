// Texts as jsoup 1.16 gives them: text(), ownText(), textNodes, wholeText and data().

#include <gtest/gtest.h>

#include <string>

#include "html/selector.h"
#include "html/text.h"

namespace tovani::html {
namespace {

// Gives a null Node when the query fails to compile or matches nothing, so the ASSERT_TRUE below
// stops the row.
Node first(const Document& doc, const char* query) {
    auto found = select(doc.root(), query);
    return found.ok() && !found->empty() ? found->front() : Node();
}

struct TextCase {
    const char* label;
    const char* page;
    const char* query;
    const char* text;
    const char* own_text;
};

class Texts : public ::testing::TestWithParam<TextCase> {};

// text and own_text are taken from the same first match, so one row checks both.
TEST_P(Texts, TextAndOwnText) {
    const TextCase& c = GetParam();
    Document doc = Document::parse(c.page);
    Node n = first(doc, c.query);
    ASSERT_TRUE(n);
    EXPECT_EQ(text(n), c.text);
    EXPECT_EQ(own_text(n), c.own_text);
}

// text() collapses white space, including &nbsp;, and trims the ends. Blocks and <br> separate
// words by a space, while adjacent inline elements join with none. own_text keeps only direct text
// nodes, so "Hello now!" loses the bold word. pre keeps inner white space but its ends are
// trimmed. Script and style contribute nothing.
const TextCase text_cases[] = {
    {"inline children", "<p>Hello <b>there</b> now! </p>", "p", "Hello there now!", "Hello now!"},
    {"blocks are spaced", "<div><p>One</p><p>Two</p>Three</div>", "div", "One Two Three", "Three"},
    {"br is a space", "<div>One<br>Two</div>", "div", "One Two", "One Two"},
    {"nbsp collapses with spaces", "<p>a&nbsp;&nbsp; b\t\n c</p>", "p", "a b c", "a b c"},
    {"pre keeps its white space", "<pre>  a\n   b  </pre>", "pre", "a\n   b", "a\n   b"},
    {"script and style are no text", "<div>x<script>var a;</script><style>p{}</style>y</div>",
     "div", "x y", "xy"},
    {"invisible characters dropped",
     "<p>a\xE2\x80\x8B"
     "b\xC2\xAD"
     "c</p>",
     "p", "abc", "abc"},
    {"inline elements join", "<div><span>a</span><span>b</span></div>", "div", "ab", ""},
    {"block then inline element", "<div><div>a</div><span>b</span></div>", "div", "a b", ""},
    {"list items", "<ul><li>a</li><li>b</li></ul>", "ul", "a b", ""},
    {"entities decoded", "<p>&lt;&amp;&gt; &copy;</p>", "p", "<&> \xC2\xA9", "<&> \xC2\xA9"},
    {"leading br", "<p><br>a</p>", "p", "a", "a"},
};

// Same mapping of labels to gtest names.
INSTANTIATE_TEST_SUITE_P(Jsoup, Texts, ::testing::ValuesIn(text_cases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.label; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Only direct text nodes count, each trimmed; &nbsp; is trimmed too, so " b &nbsp;" gives "b".
// Nodes that are blank after trimming are dropped, and the p's text is not direct.
TEST(Text, TextNodesAreTheDirectTextsEachTrimmed) {
    Document doc = Document::parse("<div>a<br> b &nbsp;<br><p>c</p>  \n</div>");
    EXPECT_EQ(text_nodes(first(doc, "div")), (std::vector<std::string>{"a", "b"}));
}

// whole_text keeps white space as written, turns <br> into "\n" and skips script. whole_own_text
// stops at direct children, so it ends with " b ".
TEST(Text, WholeTextKeepsEverythingAndBrIsANewline) {
    Document doc = Document::parse("<div>a<br> b <p>c  d</p><script>s</script></div>");
    EXPECT_EQ(whole_text(first(doc, "div")), "a\n b c  d");
    EXPECT_EQ(whole_own_text(first(doc, "div")), "a\n b ");
}

// Contents are concatenated in document order with no separator. The p's ordinary text is not
// data.
TEST(Text, DataIsScriptStyleAndComments) {
    Document doc =
        Document::parse("<div><script>x=1</script><style>p{}</style><!--c--><p>t</p></div>");
    EXPECT_EQ(data(first(doc, "div")), "x=1p{}c");
}

TEST(Text, HelpersForWhiteSpace) {
    // Runs of white space become one space, and the ends are not trimmed.
    EXPECT_EQ(normalise_whitespace("  a \t\n b  "), " a b ");
    EXPECT_TRUE(is_blank(" \t\r\n\f"));
    // Only ASCII white space is blank, so the non-ASCII character here makes the string not blank.
    EXPECT_FALSE(is_blank(" \xC2\xA0"));
}

} // namespace
} // namespace tovani::html
