/*
 * Evaluates compiled rule programs against the current content (a page, one item, or a text) and
 * returns elements, one element, one string or a list of strings. `run` seeds a `Value` from that
 * content and passes it through `run_step` once per step. Each step stores its variables, then
 * substitutes a template, runs a script, or selects through jsoup segments, CSS, XPath, JSONPath
 * or chained AllInOne regexes, combines its parts, and finally applies an optional regex rewrite.
 * `Inputs` turns a `Value` into documents or JSON, reusing the page's parsed forms when the value
 * stands for the page's own text. The script-facing overloads compile and cache rule text, swap
 * the content for one call and convert the results to script values. `item_`, `content_items_`,
 * `text_content_`, `json_mode_`, `base_url_` and `depth_` are shared by every call, so `use_page`,
 * `use_item` or `use_text` must set the content before rules run.
 */
#include "legado/rule_eval.h"

#include <algorithm>

#include "html/serialise.h"
#include "html/text.h"
#include "legado/rule_split.h"
#include "legado/script_objects.h"
#include "legado/script_steps.h"
#include "legado/text_format.h"
#include "legado/text_util.h"
#include "legado/url_resolve.h"
#include "json/json_text.h"

namespace tovani::legado {

namespace {

// The result shape a caller asks for. It travels through `run` and `run_step` as a plain int and
// is cast back in `json_strings`, so the numeric values matter. The two element shapes keep nodes
// or JSON and skip the trailing regex; `want_string` joins values with newlines; `want_strings`
// keeps them as a list.
enum Want { want_elements = 0, want_string = 1, want_strings = 2, want_element = 3 };

std::string lower_utf8_ascii(std::string_view s) {
    // Both the needle and each node's own text go through the same `ascii_lower`, so the own-text
    // match compares like with like.
    return ascii_lower(s);
}

// Elements of `context`'s subtree, the context included, in document order.
template <class Keep> void collect(html::Node context, std::vector<html::Node>& out, Keep&& keep) {
    const html::Document& doc = context.document();
    // The loop relies on a subtree occupying the contiguous id range from `context.index()` up to
    // `subtree_end()`. A flat scan over that range therefore visits the context and its
    // descendants without recursion.
    const html::NodeId end = context.subtree_end();
    for (html::NodeId id = context.index(); id < end; ++id) {
        const html::Node node = doc.node(id);
        if (node.is_element() && keep(node)) {
            out.push_back(node);
        }
    }
}

// Appends what one segment selects from one context, its index applied.
void select_segment(html::Node context, const JsoupSegment& segment, std::vector<html::Node>& out) {
    // `out` may already hold matches from earlier contexts. `start` marks where this context's
    // matches begin, so the index only picks among them. For example, with 3 earlier nodes and 4
    // new ones, `positions` is asked about 4 and `out[3 + p]` is read.
    const std::size_t start = out.size();
    switch (segment.kind) {
    case JsoupSegment::Kind::by_class:
        collect(context, out, [&](html::Node n) { return n.has_class(segment.name); });
        break;
    case JsoupSegment::Kind::by_whole_class:
        // Quirk: a class with a space matches only the whole attribute, letter case ignored.
        collect(context, out, [&](html::Node n) {
            auto value = n.attr("class");
            return value && iequals(trim(*value), segment.name);
        });
        break;
    case JsoupSegment::Kind::by_tag:
        // `*` keeps every element of the subtree, the context included.
        if (segment.name == "*") {
            collect(context, out, [](html::Node) { return true; });
        } else if (segment.tag != html::tag::known_count && !context.document().is_xml()) {
            // HTML names are lower case: a known tag is one atom.
            collect(context, out, [&](html::Node n) { return n.tag() == segment.tag; });
        } else {
            // Unknown tags, and every tag in an XML document, are compared by name with case
            // ignored.
            collect(context, out,
                    [&](html::Node n) { return iequals(n.tag_name(), segment.name); });
        }
        break;
    case JsoupSegment::Kind::by_id:
        collect(context, out, [&](html::Node n) { return n.id_attr() == segment.name; });
        break;
    case JsoupSegment::Kind::by_own_text: {
        // The needle is lowered once, outside the per-node predicate.
        const std::string needle = lower_utf8_ascii(segment.name);
        collect(context, out, [&](html::Node n) {
            return lower_utf8_ascii(html::own_text(n)).find(needle) != std::string::npos;
        });
        break;
    }
    case JsoupSegment::Kind::children:
        // Only direct element children are kept, never the context itself, unlike the `collect`
        // cases.
        for (html::Node child = context.first_element_child(); child;
             child = child.next_element_sibling()) {
            out.push_back(child);
        }
        break;
    case JsoupSegment::Kind::css: {
        // A CSS segment hands the context to its precompiled selector and appends whatever that
        // returns.
        std::vector<html::Node> found = segment.css->select(context);
        out.insert(out.end(), found.begin(), found.end());
        break;
    }
    }
    if (segment.index) {
        // `chosen` is filled while `out` still holds this context's matches, and only then is
        // `out` cut back to `start`. The kept nodes follow the order `positions` gives: for 3
        // matches and positions {2, 0}, the tail becomes [m2, m0].
        const std::vector<std::size_t> positions = segment.index->positions(out.size() - start);
        std::vector<html::Node> chosen;
        chosen.reserve(positions.size());
        for (std::size_t p : positions) {
            chosen.push_back(out[start + p]);
        }
        out.resize(start);
        out.insert(out.end(), chosen.begin(), chosen.end());
    }
}

// The nodes a Default rule's segments select from one root.
std::vector<html::Node> select_from(html::Node root, const std::vector<JsoupSegment>& segments) {
    // With one segment there is no chaining, so the root is used directly without the swap loop.
    if (segments.size() == 1) {
        std::vector<html::Node> out;
        select_segment(root, segments.front(), out);
        return out;
    }
    // Each segment runs on every node the previous segment selected, and the results are
    // concatenated per context without deduplication. If a div holds two p elements and the next
    // segment selects by tag span, every span inside either p is collected.
    std::vector<html::Node> current{root};
    std::vector<html::Node> next;
    for (const JsoupSegment& segment : segments) {
        next.clear();
        for (const html::Node& context : current) {
            select_segment(context, segment, next);
        }
        current.swap(next);
    }
    return current;
}

// Each selected node is tagged with the document of the root it came from, so element results stay
// paired with the document that owns them.
std::vector<NodeRef> select_segments(const std::vector<NodeRef>& roots,
                                     const std::vector<JsoupSegment>& segments) {
    std::vector<NodeRef> out;
    for (const NodeRef& root : roots) {
        for (const html::Node& n : select_from(root.node, segments)) {
            out.push_back({root.document, n});
        }
    }
    return out;
}

// Plain nodes are enough for text extraction. With a single root, the vector from `select_from` is
// returned as it is.
std::vector<html::Node> select_nodes(const std::vector<NodeRef>& roots,
                                     const std::vector<JsoupSegment>& segments) {
    if (roots.size() == 1) {
        return select_from(roots.front().node, segments);
    }
    std::vector<html::Node> out;
    for (const NodeRef& root : roots) {
        for (const html::Node& n : select_from(root.node, segments)) {
            out.push_back(n);
        }
    }
    return out;
}

// The extractor's values; blanks (and for attributes, duplicates) are skipped.
std::vector<std::string> extract(const std::vector<html::Node>& nodes,
                                 const std::string& extractor) {
    std::vector<std::string> values;
    // `html` and `all` both produce exactly one value, the outer HTML of all nodes together, even
    // when there are no nodes. `html` drops script and style elements; `all` keeps them.
    if (extractor == "html" || extractor == "all") {
        values.push_back(html::outer_html(nodes, {.skip_script_style = extractor == "html"}));
        return values;
    }
    for (const html::Node& n : nodes) {
        std::string value;
        if (extractor == "text") {
            value = html::text(n);
        } else if (extractor == "textNodes") {
            // Each text node becomes one line; lines are joined with "\n" and no leading
            // separator.
            for (const std::string& line : html::text_nodes(n)) {
                value += value.empty() ? "" : "\n";
                value += line;
            }
        } else if (extractor == "ownText") {
            value = html::own_text(n);
        } else {
            // Any other extractor is treated as an attribute name. Missing or blank attributes are
            // skipped, and so are repeats of a value already collected. Text values from the
            // branches above keep their duplicates and only drop empties.
            auto attribute = n.attr(extractor);
            if (!attribute || is_blank(*attribute)) {
                continue;
            }
            value = std::string(*attribute);
            if (std::find(values.begin(), values.end(), value) != values.end()) {
                continue;
            }
        }
        if (!value.empty()) {
            values.push_back(std::move(value));
        }
    }
    return values;
}

// Merges the per-part results of one step. `none` takes the first part only; `all` concatenates
// every part; `first` takes the first non-empty part; `interleave` takes the i-th value of each
// part in turn. The interleave loop is bounded by the first list's length: [a1, a2] and [b1, b2,
// b3] give a1, b1, a2, b2, and b3 is left out.
template <class T> std::vector<T> combine(Combinator op, std::vector<std::vector<T>> lists) {
    if (lists.empty()) {
        return {};
    }
    switch (op) {
    case Combinator::none:
        return std::move(lists.front());
    case Combinator::all: {
        std::vector<T> out;
        for (auto& list : lists) {
            out.insert(out.end(), std::make_move_iterator(list.begin()),
                       std::make_move_iterator(list.end()));
        }
        return out;
    }
    case Combinator::first:
        for (auto& list : lists) {
            if (!list.empty()) {
                return std::move(list);
            }
        }
        return {};
    case Combinator::interleave: {
        std::vector<T> out;
        for (std::size_t i = 0; i < lists.front().size(); ++i) {
            for (auto& list : lists) {
                if (i < list.size()) {
                    out.push_back(std::move(list[i]));
                }
            }
        }
        return out;
    }
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::string join_lines(std::vector<std::string>&& values) {
    // A single value is moved out without copying. No values gives an empty string; several are
    // joined with "\n".
    if (values.size() == 1) {
        return std::move(values.front());
    }
    std::string out;
    bool first = true;
    for (const std::string& v : values) {
        out += first ? "" : "\n";
        first = false;
        out += v;
    }
    return out;
}

} // namespace

// The text form of any item. Strings are returned as they are, nodes as outer HTML, JSON through
// `json_value_text` (empty when the pointer is null), groups as a bracketed list, and script
// values through `script_value_text`. Groups {"x", "y"} give "[x, y]".
std::string item_text(const Item& item) {
    struct Visitor {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const NodeRef& n) const { return html::outer_html(n.node); }
        std::string operator()(const JsonRef& j) const {
            return j.value ? json::json_value_text(*j.value) : std::string();
        }
        std::string operator()(const Groups& g) const {
            std::string out = "[";
            for (std::size_t i = 0; i < g.size(); ++i) {
                out += (i ? ", " : "") + g[i];
            }
            return out + "]";
        }
        std::string operator()(const ScriptValue& v) const { return script_value_text(v); }
    };
    return std::visit(Visitor{}, item);
}

// A step's input or output. When `page_text` is set, `text` is an empty placeholder, and readers
// must fetch the page's text or parsed forms instead; `run`, `run_step` and `Inputs::text` resolve
// it. Reading such a value through `as_text` alone yields an empty string.
struct RuleEvaluator::Value {
    enum class Kind { null, text, items };
    Kind kind = Kind::null;
    std::string text{};
    bool page_text = false; ///< the page's own text: read through the page's parsed forms
    std::vector<Item> items{};
    /// The evaluator's content, read in place rather than copied for every field.
    const std::vector<Item>* borrowed = nullptr;

