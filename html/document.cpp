/*
 * Implements the read side of a parsed page over flat arrays of node and attribute records, plus
 * the builder that fills them and `Document::parse`, which picks the XML, fast or gumbo builder.
 * Node handles find every link and text by index or offset into the document's `Impl`, so they
 * never hold pointers into growing storage. A builder creates and appends records and stores
 * strings, and `finish` must run once at the end. It renumbers the nodes into pre-order when
 * needed and fills `subtree_end`, `element_index` and `element_children`, which the inline queries
 * and `is_inside` depend on.
 */
#include "html/document.h"

#include <algorithm>

#include "html/document_impl.h"
#include "html/parsers.h"

namespace tovani::html {
namespace {

// Only A–Z get bit 0x20 set; bytes of 0x80 and above pass through, so UTF-8 names are compared
// byte for byte.
unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c | 0x20 : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(a[i])) !=
            ascii_lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// HTML white space: vertical tab (0x0B) is not in the set.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// A UTF-8 BOM followed by spaces is skipped, so "\xEF\xBB\xBF  <?xml" counts as XML. A BOM after
// the white space does not.
bool starts_with_xml_declaration(std::string_view text) {
    std::size_t i = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        i = 3;
    while (i < text.size() && is_space(text[i]))
        ++i;
    return text.substr(i, 5) == "<?xml";
}

} // namespace

// ---- Node ----

std::string_view Node::tag_name() const {
    // Non-elements return an empty view even though their `name` field holds the default atom 0.
    const auto& r = doc_->impl().at(id_);
    return r.kind == NodeKind::element ? doc_->impl().name_of(r.name) : std::string_view();
}

std::string_view Node::value() const {
    const auto& r = doc_->impl().at(id_);
    return doc_->impl().slice(r.text_begin, r.text_size);
}

Node Node::first_element_child() const {
    const auto& nodes = doc_->impl().nodes;
    // Walks the sibling chain and skips text, comment and data children, so the cost grows with
    // the number of non-element nodes in front of the first element.
    for (NodeId c = nodes[id_].first_child; c != no_node; c = nodes[c].next)
        if (nodes[c].kind == NodeKind::element)
            return Node(doc_, c);
    return {};
}

Node Node::last_element_child() const {
    const auto& nodes = doc_->impl().nodes;
    for (NodeId c = nodes[id_].last_child; c != no_node; c = nodes[c].prev)
        if (nodes[c].kind == NodeKind::element)
            return Node(doc_, c);
    return {};
}

Node Node::next_element_sibling() const {
    const auto& nodes = doc_->impl().nodes;
    for (NodeId c = nodes[id_].next; c != no_node; c = nodes[c].next)
        if (nodes[c].kind == NodeKind::element)
            return Node(doc_, c);
    return {};
}

Node Node::previous_element_sibling() const {
    const auto& nodes = doc_->impl().nodes;
    for (NodeId c = nodes[id_].prev; c != no_node; c = nodes[c].prev)
        if (nodes[c].kind == NodeKind::element)
            return Node(doc_, c);
    return {};
}

// The reservation uses the count that `finish` computed. A document that was never finished
// reports 0 here.
std::vector<Node> Node::children() const {
    std::vector<Node> out;
    out.reserve(element_child_count());
    for (Node c = first_element_child(); c; c = c.next_element_sibling())
        out.push_back(c);
    return out;
}

std::vector<Node> Node::child_nodes() const {
    std::vector<Node> out;
    for (Node c = first_child(); c; c = c.next_sibling())
        out.push_back(c);
    return out;
}

// An element's attributes are contiguous in `attrs` from `attr_begin`. `add_attr` keeps that
// layout only if each element's attributes are added together.
std::vector<Attribute> Node::attributes() const {
    const auto& impl = doc_->impl();
    const auto& r = impl.at(id_);
    std::vector<Attribute> out;
    out.reserve(r.attr_count);
    for (std::uint32_t i = 0; i < r.attr_count; ++i) {
        const auto& a = impl.attrs[r.attr_begin + i];
        out.push_back(
            {impl.slice(a.name_begin, a.name_size), impl.slice(a.value_begin, a.value_size)});
    }
    return out;
}

std::size_t Node::attribute_count() const {
    return doc_->impl().at(id_).attr_count;
}

// Linear scan that returns the first match in source order, using ASCII case-insensitive name
// comparison.
std::optional<std::string_view> Node::attr(std::string_view name) const {
    const auto& impl = doc_->impl();
    const auto& r = impl.at(id_);
    for (std::uint32_t i = 0; i < r.attr_count; ++i) {
        const auto& a = impl.attrs[r.attr_begin + i];
        if (iequals(impl.slice(a.name_begin, a.name_size), name))
            return impl.slice(a.value_begin, a.value_size);
    }
    return std::nullopt;
}

