#pragma once
// The seam between the rule engine and a JavaScript engine (the script/ layer, or a fake in
// tests). The rule engine never depends on a particular engine: it hands a script its code, its
// bindings and the host objects it may call back into, and gets a value or a failure back.
//
// Threads: a ScriptEngine runs on one thread at a time; ScriptEngines hands each thread an engine
// of its own made by a thread-safe factory, so several scripts run at once on several threads.
// A script may call back into the rule engine (java.getString on a rule with a JS step of its
// own), so evaluate() must accept being re-entered on the same thread from inside a host call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace tovani::legado {

class HostObject;

/// A value crossing the seam: null, bool, number, UTF-8 string, list, map (keys in insertion
/// order) or a host object of the engine that the script side wraps.
struct ScriptValue {
    using List = std::vector<ScriptValue>;
    using Map = std::vector<std::pair<std::string, ScriptValue>>;
    std::variant<std::monostate, bool, double, std::string, List, Map, std::shared_ptr<HostObject>>
        value;

    ScriptValue() = default;
    ScriptValue(std::nullptr_t) {}
    ScriptValue(bool b) : value(b) {}
    ScriptValue(double d) : value(d) {}
    ScriptValue(int i) : value(static_cast<double>(i)) {}
    ScriptValue(std::string s) : value(std::move(s)) {}
    ScriptValue(const char* s) : value(std::string(s)) {}
    ScriptValue(List l) : value(std::move(l)) {}
    ScriptValue(Map m) : value(std::move(m)) {}
    ScriptValue(std::shared_ptr<HostObject> h) : value(std::move(h)) {}

    bool is_null() const { return value.index() == 0; }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const List* list() const { return std::get_if<List>(&value); }
    const Map* map() const { return std::get_if<Map>(&value); }
    const double* number() const { return std::get_if<double>(&value); }
    const bool* boolean() const { return std::get_if<bool>(&value); }
    HostObject* host() const;
    /// The entry `key` of a map, or nullptr.
    const ScriptValue* find(std::string_view key) const;
};

/// What a value reads as where the rule engine wants text, the way Java's toString reads the
/// value a script returned: null is "", numbers keep a ".0" ("3.0"), lists are "[a, b]", maps
/// "{a=1, b=x}", host objects give their own text (an element its outer HTML).
std::string script_value_text(const ScriptValue& value);

enum class HostKind {
    elements, ///< ElementsObject: one element or a list of them (jsoup's Element / Elements)
    json,     ///< JsonObject: a JSON value of a page
    response, ///< ResponseObject: the answer to java.connect/get/post/head or loginCheckJs
};

/// Something of the engine's a script holds by reference.
class HostObject {
public:
    virtual ~HostObject() = default;
    virtual HostKind kind() const = 0;
    /// Text of the object where a string is wanted (an element's outer HTML, a JSON value's
    /// Legado stringification, a response's body).
    virtual std::string text_value() const = 0;
};

/// jsoup's Element and Elements API as scripts use them (select, attr, text, html, first, get,
/// size, toArray). Indexes are 0-based; out of range gives an empty list.
class ElementsObject : public HostObject {
public:
    HostKind kind() const override { return HostKind::elements; }
    /// True for one element (jsoup Element), false for a list (jsoup Elements).
    virtual bool single() const = 0;
    virtual std::size_t size() const = 0;
    /// The element at `index`, as a single element.
    virtual std::shared_ptr<ElementsObject> get(std::size_t index) const = 0;
    /// jsoup `select(css)` over every element; a selector that does not parse gives nullptr.
    virtual std::shared_ptr<ElementsObject> select(std::string_view css) const = 0;
    /// jsoup `attr(name)` of the first element that has it ("abs:href" resolves).
    virtual std::string attr(std::string_view name) const = 0;
    virtual std::string text() const = 0;       ///< jsoup text(), elements joined by a space
    virtual std::string own_text() const = 0;   ///< jsoup ownText()
    virtual std::string html() const = 0;       ///< inner HTML, elements joined by "\n"
    virtual std::string outer_html() const = 0; ///< outer HTML, elements joined by "\n"
    virtual std::string tag_name() const = 0;   ///< of the first element
};

