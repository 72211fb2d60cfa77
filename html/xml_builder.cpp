/*
 * Reads XML text in one forward pass into nodes of a DocumentBuilder. XmlBuilder keeps a cursor
 * into the page and a stack of open node ids that starts with id 0, which end_tag never pops. run
 * looks at what follows each '<' and hands off to a reader for a comment, CDATA, declaration,
 * processing instruction, end tag or start tag, or else treats the '<' as text. Every new node
 * goes under the top of the stack, and elements still open at the end of input stay open.
 */
#include "html/parsers.h"

#include <set>

#include "html/entities.h"

// jsoup's XML tree builder: names keep their case, an end tag closes the nearest open element of
// its name (or is ignored), a self-closing tag closes at once, nothing is implied, CDATA is text
// and the XML declaration and processing instructions are left out.

namespace tovani::html {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool name_start(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool name_end(char c) {
    return is_space(c) || c == '/' || c == '>';
}

class XmlBuilder {
public:
    XmlBuilder(DocumentBuilder& b, std::string_view page) : b_(b), page_(page) {}

    void run() {
        stack_.push_back(0);
        const std::size_t n = page_.size();
        while (pos_ < n) {
            if (page_[pos_] != '<') {
                text();
                continue;
            }
            std::string_view rest = page_.substr(pos_);
            // A comment without "-->" takes the rest of the input as its text.
            if (rest.substr(0, 4) == "<!--") {
                std::size_t end = page_.find("-->", pos_ + 4);
                std::size_t stop = end == std::string_view::npos ? n : end;
                b_.set_text(b_.add(NodeKind::comment, stack_.back()),
                            page_.substr(pos_ + 4, stop - pos_ - 4));
                pos_ = end == std::string_view::npos ? n : end + 3;
            } else if (rest.substr(0, 9) == "<![CDATA[") {
                std::size_t end = page_.find("]]>", pos_ + 9);
                std::size_t stop = end == std::string_view::npos ? n : end;
                // CDATA contents are taken raw, with no reference decoding, and merge with
                // neighbouring text.
                append_text(page_.substr(pos_ + 9, stop - pos_ - 9));
                pos_ = end == std::string_view::npos ? n : end + 3;
            } else if (rest.substr(0, 2) == "<!") {
                declaration();
            } else if (rest.substr(0, 2) == "<?") {
                std::size_t end = page_.find("?>", pos_ + 2);
                pos_ = end == std::string_view::npos ? n : end + 2;
            } else if (rest.size() > 2 && rest[1] == '/' && name_start(rest[2])) {
                end_tag();
            } else if (rest.size() > 1 && name_start(rest[1])) {
                start_tag();
            } else {
                // A '<' that starts nothing, as in "a < b", becomes text and merges with its
                // neighbours into the one text node "a < b".
                append_text("<");
                ++pos_;
            }
        }
    }

private:
    void text() {
        std::size_t end = page_.find('<', pos_);
        if (end == std::string_view::npos)
            end = page_.size();
        append_text(decode_references(page_.substr(pos_, end - pos_), false));
        pos_ = end;
    }

    // Any text that arrives while the last child of the current parent is a text node extends that
    // node instead of adding a new one, so "x<![CDATA[y]]>z" gives the single text "xyz". The
    // existing text is copied out before set_text replaces it.
    void append_text(std::string_view t) {
        if (t.empty())
            return;
        auto& nodes = b_.impl().nodes;
        NodeId parent = stack_.back();
        NodeId last = nodes[parent].last_child;
        if (last != no_node && nodes[last].kind == NodeKind::text) {
            std::string joined(b_.impl().slice(nodes[last].text_begin, nodes[last].text_size));
            joined += t;
            b_.set_text(last, joined);
            return;
        }
        b_.set_text(b_.add(NodeKind::text, parent), t);
    }

    void declaration() {
        std::size_t end = page_.find('>', pos_);
        std::size_t stop = end == std::string_view::npos ? page_.size() : end;
        std::string_view body = page_.substr(pos_ + 2, stop - pos_ - 2);
        // Only the first word after DOCTYPE is kept, and DOCTYPE is matched case-insensitively by
        // upper-casing ASCII letters: "<!doctype html PUBLIC ...>" gives a doctype node with text
        // "html". Any other "<!" declaration is skipped up to the next '>'.
        if (body.size() >= 7) {
            std::string head(body.substr(0, 7));
            for (char& c : head)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c & ~0x20);
            if (head == "DOCTYPE") {
                std::string_view rest = body.substr(7);
                std::size_t i = 0;
                while (i < rest.size() && is_space(rest[i]))
                    ++i;
                std::size_t j = i;
                while (j < rest.size() && !is_space(rest[j]))
                    ++j;
                b_.set_text(b_.add(NodeKind::doctype, stack_.back()), rest.substr(i, j - i));
            }
        }
        pos_ = end == std::string_view::npos ? page_.size() : end + 1;
    }

    // A name runs until white space, '/' or '>', so it may hold '=' or quotes; callers only call
    // it where a name-start byte follows.
    std::string_view name_at(std::size_t& i) const {
        std::size_t start = i;
        while (i < page_.size() && !name_end(page_[i]))
            ++i;
        return page_.substr(start, i - start);
    }

    void start_tag() {
        const std::size_t n = page_.size();
        std::size_t i = pos_ + 1;
        std::string_view name = name_at(i);
        // The element is added before its attributes are read, so it exists even when the end of
        // input cuts the tag off.
        NodeId el = b_.add(NodeKind::element, stack_.back());
        b_.impl().nodes[el].name = b_.intern(name);
        std::set<std::string_view> seen;
        bool self_closing = false;
        while (i < n) {
            while (i < n && is_space(page_[i]))
                ++i;
            if (i >= n)
                break;
            if (page_[i] == '>') {
                ++i;
                break;
            }
            // A '/' not followed by '>' is skipped, so "<a / b>" reads b as an attribute.
            if (page_[i] == '/') {
                ++i;
                if (i < n && page_[i] == '>') {
                    self_closing = true;
                    ++i;
                    break;
                }
                continue;
            }
            std::size_t a = i;
            // The first byte of an attribute name is always taken, so the loop moves forward even
            // on a stray '=' or quote.
            ++i;
            while (i < n && !name_end(page_[i]) && page_[i] != '=')
                ++i;
            std::string_view attr = page_.substr(a, i - a);
            while (i < n && is_space(page_[i]))
                ++i;
            std::string value;
            // An attribute without '=' gets an empty value. A quoted value runs to the matching
            // quote or to the end of input; an unquoted one runs to white space or '>'.
            if (i < n && page_[i] == '=') {
                ++i;
                while (i < n && is_space(page_[i]))
                    ++i;
                if (i < n && (page_[i] == '"' || page_[i] == '\'')) {
                    char q = page_[i];
                    std::size_t close = page_.find(q, i + 1);
                    if (close == std::string_view::npos)
                        close = n;
                    value = decode_references(page_.substr(i + 1, close - i - 1), true);
                    i = close < n ? close + 1 : n;
                } else {
                    std::size_t v = i;
                    while (i < n && !is_space(page_[i]) && page_[i] != '>')
                        ++i;
                    value = decode_references(page_.substr(v, i - v), true);
                }
            }
            // With a repeated attribute name the first value wins. The check is case-sensitive, so
            // "id" and "ID" are both kept.
            if (seen.insert(attr).second)
                b_.add_attr(el, attr, value);
        }
        pos_ = i;
        // A self-closing element never goes on the stack, so what follows it becomes its sibling.
        if (!self_closing)
            stack_.push_back(el);
    }

    void end_tag() {
        std::size_t i = pos_ + 2;
        std::string_view name = name_at(i);
        std::size_t end = page_.find('>', i);
        pos_ = end == std::string_view::npos ? page_.size() : end + 1;
        const auto& impl = b_.impl();
        // Searches from the top down to index 1 and cuts the stack at the match, closing that
        // element and everything opened after it: with [0, a, b, c], "</b>" leaves [0, a]. A name
        // that matches no open element changes nothing, and the comparison keeps case.
        for (std::size_t k = stack_.size(); k-- > 1;) {
            if (impl.name_of(impl.nodes[stack_[k]].name) == name) {
                stack_.resize(k);
                return;
            }
        }
    }

    DocumentBuilder& b_;
    std::string_view page_;
    std::size_t pos_ = 0;
    std::vector<NodeId> stack_;
};

} // namespace

void build_xml(DocumentBuilder& builder, std::string_view page) {
    // The builder stores texts in the document while reading, so it reads a copy of the page.
    const std::string input(page);
    XmlBuilder(builder, input).run();
}

} // namespace tovani::html
