// Evaluating a compiled JSONPath the way Jayway's path tokens and filter evaluators do.

#include <charconv>
#include <cmath>
#include <string_view>

#include "regex/java_regex.h"
#include "json/json_path.h"
#include "json/json_path_tree.h"
#include "json/json_text.h"

namespace tovani::json {
namespace detail {
namespace {

// Steps one evaluation may take (tokens applied plus nodes visited by deep scans): far beyond
// any page, small enough that scans nested in the filters of scans end within a second.
constexpr std::size_t step_budget = 10'000'000;
// Deep scans go no deeper into a document than this.
constexpr int max_scan_depth = 1024;

// One evaluation, shared by the paths its filters and function arguments evaluate.
struct Run {
    // The document `$` stands for; evaluate_sub starts from_root operand paths here, and function
    // arguments that are paths always read from it.
    const Json* root = nullptr;
    // Counted by spend() for every token from() applies and every node walk() enters, across all
    // nested filters and arguments, so they all draw on one budget.
    std::size_t steps = 0;
    bool aborted = false; // a function had no answer or the budget ran out: nothing is found
};

// Where one path's values go.
struct Sink {
    // Pointers into the document or into `computed`, valid only while both live.
    std::vector<const Json*>* values = nullptr;
    // A pointer to the owner's pointer, so keep() can create the deque in the caller's result. A
    // deque is used because push_back leaves references to earlier elements valid.
    std::unique_ptr<std::deque<Json>>* computed = nullptr; // made on first need
    // Set by property() only when `require_properties` is on and a requested name is absent.
    bool require_properties = false; // existence checks: a missing name anywhere fails
    bool missing = false;
};

// A filter operand's value, as Jayway's value nodes type it. It refers to the document, the
// compiled filter or values it keeps; only the arrays indefinite paths find are copied.
struct Node {
    // undefined marks a definite path that found nothing; pattern marks a regex operand, held in
    // `pattern` rather than in a Json.
    enum class Kind { string, number, boolean, null, json, undefined, pattern } kind = Kind::null;
    const Json* ref = nullptr;                // string, number, boolean, json
    // Holds the array an indefinite operand path yields. It stays null for null, undefined and
    // pattern nodes, since they leave `ref` unset.
    Json owned{};                             // the value when nothing else holds it
    std::unique_ptr<std::deque<Json>> keep{}; // computed values `ref` may point into
    std::string number_text{};                // a number as text (Java's toString)
    const JavaRegex* pattern = nullptr;

    // Falls back to `owned`, which is null unless an array was stored there.
    const Json& value() const { return ref ? *ref : owned; }
    // Only string and number kinds have text; every other kind gets the empty `number_text`.
    std::string_view text() const {
        return kind == Kind::string ? std::string_view(value().get_ref<const std::string&>())
                                    : std::string_view(number_text);
    }
};

enum class Verdict { yes, no, invalid }; // invalid: Jayway throws, and the item is not accepted

bool is_number(const Json& v) {
    return v.is_number();
}

// Two signed or two unsigned integers compare exactly. Mixed signedness and floats go through long
// double, e.g. unsigned 2^63 against signed -1 gives 1.
int compare_numbers(const Json& a, const Json& b) {
    if (a.is_number_integer() && b.is_number_integer()) {
        const bool a_unsigned = a.is_number_unsigned(), b_unsigned = b.is_number_unsigned();
        if (!a_unsigned && !b_unsigned) {
            const auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
            return x < y ? -1 : x > y ? 1 : 0;
        }
        if (a_unsigned && b_unsigned) {
            const auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
            return x < y ? -1 : x > y ? 1 : 0;
        }
    }
    const long double x = a.get<long double>(), y = b.get<long double>();
    return x < y ? -1 : x > y ? 1 : 0;
}

// Java's BigDecimal(String): sign, digits with an optional point, optional exponent.
std::optional<Json> decimal_of(std::string_view s) {
    // Builds in `normal` a form from_chars accepts: any '+' is dropped, a zero goes before a bare
    // point and after a trailing point. E.g. "+.5e3" becomes "0.5e3", which parses to 500.
    std::size_t i = 0;
    std::string normal;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-')
            normal += '-';
        ++i;
    }
    std::size_t digits = 0;
    bool integral = true;
    // The length of `normal` after any sign, so a mantissa that starts with a bare point gets a
    // leading zero behind the sign: "-.5" becomes "-0.5".
    const std::size_t mantissa_start = normal.size();
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        normal += s[i++];
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        integral = false;
        if (normal.size() == mantissa_start)
            normal += '0';
        normal += s[i++];
        std::size_t fraction = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            normal += s[i++];
            ++fraction;
        }
        if (fraction == 0)
            normal += '0';
        digits += fraction;
    }
    // Rejects the empty string and strings such as "-" or "." that have no digits before any
    // exponent.
    if (digits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        integral = false;
        normal += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            normal += s[i++];
        std::size_t exponent_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            normal += s[i++];
            ++exponent_digits;
        }
        if (exponent_digits == 0)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    // An integral string that fits in int64 becomes an integer Json, so "12" compares exactly
    // against integer 12. An overflowing one falls through to double.
    if (integral) {
        std::int64_t v = 0;
        const auto r = std::from_chars(normal.data(), normal.data() + normal.size(), v);
        if (r.ec == std::errc())
            return Json(v);
    }
    double d = 0;
    std::from_chars(normal.data(), normal.data() + normal.size(), d);
    return Json(d);
}

