/*
 * Tests the UTF-8 aware string helpers: cutting text between markers, searching, splitting,
 * trimming, ASCII case change, replacing, the #引号 quote token and cutting a prefix. The find
 * helpers return byte offsets. The inputs mix three-byte characters such as 啊 with ASCII, so an
 * offset that is one byte off shows up at once. Only ASCII letters are folded or case-changed.
 * Only the ASCII space and the full-width space count as trimmable.
 */
#include "text/text_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/encoding.h"

namespace tovani {
namespace {

using namespace std::string_literals;
// The not-found result of the find helpers.
constexpr std::size_t npos = std::string::npos;

const std::string full_space = "\u3000"; // full-width space
const std::string ah = "啊";
// Every byte of this character is at or above 0x80, so a match on it can never be confused with an
// ASCII match.
const std::string jing = "\xE4\xBA\x85"; // 亅: its UTF-8 bytes hold no ASCII

struct MarkerCase {
    const char* what;
    std::string text;
    std::string start;
    std::string end;
    std::string expected;
};

// text_between turns #引号 into a double quote in both markers. It searches for the end marker only
// after the start marker, and gives an empty string when either marker is missing. In "[]x]" the
// first ] directly after [ ends the cut, so the result is empty rather than "]x".
TEST(TextBetween, CutsBetweenFirstStartAndNextEnd) {
    const std::vector<MarkerCase> cases = {
        {"first pair", "x[1]y[2]", "[", "]", "1"},
        {"quote token in the start marker", "<td class=\"odd\">A</td>", "class=#引号odd#引号>", "<",
         "A"},
        {"quote token in the end marker", "href=\"/b/1.html\">", "href=\"", "#引号>", "/b/1.html"},
        {"start marker absent", "x1]", "[", "]", ""},
        {"end marker only before the start", "a]b[c", "[", "]", ""},
        {"end follows start directly", "[]x]", "[", "]", ""},
        {"multi-byte markers", "<dd>" + ah + "</dd>", "<dd>", "</dd>", ah},
        {"Chinese markers", "作者：青衫客 状态", "作者：", " ", "青衫客"},
        {"empty text", "", "[", "]", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_between(c.text, c.start, c.end), c.expected) << c.what;
}

TEST(TextBeforeAfter, FirstAndLastOccurrence) {
    // text_before cuts at the first occurrence and text_after at the last. For "a=1; b=2" split on
    // "=", that gives "a" and "2".
    const std::vector<MarkerCase> cases = {
        // start = marker; end = expected text_after; expected = expected text_before
        {"separator", "a=1; b=2", ";", " b=2", "a=1"},
        {"last occurrence wins for after", "a=1; b=2", "=", "2", "a"},
        {"missing marker gives nothing", "a=1", "#", "", ""},
        {"marker at the edges", "|x|", "|", "", ""},
        {"Chinese marker", "书名_作者_站名", "_", "站名", "书名"},
        {"markers are not token-expanded", "a\"b", "#引号", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_before(c.text, c.start), c.expected) << c.what;
        EXPECT_EQ(text_after(c.text, c.start), c.end) << c.what;
    }
}

TEST(FindText, FindsWholeCharacters) {
    // Byte layout: 啊 at 0-2, @ at 3, the two 亅 at 4-6 and 7-9, and x at 10. A search from 5 skips
    // the first 亅 and finds the second at 7.
    const std::string text = ah + "@" + jing + jing + "x";
    EXPECT_EQ(find_text(text, "@"), 3u);
    EXPECT_EQ(find_text(text, jing), 4u);
    EXPECT_EQ(find_text(text, jing, 5), 7u) << "searching on from a later position";
    EXPECT_EQ(find_text(text, "x", 3), 10u);
    EXPECT_EQ(find_text(text, "x", 99), npos);
    EXPECT_EQ(rfind_text(text, jing), 7u);
    // Matches may overlap: the last "aa" in "aaa" starts at byte 1.
    EXPECT_EQ(rfind_text("aaa", "aa"), 1u);
    EXPECT_TRUE(contains_text(text, "@"));
}

TEST(FindText, IgnoreCaseFoldsAsciiLettersOnly) {
    // With ignore_case the uppercase AB at byte 1 matches. Without it, the first match is the
    // lowercase ab at byte 4.
    EXPECT_EQ(find_text("xABcab", "ab", 0, true), 1u);
    EXPECT_EQ(find_text("xABcab", "AB", 2, true), 4u);
    EXPECT_EQ(find_text("xABcab", "ab"), 4u);
    EXPECT_EQ(find_text("\xC3\x84" + std::string("a"), "\xC3\xA4", 0, true), npos)
        << "Ä and ä are not folded";
    // The lowercase "bookname" starts at byte 9, after "BookName" and a space.
    EXPECT_EQ(rfind_text("BookName bookname", "BOOKNAME", true), 9u);
    EXPECT_EQ(replace_text("Ab ab AB", "ab", "-", true), "- - -");
}

struct SplitCase {
    std::string text;
    std::string separator;
    std::vector<std::string> pieces;
};

TEST(SplitText, KeepsInnerEmptyPiecesDropsTrailingOne) {
    // An empty separator leaves the text whole and an empty text gives no pieces. ";" alone gives
    // one empty piece, because only the trailing empty piece is dropped.
    const std::vector<SplitCase> cases = {
        {"a;;b", ";", {"a", "", "b"}},
        {"a;b;", ";", {"a", "b"}},
        {";a", ";", {"", "a"}},
        {";", ";", {""}},
        {"", ";", {}},
        {"abc", ";", {"abc"}},
        {"abc", "", {"abc"}},
        {"a<br>b<br><br>c", "<br>", {"a", "b", "", "c"}},
        {"第一章|第二章", "|", {"第一章", "第二章"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_text(c.text, c.separator), c.pieces) << c.text << " at " << c.separator;
}

TEST(TrimText, RemovesSpacesAndFullWidthSpacesOnly) {
    // Tabs, CR and LF are not trimmed, and they shield the spaces behind them: " \tab" loses only
    // its leading space.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {full_space + " ab " + full_space, "ab"},
        {"\tab \r\n", "\tab \r\n"},
        {" \tab", "\tab"},
        {full_space + "a" + full_space + "b  ", "a" + full_space + "b"},
        {ah + full_space, ah},
        {"   ", ""},
        {full_space + full_space, ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(trim_text(in), out) << in;
    // remove_spaces drops ASCII and full-width spaces anywhere in the text, not only at the ends.
    EXPECT_EQ(remove_spaces(" a" + full_space + "b " + ah + " c"), "ab" + ah + "c");
}

TEST(CaseChange, TouchesAsciiLettersOnly) {
    EXPECT_EQ(to_upper_text("abc" + ah + "xY"), "ABC" + ah + "XY");
    EXPECT_EQ(to_lower_text("ABC" + ah + "Xy1"), "abc" + ah + "xy1");
    EXPECT_EQ(to_upper_text("\xC3\xA4"), "\xC3\xA4");
}

TEST(ReplaceText, ReplacesEveryOccurrenceWithoutRescanning) {
    // Inserted text is never searched again, so replacing "a" with "aa" in "aaa" gives six a's
    // instead of looping.
    EXPECT_EQ(replace_text("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(replace_text("a<br>b<br>", "<br>", "\r\n"), "a\r\nb\r\n");
    EXPECT_EQ(replace_text(ah + "|", "|", "/"), ah + "/");
    // An empty pattern replaces nothing.
    EXPECT_EQ(replace_text("abc", "", "x"), "abc");
    EXPECT_EQ(replace_text("abc", "z", "x"), "abc");
    EXPECT_EQ(replace_text("abab", "ab", ""), "");
}

TEST(QuoteToken, ExpandsEveryTokenToADoubleQuote) {
    EXPECT_EQ(quote_token, "#引号");
    EXPECT_EQ(expand_quote_token("<a href=#引号(.*)#引号>"), "<a href=\"(.*)\">");
    // Only the whole token is replaced; a lone # is kept.
    EXPECT_EQ(expand_quote_token("#1 #"), "#1 #");
    // until_zero stops at the first NUL. The s suffix keeps the bytes after the NUL in the
    // literal, so the cut is really tested.
    EXPECT_EQ(until_zero("ab\0cd"s), "ab");
    EXPECT_EQ(until_zero("ab"), "ab");
}

TEST(Utf8PrefixLength, NeverEndsInsideACharacter) {
    // A limit of 4 falls inside the second 啊 (bytes 3-5), so the length drops back to 3. A limit
    // past the end gives the whole length, and a limit of 2, inside the first character, gives 0.
    EXPECT_EQ(utf8_prefix_length(ah + ah, 4), 3u);
    EXPECT_EQ(utf8_prefix_length(ah + ah, 6), 6u);
    EXPECT_EQ(utf8_prefix_length("ab", 9), 2u);
    EXPECT_EQ(utf8_prefix_length(ah, 2), 0u);
}

} // namespace
} // namespace tovani
