/*
 * Exposes host services and the script layer's own helpers to scripts running in a QjsEngine. Most
 * host-backed methods follow the same path. They fetch the host for their area from the engine's
 * bindings through an accessor that raises a script error naming the function when that host is
 * absent. They then convert QString and QJSValue arguments to UTF-8 or ScriptValue, call the host,
 * and convert the answer back, all inside guarded so that a C++ exception becomes a script error.
 * Rule-host answers arrive as ScriptOutcome and pass through outcome(). The crypto, encoding, date
 * and OpenCC helpers call their libraries directly and raise failed results through fail().
 */
#include "script/host_bridge.h"

#include <QJSEngine>

#include <cmath>
#include <exception>
#include <type_traits>

#include "crypto/byte_encodings.h"
#include "crypto/chapter_numbers.h"
#include "crypto/cipher.h"
#include "crypto/digest.h"
#include "crypto/java_date.h"
#include "crypto/random_uuid.h"
#include "legado/url_encode.h"
#include "script/chinese_script.h"
#include "script/host_handles.h"
#include "script/java_text.h"
#include "script/js_values.h"
#include "script/qjs_engine.h"

namespace tovani::script {

using legado::ScriptFailureKind;

namespace {

// Host implementations report failures as values; anything they throw still must not unwind
// through the engine's C frames, so it becomes a JavaScript error here.
template <class F> auto guarded(QJSEngine& js, F&& body) -> decltype(body()) {
    // The try block returns body's value itself, so everything after the handlers runs only once
    // one of them has caught something.
    try {
        return body();
    } catch (const std::exception& e) {
        // what() is read as UTF-8 and added to the message, so the script sees the cause, for
        // example "host call failed: bad_alloc" style text, with kind host_failed.
        throw_script_error(&js, ScriptFailureKind::host_failed,
                           QStringLiteral("host call failed: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        // Exceptions not derived from std::exception carry no text, so the script gets only the
        // fixed message.
        throw_script_error(&js, ScriptFailureKind::host_failed, QStringLiteral("host call failed"));
    }
    // After a caught exception a non-void body still needs a return value; {} gives a default
    // QJSValue, which is undefined. For a void body control simply falls off the end.
    if constexpr (!std::is_void_v<decltype(body())>) {
        return {};
    }
}

// A default QJSValue is undefined, so null has to be built explicitly. Host answers meaning
// "nothing" (no response, no cache entry) become null, while a missing host gives undefined
// together with a raised error.
QJSValue null_value() {
    return QJSValue(QJSValue::NullValue);
}

// An absent error yields an empty message rather than failing, so a failed result without details
// still raises a script error, only with empty text.
QString crypto_message(const std::optional<crypto::CryptoError>& error) {
    return error ? to_qstring(error->message) : QString();
}

} // namespace

// Holds a reference only: the bridge must not outlive the engine it was built from.
HostBridge::HostBridge(QjsEngine& engine) : engine_(engine) {}

// The bindings may be null, for example in a context with no hosts, so every accessor below checks
// the pointer before reading a host from it.
const legado::ScriptBindings* HostBridge::bindings() {
    return engine_.bindings();
}

// Every script-visible failure goes through here, on the engine's own QJSEngine, with the given
// kind. Callers still return a placeholder value afterwards.
void HostBridge::fail(ScriptFailureKind kind, const QString& message) {
    throw_script_error(&engine_.js(), kind, message);
}

// The message takes the script-side name, for example "java.ajax is not available in this
// context", and uses kind thrown rather than host_failed.
void HostBridge::missing(const char* function) {
    fail(ScriptFailureKind::thrown,
         QStringLiteral("%1 is not available in this context").arg(QLatin1String(function)));
}

// Each host accessor returns the host, or raises the "not available" error and returns nullptr.
// Callers check for null and return an empty value without touching the host.
legado::ScriptHost* HostBridge::script_host(const char* function) {
    const auto* b = bindings();
    if (!b || !b->java) {
        missing(function);
        return nullptr;
    }
    return b->java;
}

legado::RuleHost* HostBridge::rule_host(const char* function) {
    const auto* b = bindings();
    if (!b || !b->rules) {
        missing(function);
        return nullptr;
    }
    return b->rules;
}

legado::RequestHost* HostBridge::request_host(const char* function) {
    const auto* b = bindings();
    if (!b || !b->request) {
        missing(function);
        return nullptr;
    }
    return b->request;
}

legado::SourceHost* HostBridge::source_host(const char* function) {
    const auto* b = bindings();
    if (!b || !b->source) {
        missing(function);
        return nullptr;
    }
    return b->source;
}

legado::CookieHost* HostBridge::cookie_host(const char* function) {
    const auto* b = bindings();
    if (!b || !b->cookie) {
        missing(function);
        return nullptr;
    }
    return b->cookie;
}

legado::CacheHost* HostBridge::cache_host(const char* function) {
    const auto* b = bindings();
    if (!b || !b->cache) {
        missing(function);
        return nullptr;
    }
    return b->cache;
}

// which selects the record: 0 is the book, and any other value is the chapter, so which == 1 reads
// b->chapter.
legado::RecordHost* HostBridge::record_host(int which, const char* function) {
    const auto* b = bindings();
    legado::RecordHost* host = !b ? nullptr : which == 0 ? b->book : b->chapter;
    if (!host) {
        missing(function);
    }
    return host;
}

// A successful outcome is converted with to_js. Otherwise only unsupported keeps its kind, and
// every other rule-engine failure kind is reported as host_failed.
QJSValue HostBridge::outcome(const legado::ScriptOutcome& outcome, const char* function) {
    if (outcome.ok()) {
        return engine_.values().to_js(outcome.result());
    }
    // A nested script that needed what this program lacks keeps saying so; any other failure
    // of the rule engine is the host's.
    const ScriptFailureKind kind = outcome.failure().kind == ScriptFailureKind::unsupported
                                       ? ScriptFailureKind::unsupported
                                       : ScriptFailureKind::host_failed;
    // The message joins the script name, the failure kind's name and the detail, as
    // "java.getString: <kind>: <detail>".
    fail(kind, QStringLiteral("%1: %2: %3")
                   .arg(QLatin1String(function),
                        QLatin1String(legado::script_failure_name(outcome.failure().kind)),
                        to_qstring(outcome.failure().detail)));
    return {};
}

// ---- ScriptHost

QJSValue HostBridge::ajax(const QString& url) {
    // The host's answer text is returned as a string. With no script host the result is undefined
    // and the error from script_host is pending.
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = script_host("java.ajax");
        return host ? QJSValue(to_qstring(host->ajax(to_utf8(url)))) : QJSValue();
    });
}

// Builds one ResponseHandle per host answer. An empty answer becomes null in the same slot, so an
// answer list of [ok, empty, ok] gives [handle, null, handle].
QJSValue HostBridge::ajaxAll(const QJSValue& urls) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = script_host("java.ajaxAll");
        if (!host) {
            return {};
        }
        std::vector<std::string> rules;
        // A value without a length property reads as 0, so a non-array argument sends an empty
        // list to the host instead of failing.
        const auto count = urls.property(QStringLiteral("length")).toUInt();
        for (quint32 i = 0; i < count; ++i) {
            rules.push_back(js_text(urls.property(i)));
        }
        const auto answers = host->ajax_all(rules);
        // The array is sized from the host's answers, not from the input. Handles built with new
        // and no parent are owned by the JavaScript engine through newQObject.
        QJSValue out = engine_.js().newArray(static_cast<uint>(answers.size()));
        for (std::size_t i = 0; i < answers.size(); ++i) {
            out.setProperty(static_cast<quint32>(i),
                            answers[i] ? engine_.js().newQObject(new ResponseHandle(answers[i]))
                                       : null_value());
        }
        return out;
    });
}

