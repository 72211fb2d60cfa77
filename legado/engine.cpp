/*
 * Runs the steps of book sources against the network and a script engine. An Engine holds the
 * options and one shared state per source URL: rate limiter, variables and the fetched JS library.
 * Each operation gets a Context that copies the options, points at that state, and lazily builds
 * the script hosts. Context methods chain together: fetch_url evaluates a URL rule, then fetch
 * builds headers and cookies, runs the option js, sends with retries and the rate permit, stores
 * Set-Cookie headers and decodes the body. fetch_first adds loginCheckJs on top of fetch, and the
 * free functions at the end tidy names, authors, word counts and flags.
 */
#include "legado/engine.h"

#include <chrono>
#include <ctime>

#include "legado/engine_context.h"
#include "legado/json_lenient.h"
#include "legado/regex.h"
#include "legado/request.h"
#include "legado/response_text.h"
#include "legado/script_hosts.h"
#include "legado/script_steps.h"
#include "legado/text_util.h"
#include "legado/url_resolve.h"

namespace tovani::legado {

// Defaults are filled in here so that every later use of options_.cookies and options_.cache can
// dereference without checking.
Engine::Engine(EngineOptions options) : options_(std::move(options)) {
    if (!options_.cookies) {
        options_.cookies = std::make_shared<CookieJar>();
    }
    if (!options_.cache) {
        options_.cache = std::make_shared<MemoryCacheHost>();
    }
}

Engine::Context Engine::make_context(const Source& source, std::string step, const Book* book,
                                     bool book_writable) {
    // state_for hands every context of the same source URL the same SourceState, so parallel
    // operations share one rate limiter, one variable store and one library text.
    return Context{.options = options_,
                   .source = source,
                   .state = state_for(source),
                   .step = std::move(step),
                   .book = book,
                   .book_writable = book_writable};
}

Engine::~Engine() = default;

std::string Engine::source_variable(const Source& source) {
    // Source variables live in the cache host keyed by the source URL.
    return legado::source_variable(*options_.cache, source.fields.url);
}

void Engine::set_source_variable(const Source& source, std::string_view value) {
    legado::set_source_variable(*options_.cache, source.fields.url, value);
}

// The state is created on first use under mutex_. concurrent_rate is parsed only then, so a later
// change to it under the same URL keeps the first limiter.
std::shared_ptr<Engine::SourceState> Engine::state_for(const Source& source) {
    std::lock_guard lock(mutex_);
    auto& state = states_[source.fields.url];
    if (!state) {
        state = std::make_shared<SourceState>(parse_rate(source.fields.concurrent_rate));
    }
    return state;
}

Failure Engine::Context::fail(FailureKind kind, std::string_view field, std::string detail,
                              int http_status) const {
    Failure f{.kind = kind,
              .source = source.label(),
              .step = step,
              .field = std::string(field),
              .detail = std::move(detail),
              .http_status = http_status};
    // Every failure made through fail is reported to the observer before it is returned, so
    // callers need not trace failures themselves.
    trace(TraceEvent{.kind = TraceEvent::Kind::failure,
                     .step = step,
                     .field = f.field,
                     .status = http_status,
                     .detail = f.text()});
    return f;
}

void Engine::Context::trace(TraceEvent event) const {
    if (options.observer) {
        // Events built without a step are filled with this context's step.
        if (event.step.empty()) {
            event.step = step;
        }
        options.observer->on_event(event);
    }
}

OperationHosts& Engine::Context::hosts() const {
    // Only the context that made the hosts and copies made after it share them; parallel pages
    // run on copies, so one mutex for every operation is taken rarely and briefly.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // The book host is added only when the context was made with a book, and it carries the
    // writability flag given to make_context.
    if (!hosts_made) {
        hosts_made = std::make_shared<OperationHosts>(*this);
        if (book) {
            hosts_made->book.emplace(*book, source.fields.url, book_writable);
        }
    }
    return *hosts_made;
}

ScriptBindings Engine::Context::script_bindings(JavaRole role) const {
    OperationHosts& h = hosts();
    // The bindings point into the hosts held by hosts_made, so they stay valid while this context
    // or one of its copies keeps that pointer.
    ScriptBindings bindings{.role = role,
                            .java = &h.java,
                            .source = &h.source,
                            .cookie = &h.cookie,
                            .cache = &h.cache,
                            .book = h.book ? &*h.book : nullptr};
    return bindings;
}

Outcome<ScriptValue> Engine::Context::run_script(std::string_view code, ScriptBindings bindings,
                                                 std::string_view field) const {
    // Without a script engine the step fails as not_runnable, quoting at most the first 80 bytes
    // of the code.
    if (!scripts_available()) {
        return fail(FailureKind::not_runnable, field,
                    "JavaScript needs a script engine: " + std::string(code.substr(0, 80)));
    }
    const std::string library = library_code();
    ScriptCall call{.code = code,
                    .library_key = source.fields.url,
                    .library_code = library,
                    .bindings = std::move(bindings),
                    .time_limit = options.script_time_limit,
                    .origin = field};
    ScriptOutcome outcome = options.scripts->evaluate(call);
    if (!outcome.ok()) {
        const ScriptFailure& f = outcome.failure();
        return fail(script_failure_kind(f.kind), field,
                    std::string("JavaScript ") + script_failure_name(f.kind) + ": " + f.detail);
    }
    // Input and output are cut to 200 bytes each for the trace, and the full code goes into the
    // detail.
    if (options.observer) {
        trace(TraceEvent{.kind = TraceEvent::Kind::script,
                         .field = std::string(field),
                         .values = {script_value_text(call.bindings.result).substr(0, 200),
                                    script_value_text(outcome.result()).substr(0, 200)},
                         .detail = std::string(code)});
    }
    return std::move(outcome.result());
}

Outcome<ScriptValue> Engine::Context::run_code(std::string_view text, ScriptBindings bindings,
                                               std::string_view field) const {
    // Text with no `@js:` or `<js>` piece is run whole as one script.
    if (!has_script_piece(text)) {
        return run_script(text, std::move(bindings), field);
    }
    // `@js:` and `<js>` pieces chained by `result`, text between them taken as it is.
    for (const ScriptSplitPiece& piece : split_script_pieces(text)) {
        if (piece.script) {
            auto value = run_script(piece.text, bindings, field);
            if (!value.ok()) {
                return value;
            }
            bindings.result = std::move(value).value();
        } else if (std::string_view literal = trim(piece.text); !literal.empty()) {
            bindings.result = ScriptValue(std::string(literal));
        }
    }
    return std::move(bindings.result);
}

std::string Engine::Context::library_code() const {
    const std::string_view text = trim(source.fields.js_lib);
    // Plain JS text is returned on every call without caching.
    if (!text.starts_with("{")) {
        return source.fields.js_lib;
    }
    // A map of names to URLs of JS files: fetched once per source, joined in the map's order.
    // Fetched without the lock (a fetch may run scripts that ask for the library again); when
    // two threads fetch at once the first to finish is kept.
    {
        std::lock_guard lock(state->library_mutex);
        if (state->library) {
            return *state->library;
        }
    }
    std::string joined;
    auto parsed = parse_json_lenient(text);
    // A text that starts with '{' but is not a JSON object is stored and used as script text.
    if (!parsed.ok() || !parsed.value.is_object()) {
        joined = source.fields.js_lib; // not a map: JS text after all
    } else {
        for (const auto& [name, url] : parsed.value.items()) {
            if (!url.is_string()) {
                continue;
            }
            // Each file goes through the full fetch path (source headers, cookies, rate limiter),
            // resolved against the source URL.
            auto page = fetch_url(url.get<std::string>(), source.fields.url, "jsLib");
            if (!page.ok()) {
                // Scripts that need the file fail naming what is missing; the others still run.
                trace(TraceEvent{.kind = TraceEvent::Kind::note,
                                 .field = "jsLib",
                                 .detail = "\"" + name + "\" left out: " + page.failure().text()});
                continue;
            }
            joined += page.value()->text();
            // The separator ends each file with a statement break, so a file lacking a final
            // newline or semicolon cannot run into the next one.
            joined += "\n;\n";
        }
    }
    // The lock is taken again: if another thread stored its text meanwhile, this thread's joined
    // text is dropped and both return the same library.
    std::lock_guard lock(state->library_mutex);
    if (!state->library) {
        state->library = std::move(joined);
    }
    return *state->library;
}

EvalServices Engine::Context::services(VariableScope scope) const {
    OperationHosts& h = hosts();
    EvalServices services;
    services.scripts = options.scripts;
    services.java = &h.java;
    services.source = &h.source;
    services.cookie = &h.cookie;
    services.cache = &h.cache;
    services.book = h.book ? &*h.book : nullptr;
    services.library_key = source.fields.url;
    // Building the library may fetch files, so it is skipped when no script engine could use it.
    if (scripts_available() && !source.fields.js_lib.empty()) {
        services.library_code = library_code();
    }
    services.script_time_limit = options.script_time_limit;
    // Whatever source store the caller put in the scope is replaced with this source's shared
    // variables.
    scope.source = &state->variables;
    services.variables = std::move(scope);
    services.source_label = source.label();
    services.step_label = step;
    if (options.observer) {
        // The callback captures `this`, so the returned services must not outlive the context.
        services.trace = [this](std::string_view field, std::string_view code,
                                std::string_view input, std::string_view output) {
            trace(TraceEvent{
                .kind = TraceEvent::Kind::script,
                .field = std::string(field),
                .values = {std::string(input.substr(0, 200)), std::string(output.substr(0, 200))},
                .detail = std::string(code)});
        };
    }
    return services;
}

Outcome<EvaluatedUrl> Engine::Context::evaluate_url(std::string_view rule, std::string_view field,
                                                    std::optional<std::string> key,
                                                    std::optional<int> page, VariableStore* scratch,
                                                    std::string_view base) const {
    // The script hook is set only when a script engine exists; otherwise the template is evaluated
    // without one.
    UrlTemplateInputs in{.key = key, .page = page};
    std::optional<UrlVariablesHost> variables;
    if (scripts_available()) {
        const Book* the_book = book;
        // The book is held as const, and its variable store is handed out as writable through
        // const_cast.
        variables.emplace(VariableScope{
            .book = the_book ? const_cast<VariableStore*>(&the_book->variables) : nullptr,
            .scratch = scratch,
            .source = &state->variables,
            .book_name = the_book ? &the_book->name : nullptr});
        // The lambda captures `variables`, `key`, `page` and `base` by reference, which is sound
        // only because evaluate_url_template uses it before this function returns.
        in.run_script = [&](std::string_view code, std::string_view result) -> ScriptOutcome {
            const std::string library = library_code();
            ScriptCall call{.code = code,
                            .library_key = source.fields.url,
                            .library_code = library,
                            .bindings = script_bindings(JavaRole::request),
                            .time_limit = options.script_time_limit,
                            .origin = field};
            call.bindings.result = ScriptValue(std::string(result));
            // Scripts in a URL rule see the given base as baseUrl, or the source URL when none is
            // given.
            call.bindings.base_url = std::string(base.empty() ? source.fields.url : base);
            call.bindings.key = key;
            call.bindings.page = page;
            call.bindings.rules = &*variables;
            return options.scripts->evaluate(call);
        };
    }
    auto out = evaluate_url_template(rule, in);
    if (!out.ok()) {
        Failure f = out.failure();
        // A template failure is rebuilt through fail so it is traced under this field.
        return fail(f.kind, field, f.detail);
    }
    return out;
}

Outcome<HeaderList> Engine::Context::source_headers() const {
    const std::string_view text = trim(source.fields.header);
    // A header text without a script prefix is read as JSON, and only its headers are used.
    if (!istarts_with(text, "@js:") && !istarts_with(text, "<js>")) {
        return parse_header_json(text).headers;
    }
    ScriptBindings bindings = script_bindings(JavaRole::source);
    bindings.base_url = source.fields.url;
    auto value = run_code(text, std::move(bindings), "header");
    if (!value.ok()) {
        return value.failure();
    }
    // A script may return a map of header names to values; any other value is read as its text
    // form of header JSON.
    if (const ScriptValue::Map* map = value.value().map()) {
        HeaderList headers;
        for (const auto& [name, v] : *map) {
            headers.emplace_back(name, script_value_text(v));
        }
        return headers;
    }
    return parse_header_json(script_value_text(value.value())).headers;
}

namespace {

FailureKind failure_kind(TransportFailureKind kind) {
    // Each transport kind maps to the failure kind of the same name.
    switch (kind) {
    case TransportFailureKind::bad_url:
        return FailureKind::bad_url;
    case TransportFailureKind::unreachable:
        return FailureKind::unreachable;
    case TransportFailureKind::timed_out:
        return FailureKind::timed_out;
    case TransportFailureKind::too_large:
        return FailureKind::too_large;
    case TransportFailureKind::redirect_loop:
        return FailureKind::redirect_loop;
    case TransportFailureKind::cancelled:
        return FailureKind::cancelled;
    }
    // A value outside the listed cases falls back to unreachable.
    return FailureKind::unreachable;
}

// Accepts the standard and the URL-safe alphabets together and skips any other character,
// including '=' padding and whitespace. A byte is emitted each time eight bits have gathered, and
// the remaining fewer than eight bits are dropped. For example, "TWE=": T=19 and W=22 give 12 bits
// and emit (19·64+22)>>4 = 77 'M'; E=4 brings 10 bits and emits 97 'a'; '=' is skipped, giving
// "Ma".
std::string base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        if (c == '+' || c == '-') {
            return 62;
        }
        if (c == '/' || c == '_') {
            return 63;
        }
        return -1;
    };
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) {
            continue;
        }
        // Older bits overflow out of the top of the unsigned buffer, but only the low byte below
        // `bits` is ever read.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::vector<std::string_view> header_values(const HeaderList& headers, std::string_view name) {
    return find_headers(headers, name);
}

} // namespace

