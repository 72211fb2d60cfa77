/*
 * Turns one HttpRequest into a single libcurl exchange and its outcome back into an HttpResult.
 * send_http_request rejects non-http URLs, builds a CR LF header block from the request's headers,
 * starts from the process-wide fetch_limits with the request's overrides, and sets up a CurlCall
 * that bypasses the cookie store. After perform, a libcurl error becomes an HttpFailure through
 * failure_kind; otherwise status, final URL, parsed headers and body fill an HttpResponse.
 */
#include "http/request.h"

#include "http/curl_call_p.h"
#include "http/url.h"
#include "text/text_helpers.h"

#include <ctime>

namespace tovani {
namespace {

// Far more than any site chains; a longer chain is a loop.
constexpr long max_redirects = 20;

// A CR or LF inside a name or value would start a header line of its own.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

// The first line is the status line and is skipped; lines with no colon, or a colon at the start,
// are dropped. Names keep their case and values are trimmed, so "Content-Type:  text/html " gives
// ("Content-Type", "text/html").
HttpHeaders parse_headers(std::string_view raw) {
    HttpHeaders out;
    bool status_line = true;
    for (const std::string& line : split_text(raw, "\r\n")) {
        if (status_line) {
            status_line = false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            continue;
        }
        out.emplace_back(line.substr(0, colon),
                         trim_text(std::string_view(line).substr(colon + 1)));
    }
    return out;
}

bool http_url(std::string_view url) {
    const std::string scheme = to_lower_text(url.substr(0, 8));
    return scheme.starts_with("http://") || scheme.starts_with("https://");
}

HttpFailureKind failure_kind(CURLcode code, FetchFailure failure) {
    // A too-many-redirects code decides the kind on its own, whatever failure the report gives.
    if (code == CURLE_TOO_MANY_REDIRECTS) {
        return HttpFailureKind::redirect_loop;
    }
    switch (failure) {
    case FetchFailure::bad_url:
        return HttpFailureKind::bad_url;
    case FetchFailure::timed_out:
        return HttpFailureKind::timed_out;
    case FetchFailure::cut_short:
    case FetchFailure::bad_response:
        return HttpFailureKind::cut_short;
    case FetchFailure::too_large:
        return HttpFailureKind::too_large;
    // none, unreachable and certificate all fall through to unreachable.
    case FetchFailure::none:
    case FetchFailure::unreachable:
    case FetchFailure::certificate:
        break;
    }
    return HttpFailureKind::unreachable;
}

HttpResult failed(HttpFailureKind kind, std::string detail) {
    return {HttpFailure{kind, std::move(detail)}};
}

} // namespace

const char* http_method_name(HttpMethod method) {
    switch (method) {
    case HttpMethod::get:
        return "GET";
    case HttpMethod::post:
        return "POST";
    case HttpMethod::head:
        return "HEAD";
    }
    return "GET";
}

const char* http_failure_name(HttpFailureKind kind) {
    switch (kind) {
    case HttpFailureKind::bad_url:
        return "bad URL";
    case HttpFailureKind::unreachable:
        return "unreachable";
    case HttpFailureKind::timed_out:
        return "timed out";
    case HttpFailureKind::cut_short:
        return "cut short";
    case HttpFailureKind::too_large:
        return "too large";
    case HttpFailureKind::redirect_loop:
        return "redirect loop";
    }
    return "unknown";
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    const std::string wanted = to_lower_text(name);
    for (const auto& [key, value] : headers) {
        // Lengths are compared first, so only keys of the right length are lowered and compared.
        if (key.size() == wanted.size() && to_lower_text(key) == wanted) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

std::optional<std::chrono::seconds> HttpResponse::retry_after() const {
    const auto value = header("Retry-After");
    if (!value || value->empty()) {
        return std::nullopt;
    }
    const std::string text(*value);
    // All digits means delta seconds: "120" gives 120 s. More than nine digits gives 999999999 s,
    // which keeps std::stol from overflowing. The empty value was turned away above because it
    // would also pass this test.
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        return text.size() > 9 ? std::chrono::seconds(999999999)
                               : std::chrono::seconds(std::stol(text));
    }
    // Anything else is read as an HTTP date. A negative result means it could not be parsed, and a
    // date already past gives 0 s.
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when < 0) {
        return std::nullopt;
    }
    const time_t now = std::time(nullptr);
    return std::chrono::seconds(when > now ? when - now : 0);
}

HttpResult send_http_request(const HttpRequest& request) {
    if (!http_url(request.url) || url_host(request.url).empty()) {
        return failed(HttpFailureKind::bad_url, "not an http or https URL");
    }
    std::string block;
    bool asks_for_coding = false;
    for (const auto& [name, value] : request.headers) {
        const std::string line_name = one_line(trim_text(name));
        // An empty name, or one still holding a colon after trimming, would not make a well-formed
        // "name: value" line, so it is left out.
        if (line_name.empty() || line_name.find(':') != std::string::npos) {
            continue;
        }
        if (!block.empty()) {
            block += "\r\n";
        }
        block += line_name + ": " + one_line(value);
        // The request's own Accept-Encoding is recognised in any letter case.
        asks_for_coding = asks_for_coding || to_lower_text(line_name) == "accept-encoding";
    }

    FetchLimits limits = fetch_limits();
    // A zero time limit or body cap keeps the process-wide value.
    if (request.time_limit.count() > 0) {
        limits.total_time = request.time_limit;
    }
    if (request.max_body_bytes > 0) {
        limits.max_body_bytes = request.max_body_bytes;
    }
    limits.verify_tls = request.verify_tls;
    detail::Transfer transfer;
    transfer.follow_redirects = request.follow_redirects;
    detail::CurlCall call(detail::CookieStore::bypass, transfer, limits);
    if (!call.valid()) {
        return failed(HttpFailureKind::unreachable, "no connection handle");
    }
    CURL* handle = call.handle();
    static const std::string no_body;
    // set_method takes 0 for GET, 1 for POST and 2 for HEAD. Only POST passes the request's body;
    // the others get a static empty string.
    const int method = request.method == HttpMethod::post   ? 1
                       : request.method == HttpMethod::head ? 2
                                                            : 0;
    const std::string& body = request.method == HttpMethod::post ? request.body.storage() : no_body;

    // Any setup step that fails is reported as bad_url, and perform is never reached.
    if (curl_easy_setopt(handle, CURLOPT_URL, detail::escape_url(request.url).c_str()) !=
            CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L) !=
            CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects) != CURLE_OK ||
        !call.set_method(method, body) || !call.set_headers(block)) {
        return failed(HttpFailureKind::bad_url, "the request could not be set up");
    }
    // Decoding is on only for a request that offered codings: the header it sent wins over
    // libcurl's own, so nothing is added to the request.
    if (asks_for_coding) {
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    }

    const CURLcode code = call.perform();
    const FetchReport report = call.report(code);
    if (code != CURLE_OK) {
        HttpResult result =
            failed(failure_kind(code, report.failure),
                   report.reason.empty() ? curl_easy_strerror(code) : report.reason);
        // The certificate flag is set while the kind stays what failure_kind chose, which is
        // unreachable for a certificate failure.
        std::get<HttpFailure>(result.value).certificate =
            report.failure == FetchFailure::certificate;
        return result;
    }
    HttpResponse response;
    response.status = static_cast<int>(transfer.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        response.final_url = effective;
    }
    if (response.final_url.empty() || response.final_url == detail::escape_url(request.url)) {
        response.final_url = request.url;
    }
    response.headers = parse_headers(transfer.headers);
    response.body = Bytes(std::move(transfer.body));
    return {std::move(response)};
}

} // namespace tovani
