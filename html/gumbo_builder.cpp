#include "html/parsers.h"

#include <gumbo.h>

#include <string>

namespace tovani::html {
namespace {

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
    GumboStringPiece name = e.original_tag;
    gumbo_tag_from_original_text(&name);
    return lower(std::string_view(name.data, name.length));
}

class Converter {
public:
    explicit Converter(DocumentBuilder& b) : b_(b) {}

    void document(const GumboNode* root) {
        const GumboDocument& d = root->v.document;
        if (d.has_doctype) {
            NodeId dt = b_.add(NodeKind::doctype, 0);
            b_.set_text(dt, d.name);
            // Gumbo does not tell an absent identifier from an empty one.
            if (*d.public_identifier || *d.system_identifier) {
                b_.add_attr(dt, "publicId", d.public_identifier);
                b_.add_attr(dt, "systemId", d.system_identifier);
            }
        }
        children(&d.children, 0, false);
    }

private:
    void children(const GumboVector* kids, NodeId parent, bool data) {
        for (unsigned i = 0; i < kids->length; ++i)
            node(static_cast<const GumboNode*>(kids->data[i]), parent, data);
    }

    void node(const GumboNode* n, NodeId parent, bool data) {
        switch (n->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& e = n->v.element;
            NodeId id = b_.add(NodeKind::element, parent);
            std::string name = element_name(e);
            b_.impl().nodes[id].name = b_.intern(name);
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                b_.add_attr(id, lower(a->name), a->value);
            }
            bool raw = e.tag == GUMBO_TAG_SCRIPT || e.tag == GUMBO_TAG_STYLE;
            children(&e.children, id, raw);
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            std::string_view t = n->v.text.text;
            // Adjacent text nodes are one node in the tree (gumbo splits around CDATA).
            auto& nodes = b_.impl().nodes;
            NodeId last = nodes[parent].last_child;
            NodeKind kind = data ? NodeKind::data : NodeKind::text;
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
            b_.set_text(b_.add(NodeKind::comment, parent), n->v.text.text);
            break;
        case GUMBO_NODE_DOCUMENT:
            break;
        }
    }

    DocumentBuilder& b_;
};

} // namespace

void build_with_gumbo(DocumentBuilder& builder, std::string_view page) {
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* out = gumbo_parse_with_options(&options, page.data(), page.size());
    if (!out)
        return;
    Converter(builder).document(out->document);
    gumbo_destroy_output(&options, out);
}

} // namespace tovani::html
