/*
 * Turns a node and its subtree back into HTML or XML text. A Printer walks the subtree without
 * recursion, calling head when it enters a node and tail when it leaves an element, and appends
 * everything to one string. The script/style skip rule is applied both in the walk and in the
 * sibling helpers, so skipped subtrees are never visited and never count as siblings. Line breaks
 * and indentation depend on tag_flags bits (block, format-as-block, empty, preserve-space) and on
 * the printed neighbours. Each public function builds one Printer, taking XML mode from the node's
 * document.
 */
#include "html/serialise.h"

#include <algorithm>

#include "html/text.h"

namespace tovani::html {
namespace {

// The five characters collapsed during normalisation; any other byte, vertical tab included,
// passes through as text.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Exact, case-sensitive linear lookup, so an attribute name must already be lowercase to count as
// boolean.
bool is_boolean_attribute(std::string_view name) {
    static constexpr std::string_view names[] = {
        "allowfullscreen", "async",    "autofocus", "checked",   "compact",
        "declare",         "default",  "defer",     "disabled",  "formnovalidate",
        "hidden",          "inert",    "ismap",     "itemscope", "multiple",
        "muted",           "nohref",   "noresize",  "noshade",   "novalidate",
        "nowrap",          "open",     "readonly",  "required",  "reversed",
        "seamless",        "selected", "sortable",  "truespeed", "typemustmatch"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Folds only A–Z, so bytes above 0x7F must match exactly; for example "CHECKED" equals "checked".
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x | 0x20);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y | 0x20);
        if (x != y)
            return false;
    }
    return true;
}

// Checks the given node and at most five of its ancestors, stopping at the first non-element. For
// text in pre > span > b, the walk sees b, then span, then finds pre at step 2; a pre seven levels
// up is not seen.
bool preserves_whitespace(Node parent) {
    Node el = parent;
    for (int i = 0; i < 6 && el && el.is_element(); ++i) {
        if (tag_flags(el.tag()) & flag_preserve_space)
            return true;
        el = el.parent();
    }
    return false;
}

// Holds a reference to the options, so it must not outlive them; one Printer accumulates output
// across several print calls.
class Printer {
public:
    Printer(const SerialiseOptions& options, bool xml) : opt_(options), xml_(xml) {}

    // Depth-first walk with an explicit depth that starts at 0 for root wherever root sits in the
    // document. It descends to the first printed child; otherwise it emits tails while climbing
    // until a node has a next printed sibling. It returns right after root's tail, so root's own
    // siblings are never printed.
    void print(Node root) {
        if (skipped(root))
            return;
        Node n = root;
        int depth = 0;
        while (n) {
            head(n, depth);
            Node c = n.first_child();
            while (c && skipped(c))
                c = c.next_sibling();
            if (c) {
                n = c;
                ++depth;
                continue;
            }
            while (true) {
                tail(n, depth);
                if (n == root)
                    return;
                if (Node s = next(n)) {
                    n = s;
                    break;
                }
                n = n.parent();
                --depth;
            }
        }
    }
    // Moves the buffer out; inner_html calls it once, after all children are printed.
    std::string take() { return std::move(out_); }

private:
    // Removed script and style elements; their subtrees are never entered.
    bool skipped(Node n) const {
        return opt_.skip_script_style && n.is_element() &&
               (n.tag() == tag::script || n.tag() == tag::style);
    }

    // Siblings as printed: skipped script and style are gone.
    Node prev(Node n) const {
        Node p = n.previous_sibling();
        while (p && skipped(p))
            p = p.previous_sibling();
        return p;
    }
    Node next(Node n) const {
        Node p = n.next_sibling();
        while (p && skipped(p))
            p = p.next_sibling();
        return p;
    }
    // Counts only printed children. An element whose only child is a skipped script counts as
    // childless, which changes its empty-tag form and whether it gets a closing tag.
    bool has_children(Node n) const {
        for (Node c = n.first_child(); c; c = c.next_sibling())
            if (!skipped(c))
                return true;
        return false;
    }

    // The document is jsoup's "#root" element, an unknown tag: not a block, formatted as one.
    std::uint32_t flags(Node n) const {
        if (n.kind() == NodeKind::document)
            return flag_format_block;
        return n.is_element() ? tag_flags(n.tag()) : 0;
    }
    static bool element_like(Node n) {
        return n && (n.is_element() || n.kind() == NodeKind::document);
    }
    bool format_as_block(Node n) const { return flags(n) & flag_format_block; }
    bool block(Node n) const { return flags(n) & flag_block; }