    // Reads the borrowed content when there is some, otherwise the owned items.
    const std::vector<Item>& list() const { return borrowed ? *borrowed : items; }
    // A borrowed list is copied, because the evaluator's `content_items_` must stay intact; an
    // owned list is moved.
    std::vector<Item> take_list() && { return borrowed ? *borrowed : std::move(items); }

    static Value of_text(std::string t) { return Value{.kind = Kind::text, .text = std::move(t)}; }
    static Value of_items(std::vector<Item> i) {
        return Value{.kind = Kind::items, .items = std::move(i)};
    }
    static Value of_strings(std::vector<std::string> strings) {
        Value v{.kind = Kind::items};
        for (auto& s : strings) {
            v.items.emplace_back(std::move(s));
        }
        return v;
    }
    // Text is returned as it is. Items are rendered with `item_text` and joined by lines. A null
    // value has an empty list and so yields an empty string.
    std::string as_text() const& {
        if (kind == Kind::text) {
            return text;
        }
        std::vector<std::string> parts;
        for (const Item& item : list()) {
            parts.push_back(item_text(item));
        }
        return join_lines(std::move(parts));
    }
    std::string as_text() && {
        if (kind == Kind::text) {
            return std::move(text);
        }
        // Only text can be moved out; items take the copying path through the const overload.
        return static_cast<const Value&>(*this).as_text();
    }
    // Text is split into lines, so a joined string result becomes a list again. Items become one
    // string each, in order.
    std::vector<std::string> as_strings() const {
        if (kind == Kind::text) {
            std::vector<std::string> lines;
            for (std::string_view line : split(text, "\n")) {
                lines.emplace_back(line);
            }
            return lines;
        }
        std::vector<std::string> out;
        for (const Item& item : list()) {
            out.push_back(item_text(item));
        }
        return out;
    }
};

namespace {

using Value = RuleEvaluator::Value;

// A script's `result`/`src`: text as a string, elements as an element host object, JSON as a
// JSON host object, lists as lists.
ScriptValue item_to_script(const Item& item, bool single) {
    struct Visitor {
        bool single;
        ScriptValue operator()(const std::string& s) const { return ScriptValue(s); }
        ScriptValue operator()(const NodeRef& n) const {
            return ScriptValue(std::shared_ptr<HostObject>(
                std::make_shared<NodeObject>(n.document, std::vector<html::Node>{n.node}, single)));
        }
        ScriptValue operator()(const JsonRef& j) const {
            return ScriptValue(
                std::shared_ptr<HostObject>(std::make_shared<JsonValueObject>(j.root, j.value)));
        }
        ScriptValue operator()(const Groups& g) const {
            ScriptValue::List list;
            for (const auto& s : g) {
                list.emplace_back(s);
            }
            return ScriptValue(std::move(list));
        }
        ScriptValue operator()(const ScriptValue& v) const { return v; }
    };
    return std::visit(Visitor{single}, item);
}

// Null gives a null script value, and text gives a string. With `single_item` and exactly one
// item, that item is unwrapped. Otherwise, if every item is a node from one document, the items
// become one `NodeObject`; any other mix becomes a list of converted items. Two nodes from
// different documents, for example, give a list of two single-node objects.
ScriptValue value_to_script(const Value& value, bool single_item) {
    switch (value.kind) {
    case Value::Kind::null:
        return {};
    case Value::Kind::text:
        return ScriptValue(value.text);
    case Value::Kind::items:
        break;
    }
    const std::vector<Item>& items = value.list();
    if (single_item && items.size() == 1) {
        return item_to_script(items.front(), true);
    }
    // Elements of one document travel as one Elements object.
    bool all_nodes = !items.empty();
    for (const Item& item : items) {
        all_nodes = all_nodes && std::holds_alternative<NodeRef>(item);
    }
    if (all_nodes) {
        const auto& first = std::get<NodeRef>(items.front());
        std::vector<html::Node> nodes;
        bool one_document = true;
        for (const Item& item : items) {
            const auto& n = std::get<NodeRef>(item);
            one_document = one_document && n.document == first.document;
            nodes.push_back(n.node);
        }
        if (one_document) {
            return ScriptValue(std::shared_ptr<HostObject>(
                std::make_shared<NodeObject>(first.document, std::move(nodes), false)));
        }
    }
    ScriptValue::List list;
    for (const Item& item : items) {
        list.push_back(item_to_script(item, true));
    }
    return ScriptValue(std::move(list));
}

// The checks run in order. A `NodeObject` expands to one `NodeRef` per node, and a
// `JsonValueObject` becomes a `JsonRef` to the same value. A string becomes a string item, and a
// map stays a script value so `Inputs::json` can later convert it with `script_to_json`. Null adds
// nothing. Everything else, nested lists included, is kept as its text.
void append_script_item(const ScriptValue& v, std::vector<Item>& items) {
    if (auto* nodes = dynamic_cast<const NodeObject*>(v.host())) {
        for (const html::Node& n : nodes->nodes()) {
            items.emplace_back(NodeRef{nodes->document(), n});
        }
    } else if (auto* json = dynamic_cast<const JsonValueObject*>(v.host())) {
        items.emplace_back(JsonRef{json->root(), json->value()});
    } else if (const std::string* s = v.string()) {
        items.emplace_back(*s);
    } else if (v.map()) {
        items.emplace_back(v);
    } else if (v.is_null()) {
        return;
    } else {
        items.emplace_back(script_value_text(v));
    }
}

// What a script returned, as a step's output.
Value script_to_value(const ScriptValue& v) {
    if (v.is_null()) {
        return {};
    }
    if (const std::string* s = v.string()) {
        return Value::of_text(*s);
    }
    if (v.number() || v.boolean()) {
        return Value::of_text(script_value_text(v));
    }
    std::vector<Item> items;
    if (const ScriptValue::List* list = v.list()) {
        for (const ScriptValue& element : *list) {
            append_script_item(element, items);
        }
        return Value::of_items(std::move(items));
    }
    if (auto* response = dynamic_cast<const ResponseObject*>(v.host())) {
        return Value::of_text(response->body());
    }
    append_script_item(v, items);
    return Value::of_items(std::move(items));
}

} // namespace

RuleEvaluator::RuleEvaluator(std::shared_ptr<const Page> page, EvalServices services)
    : page_(std::move(page)), services_(std::move(services)), base_url_(page_->url()) {
    // A new evaluator reads the page, and relative URLs resolve against the page's URL until
    // `set_content` changes it.
    use_page();
}

RuleEvaluator::~RuleEvaluator() = default;

void RuleEvaluator::use_page() {
    // Clearing both the item and the text makes `run` fall back to the page-text marker. JSON mode
    // then follows the page's own `is_json`.
    item_.reset();
    text_content_.reset();
    json_mode_ = page_->is_json();
}

void RuleEvaluator::use_item(Item item, std::optional<bool> json_mode) {
    // `content_items_` holds the same single item so `run` can borrow it instead of copying it per
    // field. Without `json_mode`, the previous mode is kept.
    content_items_.assign(1, item);
    item_ = std::move(item);
    text_content_.reset();
    if (json_mode) {
        json_mode_ = *json_mode;
    }
}

void RuleEvaluator::use_text(std::string text) {
    item_.reset();
    // JSON mode is decided from the text itself. A text set here takes priority over any item in
    // both `run` and `content_text`.
    json_mode_ = looks_like_json(text);
    text_content_ = std::move(text);
}

std::string RuleEvaluator::content_text() const {
    // Priority is text override, then current item, then page text.
    if (text_content_) {
        return *text_content_;
    }
    if (item_) {
        return item_text(*item_);
    }
    return page_->text();
}

Failure RuleEvaluator::failure(FailureKind kind, std::string_view field, std::string detail) const {
    // Every failure carries the source and step labels from the services, plus the field being
    // evaluated.
    return Failure{.kind = kind,
                   .source = services_.source_label,
                   .step = services_.step_label,
                   .field = std::string(field),
                   .detail = std::move(detail)};
}

namespace {

// The documents and JSON values steps read, parsed from text at most once per evaluator.
struct Inputs {
    const Page& page;

