/*
 * Implements what a source's scripts reach through `java`, `source`, `cache`, `book` and
 * `chapter`. Rule-based calls (ajax, ajaxAll, connect) evaluate URL templates and fetch through
 * the operation's context. Raw calls (java.get/post/head) build a Request and pass it to
 * send_script_request, which takes a rate permit, traces the request, sends it through the
 * transport and stores any cookies. Every network failure becomes an HttpResponseObject with code
 * 0 and the failure text as both body and message. Shared state lives in the context: `state`
 * holds the rate limiter, variables, mutex and fallback login header, and `options` holds the
 * cookie jar, cache and login store.
 */
#include "legado/script_hosts.h"

#include <ctime>
#include <functional>
#include <optional>

#include "legado/json_lenient.h"
#include "legado/page.h"
#include "legado/request.h"
#include "legado/response_text.h"
#include "legado/script_objects.h"
#include "legado/source_fields.h"
#include "legado/text_util.h"
#include "legado/url_resolve.h"
#include "legado/user_agent.h"

namespace tovani::legado {

// Returns an empty string when the header is absent, so an absent header and an empty one look the
// same to a script.
std::string HttpResponseObject::header(std::string_view name) const {
    auto value = find_header(headers_, name);
    return value ? std::string(*value) : std::string();
}

std::vector<std::pair<std::string, std::string>> HttpResponseObject::cookies() const {
    std::vector<std::pair<std::string, std::string>> out;
    // Keeps only the name=value pair before the first ';' of each Set-Cookie header. For example,
    // "sid = abc; Path=/" yields ("sid", "abc"), and an entry with no '=' is dropped.
    for (std::string_view set_cookie : find_headers(headers_, "Set-Cookie")) {
        const std::string_view first = trim(set_cookie.substr(0, set_cookie.find(';')));
        const auto eq = first.find('=');
        if (eq != std::string_view::npos) {
            out.emplace_back(std::string(trim(first.substr(0, eq))),
                             std::string(trim(first.substr(eq + 1))));
        }
    }
    return out;
}

namespace {

// A failure response has code 0, no headers and an empty raw body; the failure's text is both the
// body and the message.
std::shared_ptr<ResponseObject> failed_response(std::string url, const Failure& failure) {
    return std::make_shared<HttpResponseObject>(0, std::move(url), HeaderList{}, failure.text(),
                                                std::string(), failure.text());
}

} // namespace

std::string EngineScriptHost::ajax(std::string_view url_rule) {
    // java.ajax has no base: the URL must be absolute. Its failure is its text, not a throw.
    auto page = context_.fetch_url(url_rule, "", "java.ajax");
    // On failure the script gets the failure text in place of the page text, with nothing to tell
    // the two apart.
    if (!page.ok()) {
        return page.failure().text();
    }
    return page.value()->text();
}

std::vector<std::shared_ptr<ResponseObject>>
EngineScriptHost::ajax_all(const std::vector<std::string>& url_rules) {
    // The URLs are made here in turn, as their templates may run scripts of this thread; the
    // fetches run at once through the engine's executor, which bounds how many.
    std::vector<std::shared_ptr<ResponseObject>> out(url_rules.size());
    // An empty slot marks a URL that failed to evaluate. Its `out` slot already holds a failure
    // response, so results stay in the order of `url_rules`.
    std::vector<std::optional<EvaluatedUrl>> urls(url_rules.size());
    for (std::size_t i = 0; i < url_rules.size(); ++i) {
        auto evaluated = context_.evaluate_url(url_rules[i], "java.ajaxAll");
        if (evaluated.ok()) {
            urls[i].emplace(std::move(evaluated).value());
        } else {
            out[i] = failed_response(url_rules[i], evaluated.failure());
        }
    }
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (!urls[i]) {
            continue;
        }
        // The task captures `urls` and `out` by reference, so the executor must finish every task
        // before it returns. Each task writes only its own slot `i`, so the tasks need no lock
        // between them.
        tasks.emplace_back([this, &urls, &out, i] {
            // Each task fetches through its own copy of the context, so concurrent fetches never
            // share one Context object.
            Engine::Context own = context_;
            auto page = own.fetch(*urls[i], "", "java.ajaxAll");
            out[i] = page.ok() ? page_response(*page.value())
                               : failed_response(urls[i]->url, page.failure());
        });
    }
    // The executor is used only for two or more fetches. With no executor, or with zero or one
    // task, the tasks run in turn on this thread.
    if (context_.options.executor && tasks.size() > 1) {
        context_.options.executor(tasks);
    } else {
        for (auto& task : tasks) {
            task();
        }
    }
    return out;
}

