#include "legado/engine.h"

#include <chrono>
#include <ctime>

#include "legado/engine_context.h"
#include "legado/regex.h"
#include "legado/request.h"
#include "legado/response_text.h"
#include "legado/text_util.h"
#include "legado/url_resolve.h"

namespace tovani::legado {

Engine::Engine(EngineOptions options) : options_(std::move(options)) {
    if (!options_.cookies) {
        options_.cookies = std::make_shared<CookieJar>();
    }
}

Engine::~Engine() = default;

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
    trace(TraceEvent{.kind = TraceEvent::Kind::failure,
                     .step = step,
                     .field = f.field,
                     .status = http_status,
                     .detail = f.text()});
    return f;
}

void Engine::Context::trace(TraceEvent event) const {
    if (options.observer) {
        if (event.step.empty()) {
            event.step = step;
        }
        options.observer->on_event(event);
    }
}

EvalServices Engine::Context::services(VariableScope scope) const {
    EvalServices services;
    services.scripts = options.scripts;
    services.library_key = source.fields.url;
    services.library_code = source.fields.js_lib;
    services.script_time_limit = options.script_time_limit;
    scope.source = &state->variables;
    services.variables = std::move(scope);
    services.source_label = source.label();
    services.step_label = step;
    if (options.observer) {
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
                                                    std::optional<int> page,
                                                    VariableStore* scratch) const {
    UrlTemplateInputs in{.key = key, .page = page};
    if (options.scripts && options.scripts->available()) {
        in.run_script = [&](std::string_view code, std::string_view result) -> ScriptOutcome {
            ScriptCall call{.code = code,
                            .library_key = source.fields.url,
                            .library_code = source.fields.js_lib,
                            .time_limit = options.script_time_limit,
                            .origin = field};
            call.bindings.role = JavaRole::request;
            call.bindings.result = ScriptValue(std::string(result));
            call.bindings.base_url = source.fields.url;
            call.bindings.key = key;
            call.bindings.page = page;
            (void)scratch;
            return options.scripts->evaluate(call);
        };
    }
    auto out = evaluate_url_template(rule, in);
    if (!out.ok()) {
        Failure f = out.failure();
        return fail(f.kind, field, f.detail);
    }
    return out;
}

namespace {

FailureKind failure_kind(TransportFailureKind kind) {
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
    return FailureKind::unreachable;
}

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
    if (!options_object.error.empty()) {
        trace(TraceEvent{.kind = TraceEvent::Kind::note,
                         .field = std::string(field),
                         .detail = "options ignored, they do not parse: " + options_object.error});
    }
    if (istarts_with(url, "data:")) {
        // A data: URL is read here, never sent.
        const auto comma = url.find(',');
        std::string body = comma == std::string::npos ? std::string() : url.substr(comma + 1);
        if (ifind(std::string_view(url).substr(0, comma), ";base64") != std::string_view::npos) {
            body = base64_decode(body);
        }
        std::string text = options_object.type.empty() ? body : hex_text(body);
        return std::make_shared<const Page>(std::move(text), url);
    }
    if (!istarts_with(url, "http://") && !istarts_with(url, "https://")) {
        return fail(FailureKind::bad_url, field, "not an http(s) URL: \"" + url + "\"");
    }
    if (options_object.web_view) {
        return fail(FailureKind::not_runnable, field, "webView needs a browser: " + url);
    }
    if (!trim(options_object.js).empty()) {
        return fail(FailureKind::not_runnable, field,
                    "the URL option js needs the script engine's request object: " + url);
    }

    // The source's headers: JSON text, or what its script returns.
    HeaderList source_headers;
    const std::string_view header_text = trim(source.fields.header);
    if (istarts_with(header_text, "@js:") || istarts_with(header_text, "<js>")) {
        return fail(FailureKind::not_runnable, "header",
                    "a header made by JavaScript needs the script engine");
    }
    source_headers = parse_header_json(header_text).headers;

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
                       .source_headers = std::move(source_headers),
                       .stored_cookies = std::move(cookies),
                       .user_agent = options.user_agent,
                       .time_limit = options.request_time_limit};
    const Request request = build_request(parts);

    TransportResult result{TransportFailure{}};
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
            if (r.status >= 200 && r.status <= 299) {
                break;
            }
        }
    }
    if (!result.ok()) {
        return fail(failure_kind(result.failure().kind), field,
                    std::string(transport_failure_name(result.failure().kind)) + ": " + url + " (" +
                        result.failure().detail + ")");
    }
    const Response& response = result.response();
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
            options.cookies->store_response(response.final_url.empty() ? url : response.final_url,
                                            set_cookies,
                                            static_cast<std::int64_t>(std::time(nullptr)));
        }
    }
    std::string text = options_object.type.empty() ? response_text(response.body, response.headers)
                                                   : hex_text(response.body);
    return std::make_shared<const Page>(
        std::move(text), response.final_url.empty() ? url : response.final_url, response.status);
}

Outcome<std::shared_ptr<const Page>> Engine::Context::fetch_url(std::string_view url,
                                                                std::string_view base,
                                                                std::string_view field) const {
    auto evaluated = evaluate_url(url, field);
    if (!evaluated.ok()) {
        return evaluated.failure();
    }
    return fetch(evaluated.value(), base, field);
}

Outcome<std::string> decorative_string(const Engine::Context& context, RuleEvaluator& evaluator,
                                       const RuleProgram& program, std::string_view field,
                                       const StringOptions& options) {
    auto value = evaluator.get_string(program, field, options);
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
    return pattern(regex).replace_all(text, "", limit);
}

} // namespace

std::string clean_name(std::string_view name) {
    std::string out = remove(std::string(name), "\\s+作\\s*者.*");
    out = remove(std::move(out), "\\s+\\S+\\s+著");
    return std::string(trim_unicode(out));
}

std::string clean_author(std::string_view author) {
    std::string out = remove(std::string(author), "^\\s*作\\s*者[:：\\s]+");
    out = remove(std::move(out), "\\s+著");
    return std::string(trim_unicode(out));
}

std::string format_word_count(std::string_view count) {
    const std::string_view trimmed = trim(count);
    const auto n = parse_int64(trimmed);
    if (!n || trimmed.starts_with("+") || trimmed.starts_with("-")) {
        return std::string(count);
    }
    if (*n > 10000) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f万字", static_cast<double>(*n) / 10000.0);
        return buffer;
    }
    return std::to_string(*n) + "字";
}

bool truthy_flag(std::string_view value) {
    const std::string lower = ascii_lower(trim(value));
    return !(lower.empty() || lower == "null" || lower == "false" || lower == "no" ||
             lower == "not" || lower == "0");
}

} // namespace tovani::legado