/// A JSON value of a page (Legado items of a JSONPath list, `result` of a JSON step).
class JsonObject : public HostObject {
public:
    HostKind kind() const override { return HostKind::json; }
    /// The value as plain script values (objects become maps, in key order).
    virtual ScriptValue to_value() const = 0;
    /// The value as JSON text.
    virtual std::string json_text() const = 0;
};

/// An HTTP answer: `body() code() message() headers() url() raw()` of java.connect and
/// `header(n) statusCode() cookies()` of java.get/post/head.
class ResponseObject : public HostObject {
public:
    HostKind kind() const override { return HostKind::response; }
    virtual std::string body() const = 0; ///< decoded text
    virtual int code() const = 0;         ///< HTTP status; 0 when the request failed
    virtual std::string message() const = 0;
    virtual std::string url() const = 0; ///< final URL
    virtual std::vector<std::pair<std::string, std::string>> headers() const = 0;
    /// First header of that name (letter case ignored), "" when absent.
    virtual std::string header(std::string_view name) const = 0;
    /// Cookies the response set, name to value.
    virtual std::vector<std::pair<std::string, std::string>> cookies() const = 0;
    virtual std::string raw_body() const = 0; ///< bytes as received
};

/// Why a script gave no value.
enum class ScriptFailureKind {
    no_engine,   ///< this build has no script engine
    syntax,      ///< the code does not compile
    thrown,      ///< the script threw (its message and line in the detail)
    timed_out,   ///< the call's time limit ran out
    unsupported, ///< the script needs something this program does not offer (a browser, a
                 ///< human, Java classes other than the crypto shim)
    host_failed, ///< a host call failed in a way the script could not catch
    cancelled,   ///< the caller gave up
};

/// Short English name: "no script engine", "syntax error", "exception", ...
const char* script_failure_name(ScriptFailureKind kind);

struct ScriptFailure {
    ScriptFailureKind kind = ScriptFailureKind::thrown;
    std::string detail{};
};

/// Exactly one of a value or a failure.
struct ScriptOutcome {
    std::variant<ScriptValue, ScriptFailure> value{};

    ScriptOutcome() = default;
    ScriptOutcome(ScriptValue v) : value(std::move(v)) {}
    ScriptOutcome(ScriptFailure f) : value(std::move(f)) {}
    bool ok() const { return value.index() == 0; }
    const ScriptValue& result() const { return std::get<ScriptValue>(value); }
    ScriptValue& result() { return std::get<ScriptValue>(value); }
    const ScriptFailure& failure() const { return std::get<ScriptFailure>(value); }
};

// ---- Host interfaces the rule engine implements and a script reaches through its bindings.
// Every method is called on the thread running the script, during evaluate().

/// `java` functions available in every context that need the engine (network, cookies, HTML
/// parsing). The pure ones (md5Encode, base64*, aes*, timeFormat, encodeURI, ...) belong to the
/// script layer. Network calls go through the source's headers, cookies and rate limit.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    /// java.ajax(url): a full URL rule (options included) fetched, the body text returned; a
    /// failure returns its words as the text instead (Legado does not throw there).
    virtual std::string ajax(std::string_view url_rule) = 0;
    /// java.ajaxAll(urls): each a URL rule, all fetched at once; a response object each, in
    /// the order of `url_rules`.
    virtual std::vector<std::shared_ptr<ResponseObject>>
    ajax_all(const std::vector<std::string>& url_rules) = 0;
    /// java.connect(url[, headersJson]): a URL rule fetched following redirects.
    virtual std::shared_ptr<ResponseObject> connect(std::string_view url_rule,
                                                    std::string_view headers_json) = 0;
    /// java.get/post/head(url, headers[, body]): one request, redirects not followed.
    virtual std::shared_ptr<ResponseObject> request(std::string_view method, std::string_view url,
                                                    const ScriptValue& headers,
                                                    std::string_view body) = 0;
    /// java.getCookie(url[, name]): the cookie header for url, or one cookie's value.
    virtual std::string get_cookie(std::string_view url, std::string_view name) = 0;
    /// org.jsoup.Jsoup.parse(html): a document as a single element.
    virtual std::shared_ptr<ElementsObject> parse_html(std::string_view html) = 0;
    /// java.log(x): into the debug trace.
    virtual void log(std::string_view text) = 0;
};