// The headers stay JSON text and are passed to the host unconverted.
QJSValue HostBridge::connect(const QString& url, const QString& headers_json) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = script_host("java.connect");
        if (!host) {
            return {};
        }
        auto response = host->connect(to_utf8(url), to_utf8(headers_json));
        return response ? engine_.js().newQObject(new ResponseHandle(std::move(response)))
                        : null_value();
    });
}

// Only the name used in the "not available" message depends on the method: GET maps to java.get,
// POST to java.post, and anything else to java.head. The method text itself is passed to the host
// unchanged.
QJSValue HostBridge::request(const QString& method, const QString& url, const QJSValue& headers,
                             const QString& body) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = script_host(method == QLatin1String("GET")    ? "java.get"
                                 : method == QLatin1String("POST") ? "java.post"
                                                                   : "java.head");
        if (!host) {
            return {};
        }
        // Headers are converted generically through from_js, so an object, a string or undefined
        // all reach the host as a ScriptValue.
        auto response = host->request(to_utf8(method), to_utf8(url),
                                      engine_.values().from_js(headers), to_utf8(body));
        return response ? engine_.js().newQObject(new ResponseHandle(std::move(response)))
                        : null_value();
    });
}

QJSValue HostBridge::getCookie(const QString& url, const QString& name) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = script_host("java.getCookie");
        return host ? QJSValue(to_qstring(host->get_cookie(to_utf8(url), to_utf8(name))))
                    : QJSValue();
    });
}