// Java's String.length(): UTF-16 code units.
std::size_t utf16_length(std::string_view s) {
    // Counts every byte that is not a continuation byte (10xxxxxx). A four-byte lead (>= 0xF0) is
    // a character outside the BMP and takes two UTF-16 units: "é😀" gives 1 + 2 = 3.
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80)
            n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

// The node points at `value` rather than copying it. Numbers also get their Java text. Null and
// any other type drop the pointer, so value() yields the owned null.
Node node_of(const Json& value) {
    Node node;
    node.ref = &value;
    switch (value.type()) {
    case Json::value_t::string:
        node.kind = Node::Kind::string;
        break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        node.kind = Node::Kind::number;
        node.number_text = java_number_text(value);
        break;
    case Json::value_t::boolean:
        node.kind = Node::Kind::boolean;
        break;
    case Json::value_t::array:
    case Json::value_t::object:
        node.kind = Node::Kind::json;
        break;
    default:
        node.kind = Node::Kind::null;
        node.ref = nullptr;
        break;
    }
    return node;
}

// Jayway's ValueNode.equals, `left.equals(right)`: strings and numbers compare across types.
bool node_equals(const Node& left, const Node& right) {
    // Not symmetric: a string equals a number only when the texts match exactly, while a number
    // equals a string when decimal_of parses that string to the same numeric value.
    switch (left.kind) {
    case Node::Kind::string:
        return (right.kind == Node::Kind::string || right.kind == Node::Kind::number) &&
               left.text() == right.text();
    case Node::Kind::number:
        if (right.kind == Node::Kind::number)
            return compare_numbers(left.value(), right.value()) == 0;
        if (right.kind == Node::Kind::string) {
            const std::optional<Json> number = decimal_of(right.text());
            return number && compare_numbers(left.value(), *number) == 0;
        }
        return false;
    case Node::Kind::boolean:
        return right.kind == Node::Kind::boolean && left.value() == right.value();
    case Node::Kind::null:
        return right.kind == Node::Kind::null;
    case Node::Kind::json:
        return right.kind == Node::Kind::json && left.value() == right.value();
    case Node::Kind::pattern:
        return right.kind == Node::Kind::pattern && left.pattern == right.pattern;
    default:
        return false;
    }
}

// Whether `list` (a JSON array) holds an element equal to `node`, compared as
// `node.equals(element)` (`element_first` reverses it).
bool list_contains(const Json& list, const Node& node, bool element_first = false) {
    // Each element is wrapped by node_of. The argument order passed to node_equals matters because
    // that comparison is asymmetric.
    for (const Json& element : list) {
        const Node e = node_of(element);
        if (element_first ? node_equals(e, node) : node_equals(node, e))
            return true;
    }
    return false;
}

