/*
 * Implements the QObject handles that carry host elements, responses and ciphers into the script
 * engine, along with the helper that turns a failure kind into a thrown JavaScript Error. Each
 * handle forwards to its shared host object, converting strings with to_utf8 and to_qstring and
 * converting bytes with js_bytes and js_array_buffer. Methods that build script values find their
 * engine with qjsEngine(this), which works once the handle belongs to an engine. Failures are
 * never returned as values: the method calls throw_script_error and then returns an empty value,
 * and the pending exception takes its place in the script.
 */
#include "script/host_handles.h"

#include <QJSEngine>

#include "crypto/byte_encodings.h"
#include "script/js_values.h"

namespace tovani::script {

// Each listed enumerator maps to a string spelled like its own name.
const char* failure_mark(legado::ScriptFailureKind kind) {
    using legado::ScriptFailureKind;
    switch (kind) {
    case ScriptFailureKind::no_engine:
        return "no_engine";
    case ScriptFailureKind::syntax:
        return "syntax";
    case ScriptFailureKind::thrown:
        return "thrown";
    case ScriptFailureKind::timed_out:
        return "timed_out";
    case ScriptFailureKind::unsupported:
        return "unsupported";
    case ScriptFailureKind::host_failed:
        return "host_failed";
    case ScriptFailureKind::cancelled:
        return "cancelled";
    }
    // Reached only by a value outside the listed enumerators, such as a cast integer. That value
    // gets the plain "thrown" mark.
    return "thrown";
}

void throw_script_error(QJSEngine* engine, legado::ScriptFailureKind kind, const QString& message) {
    // With no engine there is nowhere to throw, so the error is dropped and the caller's fallback
    // return value is what the script receives.
    if (!engine) {
        return;
    }
    QJSValue error = engine->newErrorObject(QJSValue::GenericError, message);
    // A "thrown" error carries no `__tovaniKind` property, so it looks like any error a script
    // raises itself.
    if (kind != legado::ScriptFailureKind::thrown) {
        error.setProperty(QStringLiteral("__tovaniKind"), QString::fromLatin1(failure_mark(kind)));
    }
    engine->throwError(error);
}

ElementsHandle::ElementsHandle(std::shared_ptr<legado::ElementsObject> object)
    : object_(std::move(object)) {}

bool ElementsHandle::single() const {
    return object_->single();
}

int ElementsHandle::size() const {
    return static_cast<int>(object_->size());
}

QObject* ElementsHandle::get(int index) const {
    // Rejects negative indexes before the unsigned cast, which would otherwise wrap a value like
    // -1 into a huge index. With a size of 3, index 3 also returns null.
    if (index < 0 || static_cast<std::size_t>(index) >= object_->size()) {
        return nullptr;
    }
    auto element = object_->get(static_cast<std::size_t>(index));
    // The new handle has no parent, so Qt gives it JavaScript ownership when it is returned. A
    // null element from the host also becomes null.
    return element ? new ElementsHandle(std::move(element)) : nullptr;
}

QObject* ElementsHandle::select(const QString& css) const {
    auto found = object_->select(to_utf8(css));
    // A null result from the host is read as a selector that failed to parse, not as an empty
    // match.
    if (!found) {
        throw_script_error(qjsEngine(this), legado::ScriptFailureKind::thrown,
                           QStringLiteral("Could not parse query '%1'").arg(css));
        return nullptr;
    }
    return new ElementsHandle(std::move(found));
}

QString ElementsHandle::attr(const QString& name) const {
    return to_qstring(object_->attr(to_utf8(name)));
}

QString ElementsHandle::text() const {
    return to_qstring(object_->text());
}

QString ElementsHandle::ownText() const {
    return to_qstring(object_->own_text());
}

QString ElementsHandle::html() const {
    return to_qstring(object_->html());
}

QString ElementsHandle::outerHtml() const {
    return to_qstring(object_->outer_html());
}

QString ElementsHandle::tagName() const {
    return to_qstring(object_->tag_name());
}

ResponseHandle::ResponseHandle(std::shared_ptr<legado::ResponseObject> object)
    : object_(std::move(object)) {}

QString ResponseHandle::body() const {
    return to_qstring(object_->body());
}

int ResponseHandle::code() const {
    return object_->code();
}

QString ResponseHandle::message() const {
    return to_qstring(object_->message());
}

QString ResponseHandle::url() const {
    return to_qstring(object_->url());
}

QJSValue ResponseHandle::headers() const {
    QJSEngine* engine = qjsEngine(this);
    QJSValue out = engine->newObject();
    // Repeated header names are joined in arrival order; for example, `a: 1` then `a: 2` gives "1,
    // 2". Names are compared exactly, so "A" and "a" stay separate keys.
    for (const auto& [name, value] : object_->headers()) {
        const QString key = to_qstring(name);
        const QJSValue before = out.property(key);
        out.setProperty(key, before.isUndefined()
                                 ? to_qstring(value)
                                 : before.toString() + QStringLiteral(", ") + to_qstring(value));
    }
    return out;
}

QString ResponseHandle::header(const QString& name) const {
    return to_qstring(object_->header(to_utf8(name)));
}

QJSValue ResponseHandle::cookies() const {
    QJSEngine* engine = qjsEngine(this);
    QJSValue out = engine->newObject();
    // Unlike `headers`, a repeated cookie name overwrites the earlier value, so the last one wins.
    for (const auto& [name, value] : object_->cookies()) {
        out.setProperty(to_qstring(name), to_qstring(value));
    }
    return out;
}

QJSValue ResponseHandle::rawBytes() const {
    return js_array_buffer(*qjsEngine(this), Bytes(object_->raw_body()));
}

CipherHandle::CipherHandle(crypto::SymmetricCipher cipher) : cipher_(std::move(cipher)) {}

QJSValue CipherHandle::encrypt(const QJSValue& data) const {
    QJSEngine* engine = qjsEngine(this);
    // `js_bytes` reads the argument as bytes, and a cipher failure becomes an ordinary thrown
    // error carrying the cipher's message.
    const crypto::BytesResult out = cipher_.encrypt(js_bytes(*engine, data));
    if (!out.ok()) {
        throw_script_error(engine, legado::ScriptFailureKind::thrown,
                           to_qstring(out.error->message));
        return {};
    }
    return js_array_buffer(*engine, out.bytes);
}

QJSValue CipherHandle::decrypt(const QJSValue& data) const {
    QJSEngine* engine = qjsEngine(this);
    Bytes input;
    // A string is ciphertext in text form here, so it is decoded as hex or Base64 first, and a
    // decode failure throws before the cipher runs. Any other value is read as raw bytes.
    if (data.isString()) {
        const crypto::BytesResult decoded = crypto::hex_or_base64_decode(js_text(data));
        if (!decoded.ok()) {
            throw_script_error(engine, legado::ScriptFailureKind::thrown,
                               to_qstring(decoded.error->message));
            return {};
        }
        input = decoded.bytes;
    } else {
        input = js_bytes(*engine, data);
    }
    const crypto::BytesResult out = cipher_.decrypt(input);
    if (!out.ok()) {
        throw_script_error(engine, legado::ScriptFailureKind::thrown,
                           to_qstring(out.error->message));
        return {};
    }
    return js_array_buffer(*engine, out.bytes);
}

int CipherHandle::blockSize() const {
    return static_cast<int>(cipher_.block_size());
}

} // namespace tovani::script