Outcome<std::shared_ptr<const Page>> Engine::Context::fetch(const EvaluatedUrl& evaluated,
                                                            std::string_view base,
                                                            std::string_view field) const {
    const std::string url = resolve_url(base, evaluated.url);
    const UrlOptions& options_object = evaluated.options;
    // Options that failed to parse only add a note, and the request goes on with whatever was
    // read.
    if (!options_object.error.empty()) {
        trace(TraceEvent{.kind = TraceEvent::Kind::note,
                         .field = std::string(field),
                         .detail = "options ignored, they do not parse: " + options_object.error});
    }
    if (istarts_with(url, "data:")) {
        // A data: URL is read here, never sent.
        const auto comma = url.find(',');
        // The body is everything after the first comma. It is base64-decoded only when the part
        // before the comma names ";base64", and a URL with no comma yields an empty body.
        std::string body = comma == std::string::npos ? std::string() : url.substr(comma + 1);
        if (ifind(std::string_view(url).substr(0, comma), ";base64") != std::string_view::npos) {
            body = base64_decode(body);
        }
        // A non-empty `type` option turns the bytes into hex text, as for a fetched body.
        std::string text = options_object.type.empty() ? body : hex_text(body);
        return std::make_shared<const Page>(std::move(text), url);
    }
    if (!istarts_with(url, "http://") && !istarts_with(url, "https://")) {
        return fail(FailureKind::bad_url, field, "not an http(s) URL: \"" + url + "\"");
    }
    if (options_object.web_view) {
        return fail(FailureKind::not_runnable, field, "webView needs a browser: " + url);
    }
    // The source's headers: JSON text, or what its script returns.
    auto headers = source_headers();
    if (!headers.ok()) {
        return headers.failure();
    }
    HeaderList login_headers;
    if (std::string login = hosts().source.login_header(); !login.empty()) {
        login_headers = parse_header_json(login).headers;
    }

    // The source's own domain cookies are always sent. With the cookie jar enabled and a URL in
    // another registrable domain, that domain's cookies are appended: "x=1" and "y=2" give "x=1;
    // y=2". When both URLs share one domain, nothing is added twice.
    std::string cookies = options.cookies->header_for(source.fields.url);
    if (source.fields.enabled_cookie_jar &&
        cookie_domain(url) != cookie_domain(source.fields.url)) {
        const std::string host_cookies = options.cookies->header_for(url);
        if (!host_cookies.empty()) {
            cookies += (cookies.empty() ? "" : "; ") + host_cookies;
        }
    }
    RequestParts parts{.url = url,
                       .options = &options_object,
                       .source_headers = std::move(headers).value(),
                       .login_headers = std::move(login_headers),
                       .stored_cookies = std::move(cookies),
                       .user_agent = options.user_agent,
                       .time_limit = options.request_time_limit};
    Request request = build_request(parts);
    if (!trim(options_object.js).empty()) {
        // The option js runs last: `java` is the request, whose headers it may change; a value
        // it returns is the URL to fetch instead.
        RequestObjectHost host(request.url, request.headers, [this, &request, field] {
            return send_script_request(*this, request, field);
        });
        ScriptBindings bindings = script_bindings(JavaRole::request);
        bindings.request = &host;
        bindings.result = ScriptValue(request.url);
        bindings.base_url = url;
        auto value = run_script(options_object.js, std::move(bindings), field);
        if (!value.ok()) {
            return value.failure();
        }
        request.headers = host.headers();
        // A blank or empty return keeps the built URL. Any other return must be an absolute
        // http(s) URL, since it is not resolved against a base.
        if (const std::string replaced(trim(script_value_text(value.value()))); !replaced.empty()) {
            if (!istarts_with(replaced, "http://") && !istarts_with(replaced, "https://")) {
                return fail(FailureKind::bad_url, field,
                            "the option js gave a URL that is not http(s): \"" + replaced + "\"");
            }
            request.url = replaced;
        }
    }

    TransportResult result{TransportFailure{}};
    // retry=2 allows up to three sends. Each one first waits for a rate permit no later than now
    // plus the request time limit.
    const int attempts = 1 + options_object.retry;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto permit =
            state->rate.acquire(std::chrono::steady_clock::now() + options.request_time_limit);
        if (!permit) {
            return fail(FailureKind::timed_out, field,
                        "the source's concurrentRate left no turn in time: " + url);
        }
        trace(TraceEvent{.kind = TraceEvent::Kind::request,
                         .field = std::string(field),
                         .method = method_name(request.method),
                         .url = request.url,
                         .headers = request.headers,
                         .body = request.body});
        result = options.transport->send(request);
        if (result.ok()) {
            const Response& r = result.response();
            trace(TraceEvent{.kind = TraceEvent::Kind::response,
                             .field = std::string(field),
                             .url = r.final_url,
                             .headers = r.headers,
                             .status = r.status,
                             .detail = std::to_string(r.body.size()) + " bytes"});
            // Only a 2xx answer stops the loop early. A transport failure or another status is
            // retried, and after the last attempt a non-2xx response is still returned as a page.
            if (r.status >= 200 && r.status <= 299) {
                break;
            }
        }
    }
    // Only a transport failure on the last attempt makes the fetch fail.
    if (!result.ok()) {
        return fail(failure_kind(result.failure().kind), field,
                    std::string(transport_failure_name(result.failure().kind)) + ": " + url + " (" +
                        result.failure().detail + ")");
    }
    const Response& response = result.response();
    // The size limit is checked after the whole body has arrived.
    if (response.body.size() > options.max_page_bytes) {
        return fail(FailureKind::too_large, field,
                    url + " answered " + std::to_string(response.body.size()) +
                        " bytes, more than the " + std::to_string(options.max_page_bytes) +
                        " a page may have",
                    response.status);
    }
    if (source.fields.enabled_cookie_jar) {
        const auto set_cookies = header_values(response.headers, "Set-Cookie");
        if (!set_cookies.empty()) {
            // Cookies are stored under the domain of the final URL after redirects, stamped with
            // wall-clock seconds.
            options.cookies->store_response(response.final_url.empty() ? url : response.final_url,
                                            set_cookies,
                                            static_cast<std::int64_t>(std::time(nullptr)));
        }
    }
    std::string text = options_object.type.empty() ? response_text(response.body, response.headers)
                                                   : hex_text(response.body);
    return std::make_shared<const Page>(std::move(text),
                                        response.final_url.empty() ? url : response.final_url,
                                        response.status, response.headers);
}

