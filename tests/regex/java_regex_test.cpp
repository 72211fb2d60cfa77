/*
 * Checks that Java regex patterns, translated into PCRE2 patterns, find the same matches Java
 * would. The tests cover whole-text matches, the translated pattern text, compile errors with
 * their offsets, Java replacement strings, and searches that stop at a backtracking limit. The
 * compiled helper records a failed compile as a test failure, then returns a pattern that never
 * matches, so the remaining expectations in a test still run. found joins every match of find_all
 * with "|", which makes empty matches visible as adjacent separators.
 */
#include "regex/java_regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovani {
namespace {

JavaRegex compiled(std::string_view pattern, JavaRegexFlags flags = {}) {
    JavaRegexCompile compile = JavaRegex::compile(pattern, flags);
    EXPECT_TRUE(compile.ok()) << pattern << ": " << compile.error.message;
    // "(?!)" is an empty negative lookahead, which can never succeed, so a failed compile yields
    // no stray matches.
    return compile.ok() ? std::move(*compile.regex) : std::move(*JavaRegex::compile("(?!)").regex);
}

// Every match of `pattern` in `text`, joined with "|".
std::string found(std::string_view pattern, std::string_view text, JavaRegexFlags flags = {}) {
    std::string out;
    bool first = true;
    for (const JavaMatch& match : compiled(pattern, flags).find_all(text).matches) {
        // The separator goes before every match except the first, so an empty match still adds its
        // "|".
        out += first ? "" : "|";
        out += match.group(text, 0);
        first = false;
    }
    return out;
}

struct FindCase {
    const char* what;
    const char* pattern;
    const char* text;
    // what labels the case in failure output. Expected matches are listed in order, so "b*" on
    // "abc" gives "|b||": an empty match at 0, "b" at 1, then empty matches at 2 and at the end.
    const char* matches; // every match, joined with "|"
};

TEST(JavaRegex, JavaSyntaxMatchesAsInJava) {
    // Some worked values: "\\0101" is octal 101 = 65, which is "A", and "\\060" is 48, which is
    // "0". With one group, "\\11" reads as \1 followed by a literal 1. A reference to a group that
    // was never defined makes its branch fail rather than the compile. "[a&&]" behaves as "[a]".
    const FindCase cases[] = {
        {"\\uXXXX range", "[\\u4e00-\\u9fa5]+", "abc中文def", "中文"},
        {"\\uXXXX outside a class", "\\u7b2c\\d+", "第12章", "第12"},
        {"surrogate pair escape", "\\uD83D\\uDE00", "a😀b", "😀"},
        {"\\x{…}", "\\x{1F600}|\\x41", "A😀", "A|😀"},
        {"octal", "\\0101\\060", "A0", "A0"},
        {"control escape", "\\cJ", "a\nb", "\n"},
        {"lookahead", "\\d+(?=章)", "第12章 13节", "12"},
        {"lookbehind", "(?<=作者：)\\S+", "作者：张三 更新", "张三"},
        {"lookbehind on malformed text", "(?<=作者：)\\S+", "\xFF作者：张三", "张三"},
        {"negative lookbehind", "(?<!\\d)\\d{2}(?!\\d)", "1 22 333", "22"},
        {"inline case flag", "(?i)abc", "xABCx", "ABC"},
        {"scoped flag group", "a(?i:b)c", "aBc aBC", "aBc"},
        {"flag turned off", "(?i)a(?-i)b", "Ab AB", "Ab"},
        {"comments mode", "(?x) a b  # a comment\n c", "abc", "abc"},
        {"comments mode ignores blanks in classes", "(?x)[a b]+", "ab ba", "ab|ba"},
        {"possessive", "a++b", "aaab", "aaab"},
        {"atomic group", "(?>a+)b", "aab", "aab"},
        {"quoting", "\\Q.*\\E+", "a.**.*b", ".**|.*"},
        {"union of classes", "[abc[x-z]]+", "axzbq", "axzb"},
        {"intersection", "[a-z&&[^aeiou]]+", "hello", "h|ll"},
        {"intersection of ranges", "[a-z&&c-e]+", "abcdef", "cde"},
        {"negated union", "[^a[b]]+", "abcab", "c"},
        {"empty side of an intersection", "[a&&]", "ab", "a"},
        {"']' first is literal", "[]a]+", "]a]b", "]a]"},
        {"java lower case", "\\p{javaLowerCase}+", "ABcdÉé", "cd|é"},
        {"alphabetic", "\\p{IsAlphabetic}+", "1abc中2", "abc中"},
        {"script", "\\p{IsHan}+", "abc中文def", "中文"},
        {"script keyword", "\\p{script=Latin}+", "中abc文", "abc"},
        {"block", "\\p{InGreek}+", "abc αβγ", "αβγ"},
        {"block keyword", "\\p{block=CJKUnifiedIdeographs}+", "ab中文", "中文"},
        {"category", "\\p{Lu}\\p{L}", "aBcD", "Bc"},
        {"category with Is", "\\p{IsLu}+", "aBCd", "BC"},
        {"one-letter category", "\\pN+", "a12b", "12"},
        {"negated property", "\\P{L}+", "ab12cd", "12"},
        {"POSIX class in a class", "[\\p{Digit}x]+", "a1x2b", "1x2"},
        {"negated POSIX class in a class", "[\\P{Alpha}]+", "ab12cd", "12"},
        {"Unicode classes flag", "(?U)\\p{Alpha}+", "abéc", "abéc"},
        {"java whitespace", "\\p{javaWhitespace}+", "a \t\u00A0b", " \t"},
        {"backreference", "(a)\\1", "aaa", "aa"},
        {"backreference digits", "(a)\\11", "aa1", "aa1"},
        {"backreference to a group never defined", "(a)\\5|b", "ab", "b"},
        {"named group and reference", "(?<w>\\w)\\k<w>", "abbc", "bb"},
        {"dot stops at CR", "a.b", "a\rb a-b", "a-b"},
        {"dotall", "(?s)a.b", "a\rb", "a\rb"},
        {"dollar before final CRLF", "abc$", "abc\r\n", "abc"},
        {"multiline caret after CRLF", "(?m)^\\w", "a\r\nb", "a|b"},
        {"unix lines", "(?d)a.b", "a\rb", "a\rb"},
        {"counted repetition", "a{2}", "aaaaa", "aa|aa"},
        {"empty matches advance", "b*", "abc", "|b||"},
        {"horizontal space", "\\h+", "a \u3000b", " \u3000"},
        {"line break", "\\R", "a\r\nb", "\r\n"},
        {"hash is literal", "#\\d", "a#1", "#1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found(c.pattern, c.text), c.matches) << c.what << ": " << c.pattern;
}

// Classes are Unicode-aware by default. With android set to false, \w, \s, \d, \b and POSIX
// classes are ASCII-only. In "\\b\\w" on "中a", Unicode classes count 中 as a word character, so the
// boundary falls before it. ASCII-only classes put the boundary between 中 and a.
TEST(JavaRegex, AndroidClassesAreUnicodeAndDesktopJavaOnesAscii) {
    const struct {
        const char* pattern;
        const char* text;
        const char* on_android;
        const char* on_desktop_java;
    } cases[] = {
        {"\\w+", "abc 中文", "abc|中文", "abc"}, {"\\s+", "a\u3000b", "\u3000", ""},
        {"\\d+", "第１２章", "１２", ""},        {"\\p{Alpha}+", "abéc", "abéc", "ab|c"},
        {"\\p{Punct}", "a，b!", "，|!", "!"},    {"\\b\\w", "中a", "中", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(c.pattern, c.text), c.on_android) << c.pattern;
        EXPECT_EQ(found(c.pattern, c.text, {.android = false}), c.on_desktop_java) << c.pattern;
    }
    // By default, (?U) in the middle of a pattern is accepted. For desktop Java it is refused
    // anywhere but the start, and the plain pattern gets no (*UCP).
    EXPECT_EQ(found("a(?U)\\w", "a中"), "a中");
    EXPECT_EQ(translate_java_regex("a(?U)b", {.android = false}).error,
              "(?U) is supported only at the start of the pattern");
    EXPECT_EQ(translate_java_regex("a", {.android = false}).pattern, "(*ANY)a");
}

// matches needs the whole text, so alternation order does not matter here. "12a" matches through
// the second branch, even though the first branch already matches "12".
TEST(JavaRegex, MatchesIsAWholeTextMatch) {
    const JavaRegex regex = compiled("\\d+|\\d+[a-z]");
    EXPECT_TRUE(regex.matches("12"));
    EXPECT_TRUE(regex.matches("12a"));
    EXPECT_FALSE(regex.matches("12a3"));
    EXPECT_FALSE(regex.matches("x12"));
    EXPECT_TRUE(compiled("abc", {.case_insensitive = true}).matches("ABC"));
    EXPECT_TRUE(compiled("a.c", {.dotall = true}).matches("a\nc"));
    EXPECT_TRUE(compiled("a b", {.comments = true}).matches("ab"));
}

TEST(JavaRegex, TranslationOfNotableConstructs) {
    const struct {
        const char* java;
        // Each translation begins with (*ANY), or (*LF) when the pattern starts with (?d),
        // followed by (*UCP). Surrogate escapes join into one code point, and intersection becomes
        // a lookahead before the class. \11 becomes \g{1} followed by a literal 1, and blocks
        // become code point ranges. Comments mode drops blanks and comments, while (?i) is kept. A
        // lone {2} repeats an empty group.
        const char* pcre2;
    } cases[] = {
        {"\\u4e00", "(*ANY)(*UCP)\\x{4E00}"},
        {"\\uD83D\\uDE00", "(*ANY)(*UCP)\\x{1F600}"},
        {"\\0101", "(*ANY)(*UCP)A"},
        {"[a-z&&[^aeiou]]", "(*ANY)(*UCP)(?:(?=[^aeiou])[a-z])"},
        {"(a)\\11", "(*ANY)(*UCP)(a)\\g{1}1"},
        {"\\p{InGreek}", "(*ANY)(*UCP)[\\x{370}-\\x{3FF}]"},
        {"\\p{IsHan}", "(*ANY)(*UCP)\\p{sc:Han}"},
        {"(?x) a # c\n", "(*ANY)(*UCP)a"},
        {"(?ix)a", "(*ANY)(*UCP)(?i)a"},
        {"(?d)a", "(*LF)(*UCP)a"},
        {"(?U)a", "(*ANY)(*UCP)a"},
        {"{2}", "(*ANY)(*UCP)(?:){2}"},
    };
    for (const auto& c : cases) {
        const JavaRegexTranslation t = translate_java_regex(c.java);
        ASSERT_TRUE(t.ok()) << c.java << ": " << t.error;
        EXPECT_EQ(t.pattern, c.pcre2) << c.java;
    }
    // A (?d) after the start cannot change the leading newline verb. Translation succeeds, but it
    // leaves one note that names (?d).
    const JavaRegexTranslation late = translate_java_regex("a(?d)b");
    ASSERT_TRUE(late.ok());
    ASSERT_EQ(late.notes.size(), 1u);
    EXPECT_NE(late.notes[0].find("(?d)"), std::string::npos);
}

struct RefusalCase {
    const char* pattern;
    const char* message_part;
    // offset is the position the compile error must point at.
    std::size_t offset;
};

TEST(JavaRegex, RefusesWhatJavaOrPcre2CannotRead) {
    // The messages follow Java's wording. "a{2" is reported at 3, the end of the pattern.
    // "(?<a>x)(?<a>y)" is reported at 10, the second group's name. Constructs PCRE2 would accept,
    // such as (?|, (?R) and \K, are refused because Java rejects them.
    const RefusalCase cases[] = {
        {"a{", "Illegal repetition", 1},
        {"{abc}", "Illegal repetition", 0},
        {"a{2", "Unclosed counted closure", 3},
        {"a{3,2}", "Illegal repetition range", 1},
        {"*a", "Dangling meta character '*'", 0},
        {"(a", "Unclosed group", 2},
        {"a)", "Unmatched closing ')'", 1},
        {"[a-", "Unclosed character class", 0},
        {"[z-a]", "Illegal character range", 1},
        {"\\x{110000}", "Hexadecimal codepoint is too big", 2},
        {"\\u12", "Illegal Unicode escape sequence", 2},
        {"\\08", "Illegal octal escape sequence", 2},
        {"\\K", "Illegal/unsupported escape sequence", 0},
        {"\\N{LATIN SMALL LETTER A}", "\\N{name} is not supported", 0},
        {"\\b{g}", "\\b{g} is not supported", 0},
        {"(?#comment)", "Unknown group type", 2},
        {"(?|a)", "Unknown group type", 2},
        {"(?P<n>a)", "Unknown group type", 2},
        {"(?R)", "Unknown group type", 2},
        {"(?q)", "Unknown inline modifier", 2},
        {"(*FAIL)", "Dangling meta character '*'", 1},
        {"\\p{NoSuchProperty}", "Unknown character property name {NoSuchProperty}", 0},
        {"\\p{InNoSuchBlock}", "Unknown character property name {InNoSuchBlock}", 0},
        {"\\k<nope>", "named capturing group <nope> does not exist", 1},
        {"(?<1a>x)", "does not start with a Latin letter", 3},
        {"(?<a>x)(?<a>y)", "Named capturing group <a> is already defined", 10},
        {"a\\", "trailing backslash", 1},
    };
    for (const auto& c : cases) {
        const JavaRegexCompile compile = JavaRegex::compile(c.pattern);
        ASSERT_FALSE(compile.ok()) << c.pattern;
        EXPECT_NE(compile.error.message.find(c.message_part), std::string::npos)
            << c.pattern << ": " << compile.error.message;
        EXPECT_EQ(compile.error.offset, c.offset) << c.pattern << ": " << compile.error.message;
    }
    // Java allows bounded repetition in a lookbehind; PCRE2 10.42 does not.
    EXPECT_FALSE(JavaRegex::compile("(?<=a{1,2})b").ok());
}

struct ReplaceCase {
    const char* what;
    const char* pattern;
    const char* text;
    const char* replacement;
    const char* result;
};

TEST(JavaReplacement, ReplaceAllWithJavaReplacementSyntax) {
    // "$12" with one group reads as $1 followed by a literal 2. A group that took no part inserts
    // nothing. Empty matches put the replacement at both ends and between characters, so "b*" on
    // "abc" gives "-a--c-".
    const ReplaceCase cases[] = {
        {"delete", "\\s*简介：", "  简介：一本书", "", "一本书"},
        {"group", ".*/(\\d+)\\.html", "https://x.test/book/123.html", "$1", "123"},
        {"whole match", "\\d+", "a1b22", "<$0>", "a<1>b<22>"},
        {"named group", "(?<year>\\d{4})-(\\d\\d)", "2024-05", "$2/${year}", "05/2024"},
        {"escaped dollar and backslash", "x", "axb", "\\$1\\\\", "a$1\\b"},
        {"longest group number that exists", "(a)", "a", "$12", "a2"},
        {"group that took no part", "(a)|b", "ab", "[$1]", "[a][]"},
        {"empty matches", "b*", "abc", "-", "-a--c-"},
        {"empty text", "x*", "", "-", "-"},
        {"replacement in Chinese", "第(\\d+)章", "第12章", "Chapter $1", "Chapter 12"},
    };
    for (const auto& c : cases) {
        const JavaReplaceResult result = compiled(c.pattern).replace_all(c.text, c.replacement);
        ASSERT_TRUE(result.ok()) << c.what << ": " << result.error.message;
        EXPECT_EQ(result.text, c.result) << c.what;
    }
    // replace_first stops after the first match and leaves "22" as it was.
    const JavaReplaceResult first = compiled("\\d+").replace_first("a1b22", "<$0>");
    EXPECT_EQ(first.text, "a<1>b22");
}

TEST(JavaReplacement, BadReplacementsAreErrorsOnlyWhenSomethingMatches) {
    const struct {
        const char* replacement;
        const char* message_part;
        std::size_t offset;
    } cases[] = {
        {"$", "group index is missing", 0},
        {"a$x", "Illegal group reference", 1},
        {"\\", "character to be escaped is missing", 0},
        {"${nope}", "No group with name {nope}", 0},
        {"${1}", "starts with digit character", 0},
        {"${a", "missing trailing '}'", 0},
        {"$2", "No group 2", 0},
    };
    const JavaRegex regex = compiled("(a)");
    for (const auto& c : cases) {
        const JavaReplacementCompile compile = JavaReplacement::compile(c.replacement, regex);
        ASSERT_FALSE(compile.ok()) << c.replacement;
        EXPECT_NE(compile.error.message.find(c.message_part), std::string::npos)
            << c.replacement << ": " << compile.error.message;
        EXPECT_EQ(compile.error.offset, c.offset) << c.replacement;
        EXPECT_FALSE(regex.replace_all("xax", c.replacement).ok()) << c.replacement;
        const JavaReplaceResult untouched = regex.replace_all("xyz", c.replacement);
        EXPECT_TRUE(untouched.ok()) << c.replacement;
        EXPECT_EQ(untouched.text, "xyz");
    }
}

TEST(JavaRegex, RunawayPatternsGiveUpAndSaySo) {
    // Nested "+" makes a long run of a's followed by "b" backtrack exponentially. The leading "a!"
    // still matches quickly, but a search from offset 3 and a whole-text match on the tail both
    // hit the limit. find_all keeps the one match found before the limit, and replace_all replaces
    // only that match and keeps the rest of the text.
    const JavaRegex regex = compiled("(a+)+!");
    const std::string tail = std::string(40, 'a') + "b!";
    const std::string text = "a! " + tail;
    EXPECT_TRUE(regex.find(text).has_value());
    const JavaSearch stuck = regex.search(text, 3);
    EXPECT_FALSE(stuck.match.has_value());
    EXPECT_TRUE(stuck.limit_hit);
    EXPECT_TRUE(regex.search_whole(tail).limit_hit);
    const JavaMatches all = regex.find_all(text);
    EXPECT_EQ(all.matches.size(), 1u);
    EXPECT_TRUE(all.limit_hit);
    const JavaReplaceResult replaced = regex.replace_all(text, "x");
    EXPECT_TRUE(replaced.limit_hit);
    EXPECT_EQ(replaced.text, "x " + tail);
    // A search that simply fails does not set limit_hit.
    EXPECT_FALSE(compiled("a").search("b").limit_hit);
}

TEST(JavaRegex, MalformedUtf8SubjectsDoNotBreakMatching) {
    // The bytes 0xFF and 0xFE are not valid UTF-8. They separate the two matches without stopping
    // the search.
    const std::string text = "ab\xFF\xFE"
                             "cd";
    EXPECT_EQ(found("[a-d]+", text), "ab|cd");
}

} // namespace
} // namespace tovani