/// `java` in rule steps, `{{}}` of rules, init/content/replaceRegex and preUpdateJs: the rule
/// evaluator of the page being read.
class RuleHost {
public:
    virtual ~RuleHost() = default;
    /// java.getString(rule[, context[, isUrl]]): null `context` means the current one.
    virtual ScriptOutcome get_string(std::string_view rule, const ScriptValue* context,
                                     bool is_url) = 0;
    /// java.getStringList(rule[, context[, isUrl]]).
    virtual ScriptOutcome get_string_list(std::string_view rule, const ScriptValue* context,
                                          bool is_url) = 0;
    /// java.getElement(rule): the first element (or first AllInOne match).
    virtual ScriptOutcome get_element(std::string_view rule) = 0;
    /// java.getElements(rule).
    virtual ScriptOutcome get_elements(std::string_view rule) = 0;
    /// java.setContent(content[, baseUrl]): later getString calls read `content`.
    virtual void set_content(const ScriptValue& content, std::string_view base_url) = 0;
    /// java.setBaseUrl(url).
    virtual void set_base_url(std::string_view url) = 0;
    /// java.put(k, v): stored in the most specific holder (chapter, book, search page, source).
    virtual void put(std::string_view key, std::string_view value) = 0;
    /// java.get(k): first non-empty of chapter, book, search page, source; "" otherwise.
    virtual std::string get(std::string_view key) = 0;
    /// java.refreshTocUrl() / java.reGetBook(): only inside preUpdateJs; elsewhere a failure.
    virtual ScriptOutcome refresh_toc_url() = 0;
    virtual ScriptOutcome re_get_book() = 0;
};

/// `java` in URL templates, the option `js` and loginCheckJs: the request being built.
class RequestHost {
public:
    virtual ~RequestHost() = default;
    virtual std::string url() const = 0;
    /// `java.headerMap`: readable and mutable; a null value removes the header.
    virtual std::vector<std::pair<std::string, std::string>> header_map() const = 0;
    virtual void set_header(std::string_view name, const ScriptValue& value) = 0;
    /// java.initUrl(): evaluates the URL rule again.
    virtual void init_url() = 0;
    /// java.getStrResponse(): performs the request.
    virtual std::shared_ptr<ResponseObject> get_str_response() = 0;
};

/// `source`: the book source's fields and variables, and its login.
class SourceHost {
public:
    virtual ~SourceHost() = default;
    /// source.getKey(): bookSourceUrl.
    virtual std::string key() const = 0;
    /// A field of the source as imported (source.bookSourceComment ...); null when absent.
    virtual ScriptValue field(std::string_view name) const = 0;
    virtual std::string get_variable() const = 0;
    virtual void set_variable(std::string_view value) = 0;
    virtual void put(std::string_view key, std::string_view value) = 0;
    virtual std::string get(std::string_view key) const = 0;
    virtual ScriptValue login_info_map() const = 0;
    virtual std::string login_header() const = 0; ///< JSON text, "" when none
    virtual void put_login_header(std::string_view json) = 0;
    virtual void remove_login_header() = 0;
};

/// `cookie`: the cookie store, per registrable domain.
class CookieHost {
public:
    virtual ~CookieHost() = default;
    virtual std::string get_cookie(std::string_view url) = 0; ///< "a=1; b=2"
    virtual std::string get_key(std::string_view url, std::string_view name) = 0;
    virtual void set_cookie(std::string_view url, std::string_view cookies) = 0;     ///< replaces
    virtual void replace_cookie(std::string_view url, std::string_view cookies) = 0; ///< merges
    virtual void remove_cookie(std::string_view url) = 0;
};

/// `cache`: values kept across runs (put/get/delete) and for this run (…Memory).
class CacheHost {
public:
    virtual ~CacheHost() = default;
    /// `seconds` 0 keeps the value without end.
    virtual void put(std::string_view key, std::string_view value, std::int64_t seconds) = 0;
    virtual std::optional<std::string> get(std::string_view key) = 0;
    virtual void remove(std::string_view key) = 0;
    virtual void put_memory(std::string_view key, const ScriptValue& value) = 0;
    virtual ScriptValue get_memory(std::string_view key) = 0;
    virtual void remove_memory(std::string_view key) = 0;
};

