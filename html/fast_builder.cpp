/*
 * Builds a Document directly from HTML text with a one-pass tokenizer and a state machine of HTML5
 * insertion modes, throwing Bail to refuse any page it cannot reproduce exactly. build_fast runs
 * FastBuilder::run, which pulls one Token at a time from next_token and feeds it to process and
 * dispatch. A mode handler returns false after switching mode, so the same token is handled again
 * in the new mode. Strings are Slices into the page or, with extra_bit set, into the builder's own
 * extra_ buffer, which finish rebases and appends to the document text. Tree state is kept in
 * stack_ (open elements, with per-tag counts), formatting_ (active formatting elements, separated
 * by no_node markers) and the DocumentBuilder's node records.
 */
#include "html/parsers.h"

#include <array>
#include <cstring>
#include <set>

#include <gumbo.h>

#include "html/entities.h"

// The HTML5 tokenizer and tree construction for the shapes real pages have: implied html, head
// and body, head contents, void and raw-text elements, character references, implied end tags,
// formatting elements closed in order (with reconstruction), lists, headings and well-formed
// tables. Whatever needs more of the algorithm (adoption agency with a furthest block, foster
// parenting, forms, frames, templates, select, foreign content, script escapes, bogus markup at
// odd places) makes it give up, and gumbo parses the page instead.

namespace tovani::html {
namespace {

// The high bit of a Slice offset marks the builder's buffer. build_fast refuses pages of extra_bit
// / 2 bytes or more, and finish refuses when the page plus extra_ reaches extra_bit, so a real
// offset never carries the flag.
constexpr std::uint32_t extra_bit = 0x80000000u;

// Offset and length with no pointer; only view() turns a Slice into text. The default Slice is
// empty.
struct Slice {
    std::uint32_t begin = 0; ///< with `extra_bit`: an offset in the builder's own buffer
    std::uint32_t size = 0;
};

// The name is lower case. The value has its references decoded and is empty when the attribute has
// no '='.
struct TokenAttr {
    Slice name;
    Slice value;
};

enum class TokenType { start_tag, end_tag, characters, comment, doctype, eof };

// One Token object is reused for the whole page. Each tokenizer path sets the fields its type
// needs, and the rest keep stale values, so handlers must read only the fields that match t.type.
struct Token {
    TokenType type = TokenType::eof;
    Atom tag = 0;
    Slice name;
    bool self_closing = false;
    std::vector<TokenAttr> attrs;
    Slice text;
    // Doctype fields.
    bool has_public = false, has_system = false;
    Slice public_id, system_id;
};

// One handler per mode, chosen in dispatch. Modes that need more of the algorithm than the builder
// has (template, frameset, foreign content) are absent, and reaching them refuses the page.
enum class Mode {
    initial,
    before_html,
    before_head,
    in_head,
    in_head_noscript,
    after_head,
    in_body,
    in_table,
    in_table_body,
    in_row,
    in_cell,
    in_caption,
    in_column_group,
    in_select,
    in_select_in_table,
    after_body,
    after_after_body,
};

// Unknown means a doctype with identifiers the builder does not classify. It is refused only when
// it would matter, which is a table opening inside an open p.
enum class Quirks { no, yes, unknown };

// Chooses how raw_text reads an element's content. rcdata decodes references, script checks for
// "<!--" followed by "<script", and rawtext does neither.
enum class RawKind { none, rawtext, rcdata, script };

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// ASCII only. Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61), and every other byte passes through
// unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// Thrown by bail from any depth of tokenizing or tree building, and caught only in build_fast.
struct Bail {};

// Holds all parse state for one page. build_fast constructs one and calls run once.
class FastBuilder {
public:
    // The reservations are estimates scaled to the page size. They only reduce reallocation and do
    // not limit what can be stored.
    FastBuilder(DocumentBuilder& b, std::string_view page) : b_(b), impl_(b.impl()), page_(page) {
        extra_.reserve(page.size() / 16 + 256);
        impl_.nodes.reserve(page.size() / 16 + 16);
        impl_.attrs.reserve(page.size() / 64 + 16);
    }

    void run() {
        // A page containing any NUL byte is refused before tokenizing starts.
        if (std::memchr(page_.data(), 0, page_.size()))
            bail("NUL character");
        Token t;
        // The eof token is processed before the loop ends so the modes can supply implied
        // elements. An empty page goes through initial, before_html, before_head, in_head and
        // after_head and ends with html, head and body.
        while (true) {
            next_token(t);
            process(t);
            if (t.type == TokenType::eof)
                break;
        }
        finish();
    }

    // The reason is stored in a thread-local string so it outlives the throw. build_fast reads it
    // back through reason().
    [[noreturn]] static void bail(const char* why) {
        reason() = why;
        throw Bail{};
    }
    static std::string& reason() {
        // thread_local keeps parses on different threads from overwriting each other's refusal
        // text.
        static thread_local std::string r;
        return r;
    }

private:
    // ---- strings ----

    std::string_view view(Slice s) const {
        // A view into extra_ stays valid only until the next append to extra_, so callers take
        // views after their puts, never across them.
        if (s.begin & extra_bit)
            return std::string_view(extra_.data() + (s.begin & ~extra_bit), s.size);
        return std::string_view(page_.data() + s.begin, s.size);
    }
    // The 32-bit casts rely on build_fast's size check keeping every page offset below extra_bit.
    Slice page_slice(std::size_t begin, std::size_t size) const {
        return {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(size)};
    }
    // Returns the old size of extra_ tagged with extra_bit. For example, when extra_ holds 10
    // bytes, put("ab") returns begin 0x8000000A with size 2.
    Slice put(std::string_view s) {
        Slice out{static_cast<std::uint32_t>(extra_.size()) | extra_bit,
                  static_cast<std::uint32_t>(s.size())};
        extra_.append(s);
        return out;
    }

    // ---- tokenizer ----

    void next_token(Token& t) {
        // Only tag tokens set attrs and self_closing, so these two are cleared here. A stale value
        // would otherwise reach the next element.
        t.attrs.clear();
        t.self_closing = false;
        // After a raw-text start tag, the next token is the element's whole content, whatever '<'
        // characters it holds.
        if (raw_ != RawKind::none) {
            raw_text(t);
            return;
        }
        const std::size_t n = page_.size();
        while (true) {
            if (pos_ >= n) {
                t.type = TokenType::eof;
                return;
            }
            if (page_[pos_] != '<') {
                characters(t);
                return;
            }
            // pos_ at '<'.
            if (pos_ + 1 >= n) {
                characters(t);
                return;
            }
            char c = page_[pos_ + 1];
            // A '<' followed by a letter starts a tag. If the page ends inside the tag, tag
            // returns false and the token becomes eof, so the unfinished tag is dropped and
            // parsing stops.
            if (is_alpha(c)) {
                pos_ += 1;
                if (tag(t, TokenType::start_tag))
                    return;
                t.type = TokenType::eof;
                return;
            }
            if (c == '/') {
                if (pos_ + 2 >= n) {
                    characters(t);
                    return;
                }
                char d = page_[pos_ + 2];
                if (is_alpha(d)) {
                    pos_ += 2;
                    if (tag(t, TokenType::end_tag))
                        return;
                    t.type = TokenType::eof;
                    return;
                }
                if (d == '>') {
                    pos_ += 3; // "</>" is dropped
                    continue;
                }
                // "</" followed by anything other than a letter or '>' becomes a bogus comment
                // whose data starts after "</".
                bogus_comment(t, pos_ + 2);
                return;
            }
            if (c == '!') {
                markup_declaration(t);
                return;
            }
            if (c == '?') {
                // The data of a "<?" bogus comment starts at the '?' itself.
                bogus_comment(t, pos_ + 1);
                return;
            }
            // Any other '<' is text. characters() steps over it because a token always starts at
            // pos_.
            characters(t);
            return;
        }
    }

    // Text up to the next '<' that can start markup, references decoded.
    void characters(Token& t) {
        t.type = TokenType::characters;
        const std::size_t n = page_.size();
        std::size_t start = pos_;
        std::size_t i = pos_;
        if (i < n && page_[i] == '<')
            ++i; // a '<' that starts no markup is text
        bool decoded = false;
        std::size_t extra_start = 0;
        while (i < n) {
            char c = page_[i];
            // This uses the same test next_token applies, which keeps the two in step. For
            // example, "a < b" remains one text token, while "a <b" ends before the '<'.
            if (c == '<') {
                if (i + 1 < n) {
                    char d = page_[i + 1];
                    if (is_alpha(d) || d == '/' || d == '!' || d == '?')
                        break;
                }
                if (decoded)
                    extra_.push_back('<');
                ++i;
                continue;
            }
            if (c == '&') {
                if (!decoded) {
                    decoded = true;
                    extra_start = extra_.size();
                    extra_.append(page_.substr(start, i - start));
                }
                bool out_of_range = false;
                std::size_t used = decode_reference(page_.substr(i), false, extra_, &out_of_range);
                // A numeric reference past U+10FFFF refuses the page. decode_reference has already
                // appended its replacement character, but the refusal discards everything.
                if (out_of_range)
                    bail("numeric reference out of range");
                // An '&' that starts no reference is kept as a literal character.
                if (used == 0) {
                    extra_.push_back('&');
                    used = 1;
                }
                i += used;
                continue;
            }
            // Copy plain bytes in bulk.
            std::size_t j = i + 1;
            while (j < n && page_[j] != '<' && page_[j] != '&')
                ++j;
            if (decoded)
                extra_.append(page_.substr(i, j - i));
            i = j;
        }
        pos_ = i;
        // For example, in "a&amp;b<p>" the '&' starts decoding, "a" is copied, the reference adds
        // "&" and "b" is bulk-copied. The token is a three-byte extra_ slice "a&b", with pos_ left
        // on '<'.
        if (decoded)
            t.text = Slice{static_cast<std::uint32_t>(extra_start) | extra_bit,
                           static_cast<std::uint32_t>(extra_.size() - extra_start)};
        else
            t.text = page_slice(start, i - start);
    }