// Applies the compiled tokens depth-first. from() dispatches token i, and next() either hands a
// value on to token i + 1 or, after the last token, records it in the sink.
class Evaluator {
public:
    Evaluator(const CompiledPath& path, Run& run, Sink& sink)
        : path_(path), tokens_(path.tokens), run_(run), sink_(sink) {}

    // A path with no tokens (just `$` or `@`) yields its starting value itself.
    void start(const Json& current) {
        if (tokens_.empty())
            sink_.values->push_back(&current);
        else
            from(0, current);
    }

private:
    // Returns false once the run has aborted, or when this step exceeds the budget, which also
    // aborts the run so every later step stops too.
    bool spend() {
        if (run_.aborted)
            return false;
        if (++run_.steps > step_budget) {
            run_.aborted = true;
            return false;
        }
        return true;
    }

    // Stores a value the path computed, for the lifetime of the result.
    const Json& keep(Json value) {
        if (!*sink_.computed)
            *sink_.computed = std::make_unique<std::deque<Json>>();
        (*sink_.computed)->push_back(std::move(value));
        return (*sink_.computed)->back();
    }

    void next(std::size_t i, const Json& value) {
        if (i + 1 == tokens_.size())
            sink_.values->push_back(&value);
        else
            from(i + 1, value);
    }

    // A negative index counts from the end: -1 on size 3 selects element 2. Indexes still out of
    // range are skipped without effect.
    void handle_index(std::size_t i, const Json& array, long long index) {
        const auto size = static_cast<long long>(array.size());
        const long long effective = index < 0 ? size + index : index;
        if (effective >= 0 && effective < size)
            next(i, array[static_cast<std::size_t>(effective)]);
    }

    void from(std::size_t i, const Json& model);
    void property(std::size_t i, const Json& model);
    void slice(std::size_t i, const Json& model);
    void walk(std::size_t target, const Json& model, int depth);
    bool scan_matches(std::size_t target, const Json& model);
    void function(std::size_t i, const Json& model);

    const CompiledPath& path_;
    const std::vector<Token>& tokens_;
    Run& run_;
    Sink& sink_;
};

// Evaluates `path` as a filter operand or function argument would, into `values`.
// Returns whether it was definite.
struct SubResult {
    std::vector<const Json*> values;
    std::unique_ptr<std::deque<Json>> computed;
    bool missing = false;
};

// Shares the caller's Run, so the budget, the root and any abort carry through nested filters. A
// from_root path ignores `current`.
void evaluate_sub(const CompiledPath& path, const Json& current, Run& run, SubResult& out,
                  bool require_properties = false) {
    Sink sink{.values = &out.values,
              .computed = &out.computed,
              .require_properties = require_properties,
              .missing = false};
    Evaluator(path, run, sink).start(path.from_root ? *run.root : current);
    out.missing = sink.missing;
}

// Jayway's getValue(): a definite path's value (none when it found nothing), else an array.
std::optional<Json> value_of(const CompiledPath& path, const SubResult& result) {
    // A definite path yields only its last value; an indefinite one yields an array copy, which is
    // empty when nothing matched.
    if (path.definite) {
        if (result.values.empty())
            return std::nullopt;
        return *result.values.back();
    }
    Json array = Json::array();
    for (const Json* v : result.values)
        array.push_back(*v);
    return array;
}