std::shared_ptr<ResponseObject> EngineScriptHost::connect(std::string_view url_rule,
                                                          std::string_view headers_json) {
    auto evaluated = context_.evaluate_url(url_rule, "java.connect");
    if (!evaluated.ok()) {
        return failed_response(std::string(url_rule), evaluated.failure());
    }
    EvaluatedUrl url = std::move(evaluated).value();
    // Headers from the JSON are appended after the URL's own headers without replacing them, so
    // one name may then appear twice.
    for (auto& [name, value] : parse_header_json(headers_json).headers) {
        url.options.headers.emplace_back(std::move(name), std::move(value));
    }
    auto page = context_.fetch(url, "", "java.connect");
    if (!page.ok()) {
        return failed_response(url.url, page.failure());
    }
    return page_response(*page.value());
}

std::shared_ptr<ResponseObject> EngineScriptHost::request(std::string_view method,
                                                          std::string_view url,
                                                          const ScriptValue& headers,
                                                          std::string_view body) {
    // java.get/post/head: one request as given, redirects not followed (scripts read Location).
    const std::string absolute = std::string(trim(url));
    if (!istarts_with(absolute, "http://") && !istarts_with(absolute, "https://")) {
        return failed_response(absolute,
                               context_.fail(FailureKind::bad_url, "java." + std::string(method),
                                             "not an absolute http(s) URL: " + absolute));
    }
    Request request{.url = absolute,
                    .follow_redirects = false,
                    .time_limit = context_.options.request_time_limit};
    const std::string lower = ascii_lower(method);
    // Any method other than post or head, in any case, falls back to GET. For example, "PUT" sends
    // a GET.
    request.method = lower == "post"   ? HttpMethod::post
                     : lower == "head" ? HttpMethod::head
                                       : HttpMethod::get;
    // Headers may come as a map, with each value turned to text, or as a JSON string. Any other
    // value leaves the request without script headers.
    if (const ScriptValue::Map* map = headers.map()) {
        for (const auto& [name, value] : *map) {
            request.headers.emplace_back(name, script_value_text(value));
        }
    } else if (const std::string* text = headers.string()) {
        request.headers = parse_header_json(*text).headers;
    }
    // The default User-Agent is added only when the script set none; an empty configured agent
    // falls back to default_user_agent().
    if (!find_header(request.headers, "User-Agent")) {
        request.headers.emplace_back("User-Agent", context_.options.user_agent.empty()
                                                       ? std::string(default_user_agent())
                                                       : context_.options.user_agent);
    }
    // Cookies are looked up for the source's own URL, not the request URL, and a Cookie header set
    // by the script wins over them.
    if (std::string cookies = context_.options.cookies->header_for(context_.source.fields.url);
        !cookies.empty() && !find_header(request.headers, "Cookie")) {
        request.headers.emplace_back("Cookie", std::move(cookies));
    }
    // The body is attached whatever the method, HEAD and GET included.
    request.body = std::string(body);
    return send_script_request(context_, request, "java." + std::string(method));
}

