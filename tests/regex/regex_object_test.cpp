/*
 * Tests RegexObject, which compiles a pattern and collects all its matches during create(), after
 * which match_text and submatch_text read them by 1-based match index and group. The cases pin
 * down its dialect, including dot, \w, case, empty matches and whole UTF-8 characters, as well as
 * its flags and the optional expansion of the #引号 token. They also cover reads outside the
 * collected range, a second create replacing all earlier state, byte offsets into the text,
 * literal replacement, the stop on runaway backtracking, compile error offsets and moving. Every
 * test builds its own object, so nothing carries over between tests.
 */
#include "regex/regex_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/encoding.h"

namespace tovani {
namespace {

using namespace std::string_literals;

// Runs a pattern and returns every whole match, in order.
std::vector<std::string> all_matches(std::string_view pattern, std::string_view text,
                                     bool case_sensitive = false, bool multiline = true,
                                     bool global = true, bool expand = false) {
    // create's flags are positional: case_sensitive, multiline, global, expand. The defaults here
    // are case-insensitive, multiline and global, with no token expansion.
    RegexObject re;
    std::vector<std::string> out;
    // A pattern that fails to compile gives the single entry "<no compile>", so a case expecting
    // matches, or none, fails visibly instead of comparing equal to an empty list.
    if (!re.create(pattern, text, case_sensitive, multiline, global, expand))
        return {"<no compile>"};
    // Match indexes start at 1, so the loop runs up to and including match_count().
    for (int i = 1; i <= re.match_count(); ++i)
        out.push_back(re.match_text(i));
    return out;
}

// Only case sensitivity varies per case; the helper's defaults keep every case multiline and
// global, with no token expansion.
struct DialectCase {
    const char* what;
    std::string pattern;
    std::string text;
    bool case_sensitive;
    std::vector<std::string> matches;
};

// For "a*" over "baaac": an empty match comes before b, then "aaa" covers bytes 1 to 3. An empty
// match follows at c (byte 4) and another at the end (byte 5), giving the four expected entries.
TEST(RegexObject, Dialect) {
    const std::vector<DialectCase> cases = {
        {"greedy group runs to the last end on the line",
         "<b>(.*)</b>",
         "<b>x</b><b>y</b>",
         false,
         {"<b>x</b><b>y</b>"}},
        {"dot stops at a line feed",
         "<b>(.*)</b>",
         "<b>x</b>\n<b>y</b>",
         false,
         {"<b>x</b>", "<b>y</b>"}},
        {"dot takes a carriage return", "a.b", "a\rb a\nb", false, {"a\rb"}},
        {"lazy plus", "<(.+?)>", "<a><b>", false, {"<a>", "<b>"}},
        {"case ignored", "bookname", "BookName bookname", false, {"BookName", "bookname"}},
        {"case kept", "bookname", "BookName bookname", true, {"bookname"}},
        {"\\w is ASCII only", "\\w+", "ab中cd_1", true, {"ab", "cd_1"}},
        {"[^\\w] takes a whole Chinese character", "[^\\w]", "a中b", true, {"中"}},
        {"\\S+ takes whole characters", "\\S+", "第一章 开始", true, {"第一章", "开始"}},
        {"escaped < and class [^\\<]", "\\<a\\>([^\\<]+)", "<a>text</a>", true, {"<a>text"}},
        {"[-\\w] with a literal dash", "[-\\w]+", "x-1 y", true, {"x-1", "y"}},
        {"unknown escape is its letter", "\\ia", "ia", true, {"ia"}},
        {"empty matches advance one character", "a*", "baaac", true, {"", "aaa", "", ""}},
        {"empty matches step over whole characters", "x*", "中", true, {"", ""}},
        {"global matches do not overlap", "aa", "aaaaa", true, {"aa", "aa"}},
        {"no match", "zzz", "abc", true, {}},
    };
    // Each failure is reported with the case's description.
    for (const auto& c : cases)
        EXPECT_EQ(all_matches(c.pattern, c.text, c.case_sensitive), c.matches) << c.what;
}

TEST(RegexObject, OptionFlags) {
    // The third and fourth arguments are case_sensitive and multiline; only the multiline flag
    // differs between this check and the next.
    EXPECT_EQ(all_matches("^b", "a\nb", true, true).size(), 1u) << "multiline: ^ after a line feed";
    EXPECT_TRUE(all_matches("^b", "a\nb", true, false).empty());
    // With multiline off, a trailing line feed still blocks $, so "a$" finds nothing in "a\n".
    EXPECT_TRUE(all_matches("a$", "a\n", true, false).empty()) << "$ only at the very end";
    // The fifth argument, global, off keeps only the first match.
    EXPECT_EQ(all_matches("a", "aaa", true, true, false), std::vector<std::string>{"a"})
        << "not global: first match only";
}

// The last create argument turns on token expansion. When it is on, the token becomes a double
// quote before compiling, and current_pattern() reports the expanded form. When it is off, the
// pattern stays as written and finds nothing on the page.
TEST(RegexObject, QuoteTokenExpandedOnlyWhenAsked) {
    const std::string pattern = "<td class=#引号odd#引号>(.*)</td>";
    const std::string page = "<tr><td class=\"odd\">书名</td></tr>";
    RegexObject re;
    ASSERT_TRUE(re.create(pattern, page, false, false, true, true));
    ASSERT_EQ(re.match_count(), 1);
    EXPECT_EQ(re.submatch_text(1, 1), "书名");
    EXPECT_EQ(re.current_pattern(), "<td class=\"odd\">(.*)</td>");

    ASSERT_TRUE(re.create(pattern, page, false, false, true, false));
    EXPECT_EQ(re.match_count(), 0);
    EXPECT_EQ(re.current_pattern(), pattern);

    // The token also expands inside a character class, so the class excludes both ' and ", and
    // both quoting styles match.
    ASSERT_TRUE(
        re.create("href=['#引号]([^'#引号]+)", "href='a' href=\"b\"", false, false, true, true));
    ASSERT_EQ(re.match_count(), 2);
    EXPECT_EQ(re.submatch_text(1, 1), "a");
    EXPECT_EQ(re.submatch_text(2, 1), "b");
}

// A fresh object reads as empty, and replace gives "" rather than echoing its argument.
TEST(RegexObject, NoMatchAndBadPattern) {
    RegexObject re;
    EXPECT_EQ(re.match_count(), 0) << "before any create";
    EXPECT_EQ(re.current_pattern(), "");
    EXPECT_EQ(re.replace("x"), "");

    // A pattern that compiles but matches nothing still returns true. submatch_count() is 0 here
    // despite the two groups, since no match was kept.
    EXPECT_TRUE(re.create("(a)(b)", "xyz"));
    EXPECT_EQ(re.match_count(), 0);
    EXPECT_EQ(re.submatch_count(), 0);
    EXPECT_EQ(re.submatch_text(1, 1), "");

    // A failed compile returns false and clears the matches, yet current_pattern() still holds the
    // rejected pattern.
    EXPECT_FALSE(re.create("(a", "a"));
    EXPECT_EQ(re.match_count(), 0);
    EXPECT_EQ(re.match_text(1), "");
    EXPECT_EQ(re.current_pattern(), "(a");
    EXPECT_EQ(re.replace("x"), "");
}

// "(\\d)(x)?" over "1 2" gives two matches, each with two groups; group 2 never takes part.
TEST(RegexObject, OutOfRangeReadsGiveEmptyText) {
    RegexObject re;
    ASSERT_TRUE(re.create("(\\d)(x)?", "1 2"));
    ASSERT_EQ(re.match_count(), 2);
    EXPECT_EQ(re.submatch_count(), 2);
    EXPECT_EQ(re.submatch_text(2, 1), "2");

    struct Read {
        int index;
        int group;
    };
    // These cover index 0, a negative index, one past the count, group 0, a negative group, one
    // past the group count, an unmatched optional group and a huge index. Each gives "" and sets
    // position to -1.
    const std::vector<Read> empty_reads = {{0, 1},  {-1, 1}, {3, 1}, {1, 0},
                                           {1, -1}, {1, 3},  {1, 2}, {1000000, 1}};
    for (const auto& r : empty_reads) {
        int position = 123;
        EXPECT_EQ(re.submatch_text(r.index, r.group, &position), "") << r.index << "," << r.group;
        EXPECT_EQ(position, -1) << r.index << "," << r.group;
    }
    // match_text keeps the same rule: anything outside 1..match_count() gives "" and position -1.
    for (const int index : {0, -1, 3}) {
        int position = 123;
        EXPECT_EQ(re.match_text(index, &position), "") << index;
        EXPECT_EQ(position, -1);
    }
    EXPECT_EQ(re.submatch_text(1, 1), "1") << "bad reads leave the object intact";
}

// The second create drops the three earlier matches and their three groups, and a failing third
// create clears everything again.
TEST(RegexObject, SecondCreateReplacesEverything) {
    RegexObject re;
    ASSERT_TRUE(re.create("(a)(b)(c)", "abc abc abc"));
    ASSERT_EQ(re.match_count(), 3);
    ASSERT_TRUE(re.create("(x)", "x"));
    EXPECT_EQ(re.match_count(), 1);
    EXPECT_EQ(re.submatch_count(), 1);
    EXPECT_EQ(re.submatch_text(1, 2), "");
    EXPECT_EQ(re.match_text(2), "");
    EXPECT_FALSE(re.create("[", "x"));
    EXPECT_EQ(re.match_count(), 0);
    EXPECT_EQ(re.submatch_text(1, 1), "");
}

// 中 takes bytes 0 to 2, a byte 3, the four-byte character bytes 4 to 7 and b byte 8. 文 then takes
// bytes 9 to 11 and 字 starts at 12, which gives the expected positions 8 and 12.
TEST(RegexObject, PositionsAreByteOffsetsOfTheText) {
    // 中 three bytes, a, a character beyond the BMP in four, then ASCII
    const std::string text = std::string("中") + "a\xF0\x9F\x98\x80" + "b" + "文字";
    RegexObject re;
    ASSERT_TRUE(re.create("b(文)(字)", text, true));
    ASSERT_EQ(re.match_count(), 1);
    int position = -5;
    EXPECT_EQ(re.match_text(1, &position), "b文字");
    EXPECT_EQ(position, 8);
    EXPECT_EQ(re.submatch_text(1, 2, &position), "字");
    EXPECT_EQ(position, 12);
    ASSERT_TRUE(re.create("a(.)b", text, true));
    EXPECT_EQ(re.submatch_text(1, 1), "\xF0\x9F\x98\x80") << "\".\" takes a whole character";

    // A malformed byte is mended to U+FFFD (three bytes) before matching.
    ASSERT_TRUE(re.create("a",
                          "a\xFF"
                          "a",
                          true));
    // After mending, the text is a (byte 0), U+FFFD (bytes 1 to 3) and a (byte 4). The second
    // match's position is therefore 4, and it counts in the mended text rather than the input.
    ASSERT_EQ(re.match_count(), 2);
    re.match_text(2, &position);
    EXPECT_EQ(position, 4);
}

// "$1" is inserted as written, not as a group reference. For "a*" over "baaac", the empty match
// before b, "aaa", the empty match at c and the empty match at the end each become X, giving
// "XbXXcX".
TEST(RegexObject, ReplaceIsLiteral) {
    RegexObject re;
    ASSERT_TRUE(re.create("(o)", "foo 书o"));
    EXPECT_EQ(re.replace("$1"), "f$1$1 书$1");
    ASSERT_TRUE(re.create("o", "foo", true, true, false));
    // With global off, only the first o is replaced.
    EXPECT_EQ(re.replace("0"), "f0o");
    ASSERT_TRUE(re.create("a*", "baaac", true));
    EXPECT_EQ(re.replace("X"), "XbXXcX");
}

// With multiline off and no line feed in the page, the greedy groups stretch from the first entry
// to the last, so exactly one match spans all 20000 entries.
TEST(RegexObject, ChapterListPatternOverLongSingleLine) {
    // Some sites send the whole page as one line; the greedy groups must still work on it.
    std::string page;
    for (int i = 0; i < 20000; ++i)
        page +=
            "<dd><a href=\"/b/" + std::to_string(i) + ".html\">" + std::string("章") + "</a></dd>";
    RegexObject re;
    ASSERT_TRUE(
        re.create("<dd><a href=#引号(.*)#引号>(.*)</a></dd>", page, false, false, true, true));
    ASSERT_EQ(re.match_count(), 1);
    EXPECT_EQ(re.submatch_text(1, 1).substr(0, 9), "/b/0.html");
    EXPECT_EQ(re.submatch_text(1, 2), "章");
}

// The first alternative finds x1 and x2 before the run of a's; the stop then keeps those two
// matches and sets limit_hit().
TEST(RegexObject, CatastrophicPatternStopsAndKeepsEarlierMatches) {
    // (a+)+$ against a run of a's that ends in "!" would try about 2^50 ways at every start;
    // the match limit ends the search there, so x3 behind the run is not reached.
    const std::string text = "x1 x2 " + std::string(50, 'a') + "! x3";
    RegexObject re;
    ASSERT_TRUE(re.create("x\\d|(a+)+$", text, true));
    ASSERT_EQ(re.match_count(), 2);
    EXPECT_EQ(re.match_text(1), "x1");
    EXPECT_EQ(re.match_text(2), "x2");
    EXPECT_TRUE(re.limit_hit()) << "the two matches are not all there are";

    // A later create resets limit_hit(), and the full scan finds all three x's.
    ASSERT_TRUE(re.create("x(\\d)", text, true)) << "the object stays usable";
    EXPECT_FALSE(re.limit_hit());
    EXPECT_EQ(re.match_count(), 3);
    EXPECT_EQ(re.submatch_text(3, 1), "3");
}

// compile_error gives nothing for a valid pattern; otherwise it gives a message and a byte offset
// into the pattern. For "ab(cd", offset 5 is the pattern's end, where the missing parenthesis is
// noticed.
TEST(RegexObject, CompileErrorsNameTheProblemAndWhere) {
    EXPECT_FALSE(RegexObject::compile_error("<dd>(.*)</dd>"));
    EXPECT_FALSE(RegexObject::compile_error("#引号(\\S+)#引号"));
    const auto open = RegexObject::compile_error("ab(cd");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->offset, 5u);
    EXPECT_NE(open->message.find("missing closing parenthesis"), std::string::npos)
        << open->message;
    const auto range = RegexObject::compile_error("x[z-a]");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->offset, 4u); // just past the range "z-a"
}

// Moving hands the matches to b and leaves a empty but usable, so a new create on a works
// normally.
TEST(RegexObject, MovedObjectKeepsItsMatches) {
    RegexObject a;
    ASSERT_TRUE(a.create("(\\d+)", "x 42"));
    RegexObject b(std::move(a));
    EXPECT_EQ(b.submatch_text(1, 1), "42");
    EXPECT_EQ(a.match_count(), 0);   // NOLINT(bugprone-use-after-move): moved-from stays safe
    EXPECT_EQ(a.match_text(1), "");  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(a.create("x", "x")); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(a.match_count(), 1);
}

} // namespace
} // namespace tovani
