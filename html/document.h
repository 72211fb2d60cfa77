#pragma once
// A parsed HTML (or XML) page as one immutable tree: parse once, query many times.
//
// The document owns every node, name and text; `Node` handles are two words, cheap to copy,
// and valid while the document they came from lives at its address (hold documents by
// `std::shared_ptr<const Document>` when handles outlive a scope). All const member functions
// are safe to call from several threads at once.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/tags.h"

namespace tovani::html {

enum class NodeKind : std::uint8_t {
    document, ///< the root of every tree
    doctype,  ///< name in `value()`, public and system ids as attributes `publicId`, `systemId`
    element,  ///< tag name (lower case in HTML) and attributes in source order
    text,     ///< character data, references decoded
    comment,  ///< the text between `<!--` and `-->`
    data,     ///< the raw text inside script and style (jsoup's DataNode)
};

using NodeId = std::uint32_t;
inline constexpr NodeId no_node = 0xFFFFFFFFu;

class Document;

namespace detail {
/// One node's links and where its texts lie in its document; read through `Node`.
struct NodeRecord {
    NodeId parent = no_node;
    NodeId first_child = no_node;
    NodeId last_child = no_node;
    NodeId next = no_node;
    NodeId prev = no_node;
    std::uint32_t text_begin = 0; ///< content of text, data, comment; doctype name
    std::uint32_t text_size = 0;
    std::uint32_t attr_begin = 0;
    std::uint32_t attr_count = 0;
    Atom name = 0;
    std::uint32_t element_index = 0;    ///< among element siblings
    std::uint32_t element_children = 0; ///< count of element children
    NodeId subtree_end = 0;             ///< one past the last descendant
    NodeKind kind = NodeKind::document;
};
} // namespace detail

/// One attribute of an element: both views live as long as the document.
struct Attribute {
    std::string_view name; ///< lower case in HTML documents
    std::string_view value;
};

/// A handle to one node of a document; the default handle is null (false).
class Node {
public:
    Node() = default;
    Node(const Document* doc, NodeId id) : doc_(id == no_node ? nullptr : doc), id_(id) {}

    explicit operator bool() const { return doc_ != nullptr; }
    bool operator==(const Node& o) const { return doc_ == o.doc_ && id_ == o.id_; }
    /// Document order: nodes earlier in the source compare less.
    bool operator<(const Node& o) const { return id_ < o.id_; }

    const Document& document() const { return *doc_; }
    /// Position in document order (the node's index in its document).
    NodeId index() const { return id_; }

    NodeKind kind() const { return record().kind; }
    bool is_element() const { return doc_ && kind() == NodeKind::element; }
    /// Tag name of an element, empty for other kinds.
    std::string_view tag_name() const;
    /// The tag as an atom (see tags.h); only meaningful for elements.
    Atom tag() const { return record().name; }
    /// Text of a text, data or comment node; the name of a doctype; empty otherwise.
    std::string_view value() const;

    Node parent() const { return Node(doc_, record().parent); }
    Node first_child() const { return Node(doc_, record().first_child); }
    Node last_child() const { return Node(doc_, record().last_child); }
    Node next_sibling() const { return Node(doc_, record().next); }
    Node previous_sibling() const { return Node(doc_, record().prev); }
    Node first_element_child() const;
    Node last_element_child() const;
    Node next_element_sibling() const;
    Node previous_element_sibling() const;
    /// Index among the element children of the parent (jsoup's elementSiblingIndex); 0 for
    /// nodes that are not elements.
    std::size_t element_index() const { return record().element_index; }
    /// Number of element children.
    std::size_t element_child_count() const { return record().element_children; }
    /// Element children in order.
    std::vector<Node> children() const;
    /// Every child node (elements, texts, comments, data) in order.
    std::vector<Node> child_nodes() const;

    /// Attributes in source order (duplicates already dropped by the parser).
    std::vector<Attribute> attributes() const;
    std::size_t attribute_count() const;
    /// The value of attribute `name` (ASCII case-insensitive), or nullopt when absent.
    std::optional<std::string_view> attr(std::string_view name) const;
    bool has_attr(std::string_view name) const { return attr(name).has_value(); }
    /// The `id` attribute, or empty.
    std::string_view id_attr() const;
    /// Whether the class attribute holds `name` (whitespace-separated, ASCII case-insensitive).
    bool has_class(std::string_view name) const;
    /// The class attribute split on whitespace.
    std::vector<std::string_view> class_names() const;

    /// Whether `this` is `other` or one of its descendants.
    bool is_inside(const Node& other) const;
    /// One past the last node of this node's subtree in document order.
    NodeId subtree_end() const { return record().subtree_end; }

private:
    inline const detail::NodeRecord& record() const;

    const Document* doc_ = nullptr;
    NodeId id_ = no_node;
};

struct ParseOptions {
    enum class Syntax : std::uint8_t {
        detect, ///< XML when the text (after white space) starts with `<?xml`, else HTML
        html,
        xml,
    };
    enum class Engine : std::uint8_t {
        fast_then_reference, ///< the own tree builder, handing unusual input to gumbo
        reference,           ///< gumbo for every HTML page
        fast_only,           ///< the own tree builder or nothing: for tests and fuzzing
    };
    Syntax syntax = Syntax::detect;
    Engine engine = Engine::fast_then_reference;
};

/// Which builder made the tree.
enum class ParsedBy : std::uint8_t { fast_path, reference, xml, none };

class Document {
public:
    /// Parses `text` (UTF-8; invalid sequences, controls other than white space and
    /// noncharacters become U+FFFD as gumbo reads them; a leading BOM is dropped). HTML
    /// is parsed as HTML5 does (html, head and body always exist); XML keeps the names' case and
    /// adds nothing. With `Engine::fast_only` a page the fast builder refuses gives an empty
    /// document with `parsed_by() == ParsedBy::none`.
    static Document parse(std::string_view text, const ParseOptions& options = {});
    /// `parse` into a shared document, the form the rule engine keeps. Re-reading an element's
    /// HTML (jsoup's Jsoup.parse of a fragment) is a `parse` of that text: a whole document.
    static std::shared_ptr<const Document> parse_shared(std::string_view text,
                                                        const ParseOptions& options = {});

    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    /// The document node.
    Node root() const { return Node(this, 0); }
    /// The first element child of the document (html in HTML documents).
    Node document_element() const;
    /// html > head and html > body; null in XML documents.
    Node head() const;
    Node body() const;
    Node node(NodeId id) const { return Node(this, id < node_count() ? id : no_node); }
    std::size_t node_count() const;

    ParsedBy parsed_by() const;
    bool is_xml() const { return parsed_by() == ParsedBy::xml; }
    /// Why the fast builder handed the page to gumbo (a short phrase); empty when it did not.
    std::string_view fast_path_refusal() const;
    /// Bytes held by the tree: nodes, attributes, names and texts.
    std::size_t memory_bytes() const;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    friend class DocumentBuilder;
    friend class Node;
    std::unique_ptr<Impl> impl_;
    const detail::NodeRecord* records_ = nullptr; ///< the nodes of `impl_`, for inline reads
};

inline const detail::NodeRecord& Node::record() const {
    return doc_->records_[id_];
}

/// The tree in html5lib's test format ("| <html>", two spaces a level, attributes sorted by
/// name, text in quotes), for tests and the differential fuzzer.
std::string debug_tree(const Document& doc);

} // namespace tovani::html
