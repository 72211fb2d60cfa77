/*
 * Converts values between the host's ScriptValue variants and QJSEngine values, in both
 * directions. to_js walks strings, numbers, booleans, lists and maps recursively. It gives host
 * elements and responses to the prelude's wrapElements and wrapResponse helpers inside QObject
 * handles, and unrolls JSON host objects into their plain value. from_js walks back under a depth
 * limit and a shared budget of converted values. It recognises wrappers by their __h property and
 * asks the prelude's byteList and keysOf helpers for byte views and object keys. The engine is
 * held by reference, so it must outlive every JsValues built on it.
 */
#include "script/js_values.h"

#include <QByteArray>

#include <cstring>

#include "script/host_handles.h"

namespace tovani::script {

namespace {
constexpr int max_depth = 64;                        // deeper structures come back as null
constexpr std::size_t max_values = 1'000'000;        // values converted from one result
constexpr std::size_t cached_text_bytes = 16 * 1024; // shorter texts convert fast enough
// At most this many long texts stay cached; when a fifth distinct one arrives, the entry at the
// back of the deque is dropped.
constexpr std::size_t cached_texts = 4;
} // namespace

// The explicit size lets embedded NUL bytes through; the text does not have to be NUL-terminated.
QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The copy is sized from the QByteArray, so NUL characters in the QString survive into the
// std::string.
std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string js_text(const QJSValue& value) {
    return to_utf8(value.toString());
}

// A string stands for its UTF-8 bytes and undefined or null for no bytes; any other value goes
// through the engine's QByteArray conversion, which reads an ArrayBuffer's contents.
Bytes js_bytes(QJSEngine& engine, const QJSValue& value) {
    if (value.isString()) {
        return Bytes(js_text(value));
    }
    if (value.isUndefined() || value.isNull()) {
        return Bytes();
    }
    const QByteArray bytes = engine.fromScriptValue<QByteArray>(value);
    return Bytes(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// QJSEngine turns a QByteArray into an ArrayBuffer, which the prelude's toBytes then reads as
// signed numbers.
QJSValue js_array_buffer(QJSEngine& engine, const Bytes& bytes) {
    return engine.toScriptValue(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Each helper is looked up once here, so later conversions call the stored function values
// directly; String.prototype is captured for from_js's test for String objects.
JsValues::JsValues(QJSEngine& engine, QJSValue helpers)
    : engine_(engine), wrap_elements_(helpers.property("wrapElements")),
      wrap_response_(helpers.property("wrapResponse")), keys_of_(helpers.property("keysOf")),
      byte_list_(helpers.property("byteList")),
      string_prototype_(engine.evaluate("String.prototype")) {}

QJSValue JsValues::string(std::string_view text) {
    // Short texts skip the cache entirely and become a fresh string value on every call.
    if (text.size() < cached_text_bytes) {
        return QJSValue(to_qstring(text));
    }
    // The cache is searched linearly, comparing lengths before bytes, so a miss against four
    // entries of different sizes costs four length checks.
    for (auto it = texts_.begin(); it != texts_.end(); ++it) {
        if (it->text.size() == text.size() &&
            std::memcmp(it->text.data(), text.data(), text.size()) == 0) {
            if (it != texts_.begin()) {
                texts_.push_front(std::move(*it));
                texts_.erase(it + 1);
            }
            return texts_.front().value;
        }
    }
    // An engine-owned string, so each later use shares it instead of converting again.
    texts_.push_front({std::string(text), engine_.toScriptValue(to_qstring(text))});
    // Only texts of 16 KiB or more reach this point, so the cache holds at most four large
    // strings.
    if (texts_.size() > cached_texts) {
        texts_.pop_back();
    }
    return texts_.front().value;
}

// A null pointer gives JavaScript null. Otherwise the handle is a parentless QObject, which
// QJSEngine takes into JavaScript ownership, and wrapElements turns it into a single element or an
// indexable list.
QJSValue JsValues::elements(std::shared_ptr<legado::ElementsObject> object) {
    if (!object) {
        return QJSValue(QJSValue::NullValue);
    }
    return wrap_elements_.call({engine_.newQObject(new ElementsHandle(std::move(object)))});
}

QJSValue JsValues::response(std::shared_ptr<legado::ResponseObject> object) {
    if (!object) {
        return QJSValue(QJSValue::NullValue);
    }
    return wrap_response_.call({engine_.newQObject(new ResponseHandle(std::move(object)))});
}

QJSValue JsValues::to_js(const legado::ScriptValue& value) {
    return to_js(value, 0);
}

// Depth counts nesting levels from 0, so a value nested 65 levels deep comes back as null while
// its parents are still built.
QJSValue JsValues::to_js(const legado::ScriptValue& value, int depth) {
    using legado::ScriptValue;
    if (depth > max_depth) {
        return QJSValue(QJSValue::NullValue);
    }
    if (const std::string* s = value.string()) {
        return string(*s);
    }
    if (const double* d = value.number()) {
        return QJSValue(*d);
    }
    if (const bool* b = value.boolean()) {
        return QJSValue(*b);
    }
    if (const ScriptValue::List* list = value.list()) {
        QJSValue array = engine_.newArray(static_cast<uint>(list->size()));
        for (std::size_t i = 0; i < list->size(); ++i) {
            array.setProperty(static_cast<quint32>(i), to_js((*list)[i], depth + 1));
        }
        return array;
    }
    if (const ScriptValue::Map* map = value.map()) {
        QJSValue object = engine_.newObject();
        for (const auto& [key, item] : *map) {
            object.setProperty(to_qstring(key), to_js(item, depth + 1));
        }
        return object;
    }
    // Host objects are dispatched on their kind; a null host pointer becomes null like any value
    // of a type not handled above.
    if (const auto* host = std::get_if<std::shared_ptr<legado::HostObject>>(&value.value)) {
        if (!*host) {
            return QJSValue(QJSValue::NullValue);
        }
        switch ((*host)->kind()) {
        case legado::HostKind::elements:
            return elements(std::static_pointer_cast<legado::ElementsObject>(*host));
        case legado::HostKind::json:
            // The JSON object's value takes the place of the host object, so it is converted at
            // the same depth rather than one level deeper.
            return to_js(static_cast<const legado::JsonObject&>(**host).to_value(), depth);
        case legado::HostKind::response:
            return response(std::static_pointer_cast<legado::ResponseObject>(*host));
        }
    }
    return QJSValue(QJSValue::NullValue);
}

// One budget of a million values covers the whole walk, so a huge array and a huge object nested
// in it share the same limit.
legado::ScriptValue JsValues::from_js(const QJSValue& value) {
    std::size_t budget = max_values;
    return from_js(value, 0, budget);
}

legado::ScriptValue JsValues::from_js(const QJSValue& value, int depth, std::size_t& budget) {
    using legado::ScriptValue;
    // Every visited value costs one unit of budget, nulls included; once the budget is spent,
    // every remaining value comes back as the empty ScriptValue.
    if (depth > max_depth || budget == 0) {
        return {};
    }
    --budget;
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (value.isString()) {
        return ScriptValue(js_text(value));
    }
    if (value.isNumber()) {
        return ScriptValue(value.toNumber());
    }
    if (value.isBool()) {
        return ScriptValue(value.toBool());
    }
    // Functions have no ScriptValue form and come back empty.
    if (value.isCallable()) {
        return {};
    }
    if (value.isArray()) {
        ScriptValue::List list;
        const auto length = value.property(QStringLiteral("length")).toUInt();
        // Capping the reservation at the remaining budget keeps a forged length such as
        // 4,000,000,000 from allocating that much; the loop also stops when the budget runs out,
        // so the list can come out shorter than length.
        list.reserve(std::min<std::size_t>(length, budget));
        for (quint32 i = 0; i < length && budget > 0; ++i) {
            list.push_back(from_js(value.property(i), depth + 1, budget));
        }
        return ScriptValue(std::move(list));
    }
    // Any other primitive becomes its String() text.
    if (!value.isObject()) {
        return ScriptValue(js_text(value));
    }
    // Dates, regular expressions and errors keep their string form (for an Error, its name and
    // message) instead of becoming empty maps.
    if (value.isDate() || value.isRegExp() || value.isError()) {
        return ScriptValue(js_text(value));
    }
    // Wrappers made by wrapElements and wrapResponse hold their QObject handle in __h; finding one
    // gives back the very host object that went in.
    const QJSValue handle = value.property(QStringLiteral("__h"));
    if (QObject* object = handle.toQObject()) {
        if (auto* elements = qobject_cast<ElementsHandle*>(object)) {
            return ScriptValue(std::static_pointer_cast<legado::HostObject>(elements->object()));
        }
        if (auto* response = qobject_cast<ResponseHandle*>(object)) {
            return ScriptValue(std::static_pointer_cast<legado::HostObject>(response->object()));
        }
    }
    // A String object has String.prototype as its prototype, and the prelude's java.lang.String
    // returns such objects, so both come back as plain text.
    if (value.prototype().strictlyEquals(string_prototype_)) {
        return ScriptValue(js_text(value)); // new String(...), java.lang.String
    }
    // byteList yields signed numbers for an ArrayBuffer and the element values for typed arrays;
    // the resulting array is converted at the same depth and draws on the same budget.
    if (const QJSValue bytes = byte_list_.call({value}); bytes.isArray()) {
        return from_js(bytes, depth, budget); // typed arrays and ArrayBuffers as lists of numbers
    }
    // keysOf is Object.keys, so only own enumerable string keys are read, and the map keeps their
    // order.
    const QJSValue keys = keys_of_.call({value});
    ScriptValue::Map map;
    const auto count = keys.property(QStringLiteral("length")).toUInt();
    for (quint32 i = 0; i < count && budget > 0; ++i) {
        const QString key = keys.property(i).toString();
        map.emplace_back(to_utf8(key), from_js(value.property(key), depth + 1, budget));
    }
    return ScriptValue(std::move(map));
}

} // namespace tovani::script