Outcome<std::shared_ptr<const Page>> Engine::Context::fetch_url(std::string_view url,
                                                                std::string_view base,
                                                                std::string_view field) const {
    // A plain URL rule is evaluated with no key, page or scratch store.
    auto evaluated = evaluate_url(url, field, std::nullopt, std::nullopt, nullptr, base);
    if (!evaluated.ok()) {
        return evaluated.failure();
    }
    return fetch(evaluated.value(), base, field);
}

Outcome<std::shared_ptr<const Page>> Engine::Context::fetch_first(const EvaluatedUrl& url,
                                                                  std::string_view base,
                                                                  std::string_view field) const {
    auto page = fetch(url, base, field);
    // Without loginCheckJs, or when the fetch failed, the page is returned as it is.
    if (!page.ok() || is_blank(source.fields.login_check_js)) {
        return page;
    }
    // loginCheckJs sees the answer as `result` and returns the response to read: the same one,
    // or java.getStrResponse() after logging in again.
    const std::shared_ptr<const Page> first = page.value();
    auto response = page_response(*first);
    // Fetching again goes through fetch, not fetch_first, so loginCheckJs is not re-entered. A
    // failed refetch becomes a response with code 0 whose body and message are the failure text.
    RequestObjectHost host(first->url(), {}, [this, &url, base, field] {
        auto again = fetch(url, base, field);
        if (!again.ok()) {
            return std::shared_ptr<ResponseObject>(std::make_shared<HttpResponseObject>(
                0, url.url, HeaderList{}, again.failure().text(), std::string(),
                again.failure().text()));
        }
        return page_response(*again.value());
    });
    ScriptBindings bindings = script_bindings(JavaRole::request);
    bindings.request = &host;
    bindings.result = ScriptValue(std::shared_ptr<HostObject>(response));
    bindings.base_url = first->url();
    auto value = run_code(source.fields.login_check_js, std::move(bindings), "loginCheckJs");
    if (!value.ok()) {
        return value.failure();
    }
    const ScriptValue& v = value.value();
    // Returning null or the very response object it was given keeps the first page.
    if (v.is_null() || v.host() == response.get()) {
        return first;
    }
    if (HostObject* object = v.host(); object && object->kind() == HostKind::response) {
        const auto& answer = static_cast<const ResponseObject&>(*object);
        return std::make_shared<const Page>(answer.body(),
                                            answer.url().empty() ? first->url() : answer.url(),
                                            answer.code(), answer.headers());
    }
    // Any other value becomes the page body as text, with the first page's URL, status and
    // headers.
    return std::make_shared<const Page>(script_value_text(v), first->url(), first->status(),
                                        first->headers());
}

