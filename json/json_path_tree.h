#pragma once
// The compiled form of a JSONPath, shared by its compiler and its evaluator (not for other
// callers: json_path.h is the interface).

#include <memory>
#include <string>
#include <vector>

#include "json/json_path.h"

namespace tovani {
class JavaRegex;
}

namespace tovani::json::detail {

struct FilterNode;

enum class TokenKind { property, index, slice, wildcard, scan, filter, function };

enum class SliceKind { from, to, between };

struct FunctionArgument {
    std::shared_ptr<const CompiledPath> path{}; // a `$…`/`@…` argument, else null
    Json value{};                               // a JSON argument
};

struct Token {
    TokenKind kind = TokenKind::property;
    std::vector<std::string> properties{}; // property: one or more names
    std::vector<int> indexes{};            // index: one or more indexes
    SliceKind slice = SliceKind::from;     // slice: which bounds were written
    int from = 0, to = 0;
    std::shared_ptr<const FilterNode> filter{};
    std::string function{}; // function: its name
    std::vector<FunctionArgument> arguments{};
};

struct CompiledPath {
    bool from_root = true; // `$…`; false for `@…`
    std::vector<Token> tokens{};
    bool definite = true;

    bool token_definite(std::size_t i) const;
    // The tail of `result` found from `document` as root and current item.
    void evaluate(const Json& current, const Json& root, JsonPathResult& result) const;
};

// Filter operands as written.
struct Operand {
    enum class Kind { path, string, number, boolean, null, json, pattern } kind = Kind::null;
    std::shared_ptr<const CompiledPath> path; // path
    bool exists_check = false;                // path alone: does it find something
    bool should_exist = true;                 // false after `!`
    std::string text;                         // string; number as written
    Json value;                               // string, number, boolean, json
    std::shared_ptr<const JavaRegex> pattern; // pattern
};

enum class Relation {
    exists,
    eq,
    ne,
    strict_eq,
    strict_ne,
    lt,
    le,
    gt,
    ge,
    regex,
    in,
    nin,
    subsetof,
    anyof,
    noneof,
    contains,
    size,
    empty,
};

struct FilterNode {
    enum class Kind { all_of, any_of, negation, relation } kind = Kind::relation;
    std::vector<std::shared_ptr<const FilterNode>> children; // all_of, any_of, negation
    Operand left, right;                                     // relation
    Relation relation = Relation::exists;
};

// The most tokens one path may hold; evaluation recurses once per token.
inline constexpr std::size_t max_path_tokens = 256;
// The deepest nesting of filters and parentheses within one path.
inline constexpr int max_filter_nesting = 16;

} // namespace tovani::json::detail
