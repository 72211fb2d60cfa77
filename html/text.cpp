/*
 * Computes the text views of a node: text, whole_text and data walk the whole subtree with
 * traverse, while own_text, text_nodes and whole_own_text only loop over direct children. The
 * normalised views send each text node through append_normalised unless an element up to six
 * levels above preserves white space. They pass along whether the accumulator already ends in a
 * space, so a run split across nodes still collapses to one space. The trimmed results use Java
 * trim rules, which cut every byte up to U+0020, not only the white space the normaliser
 * recognises.
 */
#include "html/text.h"

#include "html/traverse.h"

namespace tovani::html {
namespace {

bool is_jsoup_space(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == 0xA0;
}

// Decodes one code point of valid UTF-8 (the document holds only valid UTF-8).
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The lead byte gives the count of continuation bytes, and the mask keeps its payload bits:
    // for "é" (C3 A9) extra is 1, the mask 0x1F leaves 0x03, and (0x03 << 6) | 0x29 gives U+00E9.
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += extra + 1;
    return cp;
}

bool last_is_space(const std::string& accum) {
    return !accum.empty() && accum.back() == ' ';
}

// jsoup StringUtil.appendNormalisedWhitespace.
void append_normalised(std::string& accum, std::string_view s, bool strip_leading) {
    // Runs collapse within this string through last_white. Across strings, the caller sets
    // strip_leading when the accumulator already ends in a space, so "a " followed by "  b" yields
    // "a b". U+200B and U+00AD are dropped without touching last_white, so space, U+200B, space
    // still becomes one space.
    bool last_white = false, reached_non_white = false;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t c = next_code_point(s, i);
        if (is_jsoup_space(c)) {
            if ((strip_leading && !reached_non_white) || last_white)
                continue;
            accum.push_back(' ');
            last_white = true;
        } else if (c != 0x200B && c != 0xAD) {
            accum.append(s.substr(start, i - start));
            last_white = false;
            reached_non_white = true;
        }
    }
}

// Java String.trim(): everything up to U+0020 at both ends.
std::string java_trim(std::string s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

bool preserves_whitespace(Node parent) {
    Node el = parent;
    // Checks the parent and at most five more ancestors, stopping early at the first non-element
    // such as the document. Text in an em inside span, i, b, code and pre still finds the pre; one
    // more level out it would not.
    for (int i = 0; i < 6 && el && el.is_element(); ++i) {
        if (tag_flags(el.tag()) & flag_preserve_space)
            return true;
        el = el.parent();
    }
    return false;
}

void append_text_node(std::string& accum, Node text_node) {
    if (preserves_whitespace(text_node.parent()))
        accum.append(text_node.value());
    else
        append_normalised(accum, text_node.value(), last_is_space(accum));
}

bool is_block(Node n) {
    return n.is_element() && (tag_flags(n.tag()) & flag_block);
}

} // namespace

std::string text(Node node) {
    if (!node)
        return {};
    // A text node is normalised but not trimmed, so "  a  " gives " a ", while an element's text
    // is trimmed.
    if (node.kind() == NodeKind::text)
        return normalise_whitespace(node.value());
    std::string accum;
    traverse(
        node,
        [&](Node n, int) {
            if (n.kind() == NodeKind::text) {
                append_text_node(accum, n);
            } else if (n.is_element()) {
                // A space goes before a block element or br only once some text has been gathered.
                if (!accum.empty() && (is_block(n) || n.tag() == tag::br) && !last_is_space(accum))
                    accum.push_back(' ');
            }
        },
        [&](Node n, int) {
            if (!is_block(n))
                return;
            Node next = n.next_sibling();
            if (!next)
                return;
            // After a block element, a following text node or an element without flag_format_block
            // gets a space. Names outside the known table carry only flag_format_block, so such a
            // sibling gets none here. For "<div>a</div>b" the tail of div adds the space that
            // makes "a b".
            bool spaced = next.kind() == NodeKind::text ||
                          (next.is_element() && !(tag_flags(next.tag()) & flag_format_block));
            if (spaced && !last_is_space(accum))
                accum.push_back(' ');
        });
    return java_trim(std::move(accum));
}

std::string own_text(Node node) {
    std::string accum;
    if (!node)
        return accum;
    for (Node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.kind() == NodeKind::text)
            append_text_node(accum, c);
        else if (c.is_element() && c.tag() == tag::br && !last_is_space(accum))
            accum.push_back(' ');
    }
    return java_trim(std::move(accum));
}

std::vector<std::string> text_nodes(Node node) {
    std::vector<std::string> out;
    if (!node)
        return out;
    for (Node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.kind() != NodeKind::text)
            continue;
        std::string t = java_trim(normalise_whitespace(c.value()));
        if (!t.empty())
            out.push_back(std::move(t));
    }
    return out;
}

std::string whole_text(Node node) {
    std::string accum;
    if (!node)
        return accum;
    traverse(
        node,
        [&](Node n, int) {
            if (n.kind() == NodeKind::text)
                accum.append(n.value());
            else if (n.is_element() && n.tag() == tag::br)
                accum.push_back('\n');
        },
        [](Node, int) {});
    return accum;
}

std::string whole_own_text(Node node) {
    std::string accum;
    if (!node)
        return accum;
    for (Node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.kind() == NodeKind::text)
            accum.append(c.value());
        else if (c.is_element() && c.tag() == tag::br)
            accum.push_back('\n');
    }
    return accum;
}

std::string data(Node node) {
    std::string accum;
    if (!node)
        return accum;
    traverse(
        node,
        [&](Node n, int) {
            // The node itself is skipped, so only data and comment nodes below it count.
            if (n != node && (n.kind() == NodeKind::data || n.kind() == NodeKind::comment))
                accum.append(n.value());
        },
        [](Node, int) {});
    return accum;
}

std::string normalise_whitespace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_normalised(out, s, false);
    return out;
}

bool is_blank(std::string_view s) {
    for (char c : s)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'))
            return false;
    return true;
}

} // namespace tovani::html