// The missing-host message uses the Jsoup name, since that is what the script called. The parsed
// result is wrapped by the value converter's elements().
QJSValue HostBridge::parseHtml(const QString& html) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = script_host("org.jsoup.Jsoup.parse");
        return host ? engine_.values().elements(host->parse_html(to_utf8(html))) : QJSValue();
    });
}

// Unlike the other host calls, a missing script host is not an error here: the log text is dropped
// silently.
void HostBridge::log(const QString& text) {
    guarded(engine_.js(), [&] {
        const auto* b = bindings();
        if (b && b->java) {
            b->java->log(to_utf8(text)); // without a host the message has nowhere to go
        }
    });
}

// ---- RuleHost

QJSValue HostBridge::getString(const QString& rule, const QJSValue& context, bool is_url) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = rule_host("java.getString");
        if (!host) {
            return {};
        }
        // Null and undefined both mean "no context", and the host then receives nullptr. Any other
        // value, even an empty string, is converted and passed by pointer.
        const bool has_context = !context.isNull() && !context.isUndefined();
        const legado::ScriptValue value =
            has_context ? engine_.values().from_js(context) : legado::ScriptValue();
        return outcome(host->get_string(to_utf8(rule), has_context ? &value : nullptr, is_url),
                       "java.getString");
    });
}

QJSValue HostBridge::getStringList(const QString& rule, const QJSValue& context, bool is_url) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = rule_host("java.getStringList");
        if (!host) {
            return {};
        }
        const bool has_context = !context.isNull() && !context.isUndefined();
        // Same context rule as getString: a null or undefined context sends nullptr to the host.
        const legado::ScriptValue value =
            has_context ? engine_.values().from_js(context) : legado::ScriptValue();
        return outcome(host->get_string_list(to_utf8(rule), has_context ? &value : nullptr, is_url),
                       "java.getStringList");
    });
}

QJSValue HostBridge::getElement(const QString& rule) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = rule_host("java.getElement");
        // The element comes back as a ScriptOutcome, so rule-engine failures surface as script
        // errors through outcome().
        return host ? outcome(host->get_element(to_utf8(rule)), "java.getElement") : QJSValue();
    });
}

QJSValue HostBridge::getElements(const QString& rule) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = rule_host("java.getElements");
        return host ? outcome(host->get_elements(to_utf8(rule)), "java.getElements") : QJSValue();
    });
}

// The content is converted to a ScriptValue before the host sees it, so the host receives a
// converted copy rather than the JavaScript object.
void HostBridge::setContent(const QJSValue& content, const QString& base_url) {
    guarded(engine_.js(), [&] {
        if (auto* host = rule_host("java.setContent")) {
            host->set_content(engine_.values().from_js(content), to_utf8(base_url));
        }
    });
}

void HostBridge::setBaseUrl(const QString& url) {
    guarded(engine_.js(), [&] {
        if (auto* host = rule_host("java.setBaseUrl")) {
            host->set_base_url(to_utf8(url));
        }
    });
}

// Key and value are plain strings in the rule host's store. The value is stringified by Qt's
// argument conversion before it arrives here.
void HostBridge::put(const QString& key, const QString& value) {
    guarded(engine_.js(), [&] {
        if (auto* host = rule_host("java.put")) {
            host->put(to_utf8(key), to_utf8(value));
        }
    });
}

QJSValue HostBridge::get(const QString& key) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = rule_host("java.get");
        return host ? QJSValue(to_qstring(host->get(to_utf8(key)))) : QJSValue();
    });
}