    // A tag whose name starts at pos_. False at the end of the page inside the tag (dropped).
    bool tag(Token& t, TokenType type) {
        // The name runs to whitespace, '/' or '>'. A lower-cased copy goes into extra_ only when
        // the name holds an upper-case letter; otherwise the name is a page slice.
        const std::size_t n = page_.size();
        t.type = type;
        std::size_t start = pos_;
        bool upper = false;
        while (pos_ < n && !is_space(page_[pos_]) && page_[pos_] != '/' && page_[pos_] != '>') {
            if (page_[pos_] >= 'A' && page_[pos_] <= 'Z')
                upper = true;
            ++pos_;
        }
        // A page ending inside the tag name makes the caller drop the tag.
        if (pos_ >= n)
            return false;
        std::string_view raw_name = page_.substr(start, pos_ - start);
        if (upper) {
            std::string name(raw_name);
            for (char& c : name)
                c = lower(c);
            t.name = put(name);
        } else {
            t.name = page_slice(start, raw_name.size());
        }
        // find_known_tag signals an unknown name by returning tag::known_count. Such names are
        // interned in lower case, so every spelling of a name gets one Atom.
        t.tag = find_known_tag(view(t.name));
        if (t.tag == tag::known_count)
            t.tag = b_.intern(view(t.name));
        // Attributes.
        while (true) {
            while (pos_ < n && is_space(page_[pos_]))
                ++pos_;
            if (pos_ >= n)
                return false;
            char c = page_[pos_];
            if (c == '>') {
                ++pos_;
                return true;
            }
            // A '/' not directly followed by '>' is skipped like white space. For example, "<a/b>"
            // yields an attribute named b.
            if (c == '/') {
                ++pos_;
                if (pos_ < n && page_[pos_] == '>') {
                    ++pos_;
                    t.self_closing = true;
                    return true;
                }
                continue;
            }
            // Attribute name: the first character may be '='.
            std::size_t name_start = pos_;
            bool name_upper = false;
            ++pos_;
            if (c >= 'A' && c <= 'Z')
                name_upper = true;
            while (pos_ < n && !is_space(page_[pos_]) && page_[pos_] != '/' && page_[pos_] != '>' &&
                   page_[pos_] != '=') {
                if (page_[pos_] >= 'A' && page_[pos_] <= 'Z')
                    name_upper = true;
                ++pos_;
            }
            if (pos_ >= n)
                return false;
            TokenAttr attr;
            std::string_view raw_attr = page_.substr(name_start, pos_ - name_start);
            if (name_upper) {
                std::string name(raw_attr);
                for (char& ch : name)
                    ch = lower(ch);
                attr.name = put(name);
            } else {
                attr.name = page_slice(name_start, raw_attr.size());
            }
            // White space may sit on both sides of '='. Without an '=', the value stays the empty
            // default Slice.
            while (pos_ < n && is_space(page_[pos_]))
                ++pos_;
            if (pos_ >= n)
                return false;
            if (page_[pos_] == '=') {
                ++pos_;
                while (pos_ < n && is_space(page_[pos_]))
                    ++pos_;
                if (pos_ >= n)
                    return false;
                char q = page_[pos_];
                if (q == '"' || q == '\'') {
                    ++pos_;
                    // The value runs to the next matching quote and may contain '>' or newlines.
                    // Without a closing quote, the tag is dropped like one cut off by the end of
                    // the page.
                    std::size_t end = page_.find(q, pos_);
                    if (end == std::string_view::npos)
                        return false;
                    attr.value = attribute_value(pos_, end);
                    // A missing space before the next attribute is read as if it were there.
                    pos_ = end + 1;
                } else if (q == '>') {
                    attr.value = Slice{};
                } else {
                    // An unquoted value runs to white space or '>', so "<a x=1/>" has the value
                    // "1/" and is not self-closing.
                    std::size_t end = pos_;
                    while (end < n && !is_space(page_[end]) && page_[end] != '>')
                        ++end;
                    if (end >= n)
                        return false;
                    attr.value = attribute_value(pos_, end);
                    pos_ = end;
                }
            }
            add_token_attr(t, attr);
        }
    }

    // Returns a page slice when the value has no '&'. Otherwise it returns a copy in extra_,
    // decoded under the attribute rules so that "&copy=" stays literal.
    Slice attribute_value(std::size_t begin, std::size_t end) {
        std::string_view raw = page_.substr(begin, end - begin);
        if (raw.find('&') == std::string_view::npos)
            return page_slice(begin, raw.size());
        bool out_of_range = false;
        std::string decoded = decode_references(raw, true, &out_of_range);
        if (out_of_range)
            bail("numeric reference out of range");
        return put(decoded);
    }

    // The first attribute of a name wins, and later duplicates are dropped. Below 32 attributes a
    // linear scan is used. When a 33rd arrives, seen_names_ is refilled from the first 32 and used
    // from then on, so the set is never stale from an earlier tag.
    void add_token_attr(Token& t, const TokenAttr& a) {
        std::string_view name = view(a.name);
        if (t.attrs.size() < 32) {
            for (const auto& other : t.attrs)
                if (view(other.name) == name)
                    return;
        } else {
            if (t.attrs.size() == 32) {
                seen_names_.clear();
                for (const auto& other : t.attrs)
                    seen_names_.insert(std::string(view(other.name)));
            }
            if (!seen_names_.insert(std::string(name)).second)
                return;
        }
        t.attrs.push_back(a);
    }

    // The comment runs to the next '>'. Without a '>' the page is refused rather than turned into
    // a comment that runs to the end.
    void bogus_comment(Token& t, std::size_t data_start) {
        std::size_t end = page_.find('>', data_start);
        t.type = TokenType::comment;
        if (end == std::string_view::npos)
            bail("unclosed bogus comment");
        t.text = page_slice(data_start, end - data_start);
        pos_ = end + 1;
    }

    // The comparison ignores case in s only, so lower_prefix must already be lower case.
    static bool iequal_prefix(std::string_view s, std::string_view lower_prefix) {
        if (s.size() < lower_prefix.size())
            return false;
        for (std::size_t i = 0; i < lower_prefix.size(); ++i)
            if (lower(s[i]) != lower_prefix[i])
                return false;
        return true;
    }

    void markup_declaration(Token& t) {
        std::string_view rest = page_.substr(pos_);
        // Comments closed abruptly ("<!-->", "<!--->") or containing "--!>" are refused. Otherwise
        // the body runs to the first "-->".
        if (rest.substr(0, 4) == "<!--") {
            std::size_t data = pos_ + 4;
            std::string_view after = page_.substr(data);
            if (after.substr(0, 1) == ">" || after.substr(0, 2) == "->")
                bail("abrupt comment");
            std::size_t end = page_.find("-->", data);
            if (end == std::string_view::npos)
                bail("unclosed comment");
            std::string_view body = page_.substr(data, end - data);
            if (body.find("--!>") != std::string_view::npos)
                bail("comment ended by --!>");
            t.type = TokenType::comment;
            t.text = page_slice(data, end - data);
            pos_ = end + 3;
            return;
        }
        // The keyword after "<!" is matched case-insensitively, so "<!DocType" also counts.
        if (iequal_prefix(rest.substr(2), "doctype")) {
            doctype(t);
            return;
        }
        // "[CDATA[" is matched with its exact case. Any other "<!" text falls through to a bogus
        // comment.
        if (rest.substr(2, 7) == "[CDATA[")
            bail("CDATA section");
        bogus_comment(t, pos_ + 2);
    }

    // Accepts only the forms <!doctype name>, <!doctype name PUBLIC "id"> with an optional second
    // quoted id, and <!doctype name SYSTEM "id">. Anything else refuses. i starts just past the
    // nine bytes of "<!doctype".
    void doctype(Token& t) {
        const std::size_t n = page_.size();
        std::size_t i = pos_ + 9;
        // The doctype ends at the first '>', so a quoted identifier containing '>' closes past end
        // and is refused.
        std::size_t end = page_.find('>', i);
        if (end == std::string_view::npos)
            bail("unclosed doctype");
        if (i >= n || !is_space(page_[i]))
            bail("doctype without space");
        while (i < end && is_space(page_[i]))
            ++i;
        std::size_t name_start = i;
        // The name ends at white space or at the '>'. It is lower-cased into extra_, so "HTML" and
        // "html" compare equal in doctype_quirks.
        while (i < end && !is_space(page_[i]))
            ++i;
        if (i == name_start)
            bail("doctype without name");
        std::string name(page_.substr(name_start, i - name_start));
        for (char& c : name)
            c = lower(c);
        t.type = TokenType::doctype;
        t.name = put(name);
        t.has_public = t.has_system = false;
        t.public_id = t.system_id = Slice{};
        auto skip = [&] {
            while (i < end && is_space(page_[i]))
                ++i;
        };
        // Reads one quoted identifier after optional white space and leaves i just past the
        // closing quote. Both kinds of quote are accepted.
        auto quoted = [&](Slice& out) {
            skip();
            if (i >= end || (page_[i] != '"' && page_[i] != '\''))
                bail("unusual doctype");
            char q = page_[i];
            std::size_t close = page_.find(q, i + 1);
            if (close == std::string_view::npos || close > end)
                bail("unusual doctype");
            out = page_slice(i + 1, close - i - 1);
            i = close + 1;
        };
        skip();
        if (i < end) {
            // Near the end, substr can return fewer than six bytes. iequal_prefix then fails, and
            // the doctype is refused as unusual.
            std::string_view kw = page_.substr(i, 6);
            if (iequal_prefix(kw, "public")) {
                i += 6;
                if (i >= end || !is_space(page_[i]))
                    bail("unusual doctype");
                quoted(t.public_id);
                t.has_public = true;
                skip();
                if (i < end) {
                    // When no white space was skipped after the public id, page_[i - 1] is its
                    // closing quote, so a second id glued to the first is refused.
                    if (i > 0 && !is_space(page_[i - 1]))
                        bail("unusual doctype");
                    quoted(t.system_id);
                    t.has_system = true;
                }
            } else if (iequal_prefix(kw, "system")) {
                i += 6;
                if (i >= end || !is_space(page_[i]))
                    bail("unusual doctype");
                quoted(t.system_id);
                t.has_system = true;
            } else {
                bail("unusual doctype");
            }
            skip();
            // Nothing but white space may follow the identifiers.
            if (i != end)
                bail("unusual doctype");
        }
        pos_ = end + 1;
    }