std::shared_ptr<ResponseObject> send_script_request(const Engine::Context& context,
                                                    const Request& request,
                                                    std::string_view field) {
    // Waits for a rate permit until one request time limit from now. If none comes, the call fails
    // as timed_out and nothing is sent or traced.
    auto permit = context.state->rate.acquire(std::chrono::steady_clock::now() +
                                              context.options.request_time_limit);
    if (!permit) {
        return failed_response(request.url, context.fail(FailureKind::timed_out, field,
                                                         "no turn under concurrentRate"));
    }
    // The trace records the headers as sent, including the added User-Agent and Cookie.
    context.trace(TraceEvent{.kind = TraceEvent::Kind::request,
                             .field = std::string(field),
                             .method = method_name(request.method),
                             .url = request.url,
                             .headers = request.headers,
                             .body = request.body});
    TransportResult result = context.options.transport->send(request);
    if (!result.ok()) {
        return failed_response(
            request.url, context.fail(FailureKind::unreachable, field, result.failure().detail));
    }
    const Response& r = result.response();
    // Set-Cookie headers are stored only when the source enables its cookie jar. They are stored
    // under the final URL after any redirect, or under the request URL when the transport reports
    // none, stamped with the current time in seconds.
    if (context.source.fields.enabled_cookie_jar) {
        context.options.cookies->store_response(r.final_url.empty() ? request.url : r.final_url,
                                                find_headers(r.headers, "Set-Cookie"),
                                                static_cast<std::int64_t>(std::time(nullptr)));
    }
    // The body is decoded to text from the bytes and headers, while the undecoded bytes stay
    // available as raw_body.
    return std::make_shared<HttpResponseObject>(
        r.status, r.final_url.empty() ? request.url : r.final_url, r.headers,
        response_text(r.body, r.headers), r.body);
}

// The page's text serves as both body and raw body, so raw_body here is decoded text; the message
// is empty.
std::shared_ptr<ResponseObject> page_response(const Page& page) {
    return std::make_shared<HttpResponseObject>(page.status(), page.url(), page.headers(),
                                                page.text(), page.text());
}

void RequestObjectHost::set_header(std::string_view name, const ScriptValue& value) {
    // Drops every header whose name matches exactly, case included, then appends one; a null value
    // only deletes. Setting "Referer" twice leaves a single Referer at the end of the list.
    std::erase_if(headers_, [&](const auto& h) { return h.first == name; });
    if (!value.is_null()) {
        headers_.emplace_back(std::string(name), script_value_text(value));
    }
}

std::string EngineScriptHost::get_cookie(std::string_view url, std::string_view name) {
    // An empty name returns the whole Cookie header for the URL; otherwise it returns that one
    // cookie's value.
    return name.empty() ? context_.options.cookies->header_for(url)
                        : context_.options.cookies->value_of(url, name);
}

std::shared_ptr<ElementsObject> EngineScriptHost::parse_html(std::string_view html) {
    auto document = legado::parse_html(html);
    // The node object holds the parsed document alongside its root node, which keeps the tree
    // alive while the script uses it.
    return std::make_shared<NodeObject>(document, std::vector<html::Node>{document->root()}, true);
}

void EngineScriptHost::log(std::string_view text) {
    context_.trace(TraceEvent{.kind = TraceEvent::Kind::note, .detail = std::string(text)});
}

std::string EngineSourceHost::key() const {
    return context_.source.fields.url;
}

// Finds the name by a linear search of the top-level fields. String and bool members pass through
// as they are, and any other member type is converted to a double; an unknown name gives a null
// value.
ScriptValue EngineSourceHost::field(std::string_view name) const {
    const BookSource& s = context_.source.fields;
    for (const TopField& f : top_fields()) {
        if (name == f.key) {
            return std::visit(
                [&](auto member) -> ScriptValue {
                    using T = std::decay_t<decltype(s.*member)>;
                    if constexpr (std::is_same_v<T, std::string>) {
                        return ScriptValue(s.*member);
                    } else if constexpr (std::is_same_v<T, bool>) {
                        return ScriptValue(s.*member);
                    } else {
                        return ScriptValue(static_cast<double>(s.*member));
                    }
                },
                f.member);
        }
    }
    return {};
}

std::string EngineSourceHost::get_variable() const {
    return source_variable(*context_.options.cache, context_.source.fields.url);
}

void EngineSourceHost::set_variable(std::string_view value) {
    set_source_variable(*context_.options.cache, context_.source.fields.url, value);
}

