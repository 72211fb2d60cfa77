/*
 * Compiles XPath expressions, with extra functions, axes and node tests, and runs them over a
 * document's nodes. Parser reads the expression by recursive descent into an immutable tree of
 * Expr held by shared pointers, compiling constant regex operands along the way; XPath::compile
 * wraps it and reports failures as a QueryError. Evaluator walks that tree against a Context of
 * current item, position and size, producing a Value that is a node set, string, number or
 * boolean. Node sets are vectors of Item, put in node-index order and freed of duplicates after
 * each step, and evaluate turns the final Value into XPathItems.
 */
#include "html/xpath.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <variant>

#include "html/serialise.h"
#include "html/text.h"
#include "regex/java_regex.h"

namespace tovani::html {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Compares ASCII letters case-insensitively and every other byte exactly; steps use it for element
// and attribute names.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x | 0x20);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y | 0x20);
        if (x != y)
            return false;
    }
    return true;
}

// Cuts every byte up to U+0020 from both ends, as Java's trim does.
std::string trim(std::string s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// ---- values ----

/// A member of a node set: an element or text node, an attribute, or a string made by an
/// extension node test (allText(), html()...).
struct Item {
    Item() = default;
    // An attr of -1 stands for the node itself; 0 or more is an index into the node's attributes.
    explicit Item(Node n, int a = -1) : node(n), attr(a) {}

    Node node;
    int attr = -1;
    // Holds the result of allText(), html(), outerHtml() or num() when is_string is set; node and
    // attr are then unused.
    std::string str;
    bool is_string = false;

    // String items equal nothing, not even themselves, so deduplication never merges them. Node
    // items are equal when both node and attribute index match.
    bool operator==(const Item& o) const {
        return !is_string && !o.is_string && node == o.node && attr == o.attr;
    }
};

using NodeSet = std::vector<Item>;
// The variant's index is used directly throughout: 0 for a node set, 1 for a string, 2 for a
// number, 3 for a boolean.
struct Value {
    std::variant<NodeSet, std::string, double, bool> v;
};

// Attributes give their raw value and text nodes their normalised, trimmed text ("  a\n b " gives
// "a b"). Comments and data nodes give their content as written, and elements and other nodes give
// their jsoup text.
std::string item_string(const Item& it) {
    if (it.is_string)
        return it.str;
    if (it.attr >= 0)
        return std::string(it.node.attributes()[static_cast<std::size_t>(it.attr)].value);
    switch (it.node.kind()) {
    case NodeKind::text:
        return trim(normalise_whitespace(it.node.value()));
    case NodeKind::comment:
    case NodeKind::data:
        return std::string(it.node.value());
    default:
        return text(it.node);
    }
}

// Whole numbers under 1e15 print without a fraction (3.0 gives "3", -0.0 gives "0"). Other finite
// values take std::to_chars' shortest form, so 0.5 gives "0.5" and 1e20 gives "1e+20".
std::string number_string(double d) {
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    if (d == std::floor(d) && std::fabs(d) < 1e15) {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
        return std::string(buf, end);
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, end);
}

// The whole trimmed string must parse as a number: " 12 " gives 12, while "12px" and "" give NaN.
double string_number(std::string_view s) {
    std::string t = trim(std::string(s));
    if (t.empty())
        return NAN;
    double d = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec != std::errc() || end != t.data() + t.size())
        return NAN;
    return d;
}

// A node set converts through its first item only; an empty set gives the empty string.
std::string to_string(const Value& v) {
    switch (v.v.index()) {
    case 0: {
        const auto& ns = std::get<0>(v.v);
        return ns.empty() ? std::string() : item_string(ns.front());
    }
    case 1:
        return std::get<1>(v.v);
    case 2:
        return number_string(std::get<2>(v.v));
    default:
        return std::get<3>(v.v) ? "true" : "false";
    }
}

double to_number(const Value& v) {
    switch (v.v.index()) {
    case 2:
        return std::get<2>(v.v);
    case 3:
        return std::get<3>(v.v) ? 1 : 0;
    default:
        return string_number(to_string(v));
    }
}

// A node set is true whenever it is not empty, whatever its items hold; NaN and zero are false.
bool to_bool(const Value& v) {
    switch (v.v.index()) {
    case 0:
        return !std::get<0>(v.v).empty();
    case 1:
        return !std::get<1>(v.v).empty();
    case 2: {
        double d = std::get<2>(v.v);
        return d != 0 && !std::isnan(d);
    }
    default:
        return std::get<3>(v.v);
    }
}

// ---- syntax tree ----

enum class Axis {
    child,
    descendant,
    descendant_or_self,
    parent,
    ancestor,
    ancestor_or_self,
    following_sibling,
    preceding_sibling,
    following,
    preceding,
    self,
    attribute,
    // The nearest element sibling in that direction, skipping text and comments; it gives at most
    // one node.
    following_sibling_one,
    preceding_sibling_one,
};

enum class Test {
    name,       // element (or attribute) of a name; "*" for any
    node,       // node()
    text,       // text()
    comment,    // comment()
    all_text,   // allText(): jsoup text of the context node itself
    html,       // html(): inner HTML of the context node itself
    outer_html, // outerHtml()
    num,        // num(): the first number in the own text
};

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

// One location step: the axis picks candidates from each input item, the test filters them, then
// each predicate filters the result in turn.
struct Step {
    Axis axis = Axis::child;
    Test test = Test::name;
    std::string name; ///< for Test::name; "*" matches any
    std::vector<ExprPtr> predicates;
};

enum class Op {
    or_,
    and_,
    eq,
    ne,
    lt,
    le,
    gt,
    ge,
    starts,
    ends,
    contains,
    regex,
    not_regex,
    add,
    sub,
    mul,
    div,
    mod,
    neg,
    union_,
};

