// Texts as readers see them: HTML 4 references, HTML to paragraphs, chapter images.

#include "legado/text_format.h"

#include <gtest/gtest.h>

namespace tovani::legado {
namespace {

// Each text is decoded in a single pass. In the "&amp;lt;" case, the "&lt;" produced by the first
// reference is not decoded again. References that are unknown, unterminated or not HTML 4 names
// are left exactly as written.
TEST(DecodeHtml4, NamedAndNumericReferencesInOnePass) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"a &amp; b", "a & b"},
        {"&ldquo;引&rdquo;", "“引”"},
        {"&#12354;&#x3042;&#X3042;", "あああ"},
        {"&amp;lt;", "&lt;"}, // one pass only
        {"&apos;", "&apos;"}, // not an HTML 4 name
        {"&amp no semicolon", "&amp no semicolon"},
        {"&unknown; &#xZZ; &", "&unknown; &#xZZ; &"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_html4(c.text), c.expected) << c.text;
    }
}

TEST(HtmlToText, ParagraphsAsTheFormatDescribes) {
    struct Case {
        const char* html;
        const char* expected;
    };
    // Each paragraph is indented with two ideographic spaces and joined to the next by one
    // newline. Leading blanks, comments, zero-width characters and trailing newlines are dropped.
    // A run of &nbsp; and &emsp; collapses to one space. A "<" that opens no tag stays as text.
    const Case cases[] = {
        {"<p>一</p><p>二</p>", "　　一\n　　二"},
        {"第一段<br>第二段<br/>  第三段", "第一段\n　　第二段\n　　第三段"},
        {"  lead&nbsp;&nbsp;&nbsp;x&emsp;y", "　　lead x y"},
        {"a&thinsp;b&zwnj;c\u200Dd", "abcd"},
        {"<div>x<!-- c --><span>y</span></div>\n\n  ", "　　xy"},
        {"<H1>T</H1>text<dd>i</dd>", "　　T\n　　text\n　　i"},
        {"a < b", "a < b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(html_to_text(c.html), c.expected) << c.html;
    }
    // With the second argument true, img tags survive inside the paragraph. Without it they are
    // removed and the text on both sides joins.
    EXPECT_EQ(html_to_text("<p>x<img src=\"/i.png\">y</p>", true), "　　x<img src=\"/i.png\">y");
    EXPECT_EQ(html_to_text("<p>x<img src=\"/i.png\">y</p>"), "　　xy");
}

TEST(RewriteImages, AbsoluteSourceFromTheRightAttribute) {
    struct Case {
        const char* html;
        const char* expected;
    };
    const Case cases[] = {
        {"<img src=\"/a.png\">", "<img src=\"https://h/a.png\">"},
        {"<img class=x data-src='b.png' src=\"loading.gif\">",
         "<img src=\"https://h/c/loading.gif\">"},
        {"<img src=\"loading.gif\" data-src=\"b.png\">", "<img src=\"https://h/c/b.png\">"},
        {"<img data-original=\"/o.png\">", "<img src=\"https://h/o.png\">"},
        {"<img src=\"/h.png,{'headers':{'Referer':'x'}}\" data-src=\"z.png\">",
         "<img src=\"https://h/h.png,{'headers':{'Referer':'x'}}\">"},
        {"text<IMG SRC=/u.png>more", "text<img src=\"https://h/u.png\">more"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_images(c.html, "https://h/c/p.html"), c.expected) << c.html;
    }
}

TEST(Lines, TrimmedAndIndented) {
    // trim_lines strips ASCII and ideographic blanks from both ends of each line and keeps the
    // final newline. indent_lines drops blank lines and the last newline, then re-indents each
    // remaining line.
    EXPECT_EQ(trim_lines("  a \n\t　　b\n"), "a\nb\n");
    EXPECT_EQ(indent_lines("a\n\n　 b \n"), "　　a\n　　b");
}

} // namespace
} // namespace tovani::legado