    // A newline, then one space per depth level, capped at 30; depth 3 gives "\n" followed by
    // three spaces.
    void indent(int depth) {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(std::min(depth, 30)), ' ');
    }

    bool is_blank_text(Node n) const { return n.kind() == NodeKind::text && is_blank(n.value()); }

    // jsoup Node.isEffectivelyFirst: first of its siblings, or second after blank text.
    bool effectively_first(Node n) const {
        Node p = prev(n);
        if (!p)
            return true;
        // A node whose single printed predecessor is blank text still counts as first.
        return !prev(p) && is_blank_text(p);
    }

    // An element gets a line break when it is a block or its parent formats as a block, unless it
    // is inlineable or sits in preserved whitespace. Inlineable means a non-block element other
    // than br, inside a block parent or no parent, that is not effectively first. Example: a span
    // as the second child of a div has format_block true from the div, but it is inlineable, so no
    // break.
    bool should_indent(Node el) const {
        if (!opt_.pretty)
            return false;
        Node parent = el.parent();
        bool format_block = block(el) || (parent && format_as_block(parent));
        bool inlineable = !block(el) && (!parent || block(parent)) && !effectively_first(el) &&
                          el.tag() != tag::br;
        return format_block && !inlineable && !preserves_whitespace(parent);
    }

    // With normalise, each run of whitespace becomes one space. trim_leading drops whitespace
    // before the first other character. trim_trailing holds whitespace back in skipped_white and
    // writes a single space only if more content follows. With both trims, "  a  b  " prints as "a
    // b".
    void escape(std::string_view s, bool in_attribute, bool normalise, bool trim_leading,
                bool trim_trailing) {
        bool last_white = false, reached_non_white = false, skipped_white = false;
        for (std::size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (normalise) {
                if (is_space(c)) {
                    // When normalising, tab, newline and CR are consumed here, so the
                    // '\t'/'\n'/'\r' case below is reached only without normalisation.
                    if ((trim_leading && !reached_non_white) || last_white)
                        continue;
                    if (trim_trailing) {
                        skipped_white = true;
                        continue;
                    }
                    out_.push_back(' ');
                    last_white = true;
                    continue;
                }
                last_white = false;
                reached_non_white = true;
                if (skipped_white) {
                    out_.push_back(' ');
                    skipped_white = false;
                }
            }
            auto u = static_cast<unsigned char>(c);
            // '&' is always escaped. '<' is escaped except inside HTML attributes. '>' is escaped
            // only outside attributes. '"' is escaped only inside attributes.
            switch (c) {
            case '&':
                out_ += "&amp;";
                break;
            case '<':
                if (!in_attribute || xml_)
                    out_ += "&lt;";
                else
                    out_.push_back(c);
                break;
            case '>':
                if (!in_attribute)
                    out_ += "&gt;";
                else
                    out_.push_back(c);
                break;
            case '"':
                if (in_attribute)
                    out_ += "&quot;";
                else
                    out_.push_back(c);
                break;
            case '\t':
            case '\n':
            case '\r':
                out_.push_back(c);
                break;
            default:
                // Bytes C2 A0 are the UTF-8 encoding of U+00A0; both are consumed and written as a
                // named entity in HTML or a numeric one in XML.
                if (u == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
                    out_ += xml_ ? "&#xa0;" : "&nbsp;";
                    ++i;
                } else if (u < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out_ += "&#x";
                    if (u >= 0x10)
                        out_.push_back(hex[u >> 4]);
                    out_.push_back(hex[u & 15]);
                    out_.push_back(';');
                } else {
                    out_.push_back(c);
                }
            }
        }
    }

    void head(Node n, int depth) {
        if (skipped(n))
            return;
        switch (n.kind()) {
        case NodeKind::element: {
            // The empty-buffer check keeps output from starting with a newline.
            if (should_indent(n) && !out_.empty())
                indent(depth);
            out_.push_back('<');
            out_.append(n.tag_name());
            for (const Attribute& a : n.attributes()) {
                out_.push_back(' ');
                out_.append(a.name);
                // In HTML, a boolean attribute whose value is empty or equals its name (ignoring
                // case) prints as the bare name, so checked="CHECKED" becomes checked. XML always
                // writes the value.
                if (!xml_ && (a.value.empty() || iequals(a.value, a.name)) &&
                    is_boolean_attribute(a.name))
                    continue;
                out_ += "=\"";
                escape(a.value, true, false, false, false);
                out_.push_back('"');
            }
            // An empty-flag tag with no printed children closes itself with " />" in XML and ends
            // with a plain ">" in HTML; tail then adds no closing tag.
            bool empty_tag = (flags(n) & flag_empty) && !has_children(n);
            out_ += empty_tag && xml_ ? " />" : ">";
            break;
        }
        case NodeKind::text: {
            Node parent = n.parent();
            bool parent_element = element_like(parent);
            bool normalise = opt_.pretty && !preserves_whitespace(parent);
            bool like_block = parent_element && (block(parent) || format_as_block(parent));
            bool trim_leading = false, trim_trailing = false;
            if (normalise) {
                Node nx = next(n), pv = prev(n);
                // Leading whitespace is trimmed for the first printed child of a block-like
                // parent, or for any text directly under the document.
                trim_leading =
                    (like_block && !pv) || (parent && parent.kind() == NodeKind::document);
                trim_trailing = like_block && !nx;
                bool blank = is_blank(n.value());
                // Blank text is dropped when a break comes anyway: the next node is an indented
                // element or blank text, or the previous node is a block or br.
                bool could_skip = (nx && nx.is_element() && should_indent(nx)) ||
                                  (nx && nx.kind() == NodeKind::text && is_blank(nx.value())) ||
                                  (pv && pv.is_element() && (block(pv) || pv.tag() == tag::br));
                if (could_skip && blank)
                    return;
                // A break goes before non-blank text that opens a format-as-block parent, and
                // before any text that follows a br.
                if ((!pv && parent_element && format_as_block(parent) && !blank) ||
                    (pv && pv.is_element() && pv.tag() == tag::br))
                    indent(depth);
            }
            escape(n.value(), false, normalise, trim_leading, trim_trailing);
            break;
        }
        // Data node content is appended verbatim, with no escaping.
        case NodeKind::data:
            out_.append(n.value());
            break;
        case NodeKind::comment: {
            Node parent = n.parent();
            // A comment starts a new line when it is effectively first in a format-as-block parent
            // and output has already begun.
            if (opt_.pretty && effectively_first(n) && element_like(parent) &&
                format_as_block(parent) && !out_.empty())
                indent(depth);
            out_ += "<!--";
            out_.append(n.value());
            out_ += "-->";
            break;
        }
        case NodeKind::doctype: {
            if (opt_.pretty && prev(n))
                out_.push_back('\n');
            auto pub = n.attr("publicId");
            auto sys = n.attr("systemId");
            bool ids = (pub && !pub->empty()) || (sys && !sys->empty());
            // The keyword is uppercase when a public or system id is present, or in XML; otherwise
            // it is lowercase, as in "<!doctype html>".
            out_ += ids || xml_ ? "<!DOCTYPE" : "<!doctype";
            if (!n.value().empty()) {
                out_.push_back(' ');
                out_.append(n.value());
            }
            if (pub && !pub->empty()) {
                out_ += " PUBLIC \"";
                out_.append(*pub);
                out_.push_back('"');
            } else if (sys && !sys->empty()) {
                out_ += " SYSTEM";
            }
            if (sys && !sys->empty()) {
                out_ += " \"";
                out_.append(*sys);
                out_.push_back('"');
            }
            out_.push_back('>');
            break;
        }
        case NodeKind::document:
            break;
        }
    }

    // Only elements get closing tags, and empty-flag elements without printed children get none.
    // In pretty mode, the closing tag goes on its own line for format-as-block elements that have
    // children, unless whitespace is preserved from the parent upward.
    void tail(Node n, int depth) {
        if (skipped(n) || !n.is_element())
            return;
        bool children = has_children(n);
        if (!children && (flags(n) & flag_empty))
            return;
        if (opt_.pretty && children && format_as_block(n) && !preserves_whitespace(n.parent()))
            indent(depth);
        out_ += "</";
        out_.append(n.tag_name());
        out_.push_back('>');
    }

    const SerialiseOptions& opt_;
    bool xml_;
    std::string out_;
};

// Strips every byte up to and including space, all control characters among them, which is a wider
// set than is_space.
std::string trim(std::string s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

} // namespace

// A null node gives an empty string. A document goes to inner_html, so its text is its children's
// text, trimmed when pretty.
std::string outer_html(Node node, const SerialiseOptions& options) {
    if (!node)
        return {};
    if (node.kind() == NodeKind::document)
        return inner_html(node, options);
    Printer p(options, node.document().is_xml());
    p.print(node);
    return p.take();
}

// All children share one Printer and each starts at depth 0; trimming happens only in pretty mode.
std::string inner_html(Node node, const SerialiseOptions& options) {
    if (!node)
        return {};
    Printer p(options, node.document().is_xml());
    for (Node c = node.first_child(); c; c = c.next_sibling())
        p.print(c);
    std::string out = p.take();
    return options.pretty ? trim(std::move(out)) : out;
}

// A newline is added only after non-empty output, so a leading empty result adds no blank line.
std::string outer_html(const std::vector<Node>& nodes, const SerialiseOptions& options) {
    std::string out;
    for (const Node& n : nodes) {
        if (!out.empty())
            out.push_back('\n');
        out += outer_html(n, options);
    }
    return out;
}

} // namespace tovani::html
