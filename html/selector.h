#pragma once
// jsoup's CSS selector dialect (1.16): compiled once, run on any number of contexts.
//
// Supported: `tag`, `*`, `ns|tag`, `*|tag`, `#id`, `.class`, `[attr]`, `[^prefix]`, `[a=v]`,
// `[a!=v]`, `[a^=v]`, `[a$=v]`, `[a*=v]`, `[a~=regex]` (names and values ASCII
// case-insensitive, values quoted or not); combinators descendant, `>`, `+`, `~` and groups
// `,`; pseudo-classes `:eq(n)` `:lt(n)` `:gt(n)` (index among the element's siblings),
// `:has(s)`, `:not(s)`, `:nth-child(an+b|odd|even)`, `:nth-last-child`, `:nth-of-type`,
// `:nth-last-of-type`, `:first-child`, `:last-child`, `:first-of-type`, `:last-of-type`,
// `:only-child`, `:only-of-type`, `:empty`, `:root`, `:contains(t)`, `:containsOwn(t)`,
// `:containsWholeText(t)`, `:containsWholeOwnText(t)`, `:containsData(t)`, `:matches(re)`,
// `:matchesOwn(re)`, `:matchesWholeText(re)`, `:matchesWholeOwnText(re)`, `:matchText`.
// Regexes are Java regexes, run through the regex layer's translation to PCRE2.

#include <memory>
#include <string_view>
#include <vector>

#include "html/document.h"
#include "html/query_error.h"

namespace tovani::html {

class Selector {
public:
    /// Compiles `query`; an empty or malformed query is an error naming the offending part.
    static Compiled<Selector> compile(std::string_view query);

    /// The elements of `context`'s subtree, the context itself included, that match, in document
    /// order (jsoup's Element.select). A document node as context searches the whole page.
    /// With `:matchText` the result may hold text nodes (jsoup wraps them in pseudo elements).
    std::vector<Node> select(Node context) const;
    /// The union over several contexts of one document, in document order without duplicates.
    std::vector<Node> select(const std::vector<Node>& contexts) const;
    /// The first match in `context`'s subtree, or a null node.
    Node select_first(Node context) const;
    /// Whether `element` matches, with `root` as the context (jsoup's Element.is with root).
    bool matches(Node element, Node root) const;

    struct Program;
    Selector(std::shared_ptr<const Program> program) : program_(std::move(program)) {}

private:
    std::shared_ptr<const Program> program_;
};

/// Compiles and runs `query` in one go; an error when it does not compile.
Compiled<std::vector<Node>> select(Node context, std::string_view query);

} // namespace tovani::html