// An indefinite path becomes an owned array copy, empty if nothing matched. A definite miss
// becomes undefined. A definite hit refers to the value and takes over the computed storage that
// `ref` may point into. Number literals keep their source text instead of java_number_text.
Node evaluate_operand(const Operand& operand, const Json& item, Run& run) {
    Node node;
    switch (operand.kind) {
    case Operand::Kind::path: {
        SubResult result;
        evaluate_sub(*operand.path, item, run, result);
        if (!operand.path->definite) {
            node.kind = Node::Kind::json;
            node.owned = Json::array();
            for (const Json* v : result.values)
                node.owned.push_back(*v);
            return node;
        }
        if (result.values.empty()) {
            node.kind = Node::Kind::undefined;
            return node;
        }
        node = node_of(*result.values.back());
        node.keep = std::move(result.computed);
        return node;
    }
    case Operand::Kind::string:
    case Operand::Kind::boolean:
    case Operand::Kind::json:
        return node_of(operand.value);
    case Operand::Kind::number:
        node = node_of(operand.value);
        node.number_text = operand.text;
        return node;
    case Operand::Kind::pattern:
        node.kind = Node::Kind::pattern;
        node.pattern = operand.pattern.get();
        return node;
    default:
        node.kind = Node::Kind::null;
        return node;
    }
}

// Runs with `require_properties`, so one absent name in a multi-name property token fails the
// check even when other names are present. A definite path whose value is an empty array counts as
// absent.
bool exists(const Operand& operand, const Json& item, Run& run) {
    SubResult result;
    evaluate_sub(*operand.path, item, run, result, true);
    if (result.missing || result.values.empty())
        return false;
    if (operand.path->definite) {
        const Json& value = *result.values.back();
        return !(value.is_array() && value.empty());
    }
    return true;
}

Verdict relation_holds(const FilterNode& node, const Json& item, Run& run) {
    if (node.relation == Relation::exists)
        return exists(node.left, item, run) == node.left.should_exist ? Verdict::yes : Verdict::no;
    const Node left = evaluate_operand(node.left, item, run);
    const Node right = evaluate_operand(node.right, item, run);
    // An operand that exhausted the budget or hit a failing function rejects the item.
    if (run.aborted)
        return Verdict::no;
    const auto verdict = [](bool b) { return b ? Verdict::yes : Verdict::no; };
    using K = Node::Kind;
    switch (node.relation) {
    case Relation::eq:
    case Relation::ne: {
        const bool equal = left.kind == K::json && right.kind == K::json
                               ? left.value() == right.value()
                               : node_equals(left, right);
        return verdict(node.relation == Relation::eq ? equal : !equal);
    }
    case Relation::strict_eq:
    case Relation::strict_ne: {
        // Strict forms also require equal kinds, so string "1" and number 1 never strictly match.
        const bool equal = left.kind == right.kind && node_equals(left, right);
        return verdict(node.relation == Relation::strict_eq ? equal : !equal);
    }
    case Relation::lt:
    case Relation::le:
    case Relation::gt:
    case Relation::ge: {
        // Only number with number or string with string can be ordered, and strings compare
        // bytewise. Every other pairing rejects the item for all four relations.
        int order = 0;
        if (left.kind == K::number && right.kind == K::number)
            order = compare_numbers(left.value(), right.value());
        else if (left.kind == K::string && right.kind == K::string)
            order = left.text().compare(right.text());
        else
            return Verdict::no;
        switch (node.relation) {
        case Relation::lt:
            return verdict(order < 0);
        case Relation::le:
            return verdict(order <= 0);
        case Relation::gt:
            return verdict(order > 0);
        default:
            return verdict(order >= 0);
        }
    }
    case Relation::regex: {
        // Exactly one side must be a pattern. Null, json and undefined inputs are matched as empty
        // text.
        if ((left.kind == K::pattern) == (right.kind == K::pattern))
            return Verdict::no;
        const Node& pattern = left.kind == K::pattern ? left : right;
        const Node& input = left.kind == K::pattern ? right : left;
        std::string text;
        if (input.kind == K::string || input.kind == K::number)
            text = std::string(input.text());
        else if (input.kind == K::boolean)
            text = input.value().get<bool>() ? "true" : "false";
        return verdict(pattern.pattern->matches(text));
    }
    case Relation::in:
    case Relation::nin: {
        // The right side must be json. A json value that is not an array contains nothing, so nin
        // against an object yields yes.
        if (right.kind != K::json)
            return Verdict::invalid;
        const bool found = right.value().is_array() && list_contains(right.value(), left);
        return verdict(node.relation == Relation::in ? found : !found);
    }
    case Relation::subsetof:
    case Relation::anyof:
    case Relation::noneof: {
        // subsetof, anyof and noneof need json on both sides, or the filter is invalid. Json that
        // is not an array gives no.
        if (right.kind != K::json || left.kind != K::json)
            return Verdict::invalid;
        if (!right.value().is_array() || !left.value().is_array())
            return Verdict::no;
        if (node.relation == Relation::subsetof) {
            for (const Json& element : left.value()) {
                if (!list_contains(right.value(), node_of(element)))
                    return Verdict::no;
            }
            return Verdict::yes;
        }
        bool any = false;
        for (const Json& element : left.value())
            any = any || list_contains(right.value(), node_of(element));
        return verdict(node.relation == Relation::anyof ? any : !any);
    }
    case Relation::contains:
        // Strings test substring containment. Arrays compare each element against the right
        // operand with the element as the left side of node_equals.
        if (left.kind == K::string && right.kind == K::string)
            return verdict(left.text().find(right.text()) != std::string::npos);
        if (left.kind == K::json)
            return verdict(left.value().is_array() && list_contains(left.value(), right, true));
        return Verdict::no;
    case Relation::size: {
        if (right.kind != K::number)
            return Verdict::no;
        // The expected size is truncated from double, so 2.9 means 2. Strings use UTF-16 length,
        // and a json object counts as -1, so only size -1 matches it.
        const auto expected = static_cast<long long>(right.value().get<double>());
        if (left.kind == K::string)
            return verdict(static_cast<long long>(utf16_length(left.text())) == expected);
        if (left.kind == K::json)
            return verdict((left.value().is_array() ? static_cast<long long>(left.value().size())
                                                    : -1) == expected);
        return Verdict::no;
    }
    case Relation::empty: {
        // A right side that is not boolean makes the filter invalid. Strings and json test
        // emptiness; every other kind yields no.
        if (right.kind != K::boolean)
            return Verdict::invalid;
        const bool want = right.value().get<bool>();
        if (left.kind == K::string)
            return verdict(left.text().empty() == want);
        if (left.kind == K::json)
            return verdict(left.value().empty() == want);
        return Verdict::no;
    }
    default:
        return Verdict::no;
    }
}