std::string_view Node::id_attr() const {
    return attr("id").value_or(std::string_view());
}

// Runs of white space produce no empty entries: "a  b " gives {"a", "b"}. Repeated names are all
// kept.
std::vector<std::string_view> Node::class_names() const {
    std::vector<std::string_view> out;
    std::string_view v = attr("class").value_or(std::string_view());
    std::size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && is_space(v[i]))
            ++i;
        std::size_t start = i;
        while (i < v.size() && !is_space(v[i]))
            ++i;
        if (i > start)
            out.push_back(v.substr(start, i - start));
    }
    return out;
}

// Same scan as `class_names` without building a vector; it stops at the first token equal to
// `name`, ignoring ASCII case.
bool Node::has_class(std::string_view name) const {
    std::string_view v = attr("class").value_or(std::string_view());
    std::size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && is_space(v[i]))
            ++i;
        std::size_t start = i;
        while (i < v.size() && !is_space(v[i]))
            ++i;
        if (i > start && iequals(v.substr(start, i - start), name))
            return true;
    }
    return false;
}

// Relies on pre-order numbering, in which a subtree is the contiguous range [id, subtree_end). A
// node with id 3 and subtree_end 7 contains nodes 3 to 6.
bool Node::is_inside(const Node& other) const {
    return doc_ == other.doc_ && id_ >= other.id_ && id_ < other.subtree_end();
}

// ---- Document ----

Document::Document() : impl_(std::make_unique<Impl>()) {
    // Gives an unparsed document a valid one-node tree: the root at index 0 covers only itself.
    impl_->nodes.push_back(NodeRecord{});
    impl_->nodes[0].subtree_end = 1;
    // `records_` caches the vector's data pointer for the inline `Node::record`. It must be
    // refreshed after anything that reallocates or swaps `nodes`, as `parse` does once building
    // ends.
    records_ = impl_->nodes.data();
}
Document::~Document() = default;
// Moving transfers the same `Impl`, so the node buffer stays where it is and the copied `records_`
// remains valid.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

std::size_t Document::node_count() const {
    return impl_->nodes.size();
}
ParsedBy Document::parsed_by() const {
    return impl_->parsed_by;
}
std::string_view Document::fast_path_refusal() const {
    return impl_->refusal;
}

// Counts capacities rather than sizes, so reserved but unused room is included.
std::size_t Document::memory_bytes() const {
    std::size_t names = 0;
    for (const auto& n : impl_->extra_names)
        names += n.capacity() + sizeof(n);
    return sizeof(Impl) + impl_->text.capacity() + impl_->nodes.capacity() * sizeof(NodeRecord) +
           impl_->attrs.capacity() * sizeof(AttrRecord) + names + impl_->refusal.capacity();
}

Node Document::document_element() const {
    return root().first_element_child();
}

// Looks only at direct element children of the document element, so a head nested deeper is not
// found.
Node Document::head() const {
    if (is_xml())
        return {};
    for (Node c = document_element().first_element_child(); c; c = c.next_element_sibling())
        if (c.tag() == tag::head)
            return c;
    return {};
}

// Returns a frameset in place of body when one comes first.
Node Document::body() const {
    if (is_xml())
        return {};
    for (Node c = document_element().first_element_child(); c; c = c.next_element_sibling())
        if (c.tag() == tag::body || c.tag() == tag::frameset)
            return c;
    return {};
}

Document Document::parse(std::string_view text, const ParseOptions& options) {
    Document doc;
    DocumentBuilder builder(doc);
    Impl& impl = *doc.impl_;
    // When `normalise_input` returns false, the text is copied into the document unchanged.
    if (!normalise_input(text, impl.text))
        impl.text.assign(text);
    // Room for decoded texts without moving the page for every reference.
    impl.text.reserve(impl.text.size() + impl.text.size() / 8 + 64);
    // Builders append decoded texts to `impl.text` while reading `page`. Stored strings are kept
    // as offsets, so they stay valid if the string reallocates.
    const std::string_view page(impl.text.data(), impl.text.size());

    // An explicit `xml` syntax forces the XML builder. `detect` chooses it only for a leading
    // declaration; anything else goes to the HTML engines.
    bool xml =
        options.syntax == ParseOptions::Syntax::xml ||
        (options.syntax == ParseOptions::Syntax::detect && starts_with_xml_declaration(page));
    if (xml) {
        build_xml(builder, page);
        impl.parsed_by = ParsedBy::xml;
    } else if (options.engine != ParseOptions::Engine::reference &&
               build_fast(builder, page, impl.refusal)) {
        impl.parsed_by = ParsedBy::fast_path;
    } else if (options.engine == ParseOptions::Engine::fast_only) {
        // A fresh document is returned rather than the partly built one, so the caller never sees
        // a half-made tree.
        Document empty;
        empty.impl_->refusal = std::move(impl.refusal);
        return empty;
    } else {
        // The fast builder may have stopped half way: start again from the page alone.
        std::string refusal = std::move(impl.refusal);
        // Undoes everything the fast builder did: the root is reset alone, and the text is
        // truncated back to the normalised page, dropping texts that builder appended.
        impl.nodes.resize(1);
        impl.nodes[0] = NodeRecord{};
        impl.attrs.clear();
        impl.extra_names.clear();
        impl.text.resize(page.size());
        build_with_gumbo(builder, std::string_view(impl.text.data(), impl.text.size()));
        impl.parsed_by = ParsedBy::reference;
        // The refusal is kept only when the fast builder was actually tried.
        impl.refusal = options.engine == ParseOptions::Engine::reference ? std::string() : refusal;
    }
    // Every successful path ends here so that numbering and counts are set before the document is
    // read.
    builder.finish();
    doc.records_ = impl.nodes.data();
    return doc;
}

