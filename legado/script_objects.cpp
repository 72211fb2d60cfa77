/*
 * Implements the host objects scripts use for page elements and JSON values, and converts between
 * JSON and plain script values. A NodeObject holds a list of nodes together with the shared
 * document they belong to. Its get and select build new NodeObjects over the same document
 * pointer, so the document stays alive while any result is held. A JsonValueObject points into a
 * JSON tree that its root pointer keeps alive, and each of its methods falls back to empty or null
 * output when that pointer is null. json_to_script and script_to_json recurse through arrays and
 * objects, and to_value uses the former.
 */
#include "legado/script_objects.h"

#include "html/selector.h"
#include "html/serialise.h"
#include "html/text.h"
#include "legado/url_resolve.h"
#include "json/json_text.h"

namespace tovani::legado {

// An index past the end gives an empty object that is not marked single, not null, so a script can
// keep chaining calls. For example, get(3) on two nodes gives size 0. An index in range gives a
// one-node object that is marked single.
std::shared_ptr<ElementsObject> NodeObject::get(std::size_t index) const {
    if (index >= nodes_.size()) {
        return std::make_shared<NodeObject>(document_, std::vector<html::Node>{}, false);
    }
    return std::make_shared<NodeObject>(document_, std::vector<html::Node>{nodes_[index]}, true);
}

// A selector that does not compile gives null, unlike get's empty result. A result is never marked
// single, even when it holds one node.
std::shared_ptr<ElementsObject> NodeObject::select(std::string_view css) const {
    auto selector = html::Selector::compile(css);
    if (!selector) {
        return nullptr;
    }
    return std::make_shared<NodeObject>(document_, selector->select(nodes_), false);
}

// An "abs:" prefix is only removed before the lookup, so "abs:href" reads href. The value comes
// from the first node that has the attribute, and the result is empty text when no node has it.
std::string NodeObject::attr(std::string_view name) const {
    const bool absolute = name.starts_with("abs:");
    if (absolute) {
        name.remove_prefix(4);
    }
    for (const html::Node& node : nodes_) {
        if (auto value = node.attr(name)) {
            return std::string(*value);
        }
    }
    return {};
}

// Joins each node's text with one space and skips nodes whose text is empty, so no leading or
// doubled spaces appear.
std::string NodeObject::text() const {
    std::string out;
    for (const html::Node& node : nodes_) {
        std::string t = html::text(node);
        if (!t.empty()) {
            out += out.empty() ? "" : " ";
            out += t;
        }
    }
    return out;
}

// Own text and tag name come from the first node only, and an empty list gives empty text.
std::string NodeObject::own_text() const {
    return nodes_.empty() ? std::string() : html::own_text(nodes_.front());
}

// Joins each node's inner HTML with a newline. Unlike text(), empty pieces are not skipped, but no
// newline is added while the output is still empty.
std::string NodeObject::html() const {
    std::string out;
    for (const html::Node& node : nodes_) {
        out += out.empty() ? "" : "\n";
        out += html::inner_html(node);
    }
    return out;
}

std::string NodeObject::outer_html() const {
    return html::outer_html(nodes_);
}

std::string NodeObject::tag_name() const {
    return nodes_.empty() ? std::string() : std::string(nodes_.front().tag_name());
}

// When the value pointer is null, these three methods give empty text, an empty script value and
// the literal "null" in turn.
std::string JsonValueObject::text_value() const {
    return value_ ? json::json_value_text(*value_) : std::string();
}

ScriptValue JsonValueObject::to_value() const {
    return value_ ? json_to_script(*value_) : ScriptValue();
}

std::string JsonValueObject::json_text() const {
    // Compact dump (indent -1). Invalid UTF-8 in strings is replaced rather than raising an error.
    return value_ ? value_->dump(-1, ' ', false, json::Json::error_handler_t::replace) : "null";
}

// Null, discarded and binary values all become the empty script value. Every number, integer or
// not, becomes a double, so integers beyond 2^53 lose precision. Objects become maps in the order
// items() yields their keys.
ScriptValue json_to_script(const json::Json& value) {
    switch (value.type()) {
    case json::Json::value_t::null:
    case json::Json::value_t::discarded:
    case json::Json::value_t::binary:
        return {};
    case json::Json::value_t::boolean:
        return ScriptValue(value.get<bool>());
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
    case json::Json::value_t::number_float:
        return ScriptValue(value.get<double>());
    case json::Json::value_t::string:
        return ScriptValue(value.get<std::string>());
    case json::Json::value_t::array: {
        ScriptValue::List list;
        for (const auto& element : value) {
            list.push_back(json_to_script(element));
        }
        return ScriptValue(std::move(list));
    }
    case json::Json::value_t::object: {
        ScriptValue::Map map;
        for (const auto& [k, v] : value.items()) {
            map.emplace_back(k, json_to_script(v));
        }
        return ScriptValue(std::move(map));
    }
    }
    // Reached only for a type value outside the listed enumerators.
    return {};
}

// Kinds are tried in a fixed order. A JSON host object is unwrapped to a copy of its value, or to
// JSON null when its pointer is null. Any other host object becomes a JSON string holding its
// text.
json::Json script_to_json(const ScriptValue& value) {
    if (value.is_null()) {
        return nullptr;
    }
    if (const bool* b = value.boolean()) {
        return *b;
    }
    if (const double* d = value.number()) {
        return *d;
    }
    if (const std::string* s = value.string()) {
        return *s;
    }
    if (const ScriptValue::List* list = value.list()) {
        json::Json array = json::Json::array();
        for (const ScriptValue& v : *list) {
            array.push_back(script_to_json(v));
        }
        return array;
    }
    if (const ScriptValue::Map* map = value.map()) {
        json::Json object = json::Json::object();
        for (const auto& [k, v] : *map) {
            // When the map repeats a key, the later entry overwrites the earlier one.
            object[k] = script_to_json(v);
        }
        return object;
    }
    if (auto* json = dynamic_cast<const JsonValueObject*>(value.host())) {
        return json->value() ? *json->value() : json::Json();
    }
    return script_value_text(value);
}

} // namespace tovani::legado