// The source's variable lives in its cache (kept across runs when the cache is), under a key
// that scripts reading their cache do not meet by chance.
constexpr std::string_view source_variable_key = "\x1esourceVariable";

// The view scopes keys to this source, and a missing variable reads as an empty string.
std::string source_variable(CacheHost& cache, std::string_view source_key) {
    SourceCacheHost view(cache, source_key);
    return view.get(source_variable_key).value_or("");
}

void set_source_variable(CacheHost& cache, std::string_view source_key, std::string_view value) {
    SourceCacheHost view(cache, source_key);
    // A lifetime of 0 seconds means no expiry for MemoryCacheHost, which treats any value of 0 or
    // less as forever.
    view.put(source_variable_key, value, 0);
}

// These variables live in the operation state's variable store, apart from the source variable
// kept in the cache.
void EngineSourceHost::put(std::string_view key, std::string_view value) {
    context_.state->variables.put(key, value);
}

std::string EngineSourceHost::get(std::string_view key) const {
    return context_.state->variables.get(key);
}

ScriptValue EngineSourceHost::login_info_map() const {
    ScriptValue::Map map;
    // With no login store, the map is empty.
    if (LoginStore* store = context_.options.logins) {
        for (auto& [name, value] : store->login_info(context_.source.fields.url)) {
            map.emplace_back(std::move(name), ScriptValue(std::move(value)));
        }
    }
    return ScriptValue(std::move(map));
}

std::string EngineSourceHost::login_header() const {
    // With no login store, the header falls back to the copy in the engine state, read under its
    // mutex.
    if (LoginStore* store = context_.options.logins) {
        return store->login_header(context_.source.fields.url);
    }
    std::lock_guard lock(context_.state->mutex);
    return context_.state->login_header;
}

void EngineSourceHost::put_login_header(std::string_view json) {
    // A Cookie among the login headers goes to the cookie store of the source's domain.
    for (const auto& [name, value] : parse_header_json(json).headers) {
        // The Cookie name is matched case-insensitively and merged into the jar whether or not a
        // login store exists; the JSON is still saved whole, Cookie included.
        if (iequals(name, "Cookie")) {
            context_.options.cookies->merge(context_.source.fields.url, value);
        }
    }
    if (LoginStore* store = context_.options.logins) {
        store->set_login_header(context_.source.fields.url, json);
        return;
    }
    std::lock_guard lock(context_.state->mutex);
    context_.state->login_header = std::string(json);
}

void EngineSourceHost::remove_login_header() {
    if (LoginStore* store = context_.options.logins) {
        // Removal stores an empty header rather than deleting the entry.
        store->set_login_header(context_.source.fields.url, "");
        return;
    }
    std::lock_guard lock(context_.state->mutex);
    context_.state->login_header.clear();
}

void MemoryCacheHost::put(std::string_view key, std::string_view value, std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier value and expiry. A lifetime of 60 seconds expires one minute after the
    // put on the steady clock, and 0 or less keeps the entry forever.
    kept_.insert_or_assign(std::string(key), Entry{.value = std::string(value),
                                                   .expires = std::chrono::steady_clock::now() +
                                                              std::chrono::seconds(seconds),
                                                   .forever = seconds <= 0});
}

std::optional<std::string> MemoryCacheHost::get(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(key);
    if (it == kept_.end()) {
        return std::nullopt;
    }
    // Expired entries are erased only when read, so they linger until read or removed; an entry
    // read at its exact expiry counts as expired.
    if (!it->second.forever && std::chrono::steady_clock::now() >= it->second.expires) {
        kept_.erase(it);
        return std::nullopt;
    }
    return it->second.value;
}

void MemoryCacheHost::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto it = kept_.find(key); it != kept_.end()) {
        kept_.erase(it);
    }
}

void MemoryCacheHost::put_memory(std::string_view key, const ScriptValue& value) {
    std::lock_guard lock(mutex_);
    // The memory half keeps script values as they are, with no expiry.
    memory_.insert_or_assign(std::string(key), value);
}

ScriptValue MemoryCacheHost::get_memory(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = memory_.find(key);
    return it == memory_.end() ? ScriptValue() : it->second;
}

