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
    // The name from the start tag's source text; gumbo's text begins at a dropped "</>" when
    // one came just before, so this skips those and cuts the name as its tokenizer does.
    std::string_view name(e.original_tag.data ? e.original_tag.data : "", e.original_tag.length);
    while (name.substr(0, 3) == "</>")
        name.remove_prefix(3);
    if (!name.empty() && name[0] == '<')
        name.remove_prefix(1);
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
        return repair_utf8(s, scratch_) ? std::string_view(scratch_) : s;
    }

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

void build_with_gumbo(DocumentBuilder& builder, std::string_view page) {
    // Gumbo's tree points into its input, and the document's text grows while converting.
    const std::string input(page);
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* out = gumbo_parse_with_options(&options, input.data(), input.size());
    if (!out)
        return;
    Converter(builder).document(out->document);
    gumbo_destroy_output(&options, out);
}

} // namespace tovani::html