    // A null input gives no roots. Page text reuses `page.document()`. Any other text, and any
    // item that is neither a node nor an element object, is parsed into a new document on each
    // call. Nodes and element objects keep their own documents.
    std::vector<NodeRef> roots(const Value& input) const {
        std::vector<NodeRef> out;
        auto parse = [&](const std::string& text) {
            auto doc = parse_html(text);
            out.push_back({doc, doc->root()});
        };
        switch (input.kind) {
        case Value::Kind::null:
            break;
        case Value::Kind::text:
            if (input.page_text) {
                auto doc = page.document();
                out.push_back({doc, doc->root()});
            } else {
                parse(input.text);
            }
            break;
        case Value::Kind::items:
            for (const Item& item : input.list()) {
                if (const NodeRef* n = std::get_if<NodeRef>(&item)) {
                    out.push_back(*n);
                } else if (const ScriptValue* v = std::get_if<ScriptValue>(&item);
                           v && dynamic_cast<const NodeObject*>(v->host())) {
                    auto* nodes = dynamic_cast<const NodeObject*>(v->host());
                    for (const html::Node& node : nodes->nodes()) {
                        out.push_back({nodes->document(), node});
                    }
                } else {
                    parse(item_text(item));
                }
            }
            break;
        }
        return out;
    }

