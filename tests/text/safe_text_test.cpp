/*
 * Tests the text cleaners used for terminal output and for one-line display, and the fallback
 * chapter label. terminal_text turns each control character and each malformed UTF-8 sequence into
 * U+FFFD but keeps line feeds, tabs and CR LF pairs. one_line_text also turns each kind of line or
 * paragraph break into a single space. chapter_name_or_number gives 第N章 when the name holds only
 * whitespace.
 */
#include "text/safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tovani {
namespace {

using namespace std::string_literals;

// The replacement character as UTF-8, joined into the expected strings.
const std::string fffd = "\uFFFD";

struct Case {
    const char* what;
    std::string in;
    std::string want;
};

TEST(TerminalText, ControlCharactersBecomeReplacementsButLinesAndTabsStay) {
    // Each broken sequence yields one replacement, not one per byte: \xff, the cut-off \xe4\xb8
    // and the cut-off \xf0\x90\x80 give three in all. The NUL is appended as a char because a
    // plain literal would end at it.
    const Case cases[] = {
        {"clear screen", "a\x1b[2Jb", "a" + fffd + "[2Jb"},
        {"bell and backspace", "x\a\by", "x" + fffd + fffd + "y"},
        {"line feed and tab", "第一行\n\t第二行\n", "第一行\n\t第二行\n"},
        {"CR LF is kept as the line break it is", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"a lone CR would overwrite the line", "safe\rEVIL", "safe" + fffd + "EVIL"},
        {"C1 CSI (U+009B)", "a\u009b31mb", "a" + fffd + "31mb"},
        {"DEL and NUL", "a\x7f"s + '\0' + "b", "a" + fffd + fffd + "b"},
        {"malformed bytes", "\xff\xe4\xb8 \xf0\x90\x80z", fffd + fffd + " " + fffd + "z"},
        {"a real U+FFFD, Chinese and emoji", "\uFFFD章😀", "\uFFFD章😀"},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminal_text(c.in), c.want) << c.what;
}

// A CR LF pair collapses to one space, not two.
TEST(OneLineText, BreaksBecomeSpacesAndControlsReplacements) {
    const Case cases[] = {
        {"line feed", "第一章\n上", "第一章 上"},
        {"CR LF is one break", "a\r\nb", "a b"},
        {"tab, vertical tab, form feed", "a\tb\vc\fd", "a b c d"},
        {"next line, line and paragraph separators", "a\u0085b\u2028c\u2029d", "a b c d"},
        {"escape", "a\x1b[2Jb", "a" + fffd + "[2Jb"},
        {"malformed", "a\xc3", "a" + fffd},
        {"ordinary name", "第十章 风起云涌", "第十章 风起云涌"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(one_line_text(c.in), c.want) << c.what;
}

TEST(ChapterNameOrNumber, BlankNamesBecomeTheChaptersNumber) {
    // Whitespace here includes the full-width space U+3000 and newlines. A name with any other
    // character is returned untouched, including its surrounding spaces.
    const struct {
        int number;
        std::string name;
        std::string want;
    } cases[] = {
        {3, "", "第3章"},
        {12, " \t\u3000\n", "第12章"},
        {1, "序章", "序章"},
        {7, " 第七章 ", " 第七章 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chapter_name_or_number(c.number, c.name), c.want) << c.name;
}

} // namespace
} // namespace tovani
