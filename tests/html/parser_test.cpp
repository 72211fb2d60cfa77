// The tree builders: the fast one and gumbo give the trees HTML5 prescribes, and the fast one
// takes the common shapes and hands the unusual ones over.

#include <gtest/gtest.h>

#include <string>

#include "html/document.h"

namespace tovani::html {
namespace {

// One row of the tree table. The label becomes the test name and input is what gets parsed. The
// test never parses tree; it compares it to debug_tree output byte for byte. The fast flag is
// checked only as a yes or no against parsed_by(), not against any particular refusal reason.
struct TreeCase {
    const char* label;
    std::string input;
    const char* tree; ///< html5lib's format, as debug_tree writes it
    bool fast;        ///< whether the fast builder should take it
};

// Gets its rows from tree_cases through the INSTANTIATE_TEST_SUITE_P call after the table, one
// test per row.
class Trees : public ::testing::TestWithParam<TreeCase> {};

// Each row is parsed three ways: the reference engine alone, the fast engine alone, and the
// default options. The reference and default parses must both give the expected dump. So a row
// with fast set to false also checks that the default route hands the input over and still gets
// the right tree.
TEST_P(Trees, BothBuildersGiveTheHtml5Tree) {
    const TreeCase& c = GetParam();
    // The reference parse is the oracle for the row. The parsed_by check confirms the dump really
    // came from that engine.
    Document reference = Document::parse(c.input, {.engine = ParseOptions::Engine::reference});
    EXPECT_EQ(debug_tree(reference), c.tree);
    EXPECT_EQ(reference.parsed_by(), ParsedBy::reference);

    Document fast = Document::parse(c.input, {.engine = ParseOptions::Engine::fast_only});
    // The refusal text is streamed only when the expectation fails. So a row whose fast flag is
    // wrong reports why the fast builder declined.
    EXPECT_EQ(fast.parsed_by() == ParsedBy::fast_path, c.fast) << fast.fast_path_refusal();
    // The trees are compared only when the fast builder accepted the input. A refusal is judged by
    // the flag on the line above alone.
    if (fast.parsed_by() == ParsedBy::fast_path) {
        EXPECT_EQ(debug_tree(fast), debug_tree(reference));
    }

    // Default options must give the expected tree whichever builder does the work.
    Document automatic = Document::parse(c.input);
    EXPECT_EQ(debug_tree(automatic), c.tree);
}

// Each dump line starts with "| " and indents two spaces per depth. Attributes sit one level under
// their element, sorted by name, so in the duplicates row checked comes before class, data-x and
// id. Text is quoted. In that row ID=two is lowercased to a second id and dropped, so the first
// value wins. In the stray end tags row, </span> and </td> are ignored, so "a" and "b" merge into
// one text node "ab". Rows with fast false cover misnested formatting, table text, NUL, nested
// forms, escaped scripts and svg.
const TreeCase tree_cases[] = {
    {"implied html head body", "hello", "| <html>\n|   <head>\n|   <body>\n|     \"hello\"\n",
     true},
    {"doctype and head content",
     "<!DOCTYPE html><html><head><meta charset=utf-8><title>A &amp; B</title>"
     "<script>if (a < b && c) {}</script></head><body></body></html>",
     "| <!DOCTYPE html>\n| <html>\n|   <head>\n|     <meta>\n|       charset=\"utf-8\"\n"
     "|     <title>\n|       \"A & B\"\n|     <script>\n|       \"if (a < b && c) {}\"\n"
     "|   <body>\n",
     true},
    {"unclosed p closed by div", "<p>one<div>two</div>",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"one\"\n|     <div>\n"
     "|       \"two\"\n",
     true},
    {"p inside p", "<p>a<p>b",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"a\"\n"
     "|     <p>\n|       \"b\"\n",
     true},
    {"end p without p", "a</p>b",
     "| <html>\n|   <head>\n|   <body>\n|     \"a\"\n|     <p>\n|     \"b\"\n", true},
    {"end br is a br", "a</br>b",
     "| <html>\n|   <head>\n|   <body>\n|     \"a\"\n|     <br>\n|     \"b\"\n", true},
    {"list items and definitions", "<ul><li>a<li>b</ul><dl><dt>t<dd>d<dt>u</dl>",
     "| <html>\n|   <head>\n|   <body>\n|     <ul>\n|       <li>\n|         \"a\"\n"
     "|       <li>\n|         \"b\"\n|     <dl>\n|       <dt>\n|         \"t\"\n"
     "|       <dd>\n|         \"d\"\n|       <dt>\n|         \"u\"\n",
     true},
    {"stray end tags", "<div>a</span></td>b</div>",
     "| <html>\n|   <head>\n|   <body>\n|     <div>\n|       \"ab\"\n", true},
    {"formatting reconstructed after p", "<p><b>x<i>y</p>z",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       <b>\n|         \"x\"\n"
     "|         <i>\n|           \"y\"\n|     <b>\n|       <i>\n|         \"z\"\n",
     true},
    {"misnested b i", "<b><i>x</b>y</i>",
     "| <html>\n|   <head>\n|   <body>\n|     <b>\n|       <i>\n|         \"x\"\n"
     "|     <i>\n|       \"y\"\n",
     false},
    {"misnesting across a block goes to gumbo", "<b>1<p>2</b>3</p>",
     "| <html>\n|   <head>\n|   <body>\n|     <b>\n|       \"1\"\n|     <p>\n|       <b>\n"
     "|         \"2\"\n|       \"3\"\n",
     false},
    {"well-formed table", "<table><tr><td>a</td><td>b</td></tr></table>",
     "| <html>\n|   <head>\n|   <body>\n|     <table>\n|       <tbody>\n|         <tr>\n"
     "|           <td>\n|             \"a\"\n|           <td>\n|             \"b\"\n",
     true},
    {"table with caption and column group",
     "<table><caption>c</caption><colgroup><col width=1></colgroup><tr><th>h</tr></table>",
     "| <html>\n|   <head>\n|   <body>\n|     <table>\n|       <caption>\n|         \"c\"\n"
     "|       <colgroup>\n|         <col>\n|           width=\"1\"\n|       <tbody>\n"
     "|         <tr>\n|           <th>\n|             \"h\"\n",
     true},
    {"table text is fostered by gumbo", "<table>x<tr><td>a</table>",
     "| <html>\n|   <head>\n|   <body>\n|     \"x\"\n|     <table>\n|       <tbody>\n"
     "|         <tr>\n|           <td>\n|             \"a\"\n",
     false},
    {"table in p without doctype stays in p", "<p>a<table><tr><td>b</table>",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"a\"\n|       <table>\n"
     "|         <tbody>\n|           <tr>\n|             <td>\n|               \"b\"\n",
     true},
    {"table closes p with html5 doctype", "<!DOCTYPE html><p>a<table><tr><td>b</table>",
     "| <!DOCTYPE html>\n| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"a\"\n"
     "|     <table>\n|       <tbody>\n|         <tr>\n|           <td>\n|             \"b\"\n",
     true},
    {"references with and without semicolon", "&amp; &lt &notit; &#65;&#x42; &#128; &bogus;",
     "| <html>\n|   <head>\n|   <body>\n|     \"& < \xC2\xACit; AB \xE2\x82\xAC &bogus;\"\n", true},
    {"two-character and longest references", "&nGt;|&CounterClockwiseContourIntegral;|&amp",
     "| <html>\n|   <head>\n|   <body>\n|     \"\xE2\x89\xAB\xE2\x83\x92|\xE2\x88\xB3|&\"\n", true},
    {"ampersand rules in attributes", "<a href=\"?a=1&amp=2&copy=3&copy;&lt\" title=x&amp;y>l</a>",
     "| <html>\n|   <head>\n|   <body>\n|     <a>\n|       href=\"?a=1&amp=2&copy=3\xC2\xA9<\"\n"
     "|       title=\"x&y\"\n|       \"l\"\n",
     true},
    {"attribute quoting and duplicates",
     "<div id=one class='a b' data-x=\"1\" ID=two checked>t</div>",
     "| <html>\n|   <head>\n|   <body>\n|     <div>\n|       checked=\"\"\n"
     "|       class=\"a b\"\n|       data-x=\"1\"\n|       id=\"one\"\n|       \"t\"\n",
     true},
    {"CRLF and CR", "<p>a\r\nb\rc</p>",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"a\nb\nc\"\n", true},
    {"BOM dropped", "\xEF\xBB\xBF<p>x",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"x\"\n", true},
    {"invalid UTF-8 and controls become U+FFFD",
     "<p>a\xFF"
     "b\x01"
     "c</p>",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"
     "c\"\n",
     true},
    {"NUL goes to gumbo and is dropped from text", std::string("<p>a\0b</p>", 10),
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"ab\"\n", false},
    {"pre and textarea drop the first newline", "<pre>\nx</pre><textarea>\n&lt;y</textarea>",
     "| <html>\n|   <head>\n|   <body>\n|     <pre>\n|       \"x\"\n|     <textarea>\n"
     "|       \"<y\"\n",
     true},
    {"comments in every place", "<!--a--><html><!--b--><body><!--c--></body></html><!--d-->",
     "| <!-- a -->\n| <html>\n|   <!-- b -->\n|   <head>\n|   <body>\n|     <!-- c -->\n"
     "| <!-- d -->\n",
     true},
    {"whitespace after body goes into body", "<body>x</body>\n</html>\n",
     "| <html>\n|   <head>\n|   <body>\n|     \"x\n\n\"\n", true},
    {"void elements and self-closing slash", "<br/><img src=a><hr><div/>x",
     "| <html>\n|   <head>\n|   <body>\n|     <br>\n|     <img>\n|       src=\"a\"\n"
     "|     <hr>\n|     <div>\n|       \"x\"\n",
     true},
    {"headings close headings", "<h1>a<h2>b</h1>c",
     "| <html>\n|   <head>\n|   <body>\n|     <h1>\n|       \"a\"\n|     <h2>\n"
     "|       \"b\"\n|     \"c\"\n",
     true},
    {"head elements after head go back into head", "<html><head></head> <meta name=a><body>x",
     "| <html>\n|   <head>\n|     <meta>\n|       name=\"a\"\n|   \" \"\n|   <body>\n"
     "|     \"x\"\n",
     true},
    {"comment before doctype", "<!-- saved --><!DOCTYPE html><p>x",
     "| <!--  saved  -->\n| <!DOCTYPE html>\n| <html>\n|   <head>\n|   <body>\n|     <p>\n"
     "|       \"x\"\n",
     true},
    {"script hidden in a comment", "<script><!--\nf(\"</p>\");\n//--></script>",
     "| <html>\n|   <head>\n|     <script>\n|       \"<!--\nf(\"</p>\");\n//-->\"\n"
     "|   <body>\n",
     true},
    {"script in an escaped script goes to gumbo", "<script><!--<script></script>--></script>x",
     "| <html>\n|   <head>\n|     <script>\n|       \"<!--<script></script>-->\"\n"
     "|   <body>\n|     \"x\"\n",
     false},
    {"marquee and object keep formatting inside",
     "<marquee><b>m</marquee>z<object><param></object>",
     "| <html>\n|   <head>\n|   <body>\n|     <marquee>\n|       <b>\n|         \"m\"\n"
     "|     \"z\"\n|     <object>\n|       <param>\n",
     true},
    {"search form with select",
     "<form action=/s><input name=q><select name=t><option value=1>a<option>b</select></form>x",
     "| <html>\n|   <head>\n|   <body>\n|     <form>\n|       action=\"/s\"\n"
     "|       <input>\n|         name=\"q\"\n|       <select>\n|         name=\"t\"\n"
     "|         <option>\n|           value=\"1\"\n|           \"a\"\n|         <option>\n"
     "|           \"b\"\n|     \"x\"\n",
     true},
    {"text just before </form> ends up after the form, as gumbo places it",
     "<form><input>\n</form>x",
     "| <html>\n|   <head>\n|   <body>\n|     <form>\n|       <input>\n|     \"\nx\"\n", true},
    {"form in form goes to gumbo", "<form><form>x</form></form>",
     "| <html>\n|   <head>\n|   <body>\n|     <form>\n|     \"x\"\n", false},
    {"noscript in head holds head elements only",
     "<head><noscript><link rel=a></noscript><noscript><img src=x></noscript></head><p>y",
     "| <html>\n|   <head>\n|     <noscript>\n|       <link>\n|         rel=\"a\"\n"
     "|     <noscript>\n|   <body>\n|     <img>\n|       src=\"x\"\n|     <p>\n"
     "|       \"y\"\n",
     true},
    {"second html and body tags add attributes",
     "<html lang=zh><body class=a>x<html lang=en id=h><body id=b class=c>",
     "| <html>\n|   id=\"h\"\n|   lang=\"zh\"\n|   <head>\n|   <body>\n"
     "|     class=\"a\"\n|     id=\"b\"\n|     \"x\"\n",
     true},
    {"svg goes to gumbo", "<svg><circle r=1></circle></svg>",
     "| <html>\n|   <head>\n|   <body>\n|     <svg>\n|       <circle>\n|         r=\"1\"\n", false},
};

// gtest accepts only letters, digits and underscores in generated names, so every other character
// of the label becomes '_'. For example, "end p without p" becomes end_p_without_p. The cast keeps
// std::isalnum off negative char values, which is undefined for bytes above 0x7F. Labels must stay
// distinct after this mapping, because gtest rejects duplicate parameter names.
INSTANTIATE_TEST_SUITE_P(Html, Trees, ::testing::ValuesIn(tree_cases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.label; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Builds one div with 3000 attributes whose names repeat. i and i+1500 share the name a(i%1500),
// so only 1500 distinct names exist. The first occurrence of each must win, the input must still
// stay on the fast path, and its dump must equal the reference engine's.
TEST(Parser, HugeAttributeCountsKeepTheFirstOfEachName) {
    std::string page = "<div";
    for (int i = 0; i < 3000; ++i)
        page += " a" + std::to_string(i % 1500) + "=" + std::to_string(i);
    page += ">x</div>";
    Document doc = Document::parse(page);
    EXPECT_EQ(doc.parsed_by(), ParsedBy::fast_path);
    Node div = doc.body().first_element_child();
    // ASSERT rather than EXPECT, because the attr lookup after it assumes the deduplicated count.
    ASSERT_EQ(div.attribute_count(), 1500u);
    EXPECT_EQ(div.attr("a1499"), "1499");
    EXPECT_EQ(debug_tree(doc),
              debug_tree(Document::parse(page, {.engine = ParseOptions::Engine::reference})));
}

// An input starting with an XML declaration is parsed as XML. No html, head or body elements are
// added. Element and attribute names keep their case. Entities are still decoded, CDATA becomes
// plain text, and the newline after the declaration stays as a top-level text node.
TEST(Parser, XmlKeepsCaseAndAddsNothing) {
    Document doc = Document::parse(
        "<?xml version=\"1.0\"?>\n<Root><Item Id=\"1\">a &amp; b</Item><Empty/><![CDATA[<x>]]>"
        "</Root>");
    EXPECT_TRUE(doc.is_xml());
    EXPECT_EQ(debug_tree(doc), "| \"\n\"\n| <Root>\n|   <Item>\n|     Id=\"1\"\n"
                               "|     \"a & b\"\n|   <Empty>\n|   \"<x>\"\n");
    // With no synthesised body, body() gives a null Node, which tests false.
    EXPECT_FALSE(doc.body());
}

// The link after </head> is moved back into head, so it is built after head was closed. Node ids
// must still follow document pre-order, so each first child's index is its parent's plus one.
TEST(Parser, NodesAreInDocumentOrderEvenWhenBuiltOutOfIt) {
    Document doc = Document::parse("<html><head></head> <link rel=a><body><p>x");
    // The last node in pre-order cannot have a child, so stopping one short loses nothing. Writing
    // i + 1 < count also avoids the unsigned wrap that node_count() - 1 would give on an empty
    // document.
    for (std::size_t i = 0; i + 1 < doc.node_count(); ++i) {
        Node n = doc.node(static_cast<NodeId>(i));
        if (Node c = n.first_child()) {
            EXPECT_EQ(c.index(), n.index() + 1);
        }
    }
    // Confirms the relocation the order check depends on really happened.
    EXPECT_EQ(doc.head().first_child().tag_name(), "link");
}

// Class matching ignores case both ways, so "a" and "B" both match class 'A b'. Attribute names
// are looked up ignoring case, but values keep their case. A missing attribute gives a value that
// tests false. element_index counts only element siblings, from zero. is_inside holds for any
// descendant, for example the text node two levels down, and not for an ancestor.
TEST(Parser, HandlesAndAttributes) {
    Document doc = Document::parse("<ul id=l><li class='A b'>1</li><li>2</li><li>3</li></ul>");
    Node ul = doc.body().first_element_child();
    EXPECT_EQ(ul.tag_name(), "ul");
    EXPECT_EQ(ul.id_attr(), "l");
    EXPECT_EQ(ul.element_child_count(), 3u);
    Node first = ul.first_element_child();
    EXPECT_TRUE(first.has_class("a"));
    EXPECT_TRUE(first.has_class("B"));
    EXPECT_FALSE(first.has_class("c"));
    EXPECT_EQ(first.class_names().size(), 2u);
    EXPECT_EQ(first.next_element_sibling().element_index(), 1u);
    EXPECT_EQ(ul.last_element_child().element_index(), 2u);
    EXPECT_EQ(first.parent(), ul);
    EXPECT_TRUE(first.first_child().is_inside(ul));
    EXPECT_FALSE(ul.is_inside(first));
    EXPECT_EQ(first.attr("CLASS"), "A b");
    EXPECT_FALSE(first.attr("id"));
}

} // namespace
} // namespace tovani::html