    std::optional<JsonRef> json(const Value& input) const {
        auto from_text = [](std::string_view text) -> std::optional<JsonRef> {
            if (auto parsed = parse_json_value(text)) {
                // The `JsonRef` shares ownership of the parsed root and points at the root value
                // inside it.
                return JsonRef{parsed, parsed.get()};
            }
            return std::nullopt;
        };
        switch (input.kind) {
        case Value::Kind::null:
            return std::nullopt;
        case Value::Kind::text:
            // The page's own text is read through `page.json()`, so the page's JSON is not parsed
            // again here.
            if (input.page_text) {
                if (auto parsed = page.json()) {
                    return JsonRef{parsed, parsed.get()};
                }
                return std::nullopt;
            }
            return from_text(input.text);
        case Value::Kind::items:
            break;
        }
        const std::vector<Item>& items = input.list();
        // A single item is read as JSON directly where possible: a JSON ref as it is, a JSON
        // object's value, a script map or list converted, and a string or a node's text parsed. A
        // parse failure returns nullopt.
        if (items.size() == 1) {
            const Item& item = items.front();
            if (const JsonRef* j = std::get_if<JsonRef>(&item)) {
                return *j;
            }
            if (const ScriptValue* v = std::get_if<ScriptValue>(&item)) {
                if (auto* host = dynamic_cast<const JsonValueObject*>(v->host())) {
                    return JsonRef{host->root(), host->value()};
                }
                if (v->map() || v->list()) {
                    auto root = std::make_shared<const json::Json>(script_to_json(*v));
                    return JsonRef{root, root.get()};
                }
            }
            if (std::holds_alternative<std::string>(item)) {
                return from_text(std::get<std::string>(item));
            }
            if (std::holds_alternative<NodeRef>(item)) {
                return from_text(html::text(std::get<NodeRef>(item).node));
            }
        }
        // A list of values is a JSON array of them.
        json::Json array = json::Json::array();
        for (const Item& item : items) {
            if (const JsonRef* j = std::get_if<JsonRef>(&item)) {
                // A JSON ref with no value becomes JSON null, so every item keeps its own array
                // position.
                array.push_back(j->value ? *j->value : json::Json());
            } else if (const ScriptValue* v = std::get_if<ScriptValue>(&item)) {
                array.push_back(script_to_json(*v));
            } else {
                array.push_back(item_text(item));
            }
        }
        auto root = std::make_shared<const json::Json>(std::move(array));
        return JsonRef{root, root.get()};
    }

