/*
 * Declares the QObject whose Q_INVOKABLE methods the engine exposes to script code, grouped by the
 * host interface each one reaches, followed by a block of byte, text, URL, time and crypto helpers
 * that need no host. The methods of each group reach their host through a private accessor that
 * takes the calling function's name, so an absent host can be reported under that name. `fail` and
 * `missing` raise the marked errors described below, and `outcome` turns a rule host's result into
 * either a script value or a thrown error. The bridge holds only a reference to its engine, so it
 * stays valid only while that engine lives.
 */
#pragma once
// The C++ half of the host API: what the prelude's `java`, `source`, `cookie`, `cache`, `book`
// and `chapter` call. Each call reaches the host interfaces of the innermost running call, so
// one bridge serves every call of its engine. A function whose host the call lacks, or a host
// failure, throws a JavaScript error marked with the failure kind it stands for.

#include <QJSValue>
#include <QObject>
#include <QString>

#include "legado/script_engine.h"

namespace tovani::script {

// Only referenced and bound by reference here, so a forward declaration is enough and keeps the
// engine's header out of this one.
class QjsEngine;

// Its public Q_INVOKABLE methods are what the prelude calls. They keep no state between calls
// beyond the engine reference.
class HostBridge : public QObject {
    Q_OBJECT
public:
    // Stores a reference to `engine`, which must outlive the bridge.
    explicit HostBridge(QjsEngine& engine);

    // ScriptHost: network, cookies, HTML, the debug log
    Q_INVOKABLE QJSValue ajax(const QString& url);
    // Takes the URLs as one script value rather than a string.
    Q_INVOKABLE QJSValue ajaxAll(const QJSValue& urls);
    // Headers arrive as a JSON string here, while `request` takes them as a script value.
    Q_INVOKABLE QJSValue connect(const QString& url, const QString& headers_json);
    Q_INVOKABLE QJSValue request(const QString& method, const QString& url, const QJSValue& headers,
                                 const QString& body);
    Q_INVOKABLE QJSValue getCookie(const QString& url, const QString& name);
    Q_INVOKABLE QJSValue parseHtml(const QString& html);
    Q_INVOKABLE void log(const QString& text);

    // RuleHost
    Q_INVOKABLE QJSValue getString(const QString& rule, const QJSValue& context, bool is_url);
    Q_INVOKABLE QJSValue getStringList(const QString& rule, const QJSValue& context, bool is_url);
    Q_INVOKABLE QJSValue getElement(const QString& rule);
    Q_INVOKABLE QJSValue getElements(const QString& rule);
    Q_INVOKABLE void setContent(const QJSValue& content, const QString& base_url);
    Q_INVOKABLE void setBaseUrl(const QString& url);
    Q_INVOKABLE void put(const QString& key, const QString& value);
    Q_INVOKABLE QJSValue get(const QString& key);
    Q_INVOKABLE QJSValue refreshTocUrl();
    Q_INVOKABLE QJSValue reGetBook();

    // RequestHost
    Q_INVOKABLE bool hasRequest();
    Q_INVOKABLE QJSValue requestUrl();
    Q_INVOKABLE QJSValue headerMap();
    Q_INVOKABLE void setHeader(const QString& name, const QJSValue& value);
    Q_INVOKABLE void initUrl();
    Q_INVOKABLE QJSValue getStrResponse();

    // SourceHost
    Q_INVOKABLE QJSValue sourceKey();
    Q_INVOKABLE QJSValue sourceField(const QString& name);
    Q_INVOKABLE QJSValue sourceGetVariable();
    Q_INVOKABLE void sourceSetVariable(const QString& value);
    Q_INVOKABLE void sourcePut(const QString& key, const QString& value);
    Q_INVOKABLE QJSValue sourceGet(const QString& key);
    Q_INVOKABLE QJSValue sourceLoginInfoMap();
    Q_INVOKABLE QJSValue sourceLoginHeader();
    Q_INVOKABLE void sourcePutLoginHeader(const QString& json);
    Q_INVOKABLE void sourceRemoveLoginHeader();

    // CookieHost
    Q_INVOKABLE QJSValue cookieGet(const QString& url);
    Q_INVOKABLE QJSValue cookieKey(const QString& url, const QString& name);
    Q_INVOKABLE void cookieSet(const QString& url, const QString& cookies);
    Q_INVOKABLE void cookieReplace(const QString& url, const QString& cookies);
    Q_INVOKABLE void cookieRemove(const QString& url);

