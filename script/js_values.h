#pragma once
// Values between the seam and QJSEngine: strings, numbers, booleans, lists and maps become
// native JavaScript values; elements and responses become wrappers whose methods call the host
// object (script/host_handles.h); JSON values become plain objects. Back from a script, arrays
// are lists, plain objects maps (in key order) and wrappers their host object again.

#include <QJSEngine>
#include <QJSValue>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "legado/script_engine.h"
#include "text/bytes.h"

namespace tovani::script {

QString to_qstring(std::string_view text);
std::string to_utf8(const QString& text);
/// UTF-8 of String(value).
std::string js_text(const QJSValue& value);

/// The byte string of a value the prelude passes for Java byte arrays: a string stands for its
/// UTF-8 bytes, an ArrayBuffer for its bytes.
Bytes js_bytes(QJSEngine& engine, const QJSValue& value);
/// Bytes as an ArrayBuffer (the prelude turns it into a Java-style byte array).
QJSValue js_array_buffer(QJSEngine& engine, const Bytes& bytes);

class JsValues {
public:
    /// `helpers` is the object the prelude returns (wrapElements, wrapResponse, keysOf,
    /// byteList).
    JsValues(QJSEngine& engine, QJSValue helpers);

    QJSValue to_js(const legado::ScriptValue& value);
    legado::ScriptValue from_js(const QJSValue& value);

    /// A string value; long texts seen recently are converted once and reused.
    QJSValue string(std::string_view text);
    QJSValue elements(std::shared_ptr<legado::ElementsObject> object);
    QJSValue response(std::shared_ptr<legado::ResponseObject> object);

private:
    QJSValue to_js(const legado::ScriptValue& value, int depth);
    legado::ScriptValue from_js(const QJSValue& value, int depth, std::size_t& budget);

    QJSEngine& engine_;
    QJSValue wrap_elements_;
    QJSValue wrap_response_;
    QJSValue keys_of_;
    QJSValue byte_list_;
    QJSValue string_prototype_;

    struct CachedText {
        std::string text;
        QJSValue value;
    };
    std::deque<CachedText> texts_; // most recent first
};

} // namespace tovani::script