    std::string text(const Value& input) const {
        // Resolves the page-text marker to the page's text; other values use their plain text
        // form.
        if (input.kind == Value::Kind::text && input.page_text) {
            return page.text();
        }
        return input.as_text();
    }
};

// A path evaluated, its values kept alive beside the document they point into.
struct PathValues {
    // Holds the JSON root, so the pointers in `result` stay valid as long as this holder lives.
    std::shared_ptr<const void> keep;
    json::JsonPathResult result;
};

// The items of a list rule, or (`single`) the value of getElement: a definite path's value
// itself, an indefinite path's values.
std::vector<JsonRef> json_items(const json::JsonPath& path, const JsonRef& root, bool single) {
    auto holder = std::make_shared<PathValues>();
    holder->keep = root.root;
    holder->result = path.evaluate(*root.value);
    std::vector<JsonRef> out;
    const std::vector<const json::Json*> values =
        single ? holder->result.values() : holder->result.items();
    for (const json::Json* v : values) {
        // The aliasing constructor makes each ref share ownership of the whole holder while
        // pointing at one value. Any ref kept on its own therefore keeps both the path result and
        // the document alive.
        out.push_back(JsonRef{std::shared_ptr<const json::Json>(holder, v), v});
    }
    return out;
}

std::vector<std::string> json_strings(const JsonRule& rule, const JsonRef& root, Want want) {
    // Embedded paths alternate literals with path texts and always produce exactly one string,
    // even an empty one. A literal `id=` followed by a path whose text is T gives `id=T`.
    if (!rule.embedded.empty()) {
        std::string out;
        for (const auto& [literal, path] : rule.embedded) {
            out += literal;
            if (path) {
                out += path->evaluate(*root.value).text();
            }
        }
        return {out};
    }
    const json::JsonPathResult result = rule.path->evaluate(*root.value);
    // A single string is the path's text. Empty text gives no values, so combinators such as
    // `first` move on to the next part.
    if (want == want_string) {
        std::string text = result.text();
        return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text};
    }
    std::vector<std::string> out;
    // A definite path's array is expanded into one string per element, a null value gives nothing,
    // and any other value gives one string. An indefinite path gives one string per matched value,
    // arrays included as their text.
    if (result.definite()) {
        if (auto v = result.read()) {
            if (v->is_array()) {
                for (const auto& element : *v) {
                    out.push_back(json::json_value_text(element));
                }
            } else if (!v->is_null()) {
                out.push_back(json::json_value_text(*v));
            }
        }
    } else {
        for (const json::Json* v : result.values()) {
            out.push_back(json::json_value_text(*v));
        }
    }
    return out;
}

} // namespace

Outcome<Value> RuleEvaluator::run(const RuleProgram& rule, int want, std::string_view field) {
    // `depth_` counts nested runs, because template rules and scripts calling back into
    // `getString` re-enter `run`. More than 16 levels fails instead of recursing further, and
    // every exit path must decrement the counter.
    if (++depth_ > 16) {
        --depth_;
        return failure(FailureKind::rule_failed, field, "rules call each other too deeply");
    }
    if (rule.empty()) {
        --depth_;
        // An empty program gives a null value, which callers read as an empty string or an empty
        // list.
        return Value{};
    }
    Value input;
    if (text_content_) {
        input = Value::of_text(*text_content_);
    } else if (item_) {
        // The value points at the `content_items_` vector itself rather than a copy. Nested script
        // calls that swap content rebuild that vector but do not replace it, so the pointer stays
        // valid.
        input = Value{.kind = Value::Kind::items, .borrowed = &content_items_};
    } else {
        // The page's text is not copied here. The marker lets steps use the page's parsed document
        // or JSON instead.
        input = Value::of_text({});
        input.page_text = true;
    }
    for (const RuleStep& step : rule.steps) {
        auto out = run_step(step, std::move(input), want, field);
        if (!out.ok()) {
            --depth_;
            return out.failure();
        }
        input = std::move(out).value();
    }
    --depth_;
    // If the marker survives every step, it is resolved so callers receive real text.
    if (input.page_text) {
        input.text = page_->text();
    }
    return input;
}

Outcome<Value> RuleEvaluator::run_step(const RuleStep& step, Value input, int want,
                                       std::string_view field) {
    const Inputs inputs{*page_};
    // Variables from `puts` are evaluated against the current content, not the step's input. They
    // are stored before anything else in the step, so `get` pieces in this step's templates can
    // read them.
    for (const auto& [key, program] : step.puts) {
        auto value = get_string(*program, field);
        if (!value.ok()) {
            return value.failure();
        }
        services_.variables.put(key, value.value());
    }

    // Template pieces: rules read the content, scripts and groups the step's input.
    auto substitute = [&](const Template& pieces) -> Outcome<std::string> {
        std::string out;
        for (const TemplatePiece& piece : pieces) {
            switch (piece.kind) {
            case TemplatePiece::Kind::literal:
                out += piece.text;
                break;
            case TemplatePiece::Kind::rule: {
                // A rule piece is evaluated through `get_string`, which re-enters `run` and counts
                // toward the depth limit.
                auto value = get_string(*piece.rule, field);
                if (!value.ok()) {
                    return value.failure();
                }
                out += value.value();
                break;
            }
            case TemplatePiece::Kind::script: {
                if (!services_.scripts || !services_.scripts->available()) {
                    return failure(FailureKind::not_runnable, field,
                                   "JavaScript needs a script engine: {{" + piece.text + "}}");
                }
                ScriptCall call{.code = piece.text,
                                .library_key = services_.library_key,
                                .library_code = services_.library_code,
                                .time_limit = services_.script_time_limit,
                                .origin = field};
                // The script sees the step's input as `result`, unwrapped when it holds a single
                // item, and the content's text as `src`.
                call.bindings = ScriptBindings{.role = JavaRole::rule,
                                               .result = value_to_script(input, true),
                                               .base_url = base_url_,
                                               .java = services_.java,
                                               .rules = this,
                                               .source = services_.source,
                                               .cookie = services_.cookie,
                                               .cache = services_.cache,
                                               .book = services_.book,
                                               .chapter = services_.chapter};
                call.bindings.src = ScriptValue(content_text());
                if (services_.variables.chapter_title) {
                    call.bindings.title = *services_.variables.chapter_title;
                }
                call.bindings.next_chapter_url = services_.next_chapter_url;
                ScriptOutcome outcome = services_.scripts->evaluate(call);
                if (!outcome.ok()) {
                    return failure(script_failure_kind(outcome.failure().kind), field,
                                   std::string(script_failure_name(outcome.failure().kind)) + ": " +
                                       outcome.failure().detail);
                }
                out += script_value_text(outcome.result());
                break;
            }
            case TemplatePiece::Kind::group: {
                const Groups* groups = nullptr;
                // Groups exist only when the input is exactly one groups item, as produced by an
                // AllInOne step. With groups {"whole", "a", "b"}, `$2` gives "b" and `$5` gives an
                // empty string. Without groups, the placeholder is kept literally as `$n`.
                if (input.kind == Value::Kind::items && input.list().size() == 1) {
                    groups = std::get_if<Groups>(&input.list().front());
                }
                if (groups) {
                    const auto g = static_cast<std::size_t>(piece.group);
                    out += g < groups->size() ? (*groups)[g] : std::string();
                } else {
                    out += "$" + std::to_string(piece.group);
                }
                break;
            }
            case TemplatePiece::Kind::get:
                out += services_.variables.get(piece.text);
                break;
            }
        }
        return out;
    };

    // `##regex##replacement[###]` on a step's output, one string or each element.
    auto apply_regex = [&](Value out) -> Outcome<Value> {
        // Element results are never rewritten, because the regex works on strings.
        if (!step.regex || want == want_elements || want == want_element) {
            return out;
        }
        const RegexPart& part = *step.regex;
        std::optional<Regex> compiled;
        // A precompiled pattern is used when there is one. Otherwise the pattern is a template,
        // substituted and compiled here. A pattern that fails to compile, or was marked invalid at
        // compile time, is applied as a literal string instead.
        const Regex* regex = part.regex ? &*part.regex : nullptr;
        std::string pattern_text;
        bool invalid = part.invalid;
        if (!regex && !invalid) {
            auto pattern = substitute(part.pattern);
            if (!pattern.ok()) {
                return pattern.failure();
            }
            pattern_text = std::move(pattern).value();
            std::string error;
            compiled = Regex::compile(pattern_text, error);
            regex = compiled ? &*compiled : nullptr;
            invalid = !regex;
        } else if (invalid) {
            pattern_text = literal_text(part.pattern);
        }
        auto replacement = substitute(part.replacement);
        if (!replacement.ok()) {
            return replacement.failure();
        }
        bool limit = false;
        auto rewrite = [&](const std::string& text) -> std::string {
            // In first-only mode the result is the rewritten first match alone, not the
            // surrounding text. For "abc123def", a digit pattern and replacement N give "N". No
            // match gives an empty string, and an invalid pattern gives the replacement itself.
            if (part.first_only) {
                if (invalid) {
                    return replacement.value();
                }
                auto m = regex->find_first(text, limit);
                if (!m) {
                    return {};
                }
                return regex->replace_first(m->groups[0], replacement.value(), limit);
            }
            if (invalid) {
                return replace_all(text, pattern_text, replacement.value());
            }
            return regex->replace_all(text, replacement.value(), limit);
        };
        // A single-string request is rewritten once as one joined text. List requests rewrite each
        // line or element separately.
        if (want == want_string) {
            out = Value::of_text(rewrite(out.as_text()));
        } else {
            std::vector<std::string> strings;
            for (const std::string& s : out.as_strings()) {
                strings.push_back(rewrite(s));
            }
            out = Value::of_strings(std::move(strings));
        }
        // `limit` collects the backtracking stop from every rewrite. It is checked only after all
        // strings are processed, and the message names the compiled or literal pattern.
        if (limit) {
            return failure(FailureKind::rule_failed, field,
                           "regex stopped at its backtracking limit: " +
                               (regex ? regex->pattern() : pattern_text));
        }
        return out;
    };

    Value out;
    if (step.mode == StepMode::script) {
        auto code = substitute(step.script);
        if (!code.ok()) {
            return code.failure();
        }
        // A blank script after substitution means the step holds only a regex. The page marker
        // must be resolved first, because `apply_regex` reads `text` directly.
        if (is_blank(code.value())) {
            // Only `##regex`: the step rewrites its input.
            if (input.page_text) {
                input.text = page_->text();
                input.page_text = false;
            }
            return apply_regex(std::move(input));
        }
        if (!services_.scripts || !services_.scripts->available()) {
            return failure(FailureKind::not_runnable, field,
                           "JavaScript needs a script engine: " + code.value().substr(0, 80));
        }
        ScriptCall call{.code = code.value(),
                        .library_key = services_.library_key,
                        .library_code = services_.library_code,
                        .time_limit = services_.script_time_limit,
                        .origin = field};
        // `value_to_script` reads `text` directly, so the page marker is resolved before the
        // bindings are built.
        if (input.page_text) {
            input.text = page_->text();
        }
        call.bindings = ScriptBindings{.role = JavaRole::rule,
                                       .result = value_to_script(input, want != want_elements),
                                       .base_url = base_url_,
                                       .java = services_.java,
                                       .rules = this,
                                       .source = services_.source,
                                       .cookie = services_.cookie,
                                       .cache = services_.cache,
                                       .book = services_.book,
                                       .chapter = services_.chapter};
        // `src` is the current item itself when there is one, otherwise the content text.
        call.bindings.src = item_ ? item_to_script(*item_, true) : ScriptValue(content_text());
        if (services_.variables.chapter_title) {
            call.bindings.title = *services_.variables.chapter_title;
        }
        call.bindings.next_chapter_url = services_.next_chapter_url;
        ScriptOutcome outcome = services_.scripts->evaluate(call);
        if (!outcome.ok()) {
            return failure(script_failure_kind(outcome.failure().kind), field,
                           std::string(script_failure_name(outcome.failure().kind)) + ": " +
                               outcome.failure().detail);
        }
        out = script_to_value(outcome.result());
        // The optional trace receives the field, the code, the input text and the output text.
        if (services_.trace) {
            services_.trace(field, call.code, script_value_text(call.bindings.result),
                            out.as_text());
        }
        return apply_regex(std::move(out));
    }

    // A step with no selection parts, no AllInOne regexes and no lazy JSON has no engine to run.
    const bool has_engine = !step.jsoup.parts.empty() || !step.css.parts.empty() ||
                            !step.xpath.parts.empty() || !step.json.parts.empty() ||
                            !step.all_in_one.empty() || step.lazy_json != nullptr;
    if (step.is_template) {
        auto text = substitute(step.rule_template);
        if (!text.ok()) {
            return text.failure();
        }
        out = Value::of_text(std::move(text).value());
    } else if (step.mode == StepMode::regex && step.all_in_one.empty()) {
        // In regex mode with no AllInOne regexes, the step's text is its value as it stands.
        out = Value::of_text(step.text); // a field of an AllInOne list that is no template
    } else if (!has_engine && step.non_json_error.empty()) {
        // A blank rule part: with a regex the step rewrites its input, otherwise it gives nothing.
        if (step.regex) {
            // Passes the input through, page marker resolved, so the regex below rewrites it.
            // Without a regex, `out` stays null.
            out = input;
            if (out.page_text) {
                out.text = page_->text();
                out.page_text = false;
            }
        }
    } else {
        // With `auto_json`, JSON content switches the step to JSONPath whatever its written mode.
        // `json_reading` supplies the JSON parts and reports why they cannot be read, and
        // `non_json_error` only applies when the step ends up outside JSON mode.
        const StepMode mode = step.auto_json && json_mode_ ? StepMode::json : step.mode;
        std::string json_error;
        const Combined<JsonRule>& json_parts =
            mode == StepMode::json ? json_reading(step, json_error) : step.json;
        if (!json_error.empty()) {
            return failure(FailureKind::rule_failed, field, json_error);
        }
        if (mode != StepMode::json && !step.non_json_error.empty()) {
            return failure(FailureKind::rule_failed, field, step.non_json_error);
        }
        switch (mode) {
        case StepMode::jsoup: {
            const std::vector<NodeRef> roots = inputs.roots(input);
            // Element requests keep each node paired with its document. String requests extract
            // values per part before combining, and then either join them or keep the list.
            if (want == want_elements || want == want_element) {
                std::vector<std::vector<NodeRef>> lists;
                for (const JsoupRule& rule : step.jsoup.parts) {
                    lists.push_back(select_segments(roots, rule.segments));
                }
                std::vector<Item> items;
                for (NodeRef& n : combine(step.jsoup.op, std::move(lists))) {
                    items.emplace_back(std::move(n));
                }
                out = Value::of_items(std::move(items));
            } else {
                std::vector<std::vector<std::string>> lists;
                for (const JsoupRule& rule : step.jsoup.parts) {
                    lists.push_back(extract(select_nodes(roots, rule.segments), rule.extractor));
                }
                auto strings = combine(step.jsoup.op, std::move(lists));
                out = want == want_string ? Value::of_text(join_lines(std::move(strings)))
                                          : Value::of_strings(std::move(strings));
            }
            break;
        }
        case StepMode::css: {
            const std::vector<NodeRef> roots = inputs.roots(input);
            auto select = [&](const CssRule& rule) {
                // A part without a selector selects the roots themselves, so an extractor-only
                // part reads the input nodes directly.
                if (!rule.selector) {
                    return roots;
                }
                std::vector<NodeRef> found;
                for (const NodeRef& root : roots) {
                    for (const html::Node& n : rule.selector->select(root.node)) {
                        found.push_back({root.document, n});
                    }
                }
                return found;
            };
            auto select_plain = [&](const CssRule& rule) {
                std::vector<html::Node> found;
                for (const NodeRef& root : roots) {
                    if (!rule.selector) {
                        found.push_back(root.node);
                        continue;
                    }
                    for (const html::Node& n : rule.selector->select(root.node)) {
                        found.push_back(n);
                    }
                }
                return found;
            };
            if (want == want_elements || want == want_element) {
                std::vector<std::vector<NodeRef>> lists;
                for (const CssRule& rule : step.css.parts) {
                    lists.push_back(select(rule));
                }
                std::vector<Item> items;
                for (NodeRef& n : combine(step.css.op, std::move(lists))) {
                    items.emplace_back(std::move(n));
                }
                out = Value::of_items(std::move(items));
            } else {
                std::vector<std::vector<std::string>> lists;
                for (const CssRule& rule : step.css.parts) {
                    lists.push_back(extract(select_plain(rule), rule.extractor));
                }
                auto strings = combine(step.css.op, std::move(lists));
                out = want == want_string ? Value::of_text(join_lines(std::move(strings)))
                                          : Value::of_strings(std::move(strings));
            }
            break;
        }
        case StepMode::xpath: {
            const std::vector<NodeRef> roots = inputs.roots(input);
            std::vector<std::vector<Item>> lists;
            for (const html::XPath& path : step.xpath.parts) {
                std::vector<Item> items;
                for (const NodeRef& root : roots) {
                    // XPath yields nodes and text side by side. For string requests, nodes are
                    // rendered by `item_text` as outer HTML, while text results pass through
                    // unchanged.
                    for (html::XPathItem& x : path.evaluate(root.node)) {
                        if (x.is_node()) {
                            items.emplace_back(NodeRef{root.document, x.node});
                        } else {
                            items.emplace_back(std::move(x.text));
                        }
                    }
                }
                lists.push_back(std::move(items));
            }
            std::vector<Item> items = combine(step.xpath.op, std::move(lists));
            if (want == want_elements || want == want_element) {
                out = Value::of_items(std::move(items));
            } else {
                std::vector<std::string> strings;
                for (const Item& item : items) {
                    strings.push_back(item_text(item));
                }
                out = want == want_string ? Value::of_text(join_lines(std::move(strings)))
                                          : Value::of_strings(std::move(strings));
            }
            break;
        }
        case StepMode::json: {
            const std::optional<JsonRef> root = inputs.json(input);
            // An input that cannot be read as JSON fails the step instead of yielding empty
            // results.
            if (!root) {
                return failure(FailureKind::rule_failed, field,
                               "JSONPath on text that is not JSON: " + step.text);
            }
            if (want == want_elements || want == want_element) {
                std::vector<std::vector<Item>> lists;
                for (const JsonRule& rule : json_parts.parts) {
                    std::vector<Item> items;
                    // A part without a path contributes an empty list, which still takes its place
                    // in the combinator.
                    if (rule.path) {
                        // A single-element request passes `single`, so a definite path yields its
                        // value itself rather than the elements of an array.
                        for (JsonRef& j : json_items(*rule.path, *root, want == want_element)) {
                            items.emplace_back(std::move(j));
                        }
                    }
                    lists.push_back(std::move(items));
                }
                out = Value::of_items(combine(json_parts.op, std::move(lists)));
            } else {
                std::vector<std::vector<std::string>> lists;
                for (const JsonRule& rule : json_parts.parts) {
                    lists.push_back(json_strings(rule, *root, static_cast<Want>(want)));
                }
                auto strings = combine(json_parts.op, std::move(lists));
                out = want == want_string ? Value::of_text(join_lines(std::move(strings)))
                                          : Value::of_strings(std::move(strings));
            }
            break;
        }
        case StepMode::regex: {
            // AllInOne: each regex runs on the matches of the one before, joined.
            std::string subject = inputs.text(input);
            std::vector<Item> items;
            // Every regex except the last rewrites the subject as the concatenation of its whole
            // matches. The last one turns each match into a groups item. With two regexes, the
            // first might reduce a page to its list blocks, and the second then captures fields
            // inside them.
            for (std::size_t i = 0; i < step.all_in_one.size(); ++i) {
                bool limit = false;
                auto matches = step.all_in_one[i].find_all(subject, limit);
                // The limit is checked after each regex, so a stopped pattern is reported before
                // the next one runs.
                if (limit) {
                    return failure(FailureKind::rule_failed, field,
                                   "regex stopped at its backtracking limit: " +
                                       step.all_in_one[i].pattern());
                }
                if (i + 1 < step.all_in_one.size()) {
                    subject.clear();
                    for (const RegexMatch& m : matches) {
                        subject += m.groups[0];
                    }
                } else {
                    for (RegexMatch& m : matches) {
                        items.emplace_back(std::move(m.groups));
                    }
                }
            }
            out = Value::of_items(std::move(items));
            break;
        }
        case StepMode::script:
            break;
        }
    }

    return apply_regex(std::move(out));
}

Outcome<std::vector<Item>> RuleEvaluator::get_elements(const RuleProgram& rule,
                                                       std::string_view field) {
    auto value = run(rule, want_elements, field);
    if (!value.ok()) {
        return value.failure();
    }
    // A text result (from a template, a script or a passed-through input) or a null result yields
    // no elements.
    if (value.value().kind != Value::Kind::items) {
        return std::vector<Item>{};
    }
    // When the result still borrows the evaluator's content, `take_list` copies it and does not
    // move it.
    return std::move(value.value()).take_list();
}

Outcome<std::optional<Item>> RuleEvaluator::get_element(const RuleProgram& rule,
                                                        std::string_view field) {
    auto value = run(rule, want_element, field);
    if (!value.ok()) {
        return value.failure();
    }
    // Only the first item is kept, and a non-item result gives an empty optional.
    if (value.value().kind == Value::Kind::items && !value.value().list().empty()) {
        return std::optional<Item>(value.value().list().front());
    }
    return std::optional<Item>();
}

Outcome<std::string> RuleEvaluator::get_string(const RuleProgram& rule, std::string_view field,
                                               const StringOptions& options) {
    // URL mode keeps only the first value of Default and CSS steps.
    bool first_only = false;
    // URL mode looks at the last step's effective mode, with the same JSON switch as `run_step`.
    // For jsoup or CSS steps that are not templates, it asks for a list and keeps the first
    // non-empty value. Links ["a.html", "b.html"] thus give "a.html", not a two-line string.
    if (options.url && !rule.steps.empty()) {
        const RuleStep& last = rule.steps.back();
        const StepMode mode = last.auto_json && json_mode_ ? StepMode::json : last.mode;
        first_only = !last.is_template && (mode == StepMode::jsoup || mode == StepMode::css);
    }
    auto value = run(rule, first_only ? want_strings : want_string, field);
    if (!value.ok()) {
        return value.failure();
    }
    std::string text;
    if (first_only) {
        for (const std::string& s : value.value().as_strings()) {
            if (!s.empty()) {
                text = s;
                break;
            }
        }
    } else {
        text = std::move(value.value()).as_text();
    }
    // Entities are decoded only when requested, and only when the text contains an ampersand.
    if (options.decode_entities && text.find('&') != std::string::npos) {
        text = decode_html4(text);
    }
    if (options.url) {
        // A blank URL resolves to the base URL itself. Anything else is resolved against it.
        if (is_blank(text)) {
            return base_url_;
        }
        return resolve_url(base_url_, text);
    }
    return text;
}

Outcome<std::vector<std::string>> RuleEvaluator::get_string_list(const RuleProgram& rule,
                                                                 std::string_view field, bool url) {
    auto value = run(rule, want_strings, field);
    if (!value.ok()) {
        return value.failure();
    }
    std::vector<std::string> out;
    for (std::string s : value.value().as_strings()) {
        // Every value with an ampersand is entity-decoded; this overload has no option to turn
        // that off.
        if (s.find('&') != std::string::npos) {
            s = decode_html4(s);
        }
        if (url) {
            // URL lists skip blank values and resolve the rest. They also drop empty results and
            // any URL already collected, keeping the first occurrence in order.
            if (is_blank(s)) {
                continue;
            }
            s = resolve_url(base_url_, s);
            if (s.empty() || std::find(out.begin(), out.end(), s) != out.end()) {
                continue;
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::shared_ptr<const RuleProgram> RuleEvaluator::compile_cached(std::string_view rule,
                                                                 RuleShape shape) {
    // The cache key pairs the rule text with its shape, so the same text compiled as a value and
    // as a list gets two entries.
    const auto key = std::make_pair(std::string(rule), static_cast<int>(shape));
    auto it = script_rules_.find(key);
    if (it != script_rules_.end()) {
        return it->second;
    }
    CompiledRule compiled = compile_rule(rule, shape);
    // A rule that fails to compile is not cached, so each call with it compiles it again and gets
    // null.
    if (!compiled.ok()) {
        return nullptr;
    }
    script_rules_.emplace(key, compiled.program);
    return compiled.program;
}

namespace {

ScriptOutcome failure_value(const Failure& f) {
    // Rule failures reach scripts as host failures, with the failure's text as the detail.
    return ScriptFailure{.kind = ScriptFailureKind::host_failed, .detail = f.text()};
}

} // namespace

ScriptOutcome RuleEvaluator::get_string(std::string_view rule, const ScriptValue* context,
                                        bool is_url) {
    auto program = compile_cached(rule, RuleShape::value);
    if (!program) {
        return ScriptFailure{.kind = ScriptFailureKind::host_failed,
                             .detail = "rule does not compile: " + std::string(rule)};
    }
    // The caller's item and text override are saved so the nested call leaves the outer content in
    // place afterwards.
    auto saved_item = item_;
    auto saved_text = text_content_;
    if (context) {
        // A string context becomes the text content. Any other context becomes its first item. No
        // context, or one that yields no items, evaluates against the current content.
        if (const std::string* s = context->string()) {
            use_text(*s);
        } else {
            std::vector<Item> items;
            append_script_item(*context, items);
            if (!items.empty()) {
                use_item(items.front());
            }
        }
    }
    auto value = get_string(*program, "java.getString", {.url = is_url});
    item_ = std::move(saved_item);
    // `content_items_` is rebuilt from the saved item, because `use_item` may have replaced it
    // during the call.
    content_items_.clear();
    if (item_) {
        content_items_.push_back(*item_);
    }
    text_content_ = std::move(saved_text);
    if (!value.ok()) {
        return failure_value(value.failure());
    }
    return ScriptValue(std::move(value).value());
}

ScriptOutcome RuleEvaluator::get_string_list(std::string_view rule, const ScriptValue* context,
                                             bool is_url) {
    auto program = compile_cached(rule, RuleShape::value);
    if (!program) {
        return ScriptFailure{.kind = ScriptFailureKind::host_failed,
                             .detail = "rule does not compile: " + std::string(rule)};
    }
    auto saved_item = item_;
    auto saved_text = text_content_;
    if (context) {
        if (const std::string* s = context->string()) {
            use_text(*s);
        } else {
            std::vector<Item> items;
            append_script_item(*context, items);
            if (!items.empty()) {
                use_item(items.front());
            }
        }
    }
    auto value = get_string_list(*program, "java.getStringList", is_url);
    item_ = std::move(saved_item);
    content_items_.clear();
    if (item_) {
        content_items_.push_back(*item_);
    }
    text_content_ = std::move(saved_text);
    if (!value.ok()) {
        return failure_value(value.failure());
    }
    ScriptValue::List list;
    for (auto& s : value.value()) {
        list.emplace_back(std::move(s));
    }
    return ScriptValue(std::move(list));
}

ScriptOutcome RuleEvaluator::get_element(std::string_view rule) {
    // Element lookups take no context and read the current content. They compile the rule text as
    // a list rule.
    auto program = compile_cached(rule, RuleShape::list);
    if (!program) {
        return ScriptFailure{.kind = ScriptFailureKind::host_failed,
                             .detail = "rule does not compile: " + std::string(rule)};
    }
    auto item = get_element(*program, "java.getElement");
    if (!item.ok()) {
        return failure_value(item.failure());
    }
    if (!item.value()) {
        // No element gives a null script value rather than a failure.
        return ScriptValue();
    }
    return item_to_script(*item.value(), true);
}

ScriptOutcome RuleEvaluator::get_elements(std::string_view rule) {
    auto program = compile_cached(rule, RuleShape::list);
    if (!program) {
        return ScriptFailure{.kind = ScriptFailureKind::host_failed,
                             .detail = "rule does not compile: " + std::string(rule)};
    }
    auto items = get_elements(*program, "java.getElements");
    if (!items.ok()) {
        return failure_value(items.failure());
    }
    // With `single_item` false, even one node comes back as a collection object. A single JSON
    // value comes back as a one-element list.
    return value_to_script(Value::of_items(std::move(items).value()), false);
}

void RuleEvaluator::set_content(const ScriptValue& content, std::string_view base_url) {
    // Unlike the lookups above, the new content stays in place after the call. Text sets JSON mode
    // from its own shape; an item sets JSON mode only when it is a JSON ref.
    if (const std::string* s = content.string()) {
        use_text(*s);
    } else {
        std::vector<Item> items;
        append_script_item(content, items);
        if (!items.empty()) {
            use_item(items.front(), std::holds_alternative<JsonRef>(items.front()));
        }
    }
    // An empty base URL keeps the current one, so later URL results still resolve against it.
    if (!base_url.empty()) {
        base_url_ = std::string(base_url);
    }
}

void RuleEvaluator::put(std::string_view key, std::string_view value) {
    // Variables go into the shared `services_.variables`, which `get` pieces in templates read.
    services_.variables.put(key, value);
}

std::string RuleEvaluator::get(std::string_view key) {
    return services_.variables.get(key);
}

ScriptOutcome RuleEvaluator::refresh_toc_url() {
    // This evaluator always refuses this call and reports it as unsupported.
    return ScriptFailure{.kind = ScriptFailureKind::unsupported,
                         .detail = "java.refreshTocUrl() only runs in preUpdateJs"};
}

ScriptOutcome RuleEvaluator::re_get_book() {
    // This evaluator always refuses this call and reports it as unsupported.
    return ScriptFailure{.kind = ScriptFailureKind::unsupported,
                         .detail = "java.reGetBook() only runs in preUpdateJs"};
}

} // namespace tovani::legado
