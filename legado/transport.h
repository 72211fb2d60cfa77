#pragma once
// The engine's only way to the network: one request value in, one result value out.
// The program's adapter over http/ implements Transport; tests script it. Every call is bounded
// by the request's time limit, and a transport is called from several threads at once (the
// parallel pages of a chapter list), so implementations must be thread-safe.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovani::legado {

/// Header lines in the order they are sent or were received; names keep their letter case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// Value of the first header named `name` (letter case ignored), or nullopt.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

/// Every value of the headers named `name` (letter case ignored), in order.
std::vector<std::string_view> find_headers(const HeaderList& headers, std::string_view name);

enum class HttpMethod { get, post, head };

/// "GET", "POST" or "HEAD".
const char* method_name(HttpMethod method);

/// One HTTP request, complete: the transport adds nothing but what HTTP itself needs
/// (Host, Content-Length). Headers are exactly the ones to send, in order.
struct Request {
    HttpMethod method = HttpMethod::get;
    std::string url{};    ///< absolute http(s) URL, already percent-encoded, no fragment
    HeaderList headers{}; ///< sent in this order, names as given
    std::string body{};   ///< bytes; sent for POST only
    bool follow_redirects = true;
    std::chrono::milliseconds time_limit{60000}; ///< for the whole exchange, redirects included
};

/// Why no response arrived.
enum class TransportFailureKind {
    bad_url,       ///< the URL cannot be fetched (no host, unknown scheme)
    unreachable,   ///< name lookup, connect or TLS failed, or the connection broke
    timed_out,     ///< the request's time limit ran out
    too_large,     ///< the body passed the transport's size cap
    redirect_loop, ///< too many redirects
    cancelled,     ///< the caller gave up (program closing)
};

/// Short English name: "bad URL", "unreachable", "timed out", ...
const char* transport_failure_name(TransportFailureKind kind);

struct TransportFailure {
    TransportFailureKind kind = TransportFailureKind::unreachable;
    std::string detail{}; ///< the system's or client's words
};

/// A response of any status: an HTTP error status is an answer, not a failure.
struct Response {
    int status = 0;
    std::string final_url{}; ///< after redirects; the request URL when none
    HeaderList headers{};    ///< of the final response, in order
    std::string body{};      ///< bytes, content coding already removed
};

/// Exactly one of a response or a failure.
struct TransportResult {
    std::variant<Response, TransportFailure> value{};

    bool ok() const { return value.index() == 0; }
    const Response& response() const { return std::get<Response>(value); }
    Response& response() { return std::get<Response>(value); }
    const TransportFailure& failure() const { return std::get<TransportFailure>(value); }
};

/// Sends requests. Thread-safe: several calls may run at once.
class Transport {
public:
    virtual ~Transport() = default;
    /// Performs `request` and returns when the response is complete or the request failed.
    /// Never throws.
    virtual TransportResult send(const Request& request) = 0;
};

} // namespace tovani::legado