    // Script, style, title, textarea...: everything up to the matching end tag is text.
    void raw_text(Token& t) {
        // raw_tag_ is set only from known tags (title, style, noframes, script, textarea, xmp,
        // iframe, noembed), so known_tag_name applies.
        std::string_view name = known_tag_name(raw_tag_);
        const std::size_t n = page_.size();
        std::size_t i = pos_;
        std::size_t end = std::string_view::npos;
        while (true) {
            // Searches, case-insensitively, for "</" followed by the element's name and then white
            // space, '/' or '>'. For example, in "a</scripts></script>" the first candidate fails
            // on 's', and the search resumes after it. No matching end tag refuses the page.
            std::size_t lt = page_.find("</", i);
            if (lt == std::string_view::npos)
                bail("raw text element without end tag");
            std::size_t after = lt + 2 + name.size();
            if (after < n && iequal_prefix(page_.substr(lt + 2), name) &&
                (is_space(page_[after]) || page_[after] == '/' || page_[after] == '>')) {
                end = lt;
                break;
            }
            i = lt + 2;
        }
        std::string_view content = page_.substr(pos_, end - pos_);
        // "<!--" in a script only moves its end when a "<script" follows (double escaping).
        if (std::size_t open =
                raw_ == RawKind::script ? content.find("<!--") : std::string_view::npos;
            open != std::string_view::npos && has_script_tag(content.substr(open)))
            bail("script with <!-- and <script");
        // begin is kept apart from the content view so that the page slice moves past the newline
        // dropped below.
        std::size_t begin = pos_;
        // skip_raw_lf_ is set only for textarea, whose first newline is dropped.
        if (skip_raw_lf_ && !content.empty() && content[0] == '\n') {
            ++begin;
            content.remove_prefix(1);
        }
        skip_raw_lf_ = false;
        t.type = TokenType::characters;
        // Only rcdata content that contains an '&' is copied and decoded. Other content, including
        // an empty run, stays a page slice.
        if (raw_ == RawKind::rcdata && content.find('&') != std::string_view::npos) {
            bool out_of_range = false;
            t.text = put(decode_references(content, false, &out_of_range));
            if (out_of_range)
                bail("numeric reference out of range");
        } else {
            t.text = page_slice(begin, content.size());
        }
        // pos_ is left at the "</" so the tokenizer reads the end tag normally. pending_raw_end_
        // tells process() that the next non-text token must be that end tag.
        raw_ = RawKind::none;
        pos_ = end;
        pending_raw_end_ = true;
    }

    // Finds "<script" followed by white space, '/' or '>', ignoring case. A "<script" at the very
    // end of the content does not count, because the following character must exist.
    static bool has_script_tag(std::string_view s) {
        for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
            if (i + 7 < s.size() && iequal_prefix(s.substr(i + 1), "script") &&
                (is_space(s[i + 7]) || s[i + 7] == '/' || s[i + 7] == '>'))
                return true;
        }
        return false;
    }

    // ---- tree ----

    NodeRecord& rec(NodeId id) { return impl_.nodes[id]; }
    // The caller must ensure the stack is not empty.
    NodeId current() const { return stack_.back(); }
    Atom tag_of(NodeId id) const { return impl_.nodes[id].name; }
    std::uint32_t flags_of(NodeId id) const { return tag_flags(tag_of(id)); }

    // Creates the element outside the tree. Its attribute records are appended together at the end
    // of impl_.attrs so they stay contiguous. A new element ends the run of buffered text, so
    // pending_text_ is cleared.
    NodeId create_element(Atom atom, const std::vector<TokenAttr>& attrs) {
        pending_text_ = no_node;
        NodeId id = b_.create(NodeKind::element);
        NodeRecord& r = rec(id);
        r.name = atom;
        if (!attrs.empty()) {
            r.attr_begin = static_cast<std::uint32_t>(impl_.attrs.size());
            r.attr_count = static_cast<std::uint32_t>(attrs.size());
            for (const auto& a : attrs)
                impl_.attrs.push_back({a.name.begin, a.name.size, a.value.begin, a.value.size});
        }
        return id;
    }

    // Copies the tag and a fresh, contiguous run of attribute records, so the clone and the
    // original can later be changed apart. src is taken only after create, which may grow the node
    // vector.
    NodeId clone_element(NodeId from) {
        pending_text_ = no_node;
        NodeId id = b_.create(NodeKind::element);
        NodeRecord& src = rec(from);
        NodeRecord& r = rec(id);
        r.name = src.name;
        if (src.attr_count) {
            std::uint32_t begin = src.attr_begin, count = src.attr_count;
            r.attr_begin = static_cast<std::uint32_t>(impl_.attrs.size());
            r.attr_count = count;
            for (std::uint32_t k = 0; k < count; ++k)
                impl_.attrs.push_back(impl_.attrs[begin + k]);
        }
        return id;
    }

    // A second html or body tag gives its element the attributes it lacks; the element's
    // attributes move to the end of the list to stay contiguous.
    void merge_attributes(NodeId el, const Token& t) {
        // Only names the element lacks are added. For example, an element with class meeting a tag
        // with class and id gains only id. Its block is then re-copied to the end as class
        // followed by id, and the old records are left unused.
        std::vector<TokenAttr> added;
        const NodeRecord& r = rec(el);
        for (const TokenAttr& a : t.attrs) {
            bool present = false;
            for (std::uint32_t i = 0; i < r.attr_count && !present; ++i) {
                const AttrRecord& have = impl_.attrs[r.attr_begin + i];
                present = view(Slice{have.name_begin, have.name_size}) == view(a.name);
            }
            if (!present)
                added.push_back(a);
        }
        if (added.empty())
            return;
        auto begin = static_cast<std::uint32_t>(impl_.attrs.size());
        for (std::uint32_t i = 0; i < r.attr_count; ++i)
            impl_.attrs.push_back(impl_.attrs[r.attr_begin + i]);
        for (const TokenAttr& a : added)
            impl_.attrs.push_back({a.name.begin, a.name.size, a.value.begin, a.value.size});
        rec(el).attr_begin = begin;
        rec(el).attr_count += static_cast<std::uint32_t>(added.size());
    }

    // Appends the element to the current node and opens it.
    NodeId insert_element(const Token& t) {
        NodeId id = create_element(t.tag, t.attrs);
        b_.append(current(), id);
        push(id);
        return id;
    }
    // Like insert_element, for an implied element with no attributes.
    NodeId insert_empty(Atom atom) {
        static const std::vector<TokenAttr> none;
        NodeId id = create_element(atom, none);
        b_.append(current(), id);
        push(id);
        return id;
    }

    // Comments are appended directly under the parent and never join neighbouring text.
    void insert_comment(NodeId parent, Slice text) {
        pending_text_ = no_node;
        NodeId id = b_.add(NodeKind::comment, parent);
        rec(id).text_begin = text.begin;
        rec(id).text_size = text.size;
    }

    // Text under script or style becomes a data node; other text becomes a text node. A run
    // following a sibling of the same kind joins that node. When the two slices are adjacent in
    // the same buffer, the size simply grows; otherwise both are copied into one new run in
    // extra_.
    void insert_text(NodeId parent, Slice text) {
        if (text.size == 0)
            return;
        Atom p = tag_of(parent);
        NodeKind kind =
            (rec(parent).kind == NodeKind::element && (p == tag::script || p == tag::style))
                ? NodeKind::data
                : NodeKind::text;
        NodeId last = rec(parent).last_child;
        if (last != no_node && rec(last).kind == kind) {
            NodeRecord& r = rec(last);
            pending_text_ = last;
            // For example, a node at 10..12 followed by text starting at 12 becomes 10..14.
            // Comparing extra_bit keeps a page offset from being joined to an extra_ offset that
            // happens to follow it numerically.
            if (r.text_begin + r.text_size == text.begin &&
                ((r.text_begin & extra_bit) == (text.begin & extra_bit))) {
                r.text_size += text.size;
                return;
            }
            std::string joined(view(Slice{r.text_begin, r.text_size}));
            joined += view(text);
            Slice s = put(joined);
            rec(last).text_begin = s.begin;
            rec(last).text_size = s.size;
            return;
        }
        NodeId id = b_.add(kind, parent);
        rec(id).text_begin = text.begin;
        rec(id).text_size = text.size;
        pending_text_ = id;
    }

    // Unlinks the parent's last child but keeps its record, so it can be appended elsewhere. The
    // parent must have at least one child.
    void detach_last_child(NodeId parent) {
        NodeRecord& p = rec(parent);
        NodeId child = p.last_child;
        NodeId prev = rec(child).prev;
        p.last_child = prev;
        if (prev != no_node)
            rec(prev).next = no_node;
        else
            p.first_child = no_node;
        rec(child).prev = rec(child).next = rec(child).parent = no_node;
    }

    bool on_stack(NodeId id) const {
        for (NodeId s : stack_)
            if (s == id)
                return true;
        return false;
    }

    // Every change of the stack ends gumbo's run of buffered text. The stack also counts its
    // elements per known tag, so scope questions about tags not open cost nothing.
    void push(NodeId id) {
        stack_.push_back(id);
        if (Atom a = tag_of(id); a < tag::known_count)
            ++open_count_[a];
    }
    void uncount(NodeId id) {
        if (Atom a = tag_of(id); a < tag::known_count)
            --open_count_[a];
    }
    // Popping ends the text run, so the next text makes a new node rather than joining one under
    // the popped element.
    void pop() {
        uncount(stack_.back());
        stack_.pop_back();
        pending_text_ = no_node;
    }
    void truncate_stack(std::size_t size) {
        for (std::size_t i = size; i < stack_.size(); ++i)
            uncount(stack_[i]);
        stack_.resize(size);
        pending_text_ = no_node;
    }
    void erase_from_stack(std::size_t at) {
        uncount(stack_[at]);
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(at));
        pending_text_ = no_node;
    }
    // A zero count proves a known tag is closed, which lets the scope checks return early. An
    // interned name always reports true, so its checks scan the stack.
    bool open(Atom atom) const { return atom >= tag::known_count || open_count_[atom] != 0; }

    // Pops through, and including, the topmost element with the atom. When none is open it empties
    // the stack, so callers check scope first.
    void pop_until(Atom atom) {
        while (!stack_.empty()) {
            Atom a = tag_of(current());
            pop();
            if (a == atom)
                return;
        }
    }

    void pop_until_heading() {
        while (!stack_.empty()) {
            std::uint32_t f = flags_of(current());
            pop();
            if (f & flag_heading)
                return;
        }
    }

    // Each scope kind adds boundaries to those flagged with flag_scope_boundary. list_item adds ol
    // and ul, and button adds button. table uses only html, table and template.
    enum class Scope { normal, list_item, button, table };

    bool is_boundary(NodeId id, Scope scope) const {
        Atom a = tag_of(id);
        if (scope == Scope::table)
            return a == tag::html || a == tag::table || a == tag::template_;
        if (tag_flags(a) & flag_scope_boundary)
            return true;
        if (scope == Scope::list_item && (a == tag::ol || a == tag::ul))
            return true;
        if (scope == Scope::button && a == tag::button)
            return true;
        return false;
    }