// all_of stops at the first child that is not yes and any_of at the first that is not no, so an
// invalid child ends either one with invalid. Negation passes invalid through unchanged.
Verdict filter_holds(const FilterNode& node, const Json& item, Run& run) {
    switch (node.kind) {
    case FilterNode::Kind::all_of:
        for (const auto& child : node.children) {
            const Verdict v = filter_holds(*child, item, run);
            if (v != Verdict::yes)
                return v;
        }
        return Verdict::yes;
    case FilterNode::Kind::any_of:
        for (const auto& child : node.children) {
            const Verdict v = filter_holds(*child, item, run);
            if (v != Verdict::no)
                return v;
        }
        return Verdict::no;
    case FilterNode::Kind::negation: {
        const Verdict v = filter_holds(*node.children.front(), item, run);
        return v == Verdict::invalid ? v : v == Verdict::yes ? Verdict::no : Verdict::yes;
    }
    default:
        return relation_holds(node, item, run);
    }
}

// Even a yes verdict is rejected if the run aborted while evaluating it.
bool accepts(const FilterNode& filter, const Json& item, Run& run) {
    return filter_holds(filter, item, run) == Verdict::yes && !run.aborted;
}

void Evaluator::from(std::size_t i, const Json& model) {
    if (!spend())
        return;
    const Token& token = tokens_[i];
    switch (token.kind) {
    case TokenKind::property:
        property(i, model);
        break;
    case TokenKind::index:
        // Indexes apply in token order, so a repeated index yields its element twice.
        if (model.is_array()) {
            for (int index : token.indexes)
                handle_index(i, model, index);
        }
        break;
    case TokenKind::slice:
        slice(i, model);
        break;
    case TokenKind::wildcard:
        // Visits object values or array elements; scalars yield nothing.
        if (model.is_object() || model.is_array()) {
            for (const Json& value : model)
                next(i, value);
        }
        break;
    case TokenKind::scan:
        // `$..f()` leaves a scan with nothing to look for in the function's argument.
        if (i + 1 < tokens_.size())
            walk(i + 1, model, 0);
        break;
    case TokenKind::filter:
        // An object is tested as the item itself, and an array's elements are tested one by one.
        // Scalars yield nothing.
        if (model.is_object()) {
            if (accepts(*token.filter, model, run_))
                next(i, model);
        } else if (model.is_array()) {
            for (const Json& element : model) {
                if (accepts(*token.filter, element, run_))
                    next(i, element);
            }
        }
        break;
    case TokenKind::function:
        function(i, model);
        break;
    }
}

