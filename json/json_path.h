#pragma once
// JSONPath as Jayway JsonPath 2.x reads it, the dialect of every JSON rule of a book source.
//
// Syntax: `$` (the document) or `@` (the current item) followed by `.name`, `['name']`,
// `['a','b']`, `[n]`, `[-1]`, `[i,j]`, slices `[a:b]` `[:b]` `[a:]`, wildcards `.*` `[*]`, deep
// scan `..name` `..[n]` `..*` `..[?(…)]`, filters `[?(…)]` and functions `.length()` `.size()`
// `.sum()` `.avg()` `.min()` `.max()` `.stddev()` `.first()` `.last()` `.index(n)` `.keys()`
// `.concat(…)` `.append(…)`. A path that starts with neither `$` nor `@` is read as if it started
// with `$.` (`data.list[*]`, `name`).
// Filters: `@.k` (exists), `!@.k`, `==` `!=` `===` `!==` `<` `<=` `>` `>=`, `=~ /java regex/flags`
// (the whole value must match), `in` `nin` `subsetof` `anyof` `noneof` `contains` `size` `empty`,
// `&&` `||` `!` and parentheses; operands are `@…` and `$…` paths, 'strings', "strings", numbers,
// true, false, null, JSON arrays and objects. A string and a number compare as Jayway compares
// them (`@.id == '12'` holds for 12).
//
// Jayway's quirks are kept where sources may lean on them: slices `[a:b]` do not clamp a
// negative start, a deep scan followed by `[n]` or `[…:…]` and more steps applies those steps to
// every element, one stray character after the last step is ignored.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/lenient_json.h"

namespace tovani::json {

namespace detail {
struct CompiledPath;
}

/// Why a path does not compile: a message and the byte offset in the text where it was seen.
struct JsonPathError {
    std::string message{};
    std::size_t position = 0;
};

/// What one evaluation of a path found.
///
/// A *definite* path (only single names and single indexes) finds at most one value; any other
/// path finds a list. The values are pointers: into the evaluated document, which must outlive
/// this result and stay unchanged, or into this result for values a path computes (function
/// results, the object `['a','b']` builds). Move-only, so those pointers stay valid.
class JsonPathResult {
public:
    JsonPathResult() = default;
    JsonPathResult(JsonPathResult&&) noexcept = default;
    JsonPathResult& operator=(JsonPathResult&&) noexcept = default;
    JsonPathResult(const JsonPathResult&) = delete;
    JsonPathResult& operator=(const JsonPathResult&) = delete;

    bool definite() const { return definite_; }
    /// The values in the order Jayway finds them (document order, deep scans pre-order).
    const std::vector<const Json*>& values() const { return values_; }
    bool empty() const { return values_.empty(); }

    /// Jayway's read(): a definite path gives its value (nullopt when it found none, so a
    /// missing key and a key holding null differ); any other path an array of its values.
    std::optional<Json> read() const;

    /// The items of a list rule: the values of an indefinite path; the elements of the array a
    /// definite path found; nothing otherwise (an object or a string is not a list).
    std::vector<const Json*> items() const;

    /// The text of a string rule, as Legado shows it (see json_text.h): the value read() gives,
    /// an array's elements one per line, "" when nothing was found.
    std::string text() const;

private:
    friend class JsonPath;
    friend struct detail::CompiledPath;

    bool definite_ = false;
    std::vector<const Json*> values_{};
    // Values no document holds, made on first need; a deque never moves its elements.
    std::unique_ptr<std::deque<Json>> computed_{};
};

struct JsonPathCompile;

/// A path compiled once and evaluated any number of times, from any number of threads.
class JsonPath {
public:
    /// Compiles `text` (UTF-8; surrounding white space ignored). Unknown function names,
    /// malformed filters and regexes Java would not compile are compile errors.
    static JsonPathCompile compile(std::string_view text);

    /// The text as given to compile.
    const std::string& text() const { return text_; }
    /// Whether the path finds at most one value (see JsonPathResult).
    bool is_definite() const;

    /// Evaluates the path with both `$` and `@` meaning `document`. Never fails: a path that
    /// finds nothing, a function that has no answer (sum() of no numbers) or an evaluation that
    /// exceeds its budget of steps (a deep scan within deep scans) gives an empty result.
    JsonPathResult evaluate(const Json& document) const;

private:
    std::shared_ptr<const detail::CompiledPath> compiled_{};
    std::string text_{};
};

/// A compiled path, or why the text is not one.
struct JsonPathCompile {
    std::optional<JsonPath> path{};
    JsonPathError error{};

    bool ok() const { return path.has_value(); }
};

} // namespace tovani::json
