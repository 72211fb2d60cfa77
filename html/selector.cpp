/*
 * Compiles jsoup-style CSS selectors and evaluates them against a parsed Document. Parser turns
 * the query into a Group of comma alternatives, each a Complex chain of Compounds joined by
 * combinators, each Compound a list of Simple conditions; regexes and nested :has/:not groups are
 * compiled once at this stage. Matcher checks one element against that tree from the rightmost
 * compound leftwards, walking parents and siblings per combinator and backtracking on failure.
 * collect visits every element of a context's subtree in node-id order and keeps those an
 * alternative matches. Selector keeps the compiled Group behind a shared pointer.
 */
#include "html/selector.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "html/document_impl.h"
#include "html/text.h"
#include "regex/java_regex.h"

namespace tovani::html {
namespace {

// Only ASCII letters change and UTF-8 bytes stay as they are, so every case-insensitive comparison
// here ignores case for ASCII only.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b]))
        ++b;
    while (e > b && is_space(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// lower_needle must already be lower case; hay is lowered into a fresh copy on each call.
bool icontains(std::string_view hay, std::string_view lower_needle) {
    return lower(hay).find(lower_needle) != std::string::npos;
}

// Letters and digits of any script: bytes of non-ASCII characters count as letters.
bool is_word(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// There is one kind per simple condition. :first-child, :last-child, :first-of-type and
// :last-of-type parse into the nth kinds with a = 0 and b = 1, so they have no kinds of their own.
enum class Kind {
    all,
    tag,
    tag_any_namespace, // *|name: the plain name or any prefix:name
    id,
    class_name,
    attr_exists,
    attr_prefix,
    attr_equals,
    attr_not_equals,
    attr_starts,
    attr_ends,
    attr_contains,
    attr_regex,
    index_equals,
    index_less,
    index_greater,
    has,
    not_,
    nth_child,
    nth_last_child,
    nth_of_type,
    nth_last_of_type,
    only_child,
    only_of_type,
    empty,
    root,
    context, // a leading combinator: the element the query runs on
    contains,
    contains_own,
    contains_whole,
    contains_whole_own,
    contains_data,
    matches,
    matches_own,
    matches_whole,
    matches_whole_own,
    match_text,
};

struct Group;

// atom keeps the default tag::known_count unless the parser set it for a tag name; the matcher
// then compares names instead of atoms. regex is set only for the regex kinds and sub only for
// :has and :not, and sub is shared so copies of a Simple reuse one parsed group.
struct Simple {
    Kind kind = Kind::all;
    std::string name;  ///< tag, attribute key (lower case), id, class
    std::string value; ///< attribute value or search text, as the matcher wants it
    Atom atom = tag::known_count;
    int a = 0, b = 0; ///< an+b; index for :eq/:lt/:gt in b
    std::optional<tovani::JavaRegex> regex;
    std::shared_ptr<const Group> sub;
};

Simple make(Kind kind, std::string name = {}, std::string value = {}) {
    Simple s;
    s.kind = kind;
    s.name = std::move(name);
    s.value = std::move(value);
    return s;
}

Simple make_nth(Kind kind, int a, int b) {
    Simple s = make(kind);
    s.a = a;
    s.b = b;
    return s;
}

// Every simple must hold for the same element.
struct Compound {
    std::vector<Simple> simples;
};

// parts run left to right as written and are matched from the last one back. match_text is set
// when a compound of the chain contains :matchText, making the chain yield text children instead
// of the element.
struct Complex {
    std::vector<Compound> parts;
    std::vector<char> combinators; ///< combinators[i] joins parts[i] and parts[i + 1]
    bool match_text = false;
};

// Comma-separated alternatives: an element matches when any one of them does.
struct Group {
    std::vector<Complex> alternatives;
};

// ---- parsing (jsoup QueryParser's grammar) ----

class Parser {
public:
    // base is the offset of query inside the outermost query, so errors found in a nested :has or
    // :not argument report positions in the full text.
    Parser(std::string_view query, std::size_t base) : q_(query), base_(base) {}

    std::optional<Group> parse(QueryError& error) {
        Group group;
        Complex complex;
        Compound compound;
        skip_space();
        if (at_end())
            return fail(error, "the query is empty");
        // A query that starts with '>', '+', '~' or ',' gets a context simple, which matches only
        // the element the query runs on; e.g. "> p" finds children of the context.
        if (is_combinator(peek())) {
            compound.simples.push_back(make(Kind::context));
        }
        bool pending_combinator = false;
        while (true) {
            bool seen_white = skip_space();
            if (at_end())
                break;
            char c = peek();
            // Whitespace becomes the descendant combinator only after a compound and when no
            // explicit combinator follows. In "div > p" the '>' wins, in "div p" the space does,
            // and in "a , b" the comma does.
            if (is_combinator(c) || (seen_white && !compound.simples.empty() && c != ',')) {
                char comb = is_combinator(c) ? c : ' ';
                if (is_combinator(c))
                    ++pos_;
                // Two combinators in a row, as in "div > > p" or "a,,b", leave the compound empty
                // and fail here.
                if (compound.simples.empty())
                    return fail(error, std::string("nothing before '") + comb + "'");
                complex.parts.push_back(std::move(compound));
                compound = Compound{};
                if (comb == ',') {
                    group.alternatives.push_back(std::move(complex));
                    complex = Complex{};
                } else {
                    complex.combinators.push_back(comb);
                }
                pending_combinator = true;
                continue;
            }
            if (!simple(compound, complex, error))
                return std::nullopt;
            pending_combinator = false;
        }
        // A trailing combinator, as in "div >", is rejected.
        if (compound.simples.empty() || pending_combinator)
            return fail(error, "the query ends with a combinator");
        complex.parts.push_back(std::move(compound));
        group.alternatives.push_back(std::move(complex));
        return group;
    }

private:
    static bool is_combinator(char c) { return c == ',' || c == '>' || c == '+' || c == '~'; }
    bool at_end() const { return pos_ >= q_.size(); }
    char peek() const { return q_[pos_]; }
    std::string_view rest() const { return q_.substr(pos_); }

    bool skip_space() {
        bool seen = false;
        while (!at_end() && is_space(peek())) {
            ++pos_;
            seen = true;
        }
        return seen;
    }

    // This is a case-insensitive prefix test, so ":CONTAINS(" is read like ":contains(".
    bool matches(std::string_view s) const {
        return rest().size() >= s.size() && iequals(rest().substr(0, s.size()), s);
    }
    bool chomp(std::string_view s) {
        if (!matches(s))
            return false;
        pos_ += s.size();
        return true;
    }

    // Returns nullopt_t so functions returning an optional can return it directly; bool callers
    // use "fail(...), false". The offset is clamped to the query end and shifted by base_.
    std::nullopt_t fail(QueryError& error, std::string message) const {
        error.message = std::move(message);
        error.offset = base_ + std::min(pos_, q_.size());
        return std::nullopt;
    }

    // The text inside balanced `open`/`close` starting at the current `open`; quotes and
    // backslash escapes do not count.
    std::optional<std::string_view> balanced(char open, char close) {
        if (at_end() || peek() != open)
            return std::nullopt;
        // depth starts at 0 and the first iteration sees the opening character itself, taking it
        // to 1. On success pos_ moves just past the matching close and the body excludes both
        // delimiters; on failure pos_ is left unchanged.
        std::size_t start = pos_ + 1;
        int depth = 0;
        char quote = 0;
        for (std::size_t i = pos_; i < q_.size(); ++i) {
            char c = q_[i];
            if (c == '\\') {
                ++i;
                continue;
            }
            if (quote) {
                if (c == quote)
                    quote = 0;
                continue;
            }
            // Quotes are tracked only inside brackets, so in [title='a]b'] the quoted ']' does not
            // close the selector. Parentheses are counted regardless of quotes.
            if ((c == '\'' || c == '"') && open != '(') {
                quote = c;
                continue;
            }
            if (c == open)
                ++depth;
            else if (c == close && --depth == 0) {
                pos_ = i + 1;
                return q_.substr(start, i - start);
            }
        }
        return std::nullopt;
    }

    // The result can be empty, and the callers below report that as an error.
    std::string identifier() {
        std::size_t start = pos_;
        while (!at_end() && (is_word(peek()) || peek() == '-' || peek() == '_'))
            ++pos_;
        return std::string(q_.substr(start, pos_ - start));
    }

    bool simple(Compound& compound, Complex& complex, QueryError& error) {
        auto& out = compound.simples;
        if (chomp("#")) {
            std::string id = identifier();
            if (id.empty())
                return fail(error, "'#' needs an id"), false;
            out.push_back(make(Kind::id, id));
            return true;
        }
        if (chomp(".")) {
            std::string cls = identifier();
            if (cls.empty())
                return fail(error, "'.' needs a class name"), false;
            out.push_back(make(Kind::class_name, cls));
            return true;
        }
        // A run of word characters, '*', '|', '_' and '-' is one tag name. "*|rect" becomes a
        // match in any namespace, and "svg|rect" is stored as the prefixed name "svg:rect". This
        // branch precedes the '*' test so that "*|" is not read as the universal selector.
        if (is_word(peek()) || matches("*|") || peek() == '|' || peek() == '_' || peek() == '-') {
            std::size_t start = pos_;
            while (!at_end() && (is_word(peek()) || peek() == '*' || peek() == '|' ||
                                 peek() == '_' || peek() == '-'))
                ++pos_;
            std::string name = lower(trim(q_.substr(start, pos_ - start)));
            if (name.rfind("*|", 0) == 0) {
                out.push_back(make(Kind::tag_any_namespace, name.substr(2)));
            } else {
                std::replace(name.begin(), name.end(), '|', ':');
                Simple s = make(Kind::tag, name);
                // tag_is compares this atom only when it differs from tag::known_count; otherwise
                // it compares the name.
                s.atom = find_known_tag(name);
                out.push_back(std::move(s));
            }
            return true;
        }
        if (peek() == '[')
            return attribute(out, error);
        if (chomp("*")) {
            out.push_back(make(Kind::all));
            return true;
        }
        // The index pseudo-classes are tried before the generic tables, and each takes a
        // non-negative decimal up to the next ')'.
        if (chomp(":lt("))
            return index(out, Kind::index_less, error);
        if (chomp(":gt("))
            return index(out, Kind::index_greater, error);
        if (chomp(":eq("))
            return index(out, Kind::index_equals, error);
        struct Named {
            std::string_view name;
            Kind kind;
        };
        static constexpr Named with_selector[] = {{":has", Kind::has}, {":not", Kind::not_}};
        for (const auto& [name, kind] : with_selector) {
            if (matches(std::string(name) + "(")) {
                pos_ += name.size();
                // inner_at is the offset just after '(' and becomes the nested parser's base. For
                // "a:has(> b)" it is 6, so an error in "> b" is reported from there.
                std::size_t inner_at = pos_ + 1;
                auto inner = balanced('(', ')');
                if (!inner)
                    return fail(error, std::string(name) + "( is not closed"), false;
                if (trim(*inner).empty())
                    return fail(error, std::string(name) + "(selector) must not be empty"), false;
                // The argument is a full selector group parsed recursively, so commas and
                // combinators work inside it.
                Parser sub(*inner, base_ + inner_at);
                auto group = sub.parse(error);
                if (!group)
                    return false;
                Simple s = make(kind);
                s.sub = std::make_shared<const Group>(std::move(*group));
                out.push_back(std::move(s));
                return true;
            }
        }
        // Longest names first: ":containsOwn(" must not be read as ":contains(".
        static constexpr Named with_text[] = {
            {":containsWholeOwnText", Kind::contains_whole_own},
            {":containsWholeText", Kind::contains_whole},
            {":containsOwn", Kind::contains_own},
            {":containsData", Kind::contains_data},
            {":contains", Kind::contains},
            {":matchesWholeOwnText", Kind::matches_whole_own},
            {":matchesWholeText", Kind::matches_whole},
            {":matchesOwn", Kind::matches_own},
            {":matches", Kind::matches},
        };
        for (const auto& [name, kind] : with_text) {
            if (!matches(std::string(name) + "("))
                continue;
            pos_ += name.size();
            auto inner = balanced('(', ')');
            if (!inner)
                return fail(error, std::string(name) + "( is not closed"), false;
            // The argument is taken with balanced, so parenthesised groups inside a regex stay
            // part of it.
            return text_argument(out, kind, *inner, name, error);
        }
        static constexpr Named nth[] = {{":nth-child(", Kind::nth_child},
                                        {":nth-last-child(", Kind::nth_last_child},
                                        {":nth-of-type(", Kind::nth_of_type},
                                        {":nth-last-of-type(", Kind::nth_last_of_type}};
        for (const auto& [name, kind] : nth)
            if (chomp(name))
                return nth_argument(out, kind, error);
        struct Fixed {
            std::string_view name;
            Simple simple;
        };
        // The :first and :last variants are nth forms with a = 0 and b = 1, counted from the start
        // or the end. Entries are copied into out, so each use gets its own Simple.
        const Fixed fixed[] = {
            {":first-child", make_nth(Kind::nth_child, 0, 1)},
            {":last-child", make_nth(Kind::nth_last_child, 0, 1)},
            {":first-of-type", make_nth(Kind::nth_of_type, 0, 1)},
            {":last-of-type", make_nth(Kind::nth_last_of_type, 0, 1)},
            {":only-child", make(Kind::only_child)},
            {":only-of-type", make(Kind::only_of_type)},
            {":empty", make(Kind::empty)},
            {":root", make(Kind::root)},
        };
        for (const auto& f : fixed) {
            if (chomp(f.name)) {
                out.push_back(f.simple);
                return true;
            }
        }
        // :matchText itself always matches; its effect comes from the flag on the enclosing chain.
        if (chomp(":matchText")) {
            complex.match_text = true;
            out.push_back(make(Kind::match_text));
            return true;
        }
        // Anything else is an error that quotes the rest of the query.
        return fail(error, "unexpected token at '" + std::string(rest()) + "'"), false;
    }

    // Example: ":eq(2)" stores b = 2. "-1", "+1", "1x", an empty argument and a value that
    // overflows int all fail.
    bool index(std::vector<Simple>& out, Kind kind, QueryError& error) {
        std::size_t close = q_.find(')', pos_);
        if (close == std::string_view::npos)
            return fail(error, "index is not closed"), false;
        std::string digits = trim(q_.substr(pos_, close - pos_));
        int value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
            digits[0] == '-')
            return fail(error, "index must be numeric"), false;
        pos_ = close + 1;
        out.push_back(make_nth(kind, 0, value));
        return true;
    }

    // Spaces are removed and letters lowered first, so "2N + 1" reads as "2n+1". odd and even are
    // 2n+1 and 2n. Otherwise the part before 'n' gives a (empty or "+" is 1, "-" is -1) and the
    // part after must start with a sign: "-n+3" gives a = -1, b = 3, and "2n3" fails. With no 'n',
    // the whole argument is b and a = 0.
    bool nth_argument(std::vector<Simple>& out, Kind kind, QueryError& error) {
        std::size_t close = q_.find(')', pos_);
        if (close == std::string_view::npos)
            return fail(error, "nth index is not closed"), false;
        std::string arg;
        for (char c : q_.substr(pos_, close - pos_))
            if (!is_space(c))
                arg.push_back(ascii_lower(c));
        int a = 0, b = 0;
        // from_chars rejects a leading '+', so one is stripped first; a '-' is left for
        // from_chars.
        auto number = [](std::string_view s, int& v) {
            if (!s.empty() && s[0] == '+')
                s.remove_prefix(1);
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            return !s.empty() && ec == std::errc() && end == s.data() + s.size();
        };
        if (arg == "odd") {
            a = 2, b = 1;
        } else if (arg == "even") {
            a = 2, b = 0;
        } else if (std::size_t n = arg.find('n'); n != std::string::npos) {
            std::string_view as = std::string_view(arg).substr(0, n);
            std::string_view bs = std::string_view(arg).substr(n + 1);
            if (as.empty() || as == "+")
                a = 1;
            else if (as == "-")
                a = -1;
            else if (!number(as, a))
                return fail(error, "could not parse nth index '" + arg + "'"), false;
            if (!bs.empty() && (!(bs[0] == '+' || bs[0] == '-') || !number(bs, b)))
                return fail(error, "could not parse nth index '" + arg + "'"), false;
        } else if (!number(arg, b)) {
            return fail(error, "could not parse nth index '" + arg + "'"), false;
        }
        pos_ = close + 1;
        out.push_back(make_nth(kind, a, b));
        return true;
    }

    bool text_argument(std::vector<Simple>& out, Kind kind, std::string_view arg,
                       std::string_view name, QueryError& error) {
        // jsoup's TokenQueue.unescape: a backslash keeps the next character.
        std::string text;
        // A backslash keeps the next character; balanced already skipped escaped characters, so
        // ":contains(a\)b)" searches for "a)b".
        for (std::size_t i = 0; i < arg.size(); ++i) {
            if (arg[i] == '\\' && i + 1 < arg.size())
                ++i;
            text.push_back(arg[i]);
        }
        // The regex kinds keep the raw argument, escapes included, for the regex engine. Emptiness
        // is checked on that raw text for them and on the unescaped text for the other kinds.
        bool regex = kind == Kind::matches || kind == Kind::matches_own ||
                     kind == Kind::matches_whole || kind == Kind::matches_whole_own;
        if ((regex ? std::string(arg) : text).empty())
            return fail(error, std::string(name) + "() must not be empty"), false;
        Simple s = make(kind);
        if (regex) {
            auto compiled = tovani::JavaRegex::compile(arg);
            if (!compiled.ok())
                return fail(error,
                            "bad regex in " + std::string(name) + ": " + compiled.error.message),
                       false;
            s.regex = std::move(compiled.regex);
        } else if (kind == Kind::contains || kind == Kind::contains_own) {
            s.value = lower(normalise_whitespace(text));
        } else if (kind == Kind::contains_data) {
            s.value = lower(text);
        } else {
            s.value = text;
        }
        out.push_back(std::move(s));
        return true;
    }

    // Inside the brackets the earliest position holding any operator wins. At one position the
    // order of ops puts the two-character operators before "=", so "[a!=b]" is read as "!=".
    // Example: "[href^=http]" gives key "href", operator "^=" at 4 and value "http".
    bool attribute(std::vector<Simple>& out, QueryError& error) {
        auto inner = balanced('[', ']');
        if (!inner)
            return fail(error, "'[' is not closed"), false;
        std::string_view body = *inner;
        static constexpr std::string_view ops[] = {"!=", "^=", "$=", "*=", "~=", "="};
        std::size_t op_at = std::string_view::npos;
        std::string_view op;
        for (std::size_t i = 0; i < body.size() && op_at == std::string_view::npos; ++i)
            for (std::string_view o : ops)
                if (body.substr(i, o.size()) == o) {
                    op_at = i;
                    op = o;
                    break;
                }
        std::string key = lower(trim(body.substr(0, op_at)));
        if (key.empty())
            return fail(error, "attribute selector needs a name"), false;
        // With no operator the key alone tests that the attribute is present, or with a leading
        // '^' that some attribute name starts with the rest, as in "[^data-]".
        if (op_at == std::string_view::npos) {
            if (key[0] == '^') {
                if (key.size() == 1)
                    return fail(error, "'[^' needs a prefix"), false;
                out.push_back(make(Kind::attr_prefix, key.substr(1)));
            } else {
                out.push_back(make(Kind::attr_exists, key));
            }
            return true;
        }
        std::string_view raw = body.substr(op_at + op.size());
        // Here '~=' is a regex on the value, not a match on whitespace-separated words; the
        // pattern is trimmed but keeps its case.
        if (op == "~=") {
            auto compiled = tovani::JavaRegex::compile(trim(raw));
            if (!compiled.ok())
                return fail(error, "bad regex in attribute selector: " + compiled.error.message),
                       false;
            Simple s = make(Kind::attr_regex, key);
            s.regex = std::move(compiled.regex);
            out.push_back(std::move(s));
            return true;
        }
        // jsoup AttributeKeyPair: quotes stripped; ^= and $= keep the spaces of a quoted value.
        std::string value = trim(raw);
        bool quoted = value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                                            (value.front() == '\'' && value.back() == '\''));
        if (value.empty())
            return fail(error, "attribute selector needs a value"), false;
        std::string_view untrimmed = raw;
        while (!untrimmed.empty() && is_space(untrimmed.front()))
            untrimmed.remove_prefix(1);
        while (!untrimmed.empty() && is_space(untrimmed.back()))
            untrimmed.remove_suffix(1);
        if (quoted)
            value = value.substr(1, value.size() - 2);
        // Spaces survive only inside quotes for ^= and $=: [title^=' a'] keeps " a", while
        // [title=' a '] becomes "a". Values are lowered because the matcher compares them ignoring
        // ASCII case. A quoted empty value is accepted only for ^= and $=.
        bool keep_spaces = (op == "^=" || op == "$=") && quoted;
        value = lower(keep_spaces ? value : trim(value));
        if (value.empty() && !keep_spaces)
            return fail(error, "attribute selector needs a value"), false;
        // "*=" is the only operator left at this point, so it falls through to attr_contains.
        Kind kind = op == "="    ? Kind::attr_equals
                    : op == "!=" ? Kind::attr_not_equals
                    : op == "^=" ? Kind::attr_starts
                    : op == "$=" ? Kind::attr_ends
                                 : Kind::attr_contains;
        out.push_back(make(kind, key, value));
        return true;
    }

    // q_ is only a view, so the query text must outlive the Parser; pos_ is the read offset within
    // q_.
    std::string_view q_;
    std::size_t base_;
    std::size_t pos_ = 0;
};

// ---- matching ----

class Matcher {
public:
    // In XML mode, attribute and tag names are compared ignoring ASCII case. In HTML mode,
    // attribute names must equal the lowered key exactly, and tags the parser gave an atom compare
    // by atom.
    explicit Matcher(const Document& doc) : impl_(doc.impl()), xml_(doc.is_xml()) {}

    // Each alternative is tried from its last compound.
    bool group(const Group& g, Node el, Node root) const {
        for (const auto& c : g.alternatives)
            if (complex(c, c.parts.size() - 1, el, root))
                return true;
        return false;
    }

    // The root may match only the leftmost compound: when the chain reaches root with parts still
    // left, it fails. Example: with a div as the context, "div p" matches a p inside it because
    // the walk from p reaches the div, which is root and matches part 0.
    bool complex(const Complex& c, std::size_t part, Node el, Node root) const {
        if (!compound(c.parts[part], el, root))
            return false;
        if (part == 0)
            return true;
        if (el == root)
            return false;
        switch (c.combinators[part - 1]) {
        case ' ':
            // Descendant: each element ancestor is tried in turn, backtracking on failure. The
            // walk stops at a non-element such as the document node, and after trying root.
            for (Node p = el.parent(); p && p.is_element(); p = p.parent()) {
                if (complex(c, part - 1, p, root))
                    return true;
                if (p == root)
                    break;
            }
            return false;
        case '>': {
            Node p = el.parent();
            return p && p.is_element() && complex(c, part - 1, p, root);
        }
        case '+': {
            Node p = el.previous_element_sibling();
            return p && complex(c, part - 1, p, root);
        }
        // General sibling: each earlier element sibling is tried.
        case '~':
            for (Node p = el.previous_element_sibling(); p; p = p.previous_element_sibling())
                if (complex(c, part - 1, p, root))
                    return true;
            return false;
        }
        // Reached only for a combinator character the parser never stores.
        return false;
    }

    bool compound(const Compound& c, Node el, Node root) const {
        for (const auto& s : c.simples)
            if (!simple(s, el, root))
                return false;
        return true;
    }

private:
    // Scans the element's range of impl_.attrs in order and returns a view of the first matching
    // value inside the document text.
    std::optional<std::string_view> attr(Node el, std::string_view lower_name) const {
        const NodeRecord& r = impl_.at(el.index());
        for (std::uint32_t i = 0; i < r.attr_count; ++i) {
            const AttrRecord& a = impl_.attrs[r.attr_begin + i];
            std::string_view name = impl_.slice(a.name_begin, a.name_size);
            if (xml_ ? iequals(name, lower_name) : name == lower_name)
                return impl_.slice(a.value_begin, a.value_size);
        }
        return std::nullopt;
    }

    bool tag_is(Node el, const Simple& s) const {
        if (!xml_ && s.atom != tag::known_count)
            return el.tag() == s.atom;
        return iequals(el.tag_name(), s.name);
    }

    static bool parent_is_element(Node el) {
        Node p = el.parent();
        return p && p.is_element();
    }

    // Positions are 1-based, and element_index is taken as 0-based, hence the +1. For
    // nth-last-child, 3 element children and index 2 give 3 - 2 = 1. The of-type forms count
    // siblings with the same tag on one side, plus the element itself, and the default branch
    // serves nth_last_of_type.
    static int nth_position(Kind kind, Node el) {
        switch (kind) {
        case Kind::nth_child:
            return static_cast<int>(el.element_index()) + 1;
        case Kind::nth_last_child:
            return static_cast<int>(el.parent().element_child_count() - el.element_index());
        case Kind::nth_of_type: {
            int pos = 1;
            for (Node p = el.previous_element_sibling(); p; p = p.previous_element_sibling())
                if (p.tag() == el.tag())
                    ++pos;
            return pos;
        }
        default: {
            int pos = 1;
            for (Node p = el.next_element_sibling(); p; p = p.next_element_sibling())
                if (p.tag() == el.tag())
                    ++pos;
            return pos;
        }
        }
    }

    bool simple(const Simple& s, Node el, Node root) const {
        switch (s.kind) {
        case Kind::all:
        case Kind::match_text:
            return true;
        case Kind::tag:
            return tag_is(el, s);
        // Matches either the exact name or a name ending in ':' plus it. "svg:rect" (size 8)
        // against "rect" takes substr(3) = ":rect". The size check keeps that start offset in
        // range.
        case Kind::tag_any_namespace: {
            std::string_view name = el.tag_name();
            if (iequals(name, s.name))
                return true;
            return name.size() > s.name.size() &&
                   iequals(name.substr(name.size() - s.name.size() - 1), ":" + s.name);
        }
        // The id is compared exactly, case included.
        case Kind::id:
            return attr(el, "id") == std::optional<std::string_view>(s.name);
        case Kind::class_name:
            return el.has_class(s.name);
        case Kind::attr_exists:
            return attr(el, s.name).has_value();
        // True if any attribute's lower-cased name starts with the prefix.
        case Kind::attr_prefix: {
            const NodeRecord& r = impl_.at(el.index());
            for (std::uint32_t i = 0; i < r.attr_count; ++i) {
                const AttrRecord& a = impl_.attrs[r.attr_begin + i];
                if (lower(impl_.slice(a.name_begin, a.name_size)).rfind(s.name, 0) == 0)
                    return true;
            }
            return false;
        }
        // The attribute value is trimmed and compared ignoring ASCII case; a missing attribute
        // fails.
        case Kind::attr_equals: {
            auto v = attr(el, s.name);
            return v && iequals(trim(*v), s.value);
        }
        // A missing attribute counts as the empty string, which never equals a parsed value, so
        // [a!=x] matches every element without a.
        case Kind::attr_not_equals: {
            auto v = attr(el, s.name);
            return !iequals(v.value_or(""), s.value);
        }
        // The empty prefix is allowed for a quoted ^=, so [a^=''] matches any element that has a.
        case Kind::attr_starts: {
            auto v = attr(el, s.name);
            return v && lower(*v).rfind(s.value, 0) == 0;
        }
        case Kind::attr_ends: {
            auto v = attr(el, s.name);
            if (!v)
                return false;
            std::string l = lower(*v);
            return l.size() >= s.value.size() &&
                   l.compare(l.size() - s.value.size(), s.value.size(), s.value) == 0;
        }
        case Kind::attr_contains: {
            auto v = attr(el, s.name);
            return v && lower(*v).find(s.value) != std::string::npos;
        }
        case Kind::attr_regex: {
            auto v = attr(el, s.name);
            return v && s.regex->find(*v).has_value();
        }
        // element_index counts element siblings from 0, so :eq(0) is a first element child. The
        // context itself never satisfies :lt.
        case Kind::index_equals:
            return static_cast<int>(el.element_index()) == s.b;
        case Kind::index_less:
            return el != root && static_cast<int>(el.element_index()) < s.b;
        case Kind::index_greater:
            return static_cast<int>(el.element_index()) > s.b;
        case Kind::has:
            // Node ids from index + 1 up to subtree_end are taken as el's descendants. Passing el
            // as root makes a leading combinator relative to el, so :has(> p) needs a child p, and
            // it stops descendant walks at el.
            for (NodeId i = el.index() + 1; i < el.subtree_end(); ++i) {
                Node d = el.document().node(i);
                if (d.is_element() && group(*s.sub, d, el))
                    return true;
            }
            return false;
        case Kind::not_:
            // The inner group is checked at the same element with the same root as the outer
            // query.
            return !group(*s.sub, el, root);
        case Kind::nth_child:
        case Kind::nth_last_child:
        case Kind::nth_of_type:
        case Kind::nth_last_of_type: {
            // Elements whose parent is not an element, such as a document's top element, never
            // match any nth form.
            if (!parent_is_element(el))
                return false;
            int pos = nth_position(s.kind, el);
            // A match means pos = a*k + b for some k >= 0: (pos - b) * a >= 0 keeps k non-negative
            // and the remainder test keeps it whole. For -n+3, pos 2 gives (2 - 3) * -1 = 1 and
            // matches, while pos 4 gives -1 and fails; for 2n+1, pos 3 matches.
            if (s.a == 0)
                return pos == s.b;
            return (pos - s.b) * s.a >= 0 && (pos - s.b) % s.a == 0;
        }
        case Kind::only_child:
            return parent_is_element(el) && el.parent().element_child_count() == 1;
        case Kind::only_of_type: {
            if (!parent_is_element(el))
                return false;
            int count = 0;
            for (Node c = el.parent().first_element_child(); c; c = c.next_element_sibling())
                if (c.tag() == el.tag())
                    ++count;
            return count == 1;
        }
        case Kind::empty:
            // Only text that is_blank accepts, comments and doctypes may appear as children; any
            // other node makes the element non-empty.
            for (Node c = el.first_child(); c; c = c.next_sibling()) {
                if (c.kind() == NodeKind::text) {
                    if (!is_blank(c.value()))
                        return false;
                } else if (c.kind() != NodeKind::comment && c.kind() != NodeKind::doctype) {
                    return false;
                }
            }
            return true;
        case Kind::root: {
            // Against a document root, :root is the document's first element child; against an
            // element context it is that element.
            Node r = root.kind() == NodeKind::document ? root.first_element_child() : root;
            return el == r;
        }
        case Kind::context:
            return el == root;
        // The element's text is lowered and searched for the stored lower-case needle. The
        // whole-text variants below search case-sensitively.
        case Kind::contains:
            return icontains(text(el), s.value);
        case Kind::contains_own:
            return icontains(own_text(el), s.value);
        case Kind::contains_whole:
            return whole_text(el).find(s.value) != std::string::npos;
        case Kind::contains_whole_own:
            return whole_own_text(el).find(s.value) != std::string::npos;
        case Kind::contains_data:
            return icontains(data(el), s.value);
        case Kind::matches:
            return s.regex->find(text(el)).has_value();
        case Kind::matches_own:
            return s.regex->find(own_text(el)).has_value();
        case Kind::matches_whole:
            return s.regex->find(whole_text(el)).has_value();
        case Kind::matches_whole_own:
            return s.regex->find(whole_own_text(el)).has_value();
        }
        return false;
    }

    // This is a reference into the document, so a Matcher must not outlive the Document it was
    // built from.
    const Document::Impl& impl_;
    bool xml_;
};

// Walks node ids from the context through its subtree, so the context itself can be a result, and
// adds each element once, for its first matching alternative. A :matchText alternative adds the
// element's direct text children instead. These can land before elements with smaller ids, so the
// list is then sorted and deduplicated. That sort covers everything already in out, including
// results of earlier calls. A null context adds nothing.
void collect(const Group& g, Node context, std::vector<Node>& out) {
    if (!context)
        return;
    const Document& doc = context.document();
    Matcher m(doc);
    bool text_results = false;
    for (const auto& c : g.alternatives)
        text_results = text_results || c.match_text;
    const NodeId end = context.subtree_end();
    const auto& nodes = doc.impl().nodes;
    for (NodeId i = context.index(); i < end; ++i) {
        if (nodes[i].kind != NodeKind::element)
            continue;
        Node el(&doc, i);
        for (const auto& c : g.alternatives) {
            if (!m.complex(c, c.parts.size() - 1, el, context))
                continue;
            if (c.match_text) {
                for (Node t = el.first_child(); t; t = t.next_sibling())
                    if (t.kind() == NodeKind::text)
                        out.push_back(t);
            } else {
                out.push_back(el);
            }
            break;
        }
    }
    if (text_results) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
}

} // namespace

// Holds the parsed group as a shared const object, so copies of a Selector reuse one compiled
// tree.
struct Selector::Program {
    Group group;
};

// Error offsets are counted from the start of query, and the QueryError converts implicitly into a
// failed Compiled.
Compiled<Selector> Selector::compile(std::string_view query) {
    QueryError error;
    Parser parser(query, 0);
    auto group = parser.parse(error);
    if (!group)
        return error;
    return Selector(std::make_shared<const Program>(Program{std::move(*group)}));
}

std::vector<Node> Selector::select(Node context) const {
    std::vector<Node> out;
    collect(program_->group, context, out);
    return out;
}

// Results of all contexts are appended in turn. With more than one context, sorting and dropping
// duplicates gives each node once, even when one context lies inside another.
std::vector<Node> Selector::select(const std::vector<Node>& contexts) const {
    std::vector<Node> out;
    for (const Node& c : contexts)
        collect(program_->group, c, out);
    if (contexts.size() > 1) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    return out;
}

// Builds the full result list and returns its first entry, or a null Node when nothing matches.
Node Selector::select_first(Node context) const {
    auto all = select(context);
    return all.empty() ? Node() : all.front();
}

// Non-elements never match. root bounds the ancestor walks and is the element that :root, :lt and
// a leading combinator refer to.
bool Selector::matches(Node element, Node root) const {
    return element.is_element() &&
           Matcher(element.document()).group(program_->group, element, root);
}

// Compiles and runs in one call; a compile failure is passed back as the QueryError.
Compiled<std::vector<Node>> select(Node context, std::string_view query) {
    auto selector = Selector::compile(query);
    if (!selector)
        return selector.error();
    return selector->select(context);
}

} // namespace tovani::html
