#pragma once
// One HTTP(S) exchange as values: a request that says exactly what goes out, and a result that
// is either the response (any status) or the kind of failure. For callers that keep their own
// cookies and build their own headers (the Legado engine); the process-wide cookie store is
// neither read nor written. Runs on the same libcurl layer as fetch_page: connections, DNS
// answers and TLS sessions are reused across calls, every call is bounded in time and size.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "text/bytes.h"

namespace tovani {

/// Header lines in the order they are sent or were received; names keep their letter case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { get, post, head };

/// "GET", "POST" or "HEAD".
const char* http_method_name(HttpMethod method);

struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    /// Absolute http or https URL; spaces and control bytes are percent-encoded on the way out.
    std::string url{};
    /// Sent exactly so, in this order. Nothing is added but Host and, for a body, Content-Length;
    /// the client's own Accept, Expect and User-Agent lines are never sent.
    HttpHeaders headers{};
    Bytes body{}; ///< sent with POST only
    bool follow_redirects = true;
    /// For the whole exchange, redirects included; 0 takes the process-wide FetchLimits.
    std::chrono::milliseconds time_limit{60000};
    /// Larger bodies fail as too_large; 0 takes the process-wide FetchLimits.
    std::size_t max_body_bytes = 0;
    /// Check the server's certificate and name against the system's CA store. A source the user
    /// trusts as it is (verify_tls = false in its rule) turns it off.
    bool verify_tls = true;
};

enum class HttpFailureKind {
    bad_url,       ///< not an http(s) URL with a host
    unreachable,   ///< name lookup, connect or TLS handshake failed
    timed_out,     ///< the time limit, the connect limit or the stall limit ran out
    cut_short,     ///< the connection broke before the whole answer arrived
    too_large,     ///< the body passed the size cap
    redirect_loop, ///< more redirects than any site needs
};

/// Short English name: "bad URL", "unreachable", "timed out", "cut short", "too large",
/// "redirect loop".
const char* http_failure_name(HttpFailureKind kind);

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::unreachable;
    std::string detail{}; ///< the system's or libcurl's words (ASCII)
    /// The server's certificate failed verification (kind is then unreachable and `detail`
    /// says why: "SSL certificate problem: self-signed certificate").
    bool certificate = false;
};

/// A response of any status: an error status is an answer, not a failure.
struct HttpResponse {
    int status = 0;
    std::string final_url{}; ///< after redirects; the request's URL when there were none
    HttpHeaders headers{};   ///< of the final response, in order, values trimmed
    Bytes body{};            ///< content coding removed when the request asked for one

    /// The first header of that name (letter case ignored), or nullopt.
    std::optional<std::string_view> header(std::string_view name) const;
    /// Retry-After as seconds from now (delta seconds or an HTTP date), when present.
    std::optional<std::chrono::seconds> retry_after() const;
};

/// Exactly one of a response or a failure.
struct HttpResult {
    std::variant<HttpResponse, HttpFailure> value{};

    bool ok() const { return value.index() == 0; }
    const HttpResponse& response() const { return std::get<HttpResponse>(value); }
    HttpResponse& response() { return std::get<HttpResponse>(value); }
    const HttpFailure& failure() const { return std::get<HttpFailure>(value); }
};

/// Performs `request` on the calling thread and returns once the answer is complete or the
/// request failed. Thread-safe; never throws.
HttpResult send_http_request(const HttpRequest& request);

} // namespace tovani
