#pragma once
// Java regular expressions (java.util.regex, as every regex of a book source is written) run
// through PCRE2, and Java's replacement syntax of String.replaceAll.
//
// Texts are UTF-8 and positions are byte offsets into them. The translation keeps Java's
// meaning: `\uXXXX`, `\0ooo` octal, `\x{…}`, `\Q…\E`, backreferences read as Java reads their
// digits, Java's property names (`\p{javaLowerCase}`, `\p{IsAlphabetic}`, `\p{IsHan}`,
// `\p{InGreek}`, POSIX names such as `\p{Alpha}`), nested classes, unions and intersections
// (`[a-z&&[^aeiou]]`), inline flags `(?imsxdu-imsxdu)` with their scope, comments mode, Java's
// line terminators for `.`, `^` and `$`. A `{` must start a counted repetition, as in Java.
// What PCRE2 cannot express is refused with a message: `\N{name}`, `\b{g}`, PCRE-only syntax
// Java rejects (`(?#…)`, `(?|…)`, `(?P<…>`, `(*VERB)`, recursion, conditionals, `\K`).
//
// Dialect: book sources are written for and tested on Android, whose java.util.regex always
// uses Unicode classes: `\d` `\s` `\w` `\b` and the POSIX names match beyond ASCII (`\s` takes
// the ideographic space U+3000, `\w` takes 汉字, `\d` takes full-width digits), and `(?i)` folds
// all letters. That is the default; `android = false` gives desktop Java's ASCII classes, where
// `(?U)` is honoured only at the start of the pattern.
// Known difference: a lookbehind must have a fixed length per alternative (Java also allows
// bounded repetition such as `(?<=a{1,3})`).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "regex/match_budget.h"

namespace tovani {

/// Java's Pattern flags that change how a pattern reads (Pattern.compile(p, flags)).
struct JavaRegexFlags {
    bool case_insensitive = false;        ///< CASE_INSENSITIVE, (?i)
    bool multiline = false;               ///< MULTILINE, (?m)
    bool dotall = false;                  ///< DOTALL, (?s)
    bool comments = false;                ///< COMMENTS, (?x)
    bool unicode_case = false;            ///< UNICODE_CASE, (?u)
    bool unicode_character_class = false; ///< UNICODE_CHARACTER_CLASS, (?U)
    bool unix_lines = false;              ///< UNIX_LINES, (?d)
    /// Android's classes: Unicode `\d` `\s` `\w` `\b` and POSIX names whatever the flags say.
    bool android = true;
};

/// A Java pattern in PCRE2 syntax, to be compiled with PCRE2_UTF (the newline convention and
/// Unicode classes are set by verbs at its start), or why it cannot be translated.
struct JavaRegexTranslation {
    std::string pattern{};
    std::vector<std::string> notes{}; ///< what was dropped: a `(?d)` after the start
    std::string error{};              ///< empty when the translation succeeded
    std::size_t error_offset = 0;     ///< byte offset in the Java pattern

    bool ok() const { return error.empty(); }
};

/// Translates `java_pattern` (UTF-8), compiled with `flags`, into PCRE2 syntax. Errors are
/// the ones Java's Pattern.compile reports (with its words where they help), plus the refusals
/// listed above.
JavaRegexTranslation translate_java_regex(std::string_view java_pattern, JavaRegexFlags flags = {});

/// Why a pattern or a replacement cannot be used. `offset` is a byte offset into the text
/// given (the pattern, or the replacement).
struct JavaRegexError {
    std::string message{};
    std::size_t offset = 0;
};

/// One match: (start, end) byte offsets of the whole match (group 0) and of each group;
/// nullopt for a group that took no part.
struct JavaMatch {
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups{};