// A binary node has two args (neg has one), and a function node has its name in text and its
// arguments in args. A path has only steps, while a filter evaluates args[0], applies its
// predicates, then its steps.
struct Expr {
    enum class Kind { literal, number, binary, function, path, filter } kind = Kind::literal;
    std::string text; ///< literal, function name
    double number = 0;
    Op op = Op::or_;
    std::vector<ExprPtr> args; ///< binary operands, function arguments, filter primary
    // Paths: absolute ones start at the context root; a filter's path continues its primary.
    bool absolute = false;
    std::vector<Step> steps;
    std::vector<ExprPtr> predicates;        ///< filter predicates on the primary
    std::optional<tovani::JavaRegex> regex; ///< a constant right operand of ~= and !~
};

// ---- tokenizer and parser ----

struct Tok {
    enum class Type { end, name, literal, number, op } type = Type::end;
    std::string text;
    double number = 0;
    // Where the token starts in the expression; QueryError reports this offset.
    std::size_t offset = 0;
};

// Holds one token of lookahead in tok_, with pos_ just past it. Each precedence level is one
// method: or_expr is the loosest, followed by and, the equality and string operators, relational,
// additive, multiplicative, unary and path_expr. Errors are thrown as QueryError and caught only
// in parse.
class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    // Tokens left over after a full expression are an error: "a b" fails with "unexpected 'b'" at
    // offset 2.
    ExprPtr parse(QueryError& error) {
        try {
            advance();
            ExprPtr e = or_expr();
            if (tok_.type != Tok::Type::end)
                fail("unexpected '" + tok_.text + "'");
            return e;
        } catch (const QueryError& e) {
            error = e;
            return nullptr;
        }
    }