// With several names on the last token, the present names are gathered into one new object kept in
// computed storage. Otherwise each present name continues the path separately. Absent names only
// matter in require mode.
void Evaluator::property(std::size_t i, const Json& model) {
    if (!model.is_object())
        return;
    const Token& token = tokens_[i];
    const bool merge = token.properties.size() > 1 && i + 1 == tokens_.size();
    if (!merge) {
        for (const std::string& name : token.properties) {
            const auto it = model.find(name);
            if (it == model.end())
                sink_.missing = sink_.missing || sink_.require_properties;
            else
                next(i, *it);
        }
        return;
    }
    Json merged = Json::object();
    for (const std::string& name : token.properties) {
        const auto it = model.find(name);
        if (it == model.end())
            sink_.missing = sink_.missing || sink_.require_properties;
        else
            merged[name] = *it;
    }
    sink_.values->push_back(&keep(std::move(merged)));
}

// Jayway's ArraySliceToken, negative starts of [a:b] included.
void Evaluator::slice(std::size_t i, const Json& model) {
    if (!model.is_array())
        return;
    const Token& token = tokens_[i];
    const auto length = static_cast<long long>(model.size());
    switch (token.slice) {
    case SliceKind::from: {
        // A negative start counts from the end and is clamped at zero: [-2:] on length 5 visits 3
        // and 4.
        long long from = token.from < 0 ? length + token.from : token.from;
        from = std::max(0LL, from);
        for (long long k = from; k < length; ++k)
            handle_index(i, model, k);
        break;
    }
    case SliceKind::between: {
        // The start is used as written. Negative values wrap in handle_index, so [-2:1] on length
        // 4 visits 2, 3, 0.
        const long long to = std::min<long long>(length, token.to);
        for (long long k = token.from; k < to; ++k)
            handle_index(i, model, k);
        break;
    }
    case SliceKind::to: {
        // [:-1] on length 4 gives to = 3 and visits 0, 1, 2.
        if (length == 0)
            break;
        long long to = token.to < 0 ? length + token.to : token.to;
        to = std::min(length, to);
        for (long long k = 0; k < to; ++k)
            handle_index(i, model, k);
        break;
    }
    }
}

// Decides whether walk() offers a node to the scan's target token. For a property token that path_
// reports as not definite, any object qualifies; otherwise the object must hold every name.
bool Evaluator::scan_matches(std::size_t target, const Json& model) {
    const Token& token = tokens_[target];
    switch (token.kind) {
    case TokenKind::property:
        if (!model.is_object())
            return false;
        if (!path_.token_definite(target))
            return true;
        for (const std::string& name : token.properties) {
            if (!model.contains(name))
                return false;
        }
        return true;
    case TokenKind::index:
    case TokenKind::slice:
        return model.is_array();
    case TokenKind::wildcard:
        return true;
    case TokenKind::filter:
        return accepts(*token.filter, model, run_);
    default:
        return false;
    }
}

