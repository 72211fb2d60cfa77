#pragma once
// XPath 1.0 over the document tree, with JsoupXpath's extensions, compiled once.
//
// The context node is the root of the expression: `/a` selects the children `a` of the context,
// `//a` its descendants. Extensions: node tests `allText()` (jsoup text), `html()` (inner
// HTML), `outerHtml()`, `num()` (first number in the own text), `text()` (each direct text
// node, normalised and trimmed, as its own string, blank ones included); functions `first()`,
// `substring-ex` (0-based), `substring-before-last`, `substring-after-last`, `format-date`;
// operators `^=` (starts with), `$=` (ends with), `*=` (contains), `~=` (Java regex), `!~` (regex
// does not match); axes `following-sibling-one` and `preceding-sibling-one` (the next or previous
// sibling only). `normalize-space`, `string()` and `translate` are not available, as in JsoupXpath.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "html/document.h"
#include "html/query_error.h"

namespace tovani::html {

/// One item of a result: a node (an element) or a string (an attribute value, a text node's
/// text, a number or truth value written out as JsoupXpath writes it).
struct XPathItem {
    Node node;        ///< set for element items
    std::string text; ///< the string of a string item

    bool is_node() const { return static_cast<bool>(node); }
};

class XPath {
public:
    /// Compiles `expression`; a syntax error names the offset where it was found.
    static Compiled<XPath> compile(std::string_view expression);

    /// Evaluates against `context` (an element or a document node). Node sets come back in
    /// document order; scalars as one string item.
    std::vector<XPathItem> evaluate(Node context) const;

    struct Program;
    XPath(std::shared_ptr<const Program> program) : program_(std::move(program)) {}

private:
    std::shared_ptr<const Program> program_;
};

} // namespace tovani::html
