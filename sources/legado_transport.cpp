/*
 * Carries the Legado engine's requests to the network: HttpTransport through send_http_request,
 * BoundedTransport to another transport, both through bounded_send. bounded_send cuts each
 * request's time limit to what remains of the calling thread's deadline and records the answer's
 * status and Retry-After. DeadlineScope sets that deadline and restores the previous one when it
 * ends; last_answer and clear_last_answer read and reset the recorded answer. Both are
 * thread_local, so threads searching at once do not see each other's deadlines or answers.
 */
#include "sources/legado_transport.h"

#include <algorithm>

#include "http/request.h"
#include "http/url.h"

namespace tovani {
namespace {

using Clock = std::chrono::steady_clock;

thread_local std::optional<Clock::time_point> thread_deadline;
thread_local LastAnswer thread_answer;

legado::TransportFailureKind failure_kind(HttpFailureKind kind) {
    switch (kind) {
    case HttpFailureKind::bad_url:
        return legado::TransportFailureKind::bad_url;
    case HttpFailureKind::timed_out:
        return legado::TransportFailureKind::timed_out;
    case HttpFailureKind::too_large:
        return legado::TransportFailureKind::too_large;
    case HttpFailureKind::redirect_loop:
        return legado::TransportFailureKind::redirect_loop;
    case HttpFailureKind::unreachable:
    // A stream cut short is reported as unreachable, as is any value not listed.
    case HttpFailureKind::cut_short:
        break;
    }
    return legado::TransportFailureKind::unreachable;
}

std::optional<std::chrono::seconds> retry_after_of(const legado::HeaderList& headers) {
    // A throwaway response holding only the Retry-After header, so HttpResponse::retry_after's
    // parsing is reused.
    HttpResponse probe;
    if (auto value = legado::find_header(headers, "Retry-After")) {
        probe.headers.emplace_back("Retry-After", std::string(*value));
    }
    return probe.retry_after();
}

// Sends through `send` within the thread's deadline and notes the answer.
template <class Send> legado::TransportResult bounded_send(legado::Request request, Send send) {
    if (thread_deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*thread_deadline - Clock::now());
        // With the deadline passed nothing is sent, and the recorded answer is cleared.
        if (left.count() <= 0) {
            thread_answer = {};
            return {legado::TransportFailure{legado::TransportFailureKind::timed_out,
                                             "the search's time limit passed"}};
        }
        request.time_limit =
            request.time_limit.count() > 0 ? std::min(request.time_limit, left) : left;
    }
    legado::TransportResult result = send(request);
    if (result.ok()) {
        thread_answer = {result.response().status, retry_after_of(result.response().headers)};
    } else {
        // Cleared on failure so a status of 0 means no answer came.
        thread_answer = {};
    }
    return result;
}

} // namespace

legado::TransportResult HttpTransport::send(const legado::Request& request) {
    return bounded_send(request, [this](const legado::Request& r) -> legado::TransportResult {
        // Any method other than post or head is sent as get; TLS is verified only when the options
        // ask for it and the url's host is not trusted.
        HttpRequest out{
            .method = r.method == legado::HttpMethod::post   ? HttpMethod::post
                      : r.method == legado::HttpMethod::head ? HttpMethod::head
                                                             : HttpMethod::get,
            .url = r.url,
            .headers = r.headers,
            .body = Bytes(r.body),
            .follow_redirects = r.follow_redirects,
            .time_limit = r.time_limit,
            .max_body_bytes = options_.max_body_bytes,
            .verify_tls =
                options_.verify_tls && !(options_.trusted && options_.trusted(url_host(r.url))),
        };
        HttpResult result = send_http_request(out);
        if (!result.ok()) {
            return {legado::TransportFailure{failure_kind(result.failure().kind),
                                             result.failure().detail}};
        }
        HttpResponse& answer = result.response();
        return {legado::Response{.status = answer.status,
                                 .final_url = std::move(answer.final_url),
                                 .headers = std::move(answer.headers),
                                 .body = std::move(answer.body).release()}};
    });
}

legado::TransportResult BoundedTransport::send(const legado::Request& request) {
    return bounded_send(request, [this](const legado::Request& r) { return inner_.send(r); });
}

DeadlineScope::DeadlineScope(Clock::time_point deadline) : previous_(thread_deadline) {
    // Keeps the sooner deadline: an outer scope 5 s away and an inner one 10 s away leave 5 s.
    thread_deadline = previous_ ? std::min(*previous_, deadline) : deadline;
}

DeadlineScope::~DeadlineScope() {
    // Restores the outer deadline, so scopes on one thread must end in reverse order, as stack
    // objects do.
    thread_deadline = previous_;
}

std::optional<Clock::time_point> DeadlineScope::current() {
    return thread_deadline;
}

LastAnswer last_answer() {
    return thread_answer;
}

void clear_last_answer() {
    thread_answer = {};
}

} // namespace tovani