std::shared_ptr<const Document> Document::parse_shared(std::string_view text,
                                                       const ParseOptions& options) {
    // The parsed document moves into the shared object, carrying its `Impl` with it.
    return std::make_shared<const Document>(parse(text, options));
}

// ---- DocumentBuilder ----

DocumentBuilder::DocumentBuilder(Document& doc) : impl_(doc.impl_.get()) {}

// A node's id is its index at creation time. The node stays unlinked until `append`.
NodeId DocumentBuilder::create(NodeKind kind) {
    auto id = static_cast<NodeId>(impl_->nodes.size());
    impl_->nodes.emplace_back();
    impl_->nodes.back().kind = kind;
    return id;
}

// Links `child` as the last child of `parent`. The child's former neighbours are not touched, so
// it should not already be placed in the tree.
void DocumentBuilder::append(NodeId parent, NodeId child) {
    auto& nodes = impl_->nodes;
    NodeRecord& c = nodes[child];
    NodeRecord& p = nodes[parent];
    c.parent = parent;
    c.prev = p.last_child;
    c.next = no_node;
    if (p.last_child != no_node)
        nodes[p.last_child].next = child;
    else
        p.first_child = child;
    p.last_child = child;
}

NodeId DocumentBuilder::add(NodeKind kind, NodeId parent) {
    NodeId id = create(kind);
    append(parent, id);
    return id;
}

// Returns the byte offset rather than a pointer, because later appends may move the string.
std::uint32_t DocumentBuilder::store(std::string_view s) {
    auto at = static_cast<std::uint32_t>(impl_->text.size());
    impl_->text.append(s);
    return at;
}

// Known tags keep their fixed atoms. Other names get known_count plus their index in
// `extra_names`: a first "foo" gets known_count, then "bar" gets known_count+1, and "foo" again
// reuses known_count.
Atom DocumentBuilder::intern(std::string_view lower_name) {
    Atom known = find_known_tag(lower_name);
    if (known != tag::known_count)
        return known;
    auto& extra = impl_->extra_names;
    for (std::size_t i = 0; i < extra.size(); ++i)
        if (extra[i] == lower_name)
            return static_cast<Atom>(tag::known_count + i);
    extra.emplace_back(lower_name);
    return static_cast<Atom>(tag::known_count + extra.size() - 1);
}

// `attr_begin` is set on the first attribute only. Adding attributes to another element in between
// would break the contiguous range that `attributes` and `attr` read.
void DocumentBuilder::add_attr(NodeId element, std::string_view name, std::string_view value) {
    auto& r = impl_->nodes[element];
    if (r.attr_count == 0)
        r.attr_begin = static_cast<std::uint32_t>(impl_->attrs.size());
    std::uint32_t nb = store(name);
    std::uint32_t vb = store(value);
    impl_->attrs.push_back({nb, static_cast<std::uint32_t>(name.size()), vb,
                            static_cast<std::uint32_t>(value.size())});
    ++r.attr_count;
}

void DocumentBuilder::set_text(NodeId node, std::string_view s) {
    auto& r = impl_->nodes[node];
    r.text_begin = store(s);
    r.text_size = static_cast<std::uint32_t>(s.size());
}

