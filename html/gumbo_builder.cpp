/*
 * Turns a gumbo parse of an HTML page into the tree held by a DocumentBuilder. build_with_gumbo
 * copies the page, parses it and hands the root to a Converter. The Converter walks the children
 * depth first and adds elements, attributes, text, comments and the doctype through the builder.
 * Gumbo gives the doctype no position, so it is placed by scanning the source. Every call to valid
 * shares one scratch buffer.
 */
#include "html/parsers.h"

#include <gumbo.h>

#include <string>

namespace tovani::html {
namespace {

// Lowercases ASCII A–Z only; every other byte, including UTF-8 sequences, passes unchanged, so
// "DiV" becomes "div".
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c | 0x20);
    return out;
}

std::string element_name(const GumboElement& e) {
    if (e.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(e.tag);
    // The name from the start tag's source text; gumbo's text begins at a dropped "</>" when
    // one came just before, so this skips those and cuts the name as its tokenizer does.
    std::string_view name(e.original_tag.data ? e.original_tag.data : "", e.original_tag.length);
    while (name.substr(0, 3) == "</>")
        name.remove_prefix(3);
    if (!name.empty() && name[0] == '<')
        name.remove_prefix(1);
    // For "<My-Tag/>" the '<' is dropped, the cut falls at '/', and lower gives "my-tag".
    std::size_t end = name.find_first_of(" \t\n\f\r/>");
    if (end != std::string_view::npos)
        name = name.substr(0, end);
    return lower(name);
}

class Converter {
public:
    explicit Converter(DocumentBuilder& b) : b_(b) {}

    // Gumbo writes numeric references past U+10FFFF as bytes that are not UTF-8.
    std::string_view valid(std::string_view s) {
        // When repair_utf8 returns true the view points into scratch_, which lasts only until the
        // next call, so each caller hands the result straight to the builder.
        return repair_utf8(s, scratch_) ? std::string_view(scratch_) : s;
    }

    // Top-level nodes get parent id 0. The doctype goes before the first child that starts after
    // its offset. With npos no child qualifies, so it is appended after the loop.
    void document(const GumboNode* root, std::string_view page) {
        const GumboDocument& d = root->v.document;
        // Gumbo keeps no place for the doctype: it goes where its tag is among the comments
        // before it, found in the source outside those comments.
        std::size_t doctype_at = d.has_doctype ? find_doctype(d, page) : std::string_view::npos;
        bool placed = !d.has_doctype;
        for (unsigned i = 0; i < d.children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(d.children.data[i]);
            if (!placed && start_of(child) > doctype_at) {
                doctype(d);
                placed = true;
            }
            node(child, 0, false);
        }
        if (!placed)
            doctype(d);
    }

private:
    // Elements and templates keep their source offset in v.element; every other kind keeps it in
    // v.text.
    static std::size_t start_of(const GumboNode* n) {
        if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE)
            return n->v.element.start_pos.offset;
        return n->v.text.start_pos.offset;
    }

    // Finds "<!doctype" in any letter case. If a match lies strictly inside a top-level comment's
    // source span, scanning resumes at that comment's end. Returns npos when no match remains.
    static std::size_t find_doctype(const GumboDocument& d, std::string_view page) {
        std::size_t from = 0;
        while (true) {
            std::size_t at = std::string_view::npos;
            // The bound keeps the two-byte check and the 7-byte word inside the page.
            for (std::size_t i = from; i + 9 <= page.size(); ++i) {
                if (page[i] != '<' || page[i + 1] != '!')
                    continue;
                std::string word(page.substr(i + 2, 7));
                for (char& c : word)
                    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
                if (word == "doctype") {
                    at = i;
                    break;
                }
            }
            if (at == std::string_view::npos)
                return at;
            bool inside = false;
            for (unsigned i = 0; i < d.children.length && !inside; ++i) {
                const auto* c = static_cast<const GumboNode*>(d.children.data[i]);
                if (c->type != GUMBO_NODE_COMMENT)
                    continue;
                std::size_t b = c->v.text.start_pos.offset;
                std::size_t e = b + c->v.text.original_text.length;
                if (at > b && at < e) {
                    inside = true;
                    from = e;
                }
            }
            if (!inside)
                return at;
        }
    }

    void doctype(const GumboDocument& d) {
        NodeId dt = b_.add(NodeKind::doctype, 0);
        b_.set_text(dt, d.name);
        // Gumbo does not tell an absent identifier from an empty one.
        if (*d.public_identifier || *d.system_identifier) {
            b_.add_attr(dt, "publicId", d.public_identifier);
            b_.add_attr(dt, "systemId", d.system_identifier);
        }
    }

    void children(const GumboVector* kids, NodeId parent, bool data) {
        for (unsigned i = 0; i < kids->length; ++i)
            node(static_cast<const GumboNode*>(kids->data[i]), parent, data);
    }

    // data is true only for the direct children of script and style. Their text becomes
    // NodeKind::data, and each nested element works out its own flag.
    void node(const GumboNode* n, NodeId parent, bool data) {
        switch (n->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& e = n->v.element;
            NodeId id = b_.add(NodeKind::element, parent);
            std::string name = element_name(e);
            // The interned name is written straight into the builder's node record.
            b_.impl().nodes[id].name = b_.intern(name);
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                std::string name = lower(a->name);
                b_.add_attr(id, name, valid(a->value));
            }
            bool raw = e.tag == GUMBO_TAG_SCRIPT || e.tag == GUMBO_TAG_STYLE;
            children(&e.children, id, raw);
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            std::string_view t = valid(n->v.text.text);
            // Adjacent text nodes are one node in the tree (gumbo splits around CDATA).
            auto& nodes = b_.impl().nodes;
            NodeId last = nodes[parent].last_child;
            NodeKind kind = data ? NodeKind::data : NodeKind::text;
            // Merging happens only with a last child of the same kind. For example, "a" followed
            // by CDATA "b" under one parent becomes a single node "ab". The old text is copied
            // into joined before set_text, since the slice points into builder storage.
            if (last != no_node && nodes[last].kind == kind) {
                std::string joined(b_.impl().slice(nodes[last].text_begin, nodes[last].text_size));
                joined += t;
                b_.set_text(last, joined);
            } else {
                b_.set_text(b_.add(kind, parent), t);
            }
            break;
        }
        case GUMBO_NODE_COMMENT:
            b_.set_text(b_.add(NodeKind::comment, parent), valid(n->v.text.text));
            break;
        case GUMBO_NODE_DOCUMENT:
            break;
        }
    }

    DocumentBuilder& b_;
    std::string scratch_;
};

} // namespace

// If gumbo returns null, nothing is added. input outlives the Converter, so views into gumbo's
// tree stay valid until the output is destroyed.
void build_with_gumbo(DocumentBuilder& builder, std::string_view page) {
    // Gumbo's tree points into its input, and the document's text grows while converting.
    const std::string input(page);
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* out = gumbo_parse_with_options(&options, input.data(), input.size());
    if (!out)
        return;
    Converter(builder).document(out->document, input);
    gumbo_destroy_output(&options, out);
}

} // namespace tovani::html
