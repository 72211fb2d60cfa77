/*
 * Serves canned responses or failures keyed by the exact request URL, and records each request
 * sent, with both the handler table and the request log guarded by one mutex. page and fail wrap
 * their answer in a handler and register it through handle, so registering the same URL again
 * replaces the earlier answer. send logs the request before it looks up the handler, so requests
 * that have no answer are recorded too.
 */
#include "tests/legado/scripted_transport.h"

namespace tovani::legado::test {

void ScriptedTransport::page(std::string url, std::string body, HeaderList headers,
                             std::string final_url, int status) {
    // An empty final_url means no redirect, so the answer reports the requested address itself.
    if (final_url.empty()) {
        final_url = url;
    }
    Response response{.status = status,
                      .final_url = std::move(final_url),
                      .headers = std::move(headers),
                      .body = std::move(body)};
    // The response is captured by value, so every send for this URL returns its own copy.
    handle(std::move(url), [response](const Request&) { return TransportResult{response}; });
}

void ScriptedTransport::fail(std::string url, TransportFailureKind kind, std::string detail) {
    handle(std::move(url), [kind, detail](const Request&) {
        return TransportResult{TransportFailure{.kind = kind, .detail = detail}};
    });
}

void ScriptedTransport::handle(std::string url, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[std::move(url)] = std::move(handler);
}

TransportResult ScriptedTransport::send(const Request& request) {
    // The handler is copied out under the lock and called after the lock is released, so a handler
    // may call page, handle or requests without deadlocking on the non-recursive mutex.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto it = handlers_.find(request.url);
        if (it != handlers_.end()) {
            handler = it->second;
        }
    }
    // An unscripted URL is still in requests(), so a test can assert on calls it never planned
    // for.
    if (!handler) {
        return TransportResult{TransportFailure{.kind = TransportFailureKind::unreachable,
                                                .detail = "no scripted answer for " + request.url}};
    }
    return handler(request);
}

std::vector<Request> ScriptedTransport::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a snapshot copy, so later sends do not change a vector the test already holds.
    return requests_;
}

std::vector<std::string> ScriptedTransport::urls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> urls;
    for (const auto& r : requests_) {
        urls.push_back(r.url);
    }
    return urls;
}

void ScriptedTransport::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

} // namespace tovani::legado::test