void DocumentBuilder::finish() {
    auto& nodes = impl_->nodes;
    const auto count = static_cast<NodeId>(nodes.size());
    // Pre-order walk; a builder that appended out of order gets its nodes renumbered.
    std::vector<NodeId> order;
    bool in_order = true;
    {
        // Checks whether a pre-order walk visits ids 0, 1, 2 and so on. The walk descends to the
        // first child, otherwise climbs until an ancestor has a next sibling. It ends when it
        // climbs past the root, whose parent is no_node.
        NodeId expect = 0;
        NodeId n = 0;
        while (n != no_node) {
            if (n != expect)
                in_order = false;
            if (!in_order)
                break;
            ++expect;
            if (nodes[n].first_child != no_node) {
                n = nodes[n].first_child;
                continue;
            }
            while (n != no_node && nodes[n].next == no_node)
                n = nodes[n].parent;
            if (n != no_node)
                n = nodes[n].next;
        }
        // Nodes created but never placed (none today) would also break the order.
        if (in_order && expect != count)
            in_order = false;
    }
    if (!in_order) {
        // `new_id` maps old ids to pre-order positions. Nodes not reachable from the root are left
        // out of `renumbered`. Text and attribute offsets are copied unchanged.
        std::vector<NodeId> new_id(count, no_node);
        NodeId next_id = 0;
        for (NodeId n = 0; n != no_node;) {
            new_id[n] = next_id++;
            order.push_back(n);
            if (nodes[n].first_child != no_node) {
                n = nodes[n].first_child;
                continue;
            }
            while (n != no_node && nodes[n].next == no_node)
                n = nodes[n].parent;
            if (n != no_node)
                n = nodes[n].next;
        }
        auto map = [&](NodeId id) { return id == no_node ? no_node : new_id[id]; };
        std::vector<NodeRecord> renumbered;
        renumbered.reserve(order.size());
        for (NodeId old : order) {
            NodeRecord r = nodes[old];
            r.parent = map(r.parent);
            r.first_child = map(r.first_child);
            r.last_child = map(r.last_child);
            r.next = map(r.next);
            r.prev = map(r.prev);
            renumbered.push_back(r);
        }
        nodes.swap(renumbered);
    }
    const auto total = static_cast<NodeId>(nodes.size());
    // Pre-order gives children larger ids than their parents, so walking backwards fills a last
    // child before its parent. With root 0 having children 1 (whose child is 2) and 3: node 3 gets
    // 4, node 2 gets 3, node 1 gets 3, and node 0 gets 4.
    for (NodeId n = total; n-- > 0;) {
        NodeRecord& r = nodes[n];
        r.subtree_end = r.last_child == no_node ? n + 1 : nodes[r.last_child].subtree_end;
        // Only element children are counted. Text and comment nodes keep the default element_index
        // of 0.
        std::uint32_t index = 0;
        for (NodeId c = r.first_child; c != no_node; c = nodes[c].next)
            if (nodes[c].kind == NodeKind::element)
                nodes[c].element_index = index++;
        r.element_children = index;
    }
}

// ---- debug_tree ----

std::string debug_tree(const Document& doc) {
    std::string out;
    // Each output line starts with "| " followed by two spaces per depth level, matching the
    // html5lib test format.
    auto line = [&](int depth) {
        out += "| ";
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    };
    struct Frame {
        Node node;
        int depth;
    };
    std::vector<Frame> stack;
    // Uses an explicit stack instead of recursion, so deep trees cannot overflow the call stack.
    // Children are pushed last first so they pop in document order. The root itself is never
    // printed, and its children sit at depth 0.
    for (Node c = doc.root().last_child(); c; c = c.previous_sibling())
        stack.push_back({c, 0});
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        line(depth);
        switch (n.kind()) {
        case NodeKind::doctype: {
            out += "<!DOCTYPE ";
            out += n.value();
            auto pub = n.attr("publicId");
            auto sys = n.attr("systemId");
            if (pub || sys) {
                out += " \"" + std::string(pub.value_or("")) + "\" \"" +
                       std::string(sys.value_or("")) + "\"";
            }
            out += ">\n";
            break;
        }
        case NodeKind::element: {
            out += "<" + std::string(n.tag_name()) + ">\n";
            auto attrs = n.attributes();
            // Attributes are sorted by byte order of name. The stable sort keeps equal names in
            // source order.
            std::stable_sort(
                attrs.begin(), attrs.end(),
                [](const Attribute& a, const Attribute& b) { return a.name < b.name; });
            for (const auto& a : attrs) {
                line(depth + 1);
                out += std::string(a.name) + "=\"" + std::string(a.value) + "\"\n";
            }
            break;
        }
        case NodeKind::text:
        case NodeKind::data:
            out += "\"" + std::string(n.value()) + "\"\n";
            break;
        case NodeKind::comment:
            out += "<!-- " + std::string(n.value()) + " -->\n";
            break;
        case NodeKind::document:
            break;
        }
        for (Node c = n.last_child(); c; c = c.previous_sibling())
            stack.push_back({c, depth + 1});
    }
    return out;
}

} // namespace tovani::html
