#pragma once
// HTML text of nodes as jsoup 1.16 prints them with its default output settings: pretty
// printed, indent 1, block and inline tags laid out by jsoup's tag table, UTF-8 characters as
// they are, and `&amp;`, `&lt;`, `&gt;`, `&nbsp;` (and `&quot;` in attributes) escaped.

#include <string>
#include <vector>

#include "html/document.h"

namespace tovani::html {

struct SerialiseOptions {
    /// Leave script and style elements out, as if removed first (the rule engine's `html`).
    bool skip_script_style = false;
    /// False prints the nodes as they are, without added line breaks or indentation.
    bool pretty = true;
};

/// jsoup Node.outerHtml(): the node and its subtree.
std::string outer_html(Node node, const SerialiseOptions& options = {});

/// jsoup Element.html(): the children only, trimmed.
std::string inner_html(Node node, const SerialiseOptions& options = {});

/// jsoup Elements.outerHtml(): each node's outer HTML, joined with "\n".
std::string outer_html(const std::vector<Node>& nodes, const SerialiseOptions& options = {});

} // namespace tovani::html