    // CacheHost
    Q_INVOKABLE void cachePut(const QString& key, const QString& value, double seconds);
    Q_INVOKABLE QJSValue cacheGet(const QString& key);
    Q_INVOKABLE void cacheDelete(const QString& key);
    // The memory variants take and return script values rather than strings.
    Q_INVOKABLE void cachePutMemory(const QString& key, const QJSValue& value);
    Q_INVOKABLE QJSValue cacheGetMemory(const QString& key);
    Q_INVOKABLE void cacheDeleteMemory(const QString& key);

    // RecordHost: `which` 0 is the book, 1 the chapter
    Q_INVOKABLE QJSValue recordField(int which, const QString& name);
    Q_INVOKABLE void recordSetField(int which, const QString& name, const QJSValue& value);
    Q_INVOKABLE QJSValue recordGetVariable(int which, const QString& key);
    Q_INVOKABLE void recordPutVariable(int which, const QString& key, const QString& value);
    Q_INVOKABLE void recordSetReverseToc(int which, bool reverse);

    // The functions of the script layer itself. Bytes come in as strings (their UTF-8) or
    // ArrayBuffers, and go out as ArrayBuffers.
    Q_INVOKABLE QString md5Encode(const QString& text);
    Q_INVOKABLE QString md5Encode16(const QString& text);
    Q_INVOKABLE QJSValue digest(const QJSValue& data, const QString& algorithm, bool base64);
    Q_INVOKABLE QJSValue hmac(const QJSValue& data, const QString& algorithm, const QJSValue& key,
                              bool base64);
    Q_INVOKABLE QJSValue base64Decode(const QString& text, const QString& charset);
    Q_INVOKABLE QJSValue base64DecodeToBytes(const QString& text);
    // `flags` is passed as an int, as script numbers are converted on the call.
    Q_INVOKABLE QString base64Encode(const QJSValue& data, int flags);
    Q_INVOKABLE QJSValue hexDecodeToBytes(const QString& hex);
    Q_INVOKABLE QJSValue hexDecodeToString(const QString& hex);
    Q_INVOKABLE QString hexEncode(const QJSValue& data);
    Q_INVOKABLE QJSValue encodeURI(const QString& text, const QString& charset);
    Q_INVOKABLE QJSValue urlDecode(const QString& text, const QString& charset);
    Q_INVOKABLE QJSValue strToBytes(const QString& text, const QString& charset);
    Q_INVOKABLE QJSValue bytesToStr(const QJSValue& bytes, const QString& charset);
    Q_INVOKABLE QJSValue aesBase64DecodeToString(const QString& data, const QString& key,
                                                 const QString& transformation, const QString& iv);
    // Returns a bare QObject. Under Qt's rule, an object returned from a Q_INVOKABLE without a
    // parent is given JavaScript ownership, so the script's garbage collector frees it.
    Q_INVOKABLE QObject* createCipher(const QString& transformation, const QJSValue& key,
                                      const QJSValue& iv);
    // Epoch times arrive as doubles in milliseconds, the JavaScript Date unit.
    Q_INVOKABLE QJSValue timeFormat(double epoch_ms);
    Q_INVOKABLE QJSValue timeFormatUTC(double epoch_ms, const QString& pattern, double offset_ms);
    Q_INVOKABLE QString toNumChapter(const QString& text);
    Q_INVOKABLE QJSValue chineseScript(const QString& text, bool traditional);
    Q_INVOKABLE QString randomUUID();
    Q_INVOKABLE QString androidId();
    Q_INVOKABLE QJSValue toURL(const QString& url, const QString& base);

private:
    // The bindings of the innermost running call, reached through `engine_`. The per-host
    // accessors below read from them.
    const legado::ScriptBindings* bindings();
    // Each accessor takes the calling function's name so that `missing` can name it when the host
    // is absent.
    legado::ScriptHost* script_host(const char* function);
    legado::RuleHost* rule_host(const char* function);
    legado::RequestHost* request_host(const char* function);
    legado::SourceHost* source_host(const char* function);
    legado::CookieHost* cookie_host(const char* function);
    legado::CacheHost* cache_host(const char* function);
    // Also takes `which`, so the book and the chapter share one accessor.
    legado::RecordHost* record_host(int which, const char* function);
    /// A rule host's outcome as a script value, or a thrown error naming `function`.
    QJSValue outcome(const legado::ScriptOutcome& outcome, const char* function);
    // Raises a JavaScript error carrying `kind` as its mark.
    void fail(legado::ScriptFailureKind kind, const QString& message);
    // Raises the error for a function whose host the current call lacks.
    void missing(const char* function);

    // A reference, so the bridge cannot be reseated to another engine and is not copy-assignable.
    QjsEngine& engine_;
};

} // namespace tovani::script
