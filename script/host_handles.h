#pragma once
// QObjects that carry one host object into the engine. Scripts never see them directly: the
// prelude wraps each in an object with jsoup's or OkHttp's method names. Owned by the engine's
// garbage collector (JavaScriptOwnership), which drops the host object with them.

#include <QJSValue>
#include <QObject>
#include <QString>

#include <memory>

#include "crypto/cipher.h"
#include "legado/script_engine.h"

namespace tovani::script {

/// jsoup's Element (single) or Elements.
class ElementsHandle : public QObject {
    Q_OBJECT
public:
    explicit ElementsHandle(std::shared_ptr<legado::ElementsObject> object);
    const std::shared_ptr<legado::ElementsObject>& object() const { return object_; }

    Q_INVOKABLE bool single() const;
    Q_INVOKABLE int size() const;
    /// The element at `index` as a single element; null out of range.
    Q_INVOKABLE QObject* get(int index) const;
    /// Throws a JavaScript error for a selector that does not parse.
    Q_INVOKABLE QObject* select(const QString& css) const;
    Q_INVOKABLE QString attr(const QString& name) const;
    Q_INVOKABLE QString text() const;
    Q_INVOKABLE QString ownText() const;
    Q_INVOKABLE QString html() const;
    Q_INVOKABLE QString outerHtml() const;
    Q_INVOKABLE QString tagName() const;

private:
    std::shared_ptr<legado::ElementsObject> object_;
};

/// The answer of java.connect/get/post/head/ajaxAll and getStrResponse.
class ResponseHandle : public QObject {
    Q_OBJECT
public:
    explicit ResponseHandle(std::shared_ptr<legado::ResponseObject> object);
    const std::shared_ptr<legado::ResponseObject>& object() const { return object_; }

    Q_INVOKABLE QString body() const;
    Q_INVOKABLE int code() const;
    Q_INVOKABLE QString message() const;
    Q_INVOKABLE QString url() const;
    /// Name to value (repeated names joined by ", ").
    Q_INVOKABLE QJSValue headers() const;
    Q_INVOKABLE QString header(const QString& name) const;
    Q_INVOKABLE QJSValue cookies() const;
    /// The body's bytes as received, as an ArrayBuffer.
    Q_INVOKABLE QJSValue rawBytes() const;

private:
    std::shared_ptr<legado::ResponseObject> object_;
};

/// A cipher of java.createSymmetricCrypto and the javax.crypto.Cipher shim.
class CipherHandle : public QObject {
    Q_OBJECT
public:
    explicit CipherHandle(crypto::SymmetricCipher cipher);

    /// `data`: an ArrayBuffer, or a string of its UTF-8 bytes. Returns an ArrayBuffer.
    Q_INVOKABLE QJSValue encrypt(const QJSValue& data) const;
    /// `data`: an ArrayBuffer, or a string in hex or Base64 (Hutool's reading). Returns an
    /// ArrayBuffer.
    Q_INVOKABLE QJSValue decrypt(const QJSValue& data) const;
    Q_INVOKABLE int blockSize() const;

private:
    crypto::SymmetricCipher cipher_;
};

/// Throws a JavaScript Error from inside a Q_INVOKABLE; `kind` becomes the failure kind if the
/// script does not catch it ("thrown" leaves the ordinary exception).
void throw_script_error(QJSEngine* engine, legado::ScriptFailureKind kind, const QString& message);

/// The name a failure kind has in the prelude's error marks ("unsupported", ...).
const char* failure_mark(legado::ScriptFailureKind kind);

} // namespace tovani::script