// Refreshing and re-fetching return ScriptOutcome too, so their failures keep the
// unsupported/host_failed split from outcome().
QJSValue HostBridge::refreshTocUrl() {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = rule_host("java.refreshTocUrl");
        return host ? outcome(host->refresh_toc_url(), "java.refreshTocUrl") : QJSValue();
    });
}

QJSValue HostBridge::reGetBook() {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = rule_host("java.reGetBook");
        return host ? outcome(host->re_get_book(), "java.reGetBook") : QJSValue();
    });
}

// ---- RequestHost

bool HostBridge::hasRequest() {
    // A plain check with no error raised, so a script can test for a request context before
    // calling anything that needs one.
    const auto* b = bindings();
    return b && b->request;
}

// Returns null instead of raising an error when there is no request host, unlike
// request_host-based calls.
QJSValue HostBridge::requestUrl() {
    return guarded(engine_.js(), [&]() -> QJSValue {
        const auto* b = bindings();
        return b && b->request ? QJSValue(to_qstring(b->request->url())) : null_value();
    });
}

// Builds a plain JavaScript object with one property per header. If header_map yields a name
// twice, the later value overwrites the earlier one.
QJSValue HostBridge::headerMap() {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = request_host("java.headerMap");
        if (!host) {
            return {};
        }
        QJSValue out = engine_.js().newObject();
        for (const auto& [name, value] : host->header_map()) {
            out.setProperty(to_qstring(name), to_qstring(value));
        }
        return out;
    });
}

// The missing-host message names java.headerMap, the same name the header map's getter uses.
void HostBridge::setHeader(const QString& name, const QJSValue& value) {
    guarded(engine_.js(), [&] {
        if (auto* host = request_host("java.headerMap")) {
            host->set_header(to_utf8(name), engine_.values().from_js(value));
        }
    });
}

void HostBridge::initUrl() {
    guarded(engine_.js(), [&] {
        if (auto* host = request_host("java.initUrl")) {
            host->init_url();
        }
    });
}

// An empty response from the host is returned as null, and a present one is wrapped in a
// ResponseHandle owned by the JavaScript side.
QJSValue HostBridge::getStrResponse() {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = request_host("java.getStrResponse");
        if (!host) {
            return {};
        }
        auto response = host->get_str_response();
        return response ? engine_.js().newQObject(new ResponseHandle(std::move(response)))
                        : null_value();
    });
}

// ---- SourceHost

QJSValue HostBridge::sourceKey() {
    // The source's key comes back as a string; without a source host the result is undefined with
    // an error pending.
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = source_host("source.getKey");
        return host ? QJSValue(to_qstring(host->key())) : QJSValue();
    });
}

// Field values go through to_js, so non-string fields keep their type. The missing-host message
// names just "source".
QJSValue HostBridge::sourceField(const QString& name) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = source_host("source");
        return host ? engine_.values().to_js(host->field(to_utf8(name))) : QJSValue();
    });
}

QJSValue HostBridge::sourceGetVariable() {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = source_host("source.getVariable");
        return host ? QJSValue(to_qstring(host->get_variable())) : QJSValue();
    });
}

void HostBridge::sourceSetVariable(const QString& value) {
    guarded(engine_.js(), [&] {
        if (auto* host = source_host("source.setVariable")) {
            host->set_variable(to_utf8(value));
        }
    });
}

void HostBridge::sourcePut(const QString& key, const QString& value) {
    guarded(engine_.js(), [&] {
        if (auto* host = source_host("source.put")) {
            host->put(to_utf8(key), to_utf8(value));
        }
    });
}

QJSValue HostBridge::sourceGet(const QString& key) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = source_host("source.get");
        return host ? QJSValue(to_qstring(host->get(to_utf8(key)))) : QJSValue();
    });
}

// The login info map is converted with to_js, producing whatever structure the converter makes of
// the host's map.
QJSValue HostBridge::sourceLoginInfoMap() {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = source_host("source.getLoginInfoMap");
        return host ? engine_.values().to_js(host->login_info_map()) : QJSValue();
    });
}

QJSValue HostBridge::sourceLoginHeader() {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = source_host("source.getLoginHeader");
        return host ? QJSValue(to_qstring(host->login_header())) : QJSValue();
    });
}

// The login header is passed on as JSON text, with no parsing here.
void HostBridge::sourcePutLoginHeader(const QString& json) {
    guarded(engine_.js(), [&] {
        if (auto* host = source_host("source.putLoginHeader")) {
            host->put_login_header(to_utf8(json));
        }
    });
}