// Jayway's ScanPathToken.walk: each object and array, pre-order, offered to the next token.
void Evaluator::walk(std::size_t target, const Json& model, int depth) {
    // The depth limit and the step budget both end the walk silently, keeping whatever was already
    // found.
    if (depth > max_scan_depth || !spend())
        return;
    if (model.is_object()) {
        // Objects are offered before their values are walked, so results come in pre-order.
        if (scan_matches(target, model))
            from(target, model);
        for (const Json& value : model)
            walk(target, value, depth + 1);
    } else if (model.is_array()) {
        if (scan_matches(target, model)) {
            if (target + 1 == tokens_.size()) {
                from(target, model);
            } else {
                // As Jayway does: the steps after the target apply to every element.
                for (const Json& element : model)
                    from(target + 1, element);
            }
        }
        for (const Json& element : model)
            walk(target, element, depth + 1);
    }
}

// Computes one value from the current node and its arguments, keeps it, and continues the path
// with it. No result, or an aborted run, ends the path here.
void Evaluator::function(std::size_t i, const Json& model) {
    const Token& token = tokens_[i];
    const std::string& name = token.function;
    std::optional<Json> result;

    // Argument values, as Jayway binds them: paths read from the document's root.
    auto argument_values = [&] {
        std::vector<Json> values;
        for (const FunctionArgument& argument : token.arguments) {
            if (!argument.path) {
                values.push_back(argument.value);
                continue;
            }
            SubResult sub;
            evaluate_sub(*argument.path, *run_.root, run_, sub);
            if (std::optional<Json> value = value_of(*argument.path, sub))
                values.push_back(std::move(*value));
        }
        return values;
    };
    // Flattens one level only: an array argument's elements are offered, but nested arrays inside
    // it are offered whole.
    auto flatten = [](const std::vector<Json>& values, auto&& take) {
        for (const Json& value : values) {
            if (value.is_array()) {
                for (const Json& element : value)
                    take(element);
            } else {
                take(value);
            }
        }
    };

    if (name == "length" || name == "size") {
        // A path argument is read relative to the current node, not the root. Only when it yields
        // an array is that array's size used; otherwise the node's own size is used, and null for
        // scalars.
        if (!token.arguments.empty() && token.arguments.front().path) {
            const CompiledPath& argument = *token.arguments.front().path;
            SubResult sub;
            evaluate_sub(argument, model, run_, sub);
            if (const std::optional<Json> inner = value_of(argument, sub);
                inner && inner->is_array())
                result = Json(inner->size());
        }
        if (!result)
            result = model.is_array() || model.is_object() ? Json(model.size()) : Json(nullptr);
    } else if (name == "sum" || name == "avg" || name == "min" || name == "max" ||
               name == "stddev") {
        // Collects numbers from an array model and from the flattened arguments; non-numbers are
        // skipped.
        std::vector<double> numbers;
        if (model.is_array()) {
            for (const Json& element : model) {
                if (is_number(element))
                    numbers.push_back(element.get<double>());
            }
        }
        flatten(argument_values(), [&](const Json& v) {
            if (is_number(v))
                numbers.push_back(v.get<double>());
        });
        if (numbers.empty()) {
            run_.aborted = true; // Jayway: "attempted to calculate value using empty array"
            return;
        }
        // stddev is the population form: for 2 and 4, sum 6, squares 20, count 2 gives 10 - 9 = 1,
        // so the result is 1.
        double sum = 0, squares = 0, low = numbers.front(), high = numbers.front();
        for (double n : numbers) {
            sum += n;
            squares += n * n;
            low = std::min(low, n);
            high = std::max(high, n);
        }
        const auto count = static_cast<double>(numbers.size());
        if (name == "sum")
            result = Json(sum);
        else if (name == "avg")
            result = Json(sum / count);
        else if (name == "min")
            result = Json(low);
        else if (name == "max")
            result = Json(high);
        else
            result = Json(std::sqrt(squares / count - (sum / count) * (sum / count)));
    } else if (name == "first" || name == "last" || name == "index") {
        // An empty array or a non-array has no first, last or indexed element and aborts the whole
        // run.
        if (!model.is_array() || model.empty()) {
            run_.aborted = true;
            return;
        }
        const auto size = static_cast<long long>(model.size());
        long long target = name == "first" ? 0 : size - 1;
        if (name == "index") {
            std::optional<long long> wanted;
            // Only the first numeric argument counts, truncated toward zero.
            flatten(argument_values(), [&](const Json& v) {
                if (is_number(v) && !wanted)
                    wanted = static_cast<long long>(v.get<double>());
            });
            if (!wanted) {
                run_.aborted = true;
                return;
            }
            // On size 3, index(-1) selects 2, while index(-3) gives 0 and is rejected by the bound
            // below.
            target = *wanted >= 0 ? *wanted : size + *wanted;
            // Jayway's bound for negative indexes is > 0, so index(-size) has no answer.
            if ((*wanted >= 0 && target >= size) || (*wanted < 0 && target <= 0)) {
                run_.aborted = true;
                return;
            }
        }
        result = model[static_cast<std::size_t>(target)];
    } else if (name == "keys") {
        // Keys come out in the Json object's iteration order. Non-objects give null.
        if (model.is_object()) {
            Json keys = Json::array();
            for (const auto& item : model.items())
                keys.push_back(item.key());
            result = std::move(keys);
        } else {
            result = Json(nullptr);
        }
    } else if (name == "concat") {
        std::string text;
        // Non-string elements and arguments are skipped, so concat always yields a string,
        // possibly empty.
        if (model.is_array()) {
            for (const Json& element : model) {
                if (element.is_string())
                    text += element.get_ref<const std::string&>();
            }
        }
        flatten(argument_values(), [&](const Json& v) {
            if (v.is_string())
                text += v.get_ref<const std::string&>();
        });
        result = Json(std::move(text));
    } else if (name == "append") {
        Json appended = model;
        // A model that is not an array is passed on unchanged, and the arguments are ignored.
        if (appended.is_array()) {
            for (Json& value : argument_values())
                appended.push_back(std::move(value));
        }
        result = std::move(appended);
    }
    if (!result || run_.aborted)
        return;
    next(i, keep(std::move(*result)));
}

} // namespace