    /// The text of group `index` in `subject`; empty when absent.
    std::string_view group(std::string_view subject, std::size_t index) const;
};

class JavaReplacement;
struct JavaRegexCompile;

/// What one search found. `limit_hit`: the search gave up on PCRE2's backtracking limits or on
/// its time budget (a pattern that would run without end on this text), so no match is not
/// proof there is none; `stop` says which.
struct JavaSearch {
    std::optional<JavaMatch> match{};
    bool limit_hit = false;
    MatchStop stop = MatchStop::none;
};

/// Successive matches; when `limit_hit`, the list stops where a search gave up.
struct JavaMatches {
    std::vector<JavaMatch> matches{};
    bool limit_hit = false;
    MatchStop stop = MatchStop::none;
};

/// A text with the matches replaced, or why the replacement could not be applied. When
/// `limit_hit`, replacing stopped where a search gave up and the rest of the text is as given.
struct JavaReplaceResult {
    std::string text{};
    JavaRegexError error{};
    bool failed = false;
    bool limit_hit = false;
    MatchStop stop = MatchStop::none;

    bool ok() const { return !failed; }
};

/// A compiled Java pattern. Immutable and shareable: every operation is const and thread-safe.
/// Searches run under backtracking limits and a time budget (regex/match_budget.h: the thread's
/// MatchBudget::Scope, else one of MatchBudget::default_limit per operation): a runaway pattern
/// gives up instead of hanging a page, and says so (`limit_hit`, `stop`); the plain forms
/// (find, matches) take giving up for no match.
class JavaRegex {
public:
    /// `origin` names the pattern in the failures its runs record in their budget ("书源名
    /// ruleToc.chapterList"); empty: the thread's MatchBudget::Scope names it.
    static JavaRegexCompile compile(std::string_view java_pattern, JavaRegexFlags flags = {},
                                    std::string origin = {});

    /// The Java pattern as given.
    const std::string& pattern() const;
    const std::string& origin() const;
    /// Number of capturing groups.
    std::size_t group_count() const;
    /// The number of the group named `name`, nullopt when there is none.
    std::optional<std::size_t> group_number(std::string_view name) const;

    /// Matcher.find() from byte `from`: the leftmost match starting there or later.
    JavaSearch search(std::string_view text, std::size_t from = 0) const;
    std::optional<JavaMatch> find(std::string_view text, std::size_t from = 0) const;
    /// Matcher.matches(): the match of the whole of `text`.
    JavaSearch search_whole(std::string_view text) const;
    bool matches(std::string_view text) const;
    /// Every match Matcher.find() gives in turn (after an empty match the search moves on by
    /// one character).
    JavaMatches find_all(std::string_view text) const;

    /// String.replaceAll / replaceFirst with a compiled replacement (never `failed`).
    JavaReplaceResult replace_all(std::string_view text, const JavaReplacement& replacement) const;
    JavaReplaceResult replace_first(std::string_view text,
                                    const JavaReplacement& replacement) const;
    /// The same with the replacement's text: as in Java, a bad replacement is an error only when
    /// there is a match to apply it to.
    JavaReplaceResult replace_all(std::string_view text, std::string_view replacement) const;
    JavaReplaceResult replace_first(std::string_view text, std::string_view replacement) const;

private:
    struct Code;
    std::shared_ptr<const Code> code_{};
};

struct JavaRegexCompile {
    std::optional<JavaRegex> regex{};
    JavaRegexError error{};

    bool ok() const { return regex.has_value(); }
};

struct JavaReplacementCompile;

/// A replacement in Java's syntax, read once for a given pattern: `$n` (the longest group
/// number the pattern has, so `$12` is group 1 then "2" when there are fewer than 12 groups),
/// `${name}`, `\x` for a literal x (`\$`, `\\`). A `$` not followed by a digit or `{name}`, a
/// group the pattern lacks and a trailing `\` are errors, as Java reports them.
class JavaReplacement {
public:
    static JavaReplacementCompile compile(std::string_view replacement, const JavaRegex& regex);

    /// Appends the replacement of `match` (a match in `subject`) to `out`; groups that took no
    /// part give nothing.
    void append_to(std::string& out, std::string_view subject, const JavaMatch& match) const;

private:
    struct Piece {
        std::string literal{};
        std::optional<std::size_t> group{};
    };
    std::vector<Piece> pieces_{};
};

struct JavaReplacementCompile {
    std::optional<JavaReplacement> replacement{};
    JavaRegexError error{};

    bool ok() const { return replacement.has_value(); }
};

} // namespace tovani