void HostBridge::sourceRemoveLoginHeader() {
    guarded(engine_.js(), [&] {
        if (auto* host = source_host("source.removeLoginHeader")) {
            host->remove_login_header();
        }
    });
}

// ---- CookieHost

QJSValue HostBridge::cookieGet(const QString& url) {
    // Cookie calls take the URL as UTF-8 text and return the host's cookie string unchanged.
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = cookie_host("cookie.getCookie");
        return host ? QJSValue(to_qstring(host->get_cookie(to_utf8(url)))) : QJSValue();
    });
}

QJSValue HostBridge::cookieKey(const QString& url, const QString& name) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = cookie_host("cookie.getKey");
        return host ? QJSValue(to_qstring(host->get_key(to_utf8(url), to_utf8(name)))) : QJSValue();
    });
}

void HostBridge::cookieSet(const QString& url, const QString& cookies) {
    guarded(engine_.js(), [&] {
        if (auto* host = cookie_host("cookie.setCookie")) {
            host->set_cookie(to_utf8(url), to_utf8(cookies));
        }
    });
}

void HostBridge::cookieReplace(const QString& url, const QString& cookies) {
    guarded(engine_.js(), [&] {
        if (auto* host = cookie_host("cookie.replaceCookie")) {
            host->replace_cookie(to_utf8(url), to_utf8(cookies));
        }
    });
}

void HostBridge::cookieRemove(const QString& url) {
    guarded(engine_.js(), [&] {
        if (auto* host = cookie_host("cookie.removeCookie")) {
            host->remove_cookie(to_utf8(url));
        }
    });
}

// ---- CacheHost

void HostBridge::cachePut(const QString& key, const QString& value, double seconds) {
    // Converts the lifetime to whole seconds before it reaches the host.
    guarded(engine_.js(), [&] {
        if (auto* host = cache_host("cache.put")) {
            // Fractions are floored and anything non-positive or non-finite becomes 0: 2.9 gives
            // 2, while -5, NaN and Infinity give 0.
            const double whole = std::isfinite(seconds) && seconds > 0 ? std::floor(seconds) : 0;
            host->put(to_utf8(key), to_utf8(value), static_cast<std::int64_t>(whole));
        }
    });
}

QJSValue HostBridge::cacheGet(const QString& key) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = cache_host("cache.get");
        if (!host) {
            return {};
        }
        // An absent entry becomes null, while a stored empty string comes back as "".
        const auto value = host->get(to_utf8(key));
        return value ? QJSValue(to_qstring(*value)) : null_value();
    });
}

void HostBridge::cacheDelete(const QString& key) {
    guarded(engine_.js(), [&] {
        if (auto* host = cache_host("cache.delete")) {
            host->remove(to_utf8(key));
        }
    });
}

// The value is converted to a ScriptValue when it is stored, so later changes to the JavaScript
// object do not reach the cached copy.
void HostBridge::cachePutMemory(const QString& key, const QJSValue& value) {
    guarded(engine_.js(), [&] {
        if (auto* host = cache_host("cache.putMemory")) {
            host->put_memory(to_utf8(key), engine_.values().from_js(value));
        }
    });
}

// Stored memory values are converted back with to_js, producing a new JavaScript value on each
// read.
QJSValue HostBridge::cacheGetMemory(const QString& key) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = cache_host("cache.getFromMemory");
        return host ? engine_.values().to_js(host->get_memory(to_utf8(key))) : QJSValue();
    });
}

void HostBridge::cacheDeleteMemory(const QString& key) {
    guarded(engine_.js(), [&] {
        if (auto* host = cache_host("cache.deleteMemory")) {
            host->remove_memory(to_utf8(key));
        }
    });
}

// ---- RecordHost

QJSValue HostBridge::recordField(int which, const QString& name) {
    // which picks book (0) or chapter (anything else), both for the host and for the name in the
    // missing-host message.
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = record_host(which, which == 0 ? "book" : "chapter");
        return host ? engine_.values().to_js(host->get_field(to_utf8(name))) : QJSValue();
    });
}

