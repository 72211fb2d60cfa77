#pragma once
// The storage behind Document, shared by the parsers (through DocumentBuilder) and the queries.
// Not part of the public interface.

#include <string>
#include <string_view>
#include <vector>

#include "html/document.h"

namespace tovani::html {

using detail::NodeRecord;

struct AttrRecord {
    std::uint32_t name_begin, name_size, value_begin, value_size;
};

struct Document::Impl {
    std::string text;                     ///< the input (normalised) followed by decoded texts
    std::vector<NodeRecord> nodes;        ///< in document order once built
    std::vector<AttrRecord> attrs;        ///< each element's attributes contiguous
    std::vector<std::string> extra_names; ///< names of atoms from tag::known_count up
    ParsedBy parsed_by = ParsedBy::none;
    std::string refusal;

    std::string_view slice(std::uint32_t begin, std::uint32_t size) const {
        return std::string_view(text.data() + begin, size);
    }
    std::string_view name_of(Atom atom) const {
        return atom < tag::known_count ? known_tag_name(atom)
                                       : std::string_view(extra_names[atom - tag::known_count]);
    }
    const NodeRecord& at(NodeId id) const { return nodes[id]; }
};

/// Appends nodes to a document under construction; `finish` fixes indexes and order.
class DocumentBuilder {
public:
    explicit DocumentBuilder(Document& doc);
    Document::Impl& impl() { return *impl_; }

    NodeId add(NodeKind kind, NodeId parent);
    /// A node not yet in the tree; `append` places it.
    NodeId create(NodeKind kind);
    void append(NodeId parent, NodeId child);
    /// Stores `s` after the texts already held; returns its offset.
    std::uint32_t store(std::string_view s);
    Atom intern(std::string_view lower_name);
    /// Adds an attribute to `element`, which must be the last element given attributes.
    void add_attr(NodeId element, std::string_view name, std::string_view value);
    void set_text(NodeId node, std::string_view s);
    /// Recomputes element indexes and subtree ends, renumbering nodes into document order
    /// when a builder appended out of order.
    void finish();

private:
    Document::Impl* impl_;
};

} // namespace tovani::html