void MemoryCacheHost::remove_memory(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto it = memory_.find(key); it != memory_.end()) {
        memory_.erase(it);
    }
}

// Maps Legado field names to Book members, with "origin" taken from the record itself and
// "variable" given as the variables' JSON; an unknown name gives null.
ScriptValue BookRecord::get_field(std::string_view name) const {
    if (name == "name") {
        return ScriptValue(book_.name);
    }
    if (name == "author") {
        return ScriptValue(book_.author);
    }
    if (name == "bookUrl") {
        return ScriptValue(book_.url);
    }
    if (name == "tocUrl") {
        return ScriptValue(book_.toc_url);
    }
    if (name == "origin") {
        return ScriptValue(origin_);
    }
    if (name == "kind") {
        return ScriptValue(book_.kind);
    }
    if (name == "intro") {
        return ScriptValue(book_.intro);
    }
    if (name == "coverUrl") {
        return ScriptValue(book_.cover_url);
    }
    if (name == "wordCount") {
        return ScriptValue(book_.word_count);
    }
    if (name == "latestChapterTitle") {
        return ScriptValue(book_.last_chapter);
    }
    if (name == "variable") {
        return ScriptValue(book_.variables.to_json());
    }
    return {};
}

void BookRecord::set_field(std::string_view name, const ScriptValue& value) {
    Book* book = mutable_book();
    // A read-only record ignores every write. Only six names can be written, so bookUrl, origin,
    // wordCount and latestChapterTitle stay read-only even on a writable record.
    if (!book) {
        return;
    }
    const std::string text = script_value_text(value);
    if (name == "name") {
        book->name = text;
    } else if (name == "author") {
        book->author = text;
    } else if (name == "tocUrl") {
        book->toc_url = text;
    } else if (name == "kind") {
        book->kind = text;
    } else if (name == "intro") {
        book->intro = text;
    } else if (name == "coverUrl") {
        book->cover_url = text;
    }
}

std::string BookRecord::get_variable(std::string_view key) const {
    return book_.variables.get(key);
}

void BookRecord::put_variable(std::string_view key, std::string_view value) {
    // VariableStore is thread-safe and the book's variables travel with it to every stage.
    const_cast<VariableStore&>(book_.variables).put(key, value);
}

void BookRecord::set_reverse_toc(bool reverse) {
    // Like set_field, this has no effect when the record is not writable.
    if (Book* book = mutable_book()) {
        book->reverse_toc = reverse;
    }
}

ScriptValue ChapterRecord::get_field(std::string_view name) const {
    if (name == "title") {
        return ScriptValue(chapter_.name);
    }
    if (name == "url") {
        // Returns the chapter's raw URL as stored, not a resolved one.
        return ScriptValue(chapter_.raw_url);
    }
    if (name == "index") {
        // Turns the 1-based number into a 0-based index: number 5 gives index 4, and 0 or below
        // gives 0.
        return ScriptValue(chapter_.number > 0 ? chapter_.number - 1 : 0);
    }
    if (name == "baseUrl") {
        return ScriptValue(chapter_.base_url);
    }
    if (name == "tag") {
        return ScriptValue(chapter_.tag);
    }
    if (name == "isVolume") {
        return ScriptValue(chapter_.volume);
    }
    if (name == "isVip") {
        return ScriptValue(chapter_.vip);
    }
    return {};
}

void ChapterRecord::set_field(std::string_view name, const ScriptValue& value) {
    // Only title, url and tag can be written; other names are ignored, and values are stored as
    // text.
    if (name == "title") {
        chapter_.name = script_value_text(value);
    } else if (name == "url") {
        chapter_.raw_url = script_value_text(value);
    } else if (name == "tag") {
        chapter_.tag = script_value_text(value);
    }
}

std::string ChapterRecord::get_variable(std::string_view key) const {
    return chapter_.variables.get(key);
}

void ChapterRecord::put_variable(std::string_view key, std::string_view value) {
    chapter_.variables.put(key, value);
}

} // namespace tovani::legado
