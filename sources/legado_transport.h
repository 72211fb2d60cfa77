#pragma once
// The Legado engine's way to the network: each of its requests sent by send_http_request, with
// a deadline the calling thread may set (an all-source search gives each source one) and the
// status and Retry-After of the thread's latest answer kept for the download's politeness.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "legado/transport.h"

namespace tovani {

/// What the latest request of the calling thread was answered with.
struct LastAnswer {
    int status = 0; ///< 0 when no answer came
    std::optional<std::chrono::seconds> retry_after{};
};

class HttpTransport : public legado::Transport {
public:
    struct Options {
        std::size_t max_body_bytes = std::size_t{16} << 20;
        /// Check certificates against the system's CA store, but for the hosts `trusted` names.
        bool verify_tls = true;
        /// True for a host (lower case, no port) whose certificate is taken as it is: the site of
        /// a source the user trusts. Called from any thread.
        std::function<bool(std::string_view host)> trusted{};
    };
    HttpTransport() = default;
    explicit HttpTransport(Options options) : options_(options) {}

    /// Thread-safe; each request's time limit is cut to what is left of the thread's deadline.
    legado::TransportResult send(const legado::Request& request) override;

private:
    Options options_;
};

/// While it lives, every request the calling thread sends through any transport wrapped by
/// `bounded_transport` or HttpTransport ends by `deadline`; one already past fails at once as
/// timed out. Nested scopes keep the earlier deadline when it is sooner.
class DeadlineScope {
public:
    explicit DeadlineScope(std::chrono::steady_clock::time_point deadline);
    ~DeadlineScope();
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

    /// The calling thread's deadline, if one is set.
    static std::optional<std::chrono::steady_clock::time_point> current();

private:
    std::optional<std::chrono::steady_clock::time_point> previous_;
};

/// The latest answer any transport wrapped by bounded_transport or HttpTransport got on this
/// thread.
LastAnswer last_answer();
/// Forgets it, before an operation whose answers are wanted.
void clear_last_answer();

/// A transport that keeps to the thread's deadline and records the thread's latest answer
/// before passing each request to `inner` (tests use it around a scripted transport).
class BoundedTransport : public legado::Transport {
public:
    explicit BoundedTransport(legado::Transport& inner) : inner_(inner) {}
    legado::TransportResult send(const legado::Request& request) override;

private:
    legado::Transport& inner_;
};

} // namespace tovani