Outcome<std::shared_ptr<const Page>>
Engine::Context::fetch_url_first(std::string_view url, std::string_view base,
                                 std::string_view field) const {
    auto evaluated = evaluate_url(url, field, std::nullopt, std::nullopt, nullptr, base);
    if (!evaluated.ok()) {
        return evaluated.failure();
    }
    return fetch_first(evaluated.value(), base, field);
}

Outcome<std::string> decorative_string(const Engine::Context& context, RuleEvaluator& evaluator,
                                       const RuleProgram& program, std::string_view field,
                                       const StringOptions& options) {
    auto value = evaluator.get_string(program, field, options);
    // Only not_runnable failures are turned into an empty value with a note, while every other
    // failure still reaches the caller.
    if (!value.ok() && value.failure().kind == FailureKind::not_runnable) {
        context.trace(TraceEvent{.kind = TraceEvent::Kind::note,
                                 .field = std::string(field),
                                 .detail = "left empty: " + value.failure().detail});
        return std::string();
    }
    return value;
}

namespace {

const Regex& pattern(const char* text) {
    // Patterns of the program itself: they compile.
    std::string error;
    // The per-thread cache is keyed by the literal's address, not its text, and searched linearly;
    // each thread compiles a pattern once.
    static thread_local std::vector<std::pair<const char*, Regex>> cache;
    for (const auto& [key, regex] : cache) {
        if (key == text) {
            return regex;
        }
    }
    cache.emplace_back(text, *Regex::compile(text, error));
    return cache.back().second;
}

std::string remove(std::string text, const char* regex) {
    bool limit = false;
    // Whether the replacement hit a limit is not consulted.
    return pattern(regex).replace_all(text, "", limit);
}

} // namespace

