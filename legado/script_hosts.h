#pragma once
// The engine's side of the script seam (script_engine.h): what `java`, `source`, `cookie`,
// `cache`, `book` and `chapter` do when a script of a source calls them. Network calls go
// through the operation's fetch: the source's headers, cookies and rate limit apply.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "legado/engine_context.h"
#include "legado/script_cache.h"
#include "legado/script_engine.h"

namespace tovani::legado {

/// An HTTP answer handed to a script.
class HttpResponseObject : public ResponseObject {
public:
    HttpResponseObject(int code, std::string url, HeaderList headers, std::string body,
                       std::string raw, std::string message = {})
        : code_(code), url_(std::move(url)), headers_(std::move(headers)), body_(std::move(body)),
          raw_(std::move(raw)), message_(std::move(message)) {}
    std::string text_value() const override { return body_; }
    std::string body() const override { return body_; }
    int code() const override { return code_; }
    std::string message() const override { return message_; }
    std::string url() const override { return url_; }
    std::vector<std::pair<std::string, std::string>> headers() const override { return headers_; }
    std::string header(std::string_view name) const override;
    std::vector<std::pair<std::string, std::string>> cookies() const override;
    std::string raw_body() const override { return raw_; }

private:
    int code_;
    std::string url_;
    HeaderList headers_;
    std::string body_;
    std::string raw_;
    std::string message_;
};

/// `java` functions that need the engine, for one operation.
class EngineScriptHost : public ScriptHost {
public:
    explicit EngineScriptHost(const Engine::Context& context) : context_(context) {}
    std::string ajax(std::string_view url_rule) override;
    std::vector<std::shared_ptr<ResponseObject>>
    ajax_all(const std::vector<std::string>& url_rules) override;
    std::shared_ptr<ResponseObject> connect(std::string_view url_rule,
                                            std::string_view headers_json) override;
    std::shared_ptr<ResponseObject> request(std::string_view method, std::string_view url,
                                            const ScriptValue& headers,
                                            std::string_view body) override;
    std::string get_cookie(std::string_view url, std::string_view name) override;
    std::shared_ptr<ElementsObject> parse_html(std::string_view html) override;
    void log(std::string_view text) override;

private:
    const Engine::Context& context_;
};

/// `source`.
class EngineSourceHost : public SourceHost {
public:
    explicit EngineSourceHost(const Engine::Context& context) : context_(context) {}
    std::string key() const override;
    ScriptValue field(std::string_view name) const override;
    std::string get_variable() const override;
    void set_variable(std::string_view value) override;
    void put(std::string_view key, std::string_view value) override;
    std::string get(std::string_view key) const override;
    ScriptValue login_info_map() const override;
    std::string login_header() const override;
    void put_login_header(std::string_view json) override;
    void remove_login_header() override;

private:
    const Engine::Context& context_;
};

/// `cookie`: the engine's cookie store.
class EngineCookieHost : public CookieHost {
public:
    explicit EngineCookieHost(CookieJar& jar) : jar_(jar) {}
    std::string get_cookie(std::string_view url) override { return jar_.header_for(url); }
    std::string get_key(std::string_view url, std::string_view name) override {
        return jar_.value_of(url, name);
    }
    void set_cookie(std::string_view url, std::string_view cookies) override {
        jar_.set(url, cookies);
    }
    void replace_cookie(std::string_view url, std::string_view cookies) override {
        jar_.merge(url, cookies);
    }
    void remove_cookie(std::string_view url) override { jar_.remove(url); }

private:
    CookieJar& jar_;
};

/// `cache`, kept in memory for the engine's life (both its kept and its memory halves).
/// Thread-safe.
class MemoryCacheHost : public CacheHost {
public:
    void put(std::string_view key, std::string_view value, std::int64_t seconds) override;
    std::optional<std::string> get(std::string_view key) override;
    void remove(std::string_view key) override;
    void put_memory(std::string_view key, const ScriptValue& value) override;
    ScriptValue get_memory(std::string_view key) override;
    void remove_memory(std::string_view key) override;

private:
    struct Entry {
        std::string value;
        std::chrono::steady_clock::time_point expires{};
        bool forever = true;
    };
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> kept_;
    std::map<std::string, ScriptValue, std::less<>> memory_;
};

/// `book`: a Book's fields by their Legado names. Its variables can always be put (they are
/// thread-safe and travel with the book); its fields change only when `writable` (book info,
/// TOC and the search result being built; content reads a book it does not own).
class BookRecord : public RecordHost {
public:
    BookRecord(const Book& book, std::string origin, bool writable)
        : book_(book), origin_(std::move(origin)), writable_(writable) {}
    ScriptValue get_field(std::string_view name) const override;
    void set_field(std::string_view name, const ScriptValue& value) override;
    std::string get_variable(std::string_view key) const override;
    void put_variable(std::string_view key, std::string_view value) override;
    void set_reverse_toc(bool reverse) override;

private:
    Book* mutable_book() const { return writable_ ? const_cast<Book*>(&book_) : nullptr; }

