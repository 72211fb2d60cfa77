#pragma once
// Politeness towards one site: how many requests may be in flight to it, how far apart they
// start, how long to wait when it asks for a pause, and when to give up on it.
//
// The limit adapts. It starts at the site's maximum: the rule says what the site bears, and the
// rule is the promise kept to the site. A 429 or 503 says the site is over what it bears now: the
// limit falls to the requests it is still serving, and a refused request is not replaced while
// the refusals of that burst come back (each lowers the limit to what is still in flight), so a
// rule that promises more than its site bears costs one burst of refusals, not a stream. Each run
// of as many successes as the limit raises it by one, except just below the lowest level the site
// refused: there it takes eight runs before that level is tried again, and a try that holds for a
// run forgets that level. A 429 or 503 answered while the limit can still be lowered is throttling,
// not failure. A site that keeps failing - no answer, a server error, or 429/503 although only one
// request at a time is in flight - with no success between trips the breaker: every waiting and
// later request is refused, so a download stops early instead of hammering a site that has said
// no.
//
// One gate serves every download from the same site at once. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sources/book_source.h"
#include "sources/source_rule.h"

namespace tovani {

/// What one request to the site came to, as far as politeness is concerned.
enum class RequestVerdict {
    success,   ///< the page came
    throttled, ///< 429 or 503: the site wants fewer requests
    failed,    ///< no answer at all, or a server error
    neutral,   ///< an answer that says nothing about the site's health (404, another layout)
};

struct BreakerPolicy {
    /// Requests in flight at the start, before the limit grows (doubling after each run of as
    /// many successes until the site first refuses); 0: the site's maximum.
    int first_limit = 0;
    int failures_to_trip = 20;               ///< failures in a row, with no success between
    std::chrono::seconds longest_pause{120}; ///< a longer Retry-After is cut to this
};

class HostGate {
public:
    explicit HostGate(const Politeness& politeness, BreakerPolicy policy = {});
    HostGate(const HostGate&) = delete;
    HostGate& operator=(const HostGate&) = delete;

    /// A request admitted by `enter`; hand it back to `leave`.
    struct Ticket {
        std::uint64_t epoch = 0; ///< the limit's generation when the request started
    };

    /// Waits until a request may start. nullopt when the breaker has tripped or `stop()` says
    /// the caller gives up (it is asked at least every 50 ms).
    std::optional<Ticket> enter(const std::function<bool()>& stop = {});

    /// Ends a request. `retry_after` is the site's own pause (Retry-After), if it named one.
    /// True when the request counted as a failure of the site (towards the breaker); a
    /// refusal while the limit could still be lowered does not.
    bool leave(const Ticket& ticket, RequestVerdict verdict,
               std::optional<std::chrono::seconds> retry_after = std::nullopt);

    bool tripped() const;
    /// Why the breaker tripped, e.g. "HTTP 503" (empty while it has not).
    std::string trip_reason() const;
    /// Requests allowed in flight now.
    int limit() const;
    int in_flight() const;

    /// Records what the last failure was, for trip_reason.
    void note_failure(std::string what);

private:
    using Clock = std::chrono::steady_clock;
    bool may_start(Clock::time_point now) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    const int max_connections_;
    const std::chrono::milliseconds min_interval_;
    const BreakerPolicy policy_;
    int limit_;
    bool slow_start_ = true; ///< doubling until the first refusal
    int ceiling_ = 0;        ///< the lowest level the site refused, 0: none known
    int in_flight_ = 0;
    int successes_ = 0;       ///< since the limit last changed
    int failures_in_row_ = 0; ///< failures with no success between
    std::uint64_t epoch_ = 0; ///< raised each time the limit is lowered
    Clock::time_point next_start_{};
    Clock::time_point paused_until_{};
    bool tripped_ = false;
    std::string last_failure_;
};

/// One politeness gate per site, shared by every download from it.
class HostGates {
public:
    std::shared_ptr<HostGate> gate(const BookSource& source);

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<HostGate>> gates_;
};

} // namespace tovani