/// `book` or `chapter`: the one being built or read. Fields by their Legado names (name,
/// author, bookUrl, tocUrl, origin, kind, intro, coverUrl, durChapterTitle, ...; title, url,
/// index, baseUrl, tag, isVolume for a chapter).
class RecordHost {
public:
    virtual ~RecordHost() = default;
    virtual ScriptValue get_field(std::string_view name) const = 0;
    virtual void set_field(std::string_view name, const ScriptValue& value) = 0;
    virtual std::string get_variable(std::string_view key) const = 0;
    virtual void put_variable(std::string_view key, std::string_view value) = 0;
    /// book.setReverseToc(b); ignored for a chapter.
    virtual void set_reverse_toc(bool reverse) = 0;
};

/// Which `java` a script sees.
enum class JavaRole {
    rule,    ///< the rule evaluator: ScriptHost + RuleHost
    request, ///< the request object: ScriptHost + RequestHost
    source,  ///< header, exploreUrl, loginUrl: ScriptHost only (Legado binds the source)
    none,    ///< formatJs
};

/// The names bound for one script. Pointers not set mean the name is bound to null.
struct ScriptBindings {
    JavaRole role = JavaRole::rule;
    ScriptValue result{};                  ///< step input / URL so far / response
    std::optional<std::string> base_url{}; ///< baseUrl
    ScriptValue src{};                     ///< current context: page text or item
    std::optional<std::string> key{};      ///< search keyword (URL templates of search only)
    std::optional<int> page{};             ///< page number (URL templates of search/explore)
    std::optional<std::string> title{};    ///< chapter.title
    std::optional<std::string> next_chapter_url{};
    ScriptHost* java = nullptr;
    RuleHost* rules = nullptr;      ///< with role rule
    RequestHost* request = nullptr; ///< with role request
    SourceHost* source = nullptr;
    CookieHost* cookie = nullptr;
    CacheHost* cache = nullptr;
    RecordHost* book = nullptr;
    RecordHost* chapter = nullptr;
    /// Further names (formatJs: index, gInt; login buttons: result map is `result`).
    std::vector<std::pair<std::string, ScriptValue>> extra{};
};

/// One evaluation.
struct ScriptCall {
    std::string_view code{};
    /// The source's jsLib, evaluated once per engine into a sealed scope beneath every script
    /// of that source (`library_key` = bookSourceUrl); JS text, any file list already fetched.
    std::string_view library_key{};
    std::string_view library_code{};
    ScriptBindings bindings{};
    std::chrono::milliseconds time_limit{10000};
    /// Where the code comes from, for messages: "source 笔趣阁 ruleToc.chapterName".
    std::string_view origin{};
};

/// A JavaScript engine. One thread at a time; evaluate() may be re-entered from a host call.
class ScriptEngine {
public:
    virtual ~ScriptEngine() = default;
    /// Runs `call.code` with its bindings and returns its completion value (undefined is null),
    /// or why there is none. Never throws; stops at the time limit.
    virtual ScriptOutcome evaluate(const ScriptCall& call) = 0;
};

/// Makes engines. Thread-safe.
class ScriptEngineFactory {
public:
    virtual ~ScriptEngineFactory() = default;
    virtual std::unique_ptr<ScriptEngine> create_engine() = 0;
};

/// One engine per calling thread, made on first use by the factory and kept until this object
/// ends. Thread-safe. Without a factory every evaluation fails with `no_engine`.
class ScriptEngines {
public:
    explicit ScriptEngines(std::shared_ptr<ScriptEngineFactory> factory = nullptr);
    ~ScriptEngines();
    ScriptEngines(const ScriptEngines&) = delete;
    ScriptEngines& operator=(const ScriptEngines&) = delete;

    bool available() const { return factory_ != nullptr; }
    /// Evaluates on the calling thread's engine.
    ScriptOutcome evaluate(const ScriptCall& call);

private:
    std::shared_ptr<ScriptEngineFactory> factory_;
    std::mutex mutex_;
    std::map<std::thread::id, std::unique_ptr<ScriptEngine>> engines_;
};

} // namespace tovani::legado