void CompiledPath::evaluate(const Json& current, const Json& root, JsonPathResult& result) const {
    // Each call gets a fresh Run. An abort anywhere empties the values, though kept computed
    // values stay in the result.
    Run run{.root = &root};
    Sink sink{.values = &result.values_, .computed = &result.computed_};
    Evaluator(*this, run, sink).start(from_root ? root : current);
    if (run.aborted)
        result.values_.clear();
}

} // namespace detail

JsonPathResult JsonPath::evaluate(const Json& document) const {
    JsonPathResult result;
    // The result remembers definiteness because read(), items() and text() all shape their output
    // by it.
    result.definite_ = compiled_->definite;
    compiled_->evaluate(document, document, result);
    return result;
}

std::optional<Json> JsonPathResult::read() const {
    // A definite result reads as its last value, or nothing; an indefinite one reads as an array
    // copy, which may be empty.
    if (definite_) {
        if (values_.empty())
            return std::nullopt;
        return *values_.back();
    }
    Json array = Json::array();
    for (const Json* v : values_)
        array.push_back(*v);
    return array;
}

std::vector<const Json*> JsonPathResult::items() const {
    // Indefinite results list each found value. A definite one lists the elements of its last
    // value when that is an array, and nothing otherwise.
    if (!definite_)
        return values_;
    std::vector<const Json*> items;
    if (!values_.empty() && values_.back()->is_array()) {
        for (const Json& element : *values_.back())
            items.push_back(&element);
    }
    return items;
}

std::string JsonPathResult::text() const {
    // A definite result is one value's text. Indefinite values are joined one per line in element
    // form.
    if (definite_)
        return values_.empty() ? std::string() : json_value_text(*values_.back());
    std::string out;
    for (std::size_t k = 0; k < values_.size(); ++k) {
        if (k > 0)
            out += '\n';
        out += json_element_text(*values_[k]);
    }
    return out;
}

} // namespace tovani::json
