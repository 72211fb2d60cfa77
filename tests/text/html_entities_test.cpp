/*
 * Checks that HTML character references are decoded once, and only when they are a known name or a
 * valid code point closed by a semicolon; anything else is left as it was. One table of cases runs
 * through the UTF-8 decoder. The same table, after encoding to GB18030, runs through the GB18030
 * decoder, so both paths must give the same text. Further cases cover code points that GBK lacks
 * and the no-break space.
 */
#include "text/html_entities.h"

#include <gtest/gtest.h>

#include "text/encoding.h"

namespace tovani {
namespace {

// One decoding case: `what` labels a failure, and both strings are UTF-8 text.
struct EntityCase {
    const char* what;
    std::string input;    // UTF-8
    std::string expected; // UTF-8
};

// Both Decode tests share these cases, so each must also survive the GB18030 round trip. For
// example, &#x4E59; (hex 4E59 = decimal 20057) must give the same character as &#20057;, and
// &amp;lt; gives &lt; because the output is not scanned again.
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

// References in GBK bytes decode to GB18030, which reads as the same text.
TEST(HtmlEntities, DecodeInGbkBytesGivesTheSameText) {
    for (const EntityCase& c : cases) {
        // The reference syntax is plain ASCII, so it looks the same among GB18030 bytes as it does
        // in UTF-8.
        const std::string gbk(encode_text(c.input, TextEncoding::gb18030).bytes.view());
        EXPECT_EQ(decode_text(decode_html_entities_gb18030(gbk), "gb18030"), c.expected) << c.what;
    }
    // These code points have no two-byte GBK form, so the decoder must emit four-byte GB18030
    // sequences. The expected UTF-8 must come back even when the result is read under the "gbk"
    // name.
    EXPECT_EQ(decode_text(decode_html_entities_gb18030("&#134071;&#x1F600;"), "gbk"),
              "\xF0\xA0\xAE\xB7\xF0\x9F\x98\x80");
}

// A GBK site writes the characters GBK lacks as numeric references: every one of them survives.
TEST(HtmlEntities, CharactersBeyondGbkSurvive) {
    // 0x1F600 is 128512, so the hex and decimal forms must decode to the same four-byte UTF-8
    // sequence.
    EXPECT_EQ(decode_html_entities("a&#x1F600;b&#128512;"), "a\xF0\x9F\x98\x80"
                                                            "b\xF0\x9F\x98\x80");
    EXPECT_EQ(decode_html_entities("&#134071;野家"), "\xF0\xA0\xAE\xB7野家");
    EXPECT_EQ(decode_html_entities("&emsp;"), "\u2003");
    EXPECT_EQ(decode_html_entities("&nbsp;"), " ") << "a no-break space reads as a space";
}

} // namespace
} // namespace tovani