// The new value is converted through from_js before the record host stores it under name.
void HostBridge::recordSetField(int which, const QString& name, const QJSValue& value) {
    guarded(engine_.js(), [&] {
        if (auto* host = record_host(which, which == 0 ? "book" : "chapter")) {
            host->set_field(to_utf8(name), engine_.values().from_js(value));
        }
    });
}

// Record variables are strings keyed by key, and the missing-host message names the matching
// getVariable for book or chapter.
QJSValue HostBridge::recordGetVariable(int which, const QString& key) {
    return guarded(engine_.js(), [&]() -> QJSValue {
        auto* host = record_host(which, which == 0 ? "book.getVariable" : "chapter.getVariable");
        return host ? QJSValue(to_qstring(host->get_variable(to_utf8(key)))) : QJSValue();
    });
}

void HostBridge::recordPutVariable(int which, const QString& key, const QString& value) {
    guarded(engine_.js(), [&] {
        if (auto* host =
                record_host(which, which == 0 ? "book.putVariable" : "chapter.putVariable")) {
            host->put_variable(to_utf8(key), to_utf8(value));
        }
    });
}

void HostBridge::recordSetReverseToc(int which, bool reverse) {
    guarded(engine_.js(), [&] {
        // The error message is fixed to book.setReverseToc whatever which is, but the host is
        // still chosen by which.
        if (auto* host = record_host(which, "book.setReverseToc")) {
            host->set_reverse_toc(reverse);
        }
    });
}

// ---- the script layer's own functions

QString HostBridge::md5Encode(const QString& text) {
    // The script layer's own helpers below run without guarded. They take library results as
    // values and raise failures through fail with kind thrown.
    return to_qstring(crypto::md5_encode(to_utf8(text)));
}

QString HostBridge::md5Encode16(const QString& text) {
    return to_qstring(crypto::md5_encode16(to_utf8(text)));
}

// Data of any supported shape is turned into bytes by js_bytes. The algorithm name goes to the
// digest library as given, and an unknown name comes back as an error result.
QJSValue HostBridge::digest(const QJSValue& data, const QString& algorithm, bool base64) {
    const Bytes bytes = js_bytes(engine_.js(), data);
    const crypto::TextResult out = base64 ? crypto::digest_base64(bytes, to_utf8(algorithm))
                                          : crypto::digest_hex(bytes, to_utf8(algorithm));
    if (!out.ok()) {
        fail(ScriptFailureKind::thrown, crypto_message(out.error));
        return {};
    }
    return QJSValue(to_qstring(out.text));
}

// Data and key are both converted with js_bytes, so either may be a string or a byte buffer.
// base64 chooses the output encoding as in digest.
QJSValue HostBridge::hmac(const QJSValue& data, const QString& algorithm, const QJSValue& key,
                          bool base64) {
    const Bytes bytes = js_bytes(engine_.js(), data);
    const Bytes key_bytes = js_bytes(engine_.js(), key);
    const crypto::TextResult out = base64
                                       ? crypto::hmac_base64(bytes, to_utf8(algorithm), key_bytes)
                                       : crypto::hmac_hex(bytes, to_utf8(algorithm), key_bytes);
    if (!out.ok()) {
        fail(ScriptFailureKind::thrown, crypto_message(out.error));
        return {};
    }
    return QJSValue(to_qstring(out.text));
}

// Has two separate failure steps: text that is not valid base-64, and then a charset that
// text_from_charset does not recognise.
QJSValue HostBridge::base64Decode(const QString& text, const QString& charset) {
    const crypto::BytesResult bytes = crypto::base64_decode(to_utf8(text));
    if (!bytes.ok()) {
        fail(ScriptFailureKind::thrown,
             QStringLiteral("bad base-64: ") + crypto_message(bytes.error));
        return {};
    }
    const auto decoded = text_from_charset(bytes.bytes, to_utf8(charset));
    if (!decoded) {
        fail(ScriptFailureKind::thrown, QStringLiteral("unknown charset: ") + charset);
        return {};
    }
    return QJSValue(to_qstring(*decoded));
}

// Returns the decoded bytes as an ArrayBuffer, so no charset step is involved.
QJSValue HostBridge::base64DecodeToBytes(const QString& text) {
    const crypto::BytesResult bytes = crypto::base64_decode(to_utf8(text));
    if (!bytes.ok()) {
        fail(ScriptFailureKind::thrown,
             QStringLiteral("bad base-64: ") + crypto_message(bytes.error));
        return {};
    }
    return js_array_buffer(engine_.js(), bytes.bytes);
}