private:
    [[noreturn]] void fail(const std::string& message) const {
        throw QueryError{message, tok_.offset};
    }

    void advance() {
        while (pos_ < s_.size() && is_space(s_[pos_]))
            ++pos_;
        tok_ = Tok{};
        tok_.offset = pos_;
        if (pos_ >= s_.size())
            return;
        char c = s_[pos_];
        // String literals have no escapes; the first matching quote ends one.
        if (c == '"' || c == '\'') {
            std::size_t close = s_.find(c, pos_ + 1);
            if (close == std::string_view::npos)
                fail("unclosed string");
            tok_.type = Tok::Type::literal;
            tok_.text = std::string(s_.substr(pos_ + 1, close - pos_ - 1));
            pos_ = close + 1;
            return;
        }
        // A number is any run of digits and dots, with no sign or exponent. A run such as "1.2.3"
        // becomes one token that string_number turns into NaN.
        if ((c >= '0' && c <= '9') ||
            (c == '.' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9')) {
            std::size_t start = pos_;
            while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.'))
                ++pos_;
            tok_.type = Tok::Type::number;
            tok_.text = std::string(s_.substr(start, pos_ - start));
            tok_.number = string_number(tok_.text);
            return;
        }
        auto u = static_cast<unsigned char>(c);
        // Names may hold '-' and '.', so "a-b" is one name and subtraction needs spaces, as in "a
        // - b". The keywords or, and, div and mod arrive as name tokens and are matched by their
        // text.
        if (u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
            std::size_t start = pos_;
            while (pos_ < s_.size()) {
                char d = s_[pos_];
                auto ud = static_cast<unsigned char>(d);
                if (ud >= 0x80 || (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') ||
                    (d >= '0' && d <= '9') || d == '_' || d == '-' || d == '.') {
                    ++pos_;
                    continue;
                }
                // A prefixed name keeps its ':'; the axis separator '::' does not.
                if (d == ':' && pos_ + 1 < s_.size() && s_[pos_ + 1] != ':') {
                    ++pos_;
                    continue;
                }
                break;
            }
            tok_.type = Tok::Type::name;
            tok_.text = std::string(s_.substr(start, pos_ - start));
            return;
        }
        // Two-character operators are tried before single ones, so "//" is not read as two '/'.
        // This is also how "!=" is read, although '!' alone is not an operator.
        static constexpr std::string_view two[] = {
            "//", "::", "..", "!=", "<=", ">=", "^=", "$=", "*=", "~=", "!~"};
        for (std::string_view t : two) {
            if (s_.substr(pos_, 2) == t) {
                tok_.type = Tok::Type::op;
                tok_.text = std::string(t);
                pos_ += 2;
                return;
            }
        }
        // '$' becomes a token, and primary_expr then rejects it as a variable.
        if (std::string_view("/()[]@,|+-*=<>.$").find(c) != std::string_view::npos) {
            tok_.type = Tok::Type::op;
            tok_.text = std::string(1, c);
            ++pos_;
            return;
        }
        fail(std::string("unexpected character '") + c + "'");
    }

    bool is_op(std::string_view t) const { return tok_.type == Tok::Type::op && tok_.text == t; }
    bool is_name(std::string_view t) const {
        return tok_.type == Tok::Type::name && tok_.text == t;
    }
    void expect(std::string_view t) {
        if (!is_op(t))
            fail("expected '" + std::string(t) + "'");
        advance();
    }

    // What follows the current token, without consuming it.
    char peek_char() const {
        // Looks at the source after the current token, to tell a function call or an axis from a
        // plain name.
        std::size_t p = pos_;
        while (p < s_.size() && is_space(s_[p]))
            ++p;
        return p < s_.size() ? s_[p] : '\0';
    }
    std::string_view peek_two() const {
        std::size_t p = pos_;
        while (p < s_.size() && is_space(s_[p]))
            ++p;
        return s_.substr(p, 2);
    }

    static ExprPtr binary(Op op, ExprPtr a, ExprPtr b) {
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Kind::binary;
        e->op = op;
        e->args = {std::move(a), std::move(b)};
        return e;
    }

    // Binary levels loop, so operators of one level associate to the left: "a or b or c" is (a or
    // b) or c.
    ExprPtr or_expr() {
        ExprPtr e = and_expr();
        while (is_name("or")) {
            advance();
            e = binary(Op::or_, e, and_expr());
        }
        return e;
    }

    ExprPtr and_expr() {
        ExprPtr e = equality();
        while (is_name("and")) {
            advance();
            e = binary(Op::and_, e, equality());
        }
        return e;
    }

    ExprPtr equality() {
        ExprPtr e = relational();
        while (true) {
            Op op;
            if (is_op("="))
                op = Op::eq;
            else if (is_op("!="))
                op = Op::ne;
            else if (is_op("^="))
                op = Op::starts;
            else if (is_op("$="))
                op = Op::ends;
            else if (is_op("*="))
                op = Op::contains;
            else if (is_op("~="))
                op = Op::regex;
            else if (is_op("!~"))
                op = Op::not_regex;
            else
                return e;
            advance();
            ExprPtr right = relational();
            // The node is copied into a mutable Expr so that a compiled regex can be attached to
            // it.
            auto b = std::make_shared<Expr>(*binary(op, e, right));
            // Only a literal right operand is compiled here, so a bad literal pattern fails the
            // parse. Other right operands are compiled at each comparison.
            if ((op == Op::regex || op == Op::not_regex) && right->kind == Expr::Kind::literal) {
                auto compiled = tovani::JavaRegex::compile(right->text);
                if (!compiled.ok())
                    fail("bad regex: " + compiled.error.message);
                b->regex = std::move(compiled.regex);
            }
            e = b;
        }
    }

    ExprPtr relational() {
        ExprPtr e = additive();
        while (true) {
            Op op;
            if (is_op("<"))
                op = Op::lt;
            else if (is_op("<="))
                op = Op::le;
            else if (is_op(">"))
                op = Op::gt;
            else if (is_op(">="))
                op = Op::ge;
            else
                return e;
            advance();
            e = binary(op, e, additive());
        }
    }

    ExprPtr additive() {
        ExprPtr e = multiplicative();
        while (is_op("+") || is_op("-")) {
            Op op = is_op("+") ? Op::add : Op::sub;
            advance();
            e = binary(op, e, multiplicative());
        }
        return e;
    }

    ExprPtr multiplicative() {
        ExprPtr e = unary();
        while (is_op("*") || is_name("div") || is_name("mod")) {
            Op op = is_op("*") ? Op::mul : is_name("div") ? Op::div : Op::mod;
            advance();
            e = binary(op, e, unary());
        }
        return e;
    }

    // Unary minus binds tighter than '*' and looser than '|': "-2*3" is (-2)*3, and "-a|b" is
    // -(a|b).
    ExprPtr unary() {
        if (is_op("-")) {
            advance();
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Kind::binary;
            e->op = Op::neg;
            e->args = {unary()};
            return e;
        }
        ExprPtr e = path_expr();
        while (is_op("|")) {
            advance();
            e = binary(Op::union_, e, path_expr());
        }
        return e;
    }

    // These names start a node test rather than a function call when '(' follows them.
    // processing-instruction is listed here, but step accepts no such test, so it fails there.
    static bool node_type(std::string_view n) {
        return n == "node" || n == "text" || n == "comment" || n == "allText" || n == "html" ||
               n == "outerHtml" || n == "num" || n == "processing-instruction";
    }

    // Lets a lone "/" end the path, which then selects the evaluator's root itself.
    bool starts_step() const {
        if (tok_.type == Tok::Type::name)
            return true;
        return is_op("*") || is_op("@") || is_op(".") || is_op("..");
    }

    ExprPtr path_expr() {
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Kind::path;
        if (is_op("/")) {
            e->absolute = true;
            advance();
            if (starts_step())
                relative_path(*e);
            return e;
        }
        if (is_op("//")) {
            e->absolute = true;
            advance();
            // '//' is shorthand for /descendant-or-self::node()/, so "//p" adds this step before
            // child::p.
            e->steps.push_back(Step{Axis::descendant_or_self, Test::node, "", {}});
            relative_path(*e);
            return e;
        }
        // A function call or a primary starts a filter; anything else is a relative path.
        bool primary = tok_.type == Tok::Type::literal || tok_.type == Tok::Type::number ||
                       is_op("(") || is_op("$") ||
                       (tok_.type == Tok::Type::name && peek_char() == '(' &&
                        !node_type(tok_.text) && peek_two() != "::");
        // For example, "count(//p)" is a filter primary, while "text()" and "p" are relative
        // paths.
        if (!primary) {
            relative_path(*e);
            return e;
        }
        auto f = std::make_shared<Expr>();
        f->kind = Expr::Kind::filter;
        f->args = {primary_expr()};
        while (is_op("[")) {
            advance();
            f->predicates.push_back(or_expr());
            expect("]");
        }
        if (is_op("/") || is_op("//")) {
            if (is_op("//"))
                f->steps.push_back(Step{Axis::descendant_or_self, Test::node, "", {}});
            advance();
            relative_path(*f);
        }
        // A primary with no predicates and no path after it is returned bare, so evaluation never
        // reaches the filter case for it.
        if (f->predicates.empty() && f->steps.empty())
            return f->args[0];
        return f;
    }

    ExprPtr primary_expr() {
        auto e = std::make_shared<Expr>();
        if (tok_.type == Tok::Type::literal) {
            e->kind = Expr::Kind::literal;
            e->text = tok_.text;
            advance();
            return e;
        }
        if (tok_.type == Tok::Type::number) {
            e->kind = Expr::Kind::number;
            e->number = tok_.number;
            advance();
            return e;
        }
        // Parentheses return the inner expression itself, so "(//a | //b)[1]" applies its
        // predicate to the whole union.
        if (is_op("(")) {
            advance();
            ExprPtr inner = or_expr();
            expect(")");
            return inner;
        }
        if (is_op("$"))
            fail("variables are not supported");
        e->kind = Expr::Kind::function;
        e->text = tok_.text;
        // Only these names are accepted as functions; any other name followed by '(' fails the
        // parse. Argument counts are not checked here.
        static constexpr std::string_view known[] = {"position",
                                                     "last",
                                                     "first",
                                                     "count",
                                                     "not",
                                                     "concat",
                                                     "contains",
                                                     "starts-with",
                                                     "ends-with",
                                                     "string-length",
                                                     "substring",
                                                     "substring-before",
                                                     "substring-after",
                                                     "substring-before-last",
                                                     "substring-after-last",
                                                     "substring-ex",
                                                     "sum",
                                                     "format-date",
                                                     "true",
                                                     "false",
                                                     "number",
                                                     "boolean",
                                                     "lower-case",
                                                     "upper-case",
                                                     "name",
                                                     "local-name"};
        if (std::find(std::begin(known), std::end(known), e->text) == std::end(known))
            fail("unknown function " + e->text + "()");
        advance();
        expect("(");
        if (!is_op(")")) {
            e->args.push_back(or_expr());
            while (is_op(",")) {
                advance();
                e->args.push_back(or_expr());
            }
        }
        expect(")");
        return e;
    }

    void relative_path(Expr& e) {
        e.steps.push_back(step());
        while (is_op("/") || is_op("//")) {
            if (is_op("//"))
                e.steps.push_back(Step{Axis::descendant_or_self, Test::node, "", {}});
            advance();
            e.steps.push_back(step());
        }
    }

    // '.' and '..' return before the predicate loop, so they never take predicates.
    Step step() {
        Step s;
        if (is_op(".")) {
            advance();
            s.axis = Axis::self;
            s.test = Test::node;
            return s;
        }
        if (is_op("..")) {
            advance();
            s.axis = Axis::parent;
            s.test = Test::node;
            return s;
        }
        if (is_op("@")) {
            advance();
            s.axis = Axis::attribute;
        } else if (tok_.type == Tok::Type::name && peek_two() == "::") {
            // An axis name must be followed by '::', and the whole table is searched for the name.
            static const std::pair<std::string_view, Axis> axes[] = {
                {"child", Axis::child},
                {"descendant", Axis::descendant},
                {"descendant-or-self", Axis::descendant_or_self},
                {"parent", Axis::parent},
                {"ancestor", Axis::ancestor},
                {"ancestor-or-self", Axis::ancestor_or_self},
                {"following-sibling", Axis::following_sibling},
                {"preceding-sibling", Axis::preceding_sibling},
                {"following", Axis::following},
                {"preceding", Axis::preceding},
                {"self", Axis::self},
                {"attribute", Axis::attribute},
                {"following-sibling-one", Axis::following_sibling_one},
                {"preceding-sibling-one", Axis::preceding_sibling_one},
            };
            bool found = false;
            for (const auto& [name, axis] : axes)
                if (tok_.text == name) {
                    s.axis = axis;
                    found = true;
                }
            if (!found)
                fail("unknown axis " + tok_.text);
            advance();
            expect("::");
        }
        if (is_op("*")) {
            s.test = Test::name;
            s.name = "*";
            advance();
        } else if (tok_.type == Tok::Type::name) {
            std::string name = tok_.text;
            advance();
            // A name followed by "()" is a node test and takes no arguments: "text(1)" fails at
            // expect(")").
            if (is_op("(")) {
                advance();
                expect(")");
                static const std::pair<std::string_view, Test> tests[] = {
                    {"node", Test::node},       {"text", Test::text},
                    {"comment", Test::comment}, {"allText", Test::all_text},
                    {"html", Test::html},       {"outerHtml", Test::outer_html},
                    {"num", Test::num}};
                bool found = false;
                for (const auto& [n, t] : tests)
                    if (name == n) {
                        s.test = t;
                        found = true;
                    }
                if (!found)
                    fail("unknown node test " + name + "()");
            } else {
                // The name is kept as written; steps match it against tags case-insensitively.
                s.test = Test::name;
                s.name = name;
            }
        } else {
            fail("expected a step");
        }
        while (is_op("[")) {
            advance();
            s.predicates.push_back(or_expr());
            expect("]");
        }
        return s;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    Tok tok_;
};

// ---- evaluation ----

struct Context {
    Item item;
    // The 1-based position of the item in the set being filtered, and that set's size; both are 1
    // outside predicates.
    std::size_t position = 1;
    std::size_t size = 1;
};

// root_ is the node passed to evaluate, so absolute paths start there and not at the document
// root: "//p" finds p elements among the descendants of that node.
class Evaluator {
public:
    explicit Evaluator(Node root) : root_(root) {}

    Value eval(const Expr& e, const Context& c) const {
        switch (e.kind) {
        case Expr::Kind::literal:
            return Value{e.text};
        case Expr::Kind::number:
            return Value{e.number};
        case Expr::Kind::binary:
            return binary(e, c);
        case Expr::Kind::function:
            return function(e, c);
        case Expr::Kind::path: {
            NodeSet start;
            start.push_back(e.absolute ? Item{root_} : c.item);
            return Value{steps(e.steps, std::move(start))};
        }
        case Expr::Kind::filter: {
            Value primary = eval(*e.args[0], c);
            if (e.predicates.empty() && e.steps.empty())
                return primary;
            // A primary that is not a node set passes through predicates unchanged, so "'abc'[1]"
            // is still "abc". With a path after it, the result is an empty set.
            if (primary.v.index() != 0)
                return e.steps.empty() ? primary : Value{NodeSet{}};
            NodeSet set = std::get<0>(std::move(primary.v));
            // Predicates on a filter run in forward order over the whole set, with positions
            // counted within that set.
            for (const auto& p : e.predicates)
                set = filter(set, *p, false);
            return Value{steps(e.steps, std::move(set))};
        }
        }
        return Value{false};
    }

private:
    // ---- steps ----

    static bool test_element(const Step& s, Node n) {
        return s.name == "*" || iequals(n.tag_name(), s.name);
    }

    void add_axis_nodes(const Step& s, const Item& from, NodeSet& out) const {
        // String items have no axes and add nothing.
        if (from.is_string)
            return;
        Node n = from.node;
        auto push = [&](Node x) {
            if (node_matches(s, x))
                out.push_back(Item{x});
        };
        // From an attribute, only the parent, ancestor, ancestor-or-self and self::node() axes
        // give results. The parent is the owning element, so "@href/.." gives the element.
        if (from.attr >= 0) {
            // Attributes have their element as parent and nothing else.
            if (s.axis == Axis::parent || s.axis == Axis::ancestor ||
                s.axis == Axis::ancestor_or_self) {
                // ancestor-or-self::node() keeps the attribute itself as well.
                if (s.axis == Axis::ancestor_or_self && s.test == Test::node)
                    out.push_back(from);
                for (Node p = n; p; p = p.parent()) {
                    push(p);
                    if (s.axis == Axis::parent)
                        break;
                }
            } else if (s.axis == Axis::self && s.test == Test::node) {
                out.push_back(from);
            }
            return;
        }
        switch (s.axis) {
        case Axis::child:
            for (Node c = n.first_child(); c; c = c.next_sibling())
                push(c);
            break;
        case Axis::descendant:
        case Axis::descendant_or_self: {
            if (s.axis == Axis::descendant_or_self)
                push(n);
            // Treats a subtree as the range of node ids from index() + 1 up to subtree_end(), so
            // descendants come out in id order without recursion.
            const NodeId end = n.subtree_end();
            for (NodeId i = n.index() + 1; i < end; ++i)
                push(n.document().node(i));
            break;
        }
        case Axis::parent:
            if (Node p = n.parent())
                push(p);
            break;
        case Axis::ancestor:
        case Axis::ancestor_or_self:
            if (s.axis == Axis::ancestor_or_self)
                push(n);
            for (Node p = n.parent(); p; p = p.parent())
                push(p);
            break;
        case Axis::following_sibling:
            for (Node x = n.next_sibling(); x; x = x.next_sibling())
                push(x);
            break;
        case Axis::preceding_sibling:
            for (Node x = n.previous_sibling(); x; x = x.previous_sibling())
                push(x);
            break;
        case Axis::following_sibling_one:
            for (Node x = n.next_sibling(); x; x = x.next_sibling())
                if (x.is_element()) {
                    push(x);
                    break;
                }
            break;
        case Axis::preceding_sibling_one:
            for (Node x = n.previous_sibling(); x; x = x.previous_sibling())
                if (x.is_element()) {
                    push(x);
                    break;
                }
            break;
        case Axis::following: {
            // following takes every id from the end of n's subtree onward, which leaves out n's
            // descendants.
            const auto total = static_cast<NodeId>(n.document().node_count());
            for (NodeId i = n.subtree_end(); i < total; ++i)
                push(n.document().node(i));
            break;
        }
        case Axis::preceding:
            // preceding walks the ids before n backwards, leaving out each x for which
            // n.is_inside(x) holds; the later sort restores ascending order.
            for (NodeId i = n.index(); i-- > 0;) {
                Node x = n.document().node(i);
                if (!n.is_inside(x))
                    push(x);
            }
            break;
        case Axis::self:
            push(n);
            break;
        case Axis::attribute: {
            // node() and "*" take every attribute, and other names match case-insensitively.
            // Attribute items never pass through node_matches.
            auto attrs = n.attributes();
            for (std::size_t i = 0; i < attrs.size(); ++i)
                if (s.test == Test::node || s.name == "*" || iequals(attrs[i].name, s.name))
                    out.push_back(Item{n, static_cast<int>(i)});
            break;
        }
        }
    }

    // text() also matches data nodes, so script and style contents count as text, and node() takes
    // everything but the doctype. Extension tests never match here, since steps handles them
    // before asking an axis.
    static bool node_matches(const Step& s, Node x) {
        switch (s.test) {
        case Test::name:
            return x.is_element() && test_element(s, x);
        case Test::node:
            return x.kind() != NodeKind::doctype;
        case Test::text:
            return x.kind() == NodeKind::text || x.kind() == NodeKind::data;
        case Test::comment:
            return x.kind() == NodeKind::comment;
        default:
            return false;
        }
    }

    // On these axes, predicate positions count from the far end, so ancestor::div[1] is the
    // nearest enclosing div.
    static bool reverse_axis(Axis a) {
        return a == Axis::ancestor || a == Axis::ancestor_or_self || a == Axis::preceding ||
               a == Axis::preceding_sibling || a == Axis::parent;
    }

    // Orders by node id, then by attribute index; the node itself, at -1, comes before its
    // attributes.
    static bool item_less(const Item& a, const Item& b) {
        if (a.node.index() != b.node.index())
            return a.node.index() < b.node.index();
        return a.attr < b.attr;
    }

    // Each input item gets its own axis result and its own predicate positions, so "p/a[1]" picks
    // the first a inside every p. The results of all items are then merged, sorted and
    // deduplicated. Extension tests instead give one string per node item, skipping attributes and
    // strings, and leave that set in input order.
    NodeSet steps(const std::vector<Step>& list, NodeSet set) const {
        for (const Step& s : list) {
            NodeSet next;
            bool strings = false;
            for (const Item& from : set) {
                switch (s.test) {
                case Test::all_text:
                case Test::html:
                case Test::outer_html:
                case Test::num:
                    if (!from.is_string && from.attr < 0) {
                        next.push_back(extension(s.test, from.node));
                        strings = true;
                    }
                    continue;
                default:
                    break;
                }
                NodeSet axis_nodes;
                add_axis_nodes(s, from, axis_nodes);
                for (const auto& p : s.predicates)
                    axis_nodes = filter(axis_nodes, *p, reverse_axis(s.axis));
                next.insert(next.end(), axis_nodes.begin(), axis_nodes.end());
            }
            if (!strings) {
                // Sorting puts equal items next to each other, so std::unique can drop the repeats
                // that overlapping axis results bring, such as an ancestor shared by two inputs.
                std::stable_sort(next.begin(), next.end(), item_less);
                next.erase(std::unique(next.begin(), next.end()), next.end());
            }
            set = std::move(next);
        }
        return set;
    }

    static Item extension(Test t, Node n) {
        Item it;
        it.is_string = true;
        switch (t) {
        case Test::all_text:
            it.str = text(n);
            break;
        case Test::html:
            it.str = inner_html(n);
            break;
        case Test::outer_html:
            it.str = outer_html(n);
            break;
        default: {
            // The first number (digits, an optional fraction) in the own text.
            std::string own = own_text(n);
            // num() takes digits and dots from the first digit on: own text "Price: 12.50 USD"
            // gives "12.50". A minus sign is not taken, and text with no digit gives an empty
            // string.
            std::size_t i = own.find_first_of("0123456789");
            if (i != std::string::npos) {
                std::size_t j = i;
                while (j < own.size() && ((own[j] >= '0' && own[j] <= '9') || own[j] == '.'))
                    ++j;
                it.str = own.substr(i, j - i);
            }
            break;
        }
        }
        return it;
    }

    NodeSet filter(const NodeSet& set, const Expr& predicate, bool reverse) const {
        NodeSet out;
        const std::size_t size = set.size();
        for (std::size_t i = 0; i < size; ++i) {
            // Forward positions run from 1 to size; on reverse axes the first item has position
            // size.
            std::size_t position = reverse ? size - i : i + 1;
            Context c{set[i], position, size};
            Value v = eval(predicate, c);
            // A number predicate keeps the item whose position equals it, so [2] keeps the second
            // item and [last()] the last. Any other value keeps the item when to_bool holds.
            bool keep =
                v.v.index() == 2 ? std::get<2>(v.v) == static_cast<double>(position) : to_bool(v);
            if (keep)
                out.push_back(set[i]);
        }
        return out;
    }

    // ---- operators ----

    static std::vector<std::string> strings_of(const Value& v) {
        // Every item of a node set gives one string; any other value gives its single string form.
        std::vector<std::string> out;
        if (v.v.index() == 0)
            for (const Item& it : std::get<0>(v.v))
                out.push_back(item_string(it));
        else
            out.push_back(to_string(v));
        return out;
    }

    // Plain byte comparisons, case-sensitive; an empty right string makes starts, ends and
    // contains true.
    static bool compare_strings(Op op, const std::string& a, const std::string& b,
                                const tovani::JavaRegex* re) {
        switch (op) {
        case Op::starts:
            return a.rfind(b, 0) == 0;
        case Op::ends:
            return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
        case Op::contains:
            return a.find(b) != std::string::npos;
        case Op::regex:
        case Op::not_regex: {
            bool found;
            if (re) {
                found = re->find(a).has_value();
            } else {
                auto compiled = tovani::JavaRegex::compile(b);
                found = compiled.ok() && compiled.regex->find(a).has_value();
            }
            return op == Op::regex ? found : !found;
        }
        default:
            return false;
        }
    }

    // Follows XPath 1.0 comparison rules. For = and != without node sets, a boolean on either side
    // compares truth, else a number compares numerically, else the strings compare. A node set
    // against a boolean compares truth, so [@x = false()] holds when there is no x attribute.
    // Otherwise the result is true when any pair of strings from the two sides passes, compared as
    // numbers if the other side is a number.
    static bool compare_values(Op op, const Value& a, const Value& b) {
        auto numeric = [](Op o, double x, double y) {
            switch (o) {
            case Op::lt:
                return x < y;
            case Op::le:
                return x <= y;
            case Op::gt:
                return x > y;
            case Op::ge:
                return x >= y;
            case Op::eq:
                return x == y;
            default:
                return x != y;
            }
        };
        bool a_set = a.v.index() == 0, b_set = b.v.index() == 0;
        if (op == Op::eq || op == Op::ne) {
            if (!a_set && !b_set) {
                if (a.v.index() == 3 || b.v.index() == 3)
                    return (to_bool(a) == to_bool(b)) == (op == Op::eq);
                if (a.v.index() == 2 || b.v.index() == 2)
                    return numeric(op, to_number(a), to_number(b));
                return (to_string(a) == to_string(b)) == (op == Op::eq);
            }
            if ((a_set && b.v.index() == 3) || (b_set && a.v.index() == 3))
                return (to_bool(a) == to_bool(b)) == (op == Op::eq);
            bool by_number = (!a_set && a.v.index() == 2) || (!b_set && b.v.index() == 2);
            for (const auto& x : strings_of(a))
                for (const auto& y : strings_of(b)) {
                    bool r = by_number ? numeric(op, string_number(x), string_number(y))
                                       : ((x == y) == (op == Op::eq));
                    if (r)
                        return true;
                }
            return false;
        }
        // Relational operators compare numbers. With a node set, "@n > 3" holds when any n value
        // parses above 3, and an empty set makes it false.
        if (!a_set && !b_set)
            return numeric(op, to_number(a), to_number(b));
        for (const auto& x : strings_of(a))
            for (const auto& y : strings_of(b))
                if (numeric(op, string_number(x), string_number(y)))
                    return true;
        return false;
    }

    Value binary(const Expr& e, const Context& c) const {
        switch (e.op) {
        // or and and evaluate the right operand only when the left one does not decide the result.
        case Op::or_:
            return Value{to_bool(eval(*e.args[0], c)) || to_bool(eval(*e.args[1], c))};
        case Op::and_:
            return Value{to_bool(eval(*e.args[0], c)) && to_bool(eval(*e.args[1], c))};
        case Op::neg:
            return Value{-to_number(eval(*e.args[0], c))};
        default:
            break;
        }
        Value a = eval(*e.args[0], c);
        Value b = eval(*e.args[1], c);
        switch (e.op) {
        case Op::eq:
        case Op::ne:
        case Op::lt:
        case Op::le:
        case Op::gt:
        case Op::ge:
            return Value{compare_values(e.op, a, b)};
        case Op::starts:
        case Op::ends:
        case Op::contains:
        case Op::regex:
        case Op::not_regex: {
            // The right side is converted once, through its first item if it is a node set. The
            // left side matches when any of its strings does.
            std::string right = to_string(b);
            const tovani::JavaRegex* re = e.regex ? &*e.regex : nullptr;
            for (const auto& x : strings_of(a))
                if (compare_strings(e.op, x, right, re))
                    return Value{true};
            return Value{false};
        }
        case Op::add:
            return Value{to_number(a) + to_number(b)};
        case Op::sub:
            return Value{to_number(a) - to_number(b)};
        case Op::mul:
            return Value{to_number(a) * to_number(b)};
        case Op::div:
            // Division and mod follow IEEE doubles: x div 0 gives an infinity or NaN, and fmod
            // keeps the dividend's sign, so -5 mod 3 is -2.
            return Value{to_number(a) / to_number(b)};
        case Op::mod:
            return Value{std::fmod(to_number(a), to_number(b))};
        case Op::union_: {
            // If either side is not a node set the union is empty; otherwise both sets are merged
            // back into id order without duplicates.
            if (a.v.index() != 0 || b.v.index() != 0)
                return Value{NodeSet{}};
            NodeSet set = std::get<0>(std::move(a.v));
            const NodeSet& more = std::get<0>(b.v);
            set.insert(set.end(), more.begin(), more.end());
            std::stable_sort(set.begin(), set.end(), item_less);
            set.erase(std::unique(set.begin(), set.end()), set.end());
            return Value{std::move(set)};
        }
        default:
            return Value{false};
        }
    }

    // ---- functions ----

    std::string arg_string(const Expr& e, std::size_t i, const Context& c) const {
        // A missing argument falls back to the context item's string, so string-length() measures
        // the context node.
        if (i < e.args.size())
            return to_string(eval(*e.args[i], c));
        return item_string(c.item);
    }

    // Characters (code points) of UTF-8 text, for the position-based functions.
    static std::vector<std::string_view> chars(std::string_view s) {
        std::vector<std::string_view> out;
        for (std::size_t i = 0; i < s.size();) {
            auto u = static_cast<unsigned char>(s[i]);
            // The lead byte gives the length of each character; the last piece is cut short if the
            // text ends early.
            std::size_t len = u < 0x80 ? 1 : u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : 2;
            out.push_back(s.substr(i, len));
            i += len;
        }
        return out;
    }

    // Joins the characters from from to to after clamping both ends to the text; from at or past
    // to gives the empty string.
    static std::string join(const std::vector<std::string_view>& cs, long long from, long long to) {
        std::string out;
        from = std::max<long long>(from, 0);
        to = std::min<long long>(to, static_cast<long long>(cs.size()));
        for (long long i = from; i < to; ++i)
            out.append(cs[static_cast<std::size_t>(i)]);
        return out;
    }

    Value function(const Expr& e, const Context& c) const {
        const std::string& f = e.text;
        auto need = [&](std::size_t n) { return e.args.size() >= n; };
        if (f == "position")
            return Value{static_cast<double>(c.position)};
        if (f == "last")
            return Value{static_cast<double>(c.size)};
        if (f == "first")
            return Value{c.position == 1};
        if (f == "true" || f == "false")
            return Value{f == "true"};
        if (f == "count" || f == "sum") {
            if (!need(1))
                return Value{0.0};
            Value v = eval(*e.args[0], c);
            // count() of a value that is not a node set is 0, and sum() of it is its number. Over
            // a set, sum() parses each item, so one non-numeric item makes the sum NaN.
            if (v.v.index() != 0)
                return Value{f == "count" ? 0.0 : to_number(v)};
            const NodeSet& set = std::get<0>(v.v);
            if (f == "count")
                return Value{static_cast<double>(set.size())};
            double sum = 0;
            for (const Item& it : set)
                sum += string_number(item_string(it));
            return Value{sum};
        }
        if (f == "not")
            return Value{need(1) ? !to_bool(eval(*e.args[0], c)) : true};
        if (f == "boolean")
            return Value{need(1) && to_bool(eval(*e.args[0], c))};
        if (f == "number")
            return Value{need(1) ? to_number(eval(*e.args[0], c))
                                 : string_number(item_string(c.item))};
        if (f == "concat") {
            std::string out;
            for (std::size_t i = 0; i < e.args.size(); ++i)
                out += to_string(eval(*e.args[i], c));
            return Value{out};
        }
        // Both give the tag name of the first node of the argument set, or of the context node
        // when there is no argument; an empty set or a non-set argument gives the empty string.
        if (f == "name" || f == "local-name") {
            if (need(1)) {
                Value v = eval(*e.args[0], c);
                if (v.v.index() == 0 && !std::get<0>(v.v).empty())
                    return Value{std::string(std::get<0>(v.v).front().node.tag_name())};
                return Value{std::string()};
            }
            return Value{std::string(c.item.node ? c.item.node.tag_name() : "")};
        }
        // Every function from here on takes its first argument as a string, or the context item's
        // string when there is no argument.
        std::string s = arg_string(e, 0, c);
        if (f == "string-length")
            return Value{static_cast<double>(chars(s).size())};
        if (f == "lower-case" || f == "upper-case") {
            // Only ASCII letters change case; other bytes are left as they are.
            for (char& ch : s)
                if (f == "lower-case" && ch >= 'A' && ch <= 'Z')
                    ch = static_cast<char>(ch | 0x20);
                else if (f == "upper-case" && ch >= 'a' && ch <= 'z')
                    ch = static_cast<char>(ch & ~0x20);
            return Value{s};
        }
        // A missing second argument also falls back to the context item's string.
        std::string t = arg_string(e, 1, c);
        if (f == "contains")
            return Value{s.find(t) != std::string::npos};
        if (f == "starts-with")
            return Value{s.rfind(t, 0) == 0};
        if (f == "ends-with")
            return Value{s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0};
        if (f == "substring-before") {
            std::size_t at = s.find(t);
            return Value{at == std::string::npos ? std::string() : s.substr(0, at)};
        }
        if (f == "substring-after") {
            std::size_t at = s.find(t);
            return Value{at == std::string::npos ? std::string() : s.substr(at + t.size())};
        }
        if (f == "substring-before-last") {
            std::size_t at = s.rfind(t);
            return Value{at == std::string::npos ? std::string() : s.substr(0, at)};
        }
        if (f == "substring-after-last") {
            std::size_t at = s.rfind(t);
            return Value{at == std::string::npos ? std::string() : s.substr(at + t.size())};
        }
        if (f == "substring") {
            auto cs = chars(s);
            // Follows XPath 1.0 with rounded start and length: substring("12345", 2, 3) has start
            // 2 and end 5, so it takes characters 1 to 4, "234". substring("12345", 0, 3) gives
            // "12", and any NaN gives the empty string.
            double start = std::round(to_number(eval(*e.args.at(1), c)));
            double end =
                e.args.size() > 2 ? start + std::round(to_number(eval(*e.args[2], c))) : INFINITY;
            if (std::isnan(start) || std::isnan(end))
                return Value{std::string()};
            long long from = start < 1 ? 0 : static_cast<long long>(start) - 1;
            long long to = std::isinf(end) ? static_cast<long long>(cs.size())
                                           : static_cast<long long>(end) - 1;
            return Value{join(cs, from, to)};
        }
        if (f == "substring-ex") {
            // 0-based [start, end); a negative end counts from the end.
            auto cs = chars(s);
            auto n = static_cast<long long>(cs.size());
            // Values are cut toward zero: substring-ex("abcdef", 1, -1) gives from 1 and to 5,
            // "bcde", and substring-ex("abc", -2) gives "bc".
            long long from = static_cast<long long>(to_number(eval(*e.args.at(1), c)));
            long long to =
                e.args.size() > 2 ? static_cast<long long>(to_number(eval(*e.args[2], c))) : n;
            if (from < 0)
                from += n;
            if (to < 0)
                to += n;
            return Value{join(cs, from, to)};
        }
        // format-date returns its first argument unchanged.
        if (f == "format-date")
            return Value{s};
        return Value{std::string()};
    }

    Node root_;
};

} // namespace

// The parsed tree, built once by compile and handed to XPath as a shared pointer to const.
struct XPath::Program {
    ExprPtr expr;
};

Compiled<XPath> XPath::compile(std::string_view expression) {
    QueryError error;
    // A blank expression is rejected before parsing, at offset 0.
    if (expression.find_first_not_of(" \t\r\n\f") == std::string_view::npos)
        return QueryError{"the expression is empty", 0};
    Parser parser(expression);
    ExprPtr expr = parser.parse(error);
    if (!expr)
        return error;
    return XPath(std::make_shared<const Program>(Program{std::move(expr)}));
}

std::vector<XPathItem> XPath::evaluate(Node context) const {
    std::vector<XPathItem> out;
    if (!context)
        return out;
    Evaluator ev(context);
    // The context node is both the first item and the root for absolute paths, at position 1 of a
    // set of size 1.
    Value v = ev.eval(*program_->expr, Context{Item{context}, 1, 1});
    // A string, number or boolean result becomes one item with no node, holding its string form:
    // count(//p) with three p elements gives "3".
    if (v.v.index() != 0) {
        out.push_back(XPathItem{Node(), to_string(v)});
        return out;
    }
    for (const Item& it : std::get<0>(v.v)) {
        // Elements and document nodes come back as nodes. Text, comment and data nodes, attributes
        // and extension strings come back as their strings, so //a/@href gives the href values.
        if (!it.is_string && it.attr < 0 && it.node.is_element())
            out.push_back(XPathItem{it.node, std::string()});
        else if (!it.is_string && it.attr < 0 && it.node.kind() == NodeKind::document)
            out.push_back(XPathItem{it.node, std::string()});
        else
            out.push_back(XPathItem{Node(), item_string(it)});
    }
    return out;
}

} // namespace tovani::html