std::string clean_name(std::string_view name) {
    // "斗破苍穹 作者：某人" loses the trailing author part and becomes "斗破苍穹". "书名 某人 著" becomes "书名"
    // through the second pattern.
    std::string out = remove(std::string(name), "\\s+作\\s*者.*");
    out = remove(std::move(out), "\\s+\\S+\\s+著");
    return std::string(trim_unicode(out));
}

std::string clean_author(std::string_view author) {
    // "作者：某人" becomes "某人", and "某人 著" also becomes "某人".
    std::string out = remove(std::string(author), "^\\s*作\\s*者[:：\\s]+");
    out = remove(std::move(out), "\\s+著");
    return std::string(trim_unicode(out));
}

std::string format_word_count(std::string_view count) {
    const std::string_view trimmed = trim(count);
    const auto n = parse_int64(trimmed);
    // Non-numeric or signed text is returned unchanged and untrimmed.
    if (!n || trimmed.starts_with("+") || trimmed.starts_with("-")) {
        return std::string(count);
    }
    // Counts above 10000 are shown in units of 万 with one decimal: 123456 gives "12.3万字". Exactly
    // 10000 gives "10000字".
    if (*n > 10000) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f万字", static_cast<double>(*n) / 10000.0);
        return buffer;
    }
    return std::to_string(*n) + "字";
}

bool truthy_flag(std::string_view value) {
    // Comparison is case-insensitive after trimming, so " False " is false. Any text outside the
    // listed words, such as "off", counts as true.
    const std::string lower = ascii_lower(trim(value));
    return !(lower.empty() || lower == "null" || lower == "false" || lower == "no" ||
             lower == "not" || lower == "0");
}

} // namespace tovani::legado