// The integer flags are read as Android Base64 flags by from_android_flags.
QString HostBridge::base64Encode(const QJSValue& data, int flags) {
    return to_qstring(crypto::base64_encode(js_bytes(engine_.js(), data),
                                            crypto::Base64Options::from_android_flags(flags)));
}

QJSValue HostBridge::hexDecodeToBytes(const QString& hex) {
    const crypto::BytesResult bytes = crypto::hex_decode(to_utf8(hex));
    if (!bytes.ok()) {
        fail(ScriptFailureKind::thrown, crypto_message(bytes.error));
        return {};
    }
    return js_array_buffer(engine_.js(), bytes.bytes);
}

// Decodes with the empty charset name and dereferences the result without a check, unlike
// bytesToStr, which checks it.
QJSValue HostBridge::hexDecodeToString(const QString& hex) {
    const crypto::BytesResult bytes = crypto::hex_decode(to_utf8(hex));
    if (!bytes.ok()) {
        fail(ScriptFailureKind::thrown, crypto_message(bytes.error));
        return {};
    }
    return QJSValue(to_qstring(*text_from_charset(bytes.bytes, "")));
}

QString HostBridge::hexEncode(const QJSValue& data) {
    return to_qstring(crypto::hex_encode(js_bytes(engine_.js(), data)));
}

// The charset is probed by encoding empty text in it, for example text_in_charset("", "GBK"). An
// empty name skips the probe and reaches form_encode as empty.
QJSValue HostBridge::encodeURI(const QString& text, const QString& charset) {
    const std::string name = to_utf8(charset);
    if (!name.empty() && !text_in_charset("", name)) {
        fail(ScriptFailureKind::thrown, QStringLiteral("unknown charset: ") + charset);
        return {};
    }
    return QJSValue(to_qstring(legado::form_encode(to_utf8(text), name)));
}

// The error quotes at most the first 80 characters of the input, to keep long texts out of the
// message.
QJSValue HostBridge::urlDecode(const QString& text, const QString& charset) {
    const auto decoded = url_decode(to_utf8(text), to_utf8(charset));
    if (!decoded) {
        fail(ScriptFailureKind::thrown,
             QStringLiteral("URLDecoder: bad escape or charset in '%1'").arg(text.left(80)));
        return {};
    }
    return QJSValue(to_qstring(*decoded));
}

// The text is encoded into the named charset and returned as an ArrayBuffer; an unknown charset
// raises an error.
QJSValue HostBridge::strToBytes(const QString& text, const QString& charset) {
    const auto bytes = text_in_charset(to_utf8(text), to_utf8(charset));
    if (!bytes) {
        fail(ScriptFailureKind::thrown, QStringLiteral("unknown charset: ") + charset);
        return {};
    }
    return js_array_buffer(engine_.js(), *bytes);
}

// Bytes are read through js_bytes and decoded with the named charset; a nullopt result means the
// charset is unknown.
QJSValue HostBridge::bytesToStr(const QJSValue& bytes, const QString& charset) {
    const auto text = text_from_charset(js_bytes(engine_.js(), bytes), to_utf8(charset));
    if (!text) {
        fail(ScriptFailureKind::thrown, QStringLiteral("unknown charset: ") + charset);
        return {};
    }
    return QJSValue(to_qstring(*text));
}

QJSValue HostBridge::aesBase64DecodeToString(const QString& data, const QString& key,
                                             const QString& transformation, const QString& iv) {
    // The AES library does the base-64 decoding, decryption and text conversion, and reports any
    // failure as one TextResult.
    const crypto::TextResult out = crypto::aes_base64_decode_to_string(
        to_utf8(data), to_utf8(key), to_utf8(transformation), to_utf8(iv));
    if (!out.ok()) {
        fail(ScriptFailureKind::thrown, crypto_message(out.error));
        return {};
    }
    return QJSValue(to_qstring(out.text));
}

// The cipher is built from the transformation, key and IV bytes and moved into a CipherHandle
// QObject. nullptr follows a raised error.
QObject* HostBridge::createCipher(const QString& transformation, const QJSValue& key,
                                  const QJSValue& iv) {
    crypto::SymmetricCipherCreate made = crypto::SymmetricCipher::create(
        to_utf8(transformation), js_bytes(engine_.js(), key), js_bytes(engine_.js(), iv));
    if (!made.ok()) {
        fail(ScriptFailureKind::thrown, crypto_message(made.error));
        return nullptr;
    }
    return new CipherHandle(std::move(*made.cipher));
}