    // Walks down from the top and succeeds if the atom is reached before a boundary element.
    bool in_scope(Atom atom, Scope scope = Scope::normal) const {
        if (!open(atom))
            return false;
        for (std::size_t i = stack_.size(); i-- > 0;) {
            if (tag_of(stack_[i]) == atom)
                return true;
            if (is_boundary(stack_[i], scope))
                return false;
        }
        return false;
    }

    // The same walk as in_scope, but for one particular node, the remembered form.
    bool node_in_scope(NodeId node) const {
        for (std::size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i] == node)
                return true;
            if (is_boundary(stack_[i], Scope::normal))
                return false;
        }
        return false;
    }

    // Only optgroup and option may lie between the top of the stack and the select.
    bool select_in_select_scope() const {
        if (!open(tag::select))
            return false;
        for (std::size_t i = stack_.size(); i-- > 0;) {
            Atom a = tag_of(stack_[i]);
            if (a == tag::select)
                return true;
            if (a != tag::optgroup && a != tag::option)
                return false;
        }
        return false;
    }

    // Succeeds for any of h1 to h6 reached before a boundary.
    bool heading_in_scope() const {
        if (!open(tag::h1) && !open(tag::h2) && !open(tag::h3) && !open(tag::h4) &&
            !open(tag::h5) && !open(tag::h6))
            return false;
        for (std::size_t i = stack_.size(); i-- > 0;) {
            if (flags_of(stack_[i]) & flag_heading)
                return true;
            if (is_boundary(stack_[i], Scope::normal))
                return false;
        }
        return false;
    }

    // Pops while the current element carries flag_implied_end, stopping early at except. This lets
    // li, dd, dt and p close themselves before the element being ended.
    void generate_implied_end_tags(Atom except = tag::known_count) {
        while (!stack_.empty()) {
            Atom a = tag_of(current());
            if (a == except || !(tag_flags(a) & flag_implied_end))
                return;
            pop();
        }
    }

    void close_p() {
        generate_implied_end_tags(tag::p);
        pop_until(tag::p);
    }

    void close_p_in_button_scope() {
        if (in_scope(tag::p, Scope::button))
            close_p();
    }

    // Active formatting elements; no_node is a marker.
    void reconstruct_formatting() {
        if (formatting_.empty())
            return;
        std::size_t i = formatting_.size() - 1;
        // Nothing to do when the last entry is a marker or still open.
        if (formatting_[i] == no_node || on_stack(formatting_[i]))
            return;
        // Walks back to the earliest entry after the last marker that is not open. Every entry
        // from there on is cloned in order, nested inside one another, and the list points at the
        // clones.
        while (i > 0) {
            NodeId e = formatting_[i - 1];
            if (e == no_node || on_stack(e))
                break;
            --i;
        }
        for (; i < formatting_.size(); ++i) {
            NodeId clone = clone_element(formatting_[i]);
            b_.append(current(), clone);
            push(clone);
            formatting_[i] = clone;
        }
    }

    // Compares attributes regardless of order, by name and value. add_token_attr leaves no
    // duplicate names, so equal counts and one-way matching suffice.
    bool same_attributes(NodeId a, NodeId b) const {
        const NodeRecord& ra = impl_.nodes[a];
        const NodeRecord& rb = impl_.nodes[b];
        if (ra.attr_count != rb.attr_count)
            return false;
        for (std::uint32_t i = 0; i < ra.attr_count; ++i) {
            const AttrRecord& x = impl_.attrs[ra.attr_begin + i];
            bool found = false;
            for (std::uint32_t j = 0; j < rb.attr_count && !found; ++j) {
                const AttrRecord& y = impl_.attrs[rb.attr_begin + j];
                found = view(Slice{x.name_begin, x.name_size}) ==
                            view(Slice{y.name_begin, y.name_size}) &&
                        view(Slice{x.value_begin, x.value_size}) ==
                            view(Slice{y.value_begin, y.value_size});
            }
            if (!found)
                return false;
        }
        return true;
    }

    void push_formatting(NodeId id) {
        // Noah's ark: at most three equal entries after the last marker.
        std::size_t count = 0, earliest = 0;
        // Counts entries after the last marker with the same tag and attributes, remembering the
        // earliest. A fourth equal element pushes out the first of three.
        for (std::size_t i = formatting_.size(); i-- > 0;) {
            NodeId e = formatting_[i];
            if (e == no_node)
                break;
            if (tag_of(e) == tag_of(id) && same_attributes(e, id)) {
                ++count;
                earliest = i;
            }
        }
        if (count >= 3)
            formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(earliest));
        formatting_.push_back(id);
    }

    // Pops entries through the most recent marker, and the marker itself. With no marker it
    // empties the list.
    void clear_formatting_to_marker() {
        while (!formatting_.empty()) {
            NodeId e = formatting_.back();
            formatting_.pop_back();
            if (e == no_node)
                return;
        }
    }

    // Removes only the most recent occurrence.
    void remove_formatting(NodeId id) {
        for (std::size_t i = formatting_.size(); i-- > 0;)
            if (formatting_[i] == id) {
                formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
    }

    // The adoption agency for an end tag whose element closes in order; gives up when the
    // misnesting needs elements moved (a furthest block). False: "any other end tag".
    bool adoption_agency(Atom subject) {
        // When the current element has the tag but is not in the list, a plain pop is all that is
        // needed.
        NodeId cur = current();
        if (tag_of(cur) == subject) {
            bool listed = false;
            for (NodeId e : formatting_)
                listed = listed || e == cur;
            if (!listed) {
                pop();
                return true;
            }
        }
        NodeId fe = no_node;
        // Searches back to the last marker for the newest entry with the tag. None found means the
        // caller handles the token as any other end tag.
        for (std::size_t i = formatting_.size(); i-- > 0;) {
            NodeId e = formatting_[i];
            if (e == no_node)
                break;
            if (tag_of(e) == subject) {
                fe = e;
                break;
            }
        }
        if (fe == no_node)
            return false;
        std::size_t fe_index = stack_.size();
        for (std::size_t i = 0; i < stack_.size(); ++i)
            if (stack_[i] == fe)
                fe_index = i;
        // The element is listed but no longer open, so it only leaves the list.
        if (fe_index == stack_.size()) {
            remove_formatting(fe);
            return true;
        }
        // In scope: nothing between it and the current node is a scope boundary.
        for (std::size_t i = stack_.size(); i-- > fe_index + 1;)
            if (is_boundary(stack_[i], Scope::normal))
                return true; // not in scope: ignored
        // Gumbo 0.10.1 departs from HTML5 when elements above the formatting element close
        // with it (nested same-name formatting elements), so only the in-order case stays here.
        if (fe_index + 1 != stack_.size())
            bail("misnested formatting element");
        // The formatting element is the current node here, so it is popped and removed from the
        // list.
        truncate_stack(fe_index);
        remove_formatting(fe);
        return true;
    }

    // Gumbo 0.10.1 tells elements apart by its tag enum only, so any two names it does not know
    // are the same tag to it.
    bool gumbo_knows(Atom atom) {
        if (atom >= gumbo_known_.size())
            gumbo_known_.resize(atom + 1, -1);
        if (gumbo_known_[atom] < 0) {
            std::string_view name = impl_.name_of(atom);
            gumbo_known_[atom] = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) !=
                                 GUMBO_TAG_UNKNOWN;
        }
        return gumbo_known_[atom] != 0;
    }

    // Walks down the stack to the nearest element with the name, generating implied end tags
    // except for that name, then removes it and everything above it. A special element met first
    // stops the walk and the token is ignored. For a name gumbo does not know, passing any other
    // element gumbo does not know refuses the page, as in "<foo><bar></foo>".
    void any_other_end_tag(Atom atom) {
        const bool unknown = !gumbo_knows(atom);
        for (std::size_t i = stack_.size(); i-- > 0;) {
            NodeId node = stack_[i];
            if (unknown && tag_of(node) != atom && !gumbo_knows(tag_of(node)))
                bail("end tag of a name gumbo does not know");
            if (tag_of(node) == atom) {
                generate_implied_end_tags(atom);
                truncate_stack(i);
                return;
            }
            if (flags_of(node) & flag_special)
                return;
        }
    }

    // A self-closing raw-text tag still opens the element: the slash is ignored.
    void start_raw(const Token& t, RawKind kind) {
        insert_element(t);
        raw_ = kind;
        raw_tag_ = t.tag;
        // raw_return_ is the mode restored in process() once the end tag arrives.
        raw_return_ = mode_;
    }

    // ---- insertion modes ----

    static bool all_space(std::string_view s) {
        for (char c : s)
            if (!is_space(c))
                return false;
        return true;
    }

    // Splits off leading white space of a character token; returns it.
    Slice split_leading_space(Token& t) {
        // Moves t.text past its leading white space in place and returns that white space as a
        // Slice in the same buffer. For example, "  x" gives back two bytes and leaves "x".
        std::string_view s = view(t.text);
        std::size_t k = 0;
        while (k < s.size() && is_space(s[k]))
            ++k;
        Slice head{t.text.begin, static_cast<std::uint32_t>(k)};
        t.text.begin += static_cast<std::uint32_t>(k);
        t.text.size -= static_cast<std::uint32_t>(k);
        return head;
    }

    void process(Token& t) {
        // The token after a raw-text element's content must be that element's end tag. It pops the
        // element and restores raw_return_ without any mode handler. Any other token refuses the
        // page.
        if (pending_raw_end_ && t.type != TokenType::characters) {
            pending_raw_end_ = false;
            // The end tag of a raw-text element: pop it and go back.
            if (t.type != TokenType::end_tag || t.tag != raw_tag_)
                bail("raw text end");
            pop();
            mode_ = raw_return_;
            return;
        }
        // A content token goes straight into the raw-text element, which is the current node.
        if (t.type == TokenType::characters && pending_raw_end_) {
            insert_text(current(), t.text);
            return;
        }
        // After <pre> or <listing>, a newline at the start of the next text is dropped. Any other
        // token type cancels the skip, and text that becomes empty is not dispatched.
        if (t.type == TokenType::characters && skip_lf_) {
            skip_lf_ = false;
            if (t.text.size > 0 && view(t.text)[0] == '\n') {
                t.text.begin += 1;
                t.text.size -= 1;
            }
            if (t.text.size == 0)
                return;
        } else if (t.type != TokenType::characters) {
            skip_lf_ = false;
        }
        // A handler returns false only after switching the mode, so each pass sees the token in a
        // new mode.
        while (!dispatch(t)) {
        }
    }

    // One step of tree construction; false when the token must be processed again.
    bool dispatch(Token& t) {
        switch (mode_) {
        case Mode::initial:
            return initial(t);
        case Mode::before_html:
            return before_html(t);
        case Mode::before_head:
            return before_head(t);
        case Mode::in_head:
            return in_head(t);
        case Mode::in_head_noscript:
            return in_head_noscript(t);
        case Mode::after_head:
            return after_head(t);
        case Mode::in_body:
            return in_body(t);
        case Mode::in_table:
            return in_table(t);
        case Mode::in_table_body:
            return in_table_body(t);
        case Mode::in_row:
            return in_row(t);
        case Mode::in_cell:
            return in_cell(t);
        case Mode::in_caption:
            return in_caption(t);
        case Mode::in_column_group:
            return in_column_group(t);
        case Mode::in_select:
            return in_select(t);
        case Mode::in_select_in_table:
            return in_select_in_table(t);
        case Mode::after_body:
            return after_body(t);
        case Mode::after_after_body:
            return after_after_body(t);
        }
        // Not reached, because every Mode value has a case.
        return true;
    }

    // White space is ignored, and comments go under the document node 0. A doctype becomes a
    // doctype node whose text is the lower-cased name and whose identifiers are stored as two
    // attributes. Anything else means no doctype, so quirks apply and the token is handled again
    // in before_html.
    bool initial(Token& t) {
        if (t.type == TokenType::characters) {
            split_leading_space(t);
            if (t.text.size == 0)
                return true;
        } else if (t.type == TokenType::comment) {
            insert_comment(0, t.text);
            return true;
        } else if (t.type == TokenType::doctype) {
            NodeId dt = b_.add(NodeKind::doctype, 0);
            rec(dt).text_begin = t.name.begin;
            rec(dt).text_size = t.name.size;
            if (t.has_public || t.has_system) {
                // Identifiers given but both empty refuse the page.
                if (t.public_id.size == 0 && t.system_id.size == 0)
                    bail("doctype with empty identifiers");
                rec(dt).attr_begin = static_cast<std::uint32_t>(impl_.attrs.size());
                rec(dt).attr_count = 2;
                Slice pn = put("publicId"), sn = put("systemId");
                impl_.attrs.push_back({pn.begin, pn.size, t.public_id.begin, t.public_id.size});
                impl_.attrs.push_back({sn.begin, sn.size, t.system_id.begin, t.system_id.size});
            }
            quirks_ = doctype_quirks(t);
            mode_ = Mode::before_html;
            return true;
        }
        quirks_ = Quirks::yes;
        mode_ = Mode::before_html;
        return false;
    }

    // Decides only whether a table start tag closes an open p. no covers html without identifiers
    // and the listed ones, yes covers a name other than html, and unknown covers every other
    // public id, which refuses only when such a table appears.
    Quirks doctype_quirks(const Token& t) const {
        if (view(t.name) != "html")
            return Quirks::yes;
        if (!t.has_public && !t.has_system)
            return Quirks::no;
        std::string pub(view(t.public_id));
        for (char& c : pub)
            c = lower(c);
        static constexpr std::string_view limited[] = {
            "-//w3c//dtd xhtml 1.0 transitional//en", "-//w3c//dtd xhtml 1.0 frameset//en",
            "-//w3c//dtd xhtml 1.0 strict//en", "-//w3c//dtd xhtml 1.1//en",
            "-//w3c//dtd html 4.01//en"};
        for (std::string_view l : limited)
            if (pub == l)
                return Quirks::no; // no-quirks or limited quirks: tables close p either way
        if ((pub == "-//w3c//dtd html 4.01 transitional//en" ||
             pub == "-//w3c//dtd html 4.01 frameset//en") &&
            t.has_system)
            return Quirks::no;
        return Quirks::unknown;
    }

    // An html start tag opens html with its attributes. Most end tags are ignored, while text,
    // other start tags, eof and </head>, </body>, </html> or </br> imply an html element and are
    // handled again.
    bool before_html(Token& t) {
        switch (t.type) {
        case TokenType::doctype:
            return true;
        case TokenType::comment:
            insert_comment(0, t.text);
            return true;
        case TokenType::characters:
            split_leading_space(t);
            if (t.text.size == 0)
                return true;
            break;
        case TokenType::start_tag:
            if (t.tag == tag::html) {
                NodeId html = create_element(t.tag, t.attrs);
                b_.append(0, html);
                push(html);
                mode_ = Mode::before_head;
                return true;
            }
            break;
        case TokenType::end_tag:
            if (t.tag != tag::head && t.tag != tag::body && t.tag != tag::html && t.tag != tag::br)
                return true;
            break;
        case TokenType::eof:
            break;
        }
        // The implied html has no attributes, and comments before it stay under the document node.
        NodeId html = create_element(tag::html, {});
        b_.append(0, html);
        push(html);
        mode_ = Mode::before_head;
        return false;
    }

    // Works like before_html, one level down: a head start tag opens head, and the same set of
    // other tokens imply an empty head. head_ remembers it for after_head and
    // reset_insertion_mode.
    bool before_head(Token& t) {
        switch (t.type) {
        case TokenType::characters:
            split_leading_space(t);
            if (t.text.size == 0)
                return true;
            break;
        case TokenType::comment:
            insert_comment(current(), t.text);
            return true;
        case TokenType::doctype:
            return true;
        case TokenType::start_tag:
            if (t.tag == tag::html)
                bail("html tag before head"); // gumbo opens head for it
            if (t.tag == tag::head) {
                head_ = insert_element(t);
                mode_ = Mode::in_head;
                return true;
            }
            break;
        case TokenType::end_tag:
            if (t.tag != tag::head && t.tag != tag::body && t.tag != tag::html && t.tag != tag::br)
                return true;
            break;
        case TokenType::eof:
            break;
        }
        head_ = insert_empty(tag::head);
        mode_ = Mode::in_head;
        return false;
    }

    // In-head start tags shared by several modes; true when handled.
    bool head_start_tag(Token& t) {
        switch (t.tag) {
        case tag::base:
        case tag::basefont:
        case tag::bgsound:
        case tag::link:
        case tag::meta:
            // Void head elements are popped at once, so they never hold children.
            insert_element(t);
            pop();
            return true;
        case tag::title:
            start_raw(t, RawKind::rcdata);
            return true;
        case tag::noframes:
        case tag::style:
            start_raw(t, RawKind::rawtext);
            return true;
        case tag::script:
            start_raw(t, RawKind::script);
            return true;
        case tag::noscript:
            // Scripting is off for gumbo and jsoup: head's noscript holds head elements.
            insert_element(t);
            mode_ = Mode::in_head_noscript;
            return true;
        case tag::template_:
            bail("template");
        default:
            return false;
        }
    }

    // White space stays in head. The first other character, an unexpected start tag, the listed
    // end tags or eof close head and are handled again in after_head.
    bool in_head(Token& t) {
        switch (t.type) {
        case TokenType::characters: {
            // The split keeps its effect on the token, so the second pass sees only the non-space
            // part.
            Slice ws = split_leading_space(t);
            insert_text(current(), ws);
            if (t.text.size == 0)
                return true;
            break;
        }
        case TokenType::comment:
            insert_comment(current(), t.text);
            return true;
        case TokenType::doctype:
            return true;
        case TokenType::start_tag:
            if (t.tag == tag::html) {
                merge_attributes(stack_.front(), t);
                return true;
            }
            if (t.tag == tag::head)
                return true;
            if (head_start_tag(t))
                return true;
            break;
        case TokenType::end_tag:
            if (t.tag == tag::head) {
                pop();
                mode_ = Mode::after_head;
                return true;
            }
            if (t.tag == tag::template_)
                bail("template");
            if (t.tag != tag::body && t.tag != tag::html && t.tag != tag::br)
                return true;
            break;
        case TokenType::eof:
            break;
        }
        pop();
        mode_ = Mode::after_head;
        return false;
    }

    // Accepts head elements that do not run script. Text other than white space, other start tags
    // and eof close the noscript and are handled again in in_head.
    bool in_head_noscript(Token& t) {
        switch (t.type) {
        case TokenType::doctype:
            return true;
        case TokenType::characters: {
            Slice ws = split_leading_space(t);
            insert_text(current(), ws);
            if (t.text.size == 0)
                return true;
            break;
        }
        case TokenType::comment:
            insert_comment(current(), t.text);
            return true;
        case TokenType::start_tag:
            if (t.tag == tag::html) {
                merge_attributes(stack_.front(), t);
                return true;
            }
            if (t.tag == tag::basefont || t.tag == tag::bgsound || t.tag == tag::link ||
                t.tag == tag::meta || t.tag == tag::noframes || t.tag == tag::style) {
                head_start_tag(t);
                return true;
            }
            if (t.tag == tag::head || t.tag == tag::noscript)
                return true;
            break;
        case TokenType::end_tag:
            if (t.tag == tag::noscript) {
                pop();
                mode_ = Mode::in_head;
                return true;
            }
            if (t.tag != tag::br)
                return true;
            break;
        case TokenType::eof:
            break;
        }
        pop();
        mode_ = Mode::in_head;
        return false;
    }

    // White space stays after head. A body start tag opens body, head elements go back into head,
    // and anything else implies an empty body.
    bool after_head(Token& t) {
        switch (t.type) {
        case TokenType::characters: {
            Slice ws = split_leading_space(t);
            insert_text(current(), ws);
            if (t.text.size == 0)
                return true;
            break;
        }
        case TokenType::comment:
            insert_comment(current(), t.text);
            return true;
        case TokenType::doctype:
            return true;
        case TokenType::start_tag:
            if (t.tag == tag::html) {
                merge_attributes(stack_.front(), t);
                return true;
            }
            if (t.tag == tag::body) {
                insert_element(t);
                mode_ = Mode::in_body;
                return true;
            }
            if (t.tag == tag::frameset)
                bail("frameset");
            if (t.tag == tag::base || t.tag == tag::basefont || t.tag == tag::bgsound ||
                t.tag == tag::link || t.tag == tag::meta || t.tag == tag::noframes ||
                t.tag == tag::script || t.tag == tag::style || t.tag == tag::template_ ||
                t.tag == tag::title) {
                // Back into head for this element, which keeps the tree out of source order.
                push(head_);
                // head_ is pushed on top, the element goes into head, and then head is erased at
                // its index. An element that stays open, such as title, remains on the stack above
                // html. For example, "</head><title>" puts title in head with the stack html,
                // title.
                std::size_t head_at = stack_.size() - 1;
                head_start_tag(t);
                erase_from_stack(head_at);
                return true;
            }
            if (t.tag == tag::head)
                return true;
            break;
        case TokenType::end_tag:
            if (t.tag == tag::template_)
                bail("template");
            if (t.tag != tag::body && t.tag != tag::html && t.tag != tag::br)
                return true;
            break;
        case TokenType::eof:
            break;
        }
        insert_empty(tag::body);
        mode_ = Mode::in_body;
        return false;
    }

    // Text reconstructs formatting first, so it lands inside any formatting elements that were
    // closed early. eof ends parsing, leaving open elements as they are.
    bool in_body(Token& t) {
        switch (t.type) {
        case TokenType::characters:
            reconstruct_formatting();
            insert_text(current(), t.text);
            return true;
        case TokenType::comment:
            insert_comment(current(), t.text);
            return true;
        case TokenType::doctype:
            return true;
        case TokenType::eof:
            return true;
        case TokenType::start_tag:
            body_start_tag(t);
            return true;
        case TokenType::end_tag:
            return body_end_tag(t);
        }
        return true;
    }

    void insert_void(const Token& t) {
        insert_element(t);
        pop();
    }

    // Handles the tags needing special steps first. Other tags are then placed by their flags:
    // p-closing block, heading, formatting or ordinary element.
    void body_start_tag(Token& t) {
        const Atom a = t.tag;
        const std::uint32_t f = tag_flags(a);
        switch (a) {
        case tag::html:
            merge_attributes(stack_.front(), t);
            return;
        case tag::base:
        case tag::basefont:
        case tag::bgsound:
        case tag::link:
        case tag::meta:
        case tag::noframes:
        case tag::script:
        case tag::style:
        case tag::template_:
        case tag::title:
            head_start_tag(t);
            return;
        case tag::body:
            // A second body's attributes merge only when the second stack entry is body.
            if (stack_.size() >= 2 && tag_of(stack_[1]) == tag::body)
                merge_attributes(stack_[1], t);
            return;
        case tag::frameset:
            bail("frameset");
        case tag::form:
            // A form inside an open form refuses the page. form_ remembers the open form for its
            // end tag.
            if (form_ != no_node)
                bail("form in a form");
            close_p_in_button_scope();
            form_ = insert_element(t);
            return;
        case tag::plaintext:
            bail("plaintext");
        case tag::pre:
        case tag::listing:
            close_p_in_button_scope();
            insert_element(t);
            skip_lf_ = true;
            return;
        case tag::li:
        case tag::dd:
        case tag::dt: {
            // Closes the nearest open li (for li) or dd or dt (for dd and dt), with implied end
            // tags. The walk stops at a special element other than address, div or p, so an li
            // inside a nested div stays open.
            for (std::size_t i = stack_.size(); i-- > 0;) {
                NodeId node = stack_[i];
                Atom na = tag_of(node);
                bool hit = a == tag::li ? na == tag::li : (na == tag::dd || na == tag::dt);
                if (hit) {
                    generate_implied_end_tags(na);
                    pop_until(na);
                    break;
                }
                if ((flags_of(node) & flag_special) && na != tag::address && na != tag::div &&
                    na != tag::p)
                    break;
            }
            close_p_in_button_scope();
            insert_element(t);
            return;
        }
        case tag::button:
            // A button inside an open button refuses the page.
            if (in_scope(tag::button))
                bail("nested button");
            reconstruct_formatting();
            insert_element(t);
            return;
        case tag::a:
            // An a inside an active a first runs the adoption agency for a. The old a is then
            // taken off both lists if it is still there, so the new a is never nested in it.
            for (std::size_t i = formatting_.size(); i-- > 0;) {
                NodeId e = formatting_[i];
                if (e == no_node)
                    break;
                if (tag_of(e) == tag::a) {
                    adoption_agency(tag::a);
                    remove_formatting(e);
                    for (std::size_t k = 0; k < stack_.size(); ++k)
                        if (stack_[k] == e) {
                            erase_from_stack(k);
                            break;
                        }
                    break;
                }
            }
            reconstruct_formatting();
            push_formatting(insert_element(t));
            return;
        case tag::nobr:
            if (in_scope(tag::nobr))
                bail("nested nobr");
            reconstruct_formatting();
            push_formatting(insert_element(t));
            return;
        case tag::applet:
        case tag::marquee:
        case tag::object:
            reconstruct_formatting();
            insert_element(t);
            // The marker keeps formatting elements outside the applet, marquee or object from
            // being reconstructed inside it.
            formatting_.push_back(no_node);
            return;
        case tag::table:
            // With no quirks, a table closes an open p. With quirks the table goes inside the p.
            // The unknown case refuses only here, where the answer matters.
            if (quirks_ != Quirks::yes && in_scope(tag::p, Scope::button)) {
                if (quirks_ == Quirks::unknown)
                    bail("table in p with an unusual doctype");
                close_p();
            }
            insert_element(t);
            mode_ = Mode::in_table;
            return;
        case tag::area:
        case tag::br:
        case tag::embed:
        case tag::img:
        case tag::keygen:
        case tag::wbr:
        case tag::input:
            reconstruct_formatting();
            insert_void(t);
            return;
        case tag::param:
        case tag::source:
        case tag::track:
            insert_void(t);
            return;
        case tag::hr:
            close_p_in_button_scope();
            insert_void(t);
            return;
        case tag::image:
            bail("image tag");
        case tag::isindex:
            bail("isindex");
        // Works like start_raw but also drops the first newline of the content, and does not
        // reconstruct formatting.
        case tag::textarea:
            insert_element(t);
            raw_ = RawKind::rcdata;
            raw_tag_ = a;
            raw_return_ = mode_;
            skip_raw_lf_ = true;
            return;
        case tag::xmp:
            close_p_in_button_scope();
            reconstruct_formatting();
            start_raw(t, RawKind::rawtext);
            return;
        case tag::iframe:
        case tag::noembed:
            start_raw(t, RawKind::rawtext);
            return;
        case tag::select: {
            // A select opened in body gets in_select, and one in a cell or caption gets
            // in_select_in_table. Anywhere else the page is refused.
            Mode next = mode_ == Mode::in_body ? Mode::in_select
                        : (mode_ == Mode::in_cell || mode_ == Mode::in_caption)
                            ? Mode::in_select_in_table
                            : Mode::initial;
            if (next == Mode::initial)
                bail("select in an unusual place");
            reconstruct_formatting();
            insert_element(t);
            mode_ = next;
            return;
        }
        case tag::optgroup:
        case tag::option:
            // An option or optgroup start tag closes a directly open option.
            if (tag_of(current()) == tag::option)
                pop();
            reconstruct_formatting();
            insert_element(t);
            return;
        case tag::rb:
        case tag::rp:
        case tag::rt:
        case tag::rtc:
            bail("ruby annotation");
        case tag::math:
        case tag::svg:
            bail("foreign content");
        case tag::caption:
        case tag::col:
        case tag::colgroup:
        case tag::frame:
        case tag::head:
        case tag::tbody:
        case tag::td:
        case tag::tfoot:
        case tag::th:
        case tag::thead:
        case tag::tr:
            return; // ignored in body
        default:
            break;
        }
        // A block element closes an open p in button scope. For example, "<p>a<div>" makes div a
        // sibling of p.
        if (f & flag_closes_p) {
            close_p_in_button_scope();
            insert_element(t);
            return;
        }
        if (f & flag_heading) {
            close_p_in_button_scope();
            // A heading directly inside a heading closes it, so "<h1><h2>" makes the two siblings.
            if (flags_of(current()) & flag_heading)
                pop();
            insert_element(t);
            return;
        }
        if (f & flag_formatting) {
            reconstruct_formatting();
            push_formatting(insert_element(t));
            return;
        }
        if (a == tag::menuitem)
            bail("menuitem");
        // Ordinary elements still reconstruct formatting, so they nest inside re-opened formatting
        // elements.
        reconstruct_formatting();
        insert_element(t);
    }

    // Returns false only for </html>, which is handled again in after_body.
    bool body_end_tag(Token& t) {
        const Atom a = t.tag;
        const std::uint32_t f = tag_flags(a);
        switch (a) {
        // </body> only changes mode. Open elements stay on the stack, so later text falls back
        // into them through after_body.
        case tag::body:
            if (!in_scope(tag::body))
                return true;
            mode_ = Mode::after_body;
            return true;
        case tag::html:
            if (!in_scope(tag::body))
                return true;
            mode_ = Mode::after_body;
            return false;
        case tag::form: {
            // form_ is cleared even when the end tag is then ignored.
            NodeId node = form_;
            form_ = no_node;
            if (node == no_node || !node_in_scope(node))
                return true;
            generate_implied_end_tags();
            if (current() != node)
                bail("form closed around open elements");
            // Gumbo takes the form off the stack before placing its buffered text, so text
            // right before </form> ends up after the form.
            NodeId text = pending_text_;
            pop();
            // The buffered text moves only when it is still the form's last child, and it goes to
            // the element now current.
            if (text != no_node && rec(text).parent == node) {
                detach_last_child(node);
                b_.append(current(), text);
            }
            return true;
        }
        case tag::template_:
            bail("template");
        case tag::p:
            // A </p> with no p in button scope creates an empty p, then closes it, leaving
            // "<p></p>" in the tree.
            if (!in_scope(tag::p, Scope::button))
                insert_empty(tag::p);
            close_p();
            return true;
        case tag::li:
            if (!in_scope(tag::li, Scope::list_item))
                return true;
            generate_implied_end_tags(tag::li);
            pop_until(tag::li);
            return true;
        case tag::dd:
        case tag::dt:
            if (!in_scope(a))
                return true;
            generate_implied_end_tags(a);
            pop_until(a);
            return true;
        case tag::applet:
        case tag::marquee:
        case tag::object:
            if (!in_scope(a))
                return true;
            generate_implied_end_tags();
            pop_until(a);
            clear_formatting_to_marker();
            return true;
        case tag::br:
            // </br> acts as <br> with no attributes.
            reconstruct_formatting();
            insert_empty(tag::br);
            pop();
            return true;
        case tag::pre:
        case tag::listing:
        case tag::button:
            break;
        default:
            break;
        }
        // The end tag is ignored unless the element is in scope. If it is, implied end tags are
        // generated and everything up to and including the element is popped.
        if ((f & flag_closes_p) || a == tag::pre || a == tag::listing || a == tag::button) {
            if (!in_scope(a))
                return true;
            generate_implied_end_tags();
            pop_until(a);
            return true;
        }
        // Any open heading closes on any heading end tag, so "<h1>x</h2>" closes the h1.
        if (f & flag_heading) {
            if (!heading_in_scope())
                return true;
            generate_implied_end_tags();
            pop_until_heading();
            return true;
        }
        // A formatting end tag tries the adoption agency first and falls back to the general walk
        // when no active entry matches.
        if (f & flag_formatting) {
            if (!adoption_agency(a))
                any_other_end_tag(a);
            return true;
        }
        any_other_end_tag(a);
        return true;
    }

    // ---- tables ----

    void clear_to_context(std::initializer_list<Atom> stops) {
        // Pops until the current element is one of stops. html is always a stop, so the stack
        // never empties.
        while (true) {
            Atom c = tag_of(current());
            for (Atom s : stops)
                if (c == s)
                    return;
            if (c == tag::html)
                return;
            pop();
        }
    }

    // Walks down from the top and sets the mode from the first element that decides it. td and th
    // count only above the bottom entry. An html at the bottom gives before_head or after_head,
    // depending on whether head exists.
    void reset_insertion_mode() {
        for (std::size_t i = stack_.size(); i-- > 0;) {
            Atom a = tag_of(stack_[i]);
            bool last = i == 0;
            if ((a == tag::td || a == tag::th) && !last) {
                mode_ = Mode::in_cell;
                return;
            }
            switch (a) {
            case tag::tr:
                mode_ = Mode::in_row;
                return;
            case tag::tbody:
            case tag::thead:
            case tag::tfoot:
                mode_ = Mode::in_table_body;
                return;
            case tag::table:
                mode_ = Mode::in_table;
                return;
            case tag::body:
                mode_ = Mode::in_body;
                return;
            case tag::caption:
                mode_ = Mode::in_caption;
                return;
            case tag::colgroup:
                mode_ = Mode::in_column_group;
                return;
            case tag::select:
            case tag::template_:
            case tag::frameset:
                bail("insertion mode reset into an unusual mode");
            case tag::head:
                if (!last)
                    bail("insertion mode reset into head");
                break;
            case tag::html:
                mode_ = head_ == no_node ? Mode::before_head : Mode::after_head;
                return;
            default:
                break;
            }
            if (last) {
                mode_ = Mode::in_body;
                return;
            }
        }
    }

    // In these contexts, text other than white space would be moved before the table, so in_table
    // refuses it.
    bool table_text_context() const {
        Atom c = tag_of(current());
        return c == tag::table || c == tag::tbody || c == tag::tfoot || c == tag::thead ||
               c == tag::tr;
    }

    bool in_table(Token& t) {
        switch (t.type) {
        case TokenType::characters:
            if (table_text_context()) {
                if (!all_space(view(t.text)))
                    bail("text in table (foster parenting)");
                insert_text(current(), t.text);
                return true;
            }
            // When the current node is another element, such as a colgroup's parent, text is
            // handled as in body.
            return in_body(t);
        case TokenType::comment:
            insert_comment(current(), t.text);
            return true;
        case TokenType::doctype:
            return true;
        case TokenType::eof:
            return true;
        case TokenType::start_tag:
            switch (t.tag) {
            case tag::caption:
                // The marker keeps formatting elements from outside the caption from being
                // reconstructed inside it.
                clear_to_context({tag::table, tag::template_});
                formatting_.push_back(no_node);
                insert_element(t);
                mode_ = Mode::in_caption;
                return true;
            case tag::colgroup:
                clear_to_context({tag::table, tag::template_});
                insert_element(t);
                mode_ = Mode::in_column_group;
                return true;
            // A col directly in table implies a colgroup and is handled again in in_column_group.
            case tag::col:
                clear_to_context({tag::table, tag::template_});
                insert_empty(tag::colgroup);
                mode_ = Mode::in_column_group;
                return false;
            case tag::tbody:
            case tag::tfoot:
            case tag::thead:
                clear_to_context({tag::table, tag::template_});
                insert_element(t);
                mode_ = Mode::in_table_body;
                return true;
            // A cell or row directly in table implies a tbody and is handled again in
            // in_table_body.
            case tag::td:
            case tag::th:
            case tag::tr:
                clear_to_context({tag::table, tag::template_});
                insert_empty(tag::tbody);
                mode_ = Mode::in_table_body;
                return false;
            case tag::table:
                bail("table start tag in table");
            case tag::style:
            case tag::script:
            case tag::template_:
                head_start_tag(t);
                return true;
            default:
                // Any other start tag would be moved before the table, which the builder does not
                // do.
                bail("element in table (foster parenting)");
            }
        case TokenType::end_tag:
            switch (t.tag) {
            // </table> closes the table only in table scope, then resets the mode from what is
            // open below it.
            case tag::table:
                if (!in_scope(tag::table, Scope::table))
                    return true;
                pop_until(tag::table);
                reset_insertion_mode();
                return true;
            case tag::body:
            case tag::caption:
            case tag::col:
            case tag::colgroup:
            case tag::html:
            case tag::tbody:
            case tag::td:
            case tag::tfoot:
            case tag::th:
            case tag::thead:
            case tag::tr:
                return true;
            case tag::template_:
                bail("template");
            case tag::p:
            case tag::br:
            case tag::form:
                bail("end tag in table (foster parenting)");
            default:
                if (tag_flags(t.tag) & flag_formatting)
                    bail("formatting end tag in table");
                // In body, every other end tag meets the table (a scope boundary and special).
                return true;
            }
        }
        return true;
    }

    // Row and section tags are handled here. Everything else falls through to in_table.
    bool in_table_body(Token& t) {
        if (t.type == TokenType::start_tag) {
            switch (t.tag) {
            case tag::tr:
                clear_to_context({tag::tbody, tag::tfoot, tag::thead, tag::template_});
                insert_element(t);
                mode_ = Mode::in_row;
                return true;
            case tag::th:
            case tag::td:
                clear_to_context({tag::tbody, tag::tfoot, tag::thead, tag::template_});
                insert_empty(tag::tr);
                mode_ = Mode::in_row;
                return false;
            case tag::caption:
            case tag::col:
            case tag::colgroup:
            case tag::tbody:
            case tag::tfoot:
            case tag::thead:
                return leave_table_body();
            default:
                break;
            }
        } else if (t.type == TokenType::end_tag) {
            switch (t.tag) {
            case tag::tbody:
            case tag::tfoot:
            case tag::thead:
                if (!in_scope(t.tag, Scope::table))
                    return true;
                clear_to_context({tag::tbody, tag::tfoot, tag::thead, tag::template_});
                pop();
                mode_ = Mode::in_table;
                return true;
            case tag::table:
                return leave_table_body();
            case tag::body:
            case tag::caption:
            case tag::col:
            case tag::colgroup:
            case tag::html:
            case tag::td:
            case tag::th:
            case tag::tr:
                return true;
            default:
                break;
            }
        }
        return in_table(t);
    }

    // Closes the open tbody, thead or tfoot and has the token handled again in in_table. With none
    // in table scope, the token is ignored.
    bool leave_table_body() {
        if (!in_scope(tag::tbody, Scope::table) && !in_scope(tag::thead, Scope::table) &&
            !in_scope(tag::tfoot, Scope::table))
            return true;
        clear_to_context({tag::tbody, tag::tfoot, tag::thead, tag::template_});
        pop();
        mode_ = Mode::in_table;
        return false;
    }

    // A cell opens inside the row with a formatting marker. Tags that end the row close it and are
    // handled again, and the rest go to in_table.
    bool in_row(Token& t) {
        if (t.type == TokenType::start_tag) {
            switch (t.tag) {
            case tag::th:
            case tag::td:
                clear_to_context({tag::tr, tag::template_});
                insert_element(t);
                mode_ = Mode::in_cell;
                formatting_.push_back(no_node);
                return true;
            case tag::caption:
            case tag::col:
            case tag::colgroup:
            case tag::tbody:
            case tag::tfoot:
            case tag::thead:
            case tag::tr:
                return leave_row();
            default:
                break;
            }
        } else if (t.type == TokenType::end_tag) {
            switch (t.tag) {
            case tag::tr:
                if (!in_scope(tag::tr, Scope::table))
                    return true;
                clear_to_context({tag::tr, tag::template_});
                pop();
                mode_ = Mode::in_table_body;
                return true;
            case tag::table:
                return leave_row();
            case tag::tbody:
            case tag::tfoot:
            case tag::thead:
                if (!in_scope(t.tag, Scope::table))
                    return true;
                return leave_row();
            case tag::body:
            case tag::caption:
            case tag::col:
            case tag::colgroup:
            case tag::html:
            case tag::td:
            case tag::th:
                return true;
            default:
                break;
            }
        }
        return in_table(t);
    }

    // Closes the row and has the token handled again in in_table_body. With no tr in table scope,
    // the token is ignored.
    bool leave_row() {
        if (!in_scope(tag::tr, Scope::table))
            return true;
        clear_to_context({tag::tr, tag::template_});
        pop();
        mode_ = Mode::in_table_body;
        return false;
    }

    // Closes the current cell and everything above it, drops formatting entries back to the cell's
    // marker, and returns to in_row.
    void close_cell() {
        generate_implied_end_tags();
        while (!stack_.empty()) {
            Atom c = tag_of(current());
            pop();
            if (c == tag::td || c == tag::th)
                break;
        }
        clear_formatting_to_marker();
        mode_ = Mode::in_row;
    }

    // End tags of the cell or of enclosing table parts close the cell (the latter only in table
    // scope). Structure start tags close it and are handled again, and everything else is handled
    // as in body.
    bool in_cell(Token& t) {
        if (t.type == TokenType::end_tag) {
            switch (t.tag) {
            case tag::td:
            case tag::th:
                if (!in_scope(t.tag, Scope::table))
                    return true;
                generate_implied_end_tags();
                pop_until(t.tag);
                clear_formatting_to_marker();
                mode_ = Mode::in_row;
                return true;
            case tag::body:
            case tag::caption:
            case tag::col:
            case tag::colgroup:
            case tag::html:
                return true;
            case tag::table:
            case tag::tbody:
            case tag::tfoot:
            case tag::thead:
            case tag::tr:
                if (!in_scope(t.tag, Scope::table))
                    return true;
                close_cell();
                return false;
            default:
                break;
            }
        } else if (t.type == TokenType::start_tag) {
            switch (t.tag) {
            case tag::caption:
            case tag::col:
            case tag::colgroup:
            case tag::tbody:
            case tag::td:
            case tag::tfoot:
            case tag::th:
            case tag::thead:
            case tag::tr:
                // A table start tag in a cell mode with no open cell refuses the page.
                if (!in_scope(tag::td, Scope::table) && !in_scope(tag::th, Scope::table))
                    bail("cell content without a cell");
                close_cell();
                return false;
            default:
                break;
            }
        }
        return in_body(t);
    }

    // A </caption> closes the caption. A </table> or a table start tag closes it and is handled
    // again in in_table. Everything else is handled as in body.
    bool in_caption(Token& t) {
        bool closes = false;
        if (t.type == TokenType::end_tag) {
            switch (t.tag) {
            case tag::caption:
                if (!in_scope(tag::caption, Scope::table))
                    return true;
                generate_implied_end_tags();
                pop_until(tag::caption);
                clear_formatting_to_marker();
                mode_ = Mode::in_table;
                return true;
            case tag::table:
                closes = true;
                break;
            case tag::body:
            case tag::col:
            case tag::colgroup:
            case tag::html:
            case tag::tbody:
            case tag::td:
            case tag::tfoot:
            case tag::th:
            case tag::thead:
            case tag::tr:
                return true;
            default:
                break;
            }
        } else if (t.type == TokenType::start_tag) {
            switch (t.tag) {
            case tag::caption:
            case tag::col:
            case tag::colgroup:
            case tag::tbody:
            case tag::td:
            case tag::tfoot:
            case tag::th:
            case tag::thead:
            case tag::tr:
                closes = true;
                break;
            default:
                break;
            }
        }
        if (!closes)
            return in_body(t);
        if (!in_scope(tag::caption, Scope::table))
            return true;
        generate_implied_end_tags();
        pop_until(tag::caption);
        clear_formatting_to_marker();
        mode_ = Mode::in_table;
        return false;
    }

    // White space stays in the colgroup, and col elements are inserted as void. Any other token
    // closes the colgroup and is handled again in in_table, unless the current element is not a
    // colgroup, in which case it is dropped.
    bool in_column_group(Token& t) {
        switch (t.type) {
        case TokenType::characters: {
            Slice ws = split_leading_space(t);
            insert_text(current(), ws);
            if (t.text.size == 0)
                return true;
            break;
        }
        case TokenType::comment:
            insert_comment(current(), t.text);
            return true;
        case TokenType::doctype:
            return true;
        case TokenType::start_tag:
            if (t.tag == tag::col) {
                insert_element(t);
                pop();
                return true;
            }
            if (t.tag == tag::html || t.tag == tag::template_)
                bail("html or template in colgroup");
            break;
        case TokenType::end_tag:
            if (t.tag == tag::colgroup) {
                if (tag_of(current()) != tag::colgroup)
                    return true;
                pop();
                mode_ = Mode::in_table;
                return true;
            }
            if (t.tag == tag::col)
                return true;
            if (t.tag == tag::template_)
                bail("template");
            break;
        case TokenType::eof:
            return true;
        }
        if (tag_of(current()) != tag::colgroup)
            return true;
        pop();
        mode_ = Mode::in_table;
        return false;
    }

    // ---- select ----

    bool in_select(Token& t) {
        switch (t.type) {
        case TokenType::characters:
            insert_text(current(), t.text);
            return true;
        case TokenType::comment:
            insert_comment(current(), t.text);
            return true;
        case TokenType::doctype:
        case TokenType::eof:
            return true;
        case TokenType::start_tag:
            switch (t.tag) {
            case tag::html: {
                merge_attributes(stack_.front(), t);
                return true;
            }
            case tag::option:
                if (tag_of(current()) == tag::option)
                    pop();
                insert_element(t);
                return true;
            case tag::optgroup:
                if (tag_of(current()) == tag::option)
                    pop();
                if (tag_of(current()) == tag::optgroup)
                    pop();
                insert_element(t);
                return true;
            case tag::select:
                if (select_in_select_scope()) {
                    pop_until(tag::select);
                    reset_insertion_mode();
                }
                return true;
            // These tags close the select and are handled again in the reset mode. Outside select
            // scope they are ignored.
            case tag::input:
            case tag::keygen:
            case tag::textarea:
                if (!select_in_select_scope())
                    return true;
                pop_until(tag::select);
                reset_insertion_mode();
                return false;
            case tag::script:
            case tag::template_:
                head_start_tag(t);
                return true;
            default:
                return true;
            }
        case TokenType::end_tag:
            switch (t.tag) {
            case tag::optgroup:
                // </optgroup> first closes an option directly inside the optgroup, then the
                // optgroup itself.
                if (tag_of(current()) == tag::option && stack_.size() >= 2 &&
                    tag_of(stack_[stack_.size() - 2]) == tag::optgroup)
                    pop();
                if (tag_of(current()) == tag::optgroup)
                    pop();
                return true;
            case tag::option:
                if (tag_of(current()) == tag::option)
                    pop();
                return true;
            case tag::select:
                if (select_in_select_scope()) {
                    pop_until(tag::select);
                    reset_insertion_mode();
                }
                return true;
            case tag::template_:
                bail("template");
            default:
                return true;
            }
        }
        return true;
    }

    // Table tags close the select and are handled again in the reset mode, but end tags do so only
    // when their element is in table scope. t.tag is read for every token, but only tag types set
    // table_tag, so stale tags of other tokens are harmless.
    bool in_select_in_table(Token& t) {
        bool table_tag = false;
        switch (t.tag) {
        case tag::caption:
        case tag::table:
        case tag::tbody:
        case tag::tfoot:
        case tag::thead:
        case tag::tr:
        case tag::td:
        case tag::th:
            table_tag = t.type == TokenType::start_tag || t.type == TokenType::end_tag;
            break;
        default:
            break;
        }
        if (!table_tag)
            return in_select(t);
        if (t.type == TokenType::end_tag && !in_scope(t.tag, Scope::table))
            return true;
        pop_until(tag::select);
        reset_insertion_mode();
        return false;
    }

    // ---- after body ----

    bool after_body(Token& t) {
        switch (t.type) {
        case TokenType::characters: {
            Slice ws = split_leading_space(t);
            if (ws.size) {
                Token w;
                w.type = TokenType::characters;
                w.text = ws;
                in_body(w);
            }
            if (t.text.size == 0)
                return true;
            mode_ = Mode::in_body;
            return false;
        }
        case TokenType::comment:
            insert_comment(stack_.front(), t.text);
            return true;
        case TokenType::doctype:
            return true;
        case TokenType::start_tag:
            if (t.tag == tag::html) {
                merge_attributes(stack_.front(), t);
                return true;
            }
            break;
        case TokenType::end_tag:
            if (t.tag == tag::html) {
                mode_ = Mode::after_after_body;
                return true;
            }
            break;
        case TokenType::eof:
            return true;
        }
        mode_ = Mode::in_body;
        return false;
    }

    // Comments go under the document node, after html. Other content reopens in_body just as
    // after_body does.
    bool after_after_body(Token& t) {
        switch (t.type) {
        case TokenType::comment:
            insert_comment(0, t.text);
            return true;
        case TokenType::doctype:
            return true;
        case TokenType::characters: {
            Slice ws = split_leading_space(t);
            if (ws.size) {
                Token w;
                w.type = TokenType::characters;
                w.text = ws;
                in_body(w);
            }
            if (t.text.size == 0)
                return true;
            break;
        }
        case TokenType::start_tag:
            if (t.tag == tag::html) {
                merge_attributes(stack_.front(), t);
                return true;
            }
            break;
        case TokenType::eof:
            return true;
        case TokenType::end_tag:
            break;
        }
        mode_ = Mode::in_body;
        return false;
    }

    // ---- end ----

    void finish() {
        const auto base = static_cast<std::uint32_t>(page_.size());
        // The 64-bit sum cannot wrap, so an oversized total is always caught.
        if (static_cast<std::uint64_t>(base) + extra_.size() >= extra_bit)
            bail("page too large");
        auto fix = [base](std::uint32_t& offset) {
            if (offset & extra_bit)
                offset = (offset & ~extra_bit) + base;
        };
        for (NodeRecord& r : impl_.nodes)
            fix(r.text_begin);
        for (AttrRecord& a : impl_.attrs) {
            fix(a.name_begin);
            fix(a.value_begin);
        }
        impl_.text.append(extra_);
    }

    DocumentBuilder& b_;
    Document::Impl& impl_;
    std::string_view page_;
    // Holds lower-cased names, decoded text, joined text nodes and attribute names added by the
    // builder. Slices point into it through extra_bit until finish.
    std::string extra_;
    // The tokenizer's read position in page_. It only moves forward.
    std::size_t pos_ = 0;
    Mode mode_ = Mode::initial;
    Quirks quirks_ = Quirks::yes;
    // Open elements, with html at index 0 once it exists.
    std::vector<NodeId> stack_;
    // The number of open elements per known tag, kept in step by push, pop, truncate_stack and
    // erase_from_stack.
    std::array<std::uint32_t, tag::known_count> open_count_{};
    // Active formatting elements in order, with no_node as the marker pushed for applet, marquee,
    // object, cells and captions.
    std::vector<NodeId> formatting_;
    // The attribute names of the current tag once it passes 32, filled by add_token_attr.
    std::set<std::string> seen_names_;
    // Indexed by Atom: -1 means not yet asked, 0 means unknown to gumbo, and 1 means known.
    std::vector<signed char> gumbo_known_;
    // The head element, opened or implied. It is no_node before that, which reset_insertion_mode
    // uses to choose before_head.
    NodeId head_ = no_node;
    // The open form element, or no_node. It is set by a form start tag and cleared by its end tag.
    NodeId form_ = no_node;
    NodeId pending_text_ = no_node; ///< the text node gumbo would still hold in its buffer
    RawKind raw_ = RawKind::none;
    // The tag whose end tag closes the current raw-text content. It is only meaningful while raw_
    // or pending_raw_end_ is set.
    Atom raw_tag_ = 0;
    Mode raw_return_ = Mode::in_body;
    // Set once a raw-text content token has been produced, and cleared by the end tag that must
    // follow it.
    bool pending_raw_end_ = false;
    // Set by pre and listing, so the next text token drops a leading newline.
    bool skip_lf_ = false;
    // Set by textarea, so raw_text drops the content's leading newline.
    bool skip_raw_lf_ = false;
};

} // namespace

// Refuses pages of extra_bit / 2 bytes or more before parsing. Returns true when the tree is
// complete. Returns false with the refusal text otherwise, leaving whatever nodes were already
// added in the builder's document.
bool build_fast(DocumentBuilder& builder, std::string_view page, std::string& refusal) {
    if (page.size() >= extra_bit / 2) {
        refusal = "page too large";
        return false;
    }
    try {
        FastBuilder(builder, page).run();
        return true;
    } catch (const Bail&) {
        refusal = FastBuilder::reason();
        return false;
    }
}

} // namespace tovani::html
