#include "text/html_entities.h"

#include <gtest/gtest.h>

#include "text/encoding.h"

namespace tovani {
namespace {

struct EntityCase {
    const char* what;
    std::string input;    // UTF-8
    std::string expected; // UTF-8
};

const std::vector<EntityCase> cases{
    {"named references", "&ldquo;甲&rdquo;&amp;&lt;&gt;&quot;&apos;&hellip;&mdash;",
     "“甲”&<>\"'…—"},
    {"nbsp is an ordinary space", "&nbsp;&nbsp;甲", "  甲"},
    {"numeric, decimal and hex", "&#20057;&#x4E59;&#X4e59;&#x3000;", "乙乙乙　"},
    {"decoding happens once", "&amp;lt;&amp;amp;", "&lt;&amp;"},
    {"unknown names stay", "&unknown;&Amp;", "&unknown;&Amp;"},
    {"a reference without its semicolon stays", "&amp &#20057 a&b", "&amp &#20057 a&b"},
    {"numbers that are no character stay", "&#0;&#xD800;&#x110000;&#;&#x;",
     "&#0;&#xD800;&#x110000;&#;&#x;"},
    {"a very long number stays", "&#99999999999999;", "&#99999999999999;"},
    {"a lone ampersand at the end", "甲&", "甲&"},
};

TEST(HtmlEntities, Decode) {
    for (const EntityCase& c : cases) {
        EXPECT_EQ(decode_html_entities(c.input), c.expected) << c.what;
    }
}

// A GBK site writes the characters GBK lacks as numeric references: every one of them survives.
TEST(HtmlEntities, CharactersBeyondGbkSurvive) {
    EXPECT_EQ(decode_html_entities("a&#x1F600;b&#128512;"), "a\xF0\x9F\x98\x80"
                                                            "b\xF0\x9F\x98\x80");
    EXPECT_EQ(decode_html_entities("&#134071;野家"), "\xF0\xA0\xAE\xB7野家");
    EXPECT_EQ(decode_html_entities("&emsp;"), "\u2003");
    EXPECT_EQ(decode_html_entities("&nbsp;"), " ") << "a no-break space reads as a space";
}

} // namespace
} // namespace tovani