QJSValue HostBridge::timeFormat(double epoch_ms) {
    // Non-finite values are rejected before the cast, because converting NaN or infinity to
    // std::int64_t is undefined. Finite values are truncated, so 1.9 becomes 1.
    if (!std::isfinite(epoch_ms)) {
        fail(ScriptFailureKind::thrown,
             QStringLiteral("timeFormat needs a number of milliseconds"));
        return {};
    }
    return QJSValue(to_qstring(crypto::time_format(static_cast<std::int64_t>(epoch_ms))));
}

QJSValue HostBridge::timeFormatUTC(double epoch_ms, const QString& pattern, double offset_ms) {
    // Both the time and the offset must be finite for the same reason, and both are truncated
    // toward zero before time_format_utc.
    if (!std::isfinite(epoch_ms) || !std::isfinite(offset_ms)) {
        fail(ScriptFailureKind::thrown,
             QStringLiteral("timeFormatUTC needs numbers of milliseconds"));
        return {};
    }
    const crypto::TextResult out =
        crypto::time_format_utc(static_cast<std::int64_t>(epoch_ms), to_utf8(pattern),
                                static_cast<std::int64_t>(offset_ms));
    if (!out.ok()) {
        fail(ScriptFailureKind::thrown, crypto_message(out.error));
        return {};
    }
    return QJSValue(to_qstring(out.text));
}

QString HostBridge::toNumChapter(const QString& text) {
    return to_qstring(crypto::to_num_chapter(to_utf8(text)));
}

// traditional false means conversion to simplified characters. A nullopt from the converter only
// means OpenCC's data failed to load, which is reported as host_failed rather than thrown.
QJSValue HostBridge::chineseScript(const QString& text, bool traditional) {
    const auto out = convert_chinese_script(to_utf8(text), traditional ? ChineseScript::traditional
                                                                       : ChineseScript::simplified);
    if (!out) {
        fail(ScriptFailureKind::host_failed,
             QStringLiteral("OpenCC's conversion data could not be loaded"));
        return {};
    }
    return QJSValue(to_qstring(*out));
}

QString HostBridge::randomUUID() {
    return to_qstring(crypto::random_uuid());
}

// Comes from the engine's settings rather than from any host, so it is the same for every script
// on this engine.
QString HostBridge::androidId() {
    return to_qstring(engine_.settings().android_id);
}

// url_parts resolves url against base. A nullopt from it raises "not a URL", and otherwise the
// parts become a plain object shaped like a URL.
QJSValue HostBridge::toURL(const QString& url, const QString& base) {
    const auto parts = url_parts(to_utf8(url), to_utf8(base));
    if (!parts) {
        fail(ScriptFailureKind::thrown, QStringLiteral("not a URL: ") + url);
        return {};
    }
    QJSEngine& js = engine_.js();
    QJSValue out = js.newObject();
    out.setProperty(QStringLiteral("href"), to_qstring(parts->href));
    out.setProperty(QStringLiteral("protocol"), to_qstring(parts->protocol));
    out.setProperty(QStringLiteral("host"), to_qstring(parts->host));
    out.setProperty(QStringLiteral("hostname"), to_qstring(parts->hostname));
    out.setProperty(QStringLiteral("port"), to_qstring(parts->port));
    out.setProperty(QStringLiteral("origin"), to_qstring(parts->origin));
    out.setProperty(QStringLiteral("pathname"), to_qstring(parts->pathname));
    out.setProperty(QStringLiteral("search"), to_qstring(parts->search));
    out.setProperty(QStringLiteral("hash"), to_qstring(parts->hash));
    // searchParams is a plain object of strings. For "?a=1&a=2", a is "1".
    QJSValue params = js.newObject();
    for (const auto& [name, value] : parts->search_params) {
        const QString key = to_qstring(name);
        if (params.property(key).isUndefined()) {
            params.setProperty(key, to_qstring(value)); // the first of repeated names, as get()
        }
    }
    out.setProperty(QStringLiteral("searchParams"), params);
    return out;
}

} // namespace tovani::script