    const Book& book_;
    std::string origin_;
    bool writable_;
};

/// `chapter`: a Chapter's fields by their Legado names.
class ChapterRecord : public RecordHost {
public:
    explicit ChapterRecord(Chapter& chapter) : chapter_(chapter) {}
    ScriptValue get_field(std::string_view name) const override;
    void set_field(std::string_view name, const ScriptValue& value) override;
    std::string get_variable(std::string_view key) const override;
    void put_variable(std::string_view key, std::string_view value) override;
    void set_reverse_toc(bool) override {}

private:
    Chapter& chapter_;
};

/// `java` as the request object (the URL option js, loginCheckJs): the request's URL and its
/// headers, which the script may change, and getStrResponse() performing it.
class RequestObjectHost : public RequestHost {
public:
    using Perform = std::function<std::shared_ptr<ResponseObject>()>;
    RequestObjectHost(std::string url, HeaderList headers, Perform perform)
        : url_(std::move(url)), headers_(std::move(headers)), perform_(std::move(perform)) {}
    std::string url() const override { return url_; }
    std::vector<std::pair<std::string, std::string>> header_map() const override {
        return headers_;
    }
    void set_header(std::string_view name, const ScriptValue& value) override;
    void init_url() override {} // the URL was evaluated already; nothing is left to redo
    std::shared_ptr<ResponseObject> get_str_response() override { return perform_(); }

    const HeaderList& headers() const { return headers_; }

private:
    std::string url_;
    HeaderList headers_;
    Perform perform_;
};

/// `java` of URL templates: java.put/java.get reach the variables (values put while a search
/// URL is made travel to every result); the rule functions have no page to read here.
class UrlVariablesHost : public RuleHost {
public:
    explicit UrlVariablesHost(VariableScope scope) : scope_(scope) {}
    ScriptOutcome get_string(std::string_view, const ScriptValue*, bool) override {
        return no_page("java.getString");
    }
    ScriptOutcome get_string_list(std::string_view, const ScriptValue*, bool) override {
        return no_page("java.getStringList");
    }
    ScriptOutcome get_element(std::string_view) override { return no_page("java.getElement"); }
    ScriptOutcome get_elements(std::string_view) override { return no_page("java.getElements"); }
    void set_content(const ScriptValue&, std::string_view) override {}
    void set_base_url(std::string_view) override {}
    void put(std::string_view key, std::string_view value) override { scope_.put(key, value); }
    std::string get(std::string_view key) override { return scope_.get(key); }
    ScriptOutcome refresh_toc_url() override { return no_page("java.refreshTocUrl"); }
    ScriptOutcome re_get_book() override { return no_page("java.reGetBook"); }

private:
    static ScriptOutcome no_page(const char* function) {
        return ScriptFailure{.kind = ScriptFailureKind::host_failed,
                             .detail = std::string(function) + " has no page in a URL"};
    }
    VariableScope scope_;
};

/// The hosts of one operation; made on first use by Context::hosts.
struct OperationHosts {
    explicit OperationHosts(const Engine::Context& context)
        : java(context), source(context), cookie(*context.options.cookies),
          cache(*context.options.cache, context.source.fields.url) {}
    EngineScriptHost java;
    EngineSourceHost source;
    EngineCookieHost cookie;
    SourceCacheHost cache;            ///< the source's keys of the engine's cache
    std::optional<BookRecord> book{}; ///< the operation's book, when it has one
};

/// One request as given, through the source's rate limit, the trace and the cookie store
/// (java.get/post/head, getStrResponse of the URL option js). A failure is a response with
/// code 0 and the failure's words as its body.
std::shared_ptr<ResponseObject> send_script_request(const Engine::Context& context,
                                                    const Request& request, std::string_view field);

/// The source's variable (source.getVariable/setVariable), kept in `cache` under the source.
std::string source_variable(CacheHost& cache, std::string_view source_key);
void set_source_variable(CacheHost& cache, std::string_view source_key, std::string_view value);

/// A fetched page as a script's response object.
std::shared_ptr<ResponseObject> page_response(const Page& page);

} // namespace tovani::legado
