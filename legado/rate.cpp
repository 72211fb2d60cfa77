/*
 * Parses a concurrentRate value and enforces it: acquire blocks on a condition variable until the
 * spacing or window rule lets a request start, and only spacing-form permits call release when
 * destroyed, which wakes the next waiter.
 */
#include "legado/rate.h"

#include "legado/text_util.h"

namespace tovani::legado {

RateSpec parse_rate(std::string_view text) {
    text = trim(text);
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) {
        const auto ms = parse_int64(text);
        return ms && *ms > 0 ? RateSpec{.count = 0, .span = std::chrono::milliseconds(*ms)}
                             : RateSpec{};
    }
    const auto count = parse_int64(trim(text.substr(0, slash)));
    const auto ms = parse_int64(trim(text.substr(slash + 1)));
    // Zero, negative or unreadable numbers give the default spec, meaning no limit; "20/0" and
    // "x/5" both end here.
    if (!count || !ms || *count <= 0 || *ms <= 0) {
        return {};
    }
    return RateSpec{.count = static_cast<int>(*count), .span = std::chrono::milliseconds(*ms)};
}

RateLimiter::Permit::~Permit() {
    if (owner_) {
        owner_->release();
    }
}

std::optional<RateLimiter::Permit> RateLimiter::acquire(Clock::time_point deadline) {
    if (spec_.span.count() == 0) {
        // No limit: an ownerless permit, returned without locking.
        return std::optional<Permit>(std::in_place);
    }
    std::unique_lock lock(mutex_);
    if (spec_.count == 0) {
        while (busy_ || Clock::now() < next_start_) {
            // While busy, only release or the deadline can end the wait; otherwise the wait also
            // ends at the next allowed start, and a timeout before the deadline just rechecks.
            const auto wake = busy_ ? deadline : std::min(deadline, next_start_);
            if (changed_.wait_until(lock, wake) == std::cv_status::timeout &&
                Clock::now() >= deadline) {
                return std::nullopt;
            }
        }
        busy_ = true;
        // Spacing counts from this start, so with 1000 a request that runs 300 ms lets the next
        // one start 700 ms after it ends.
        next_start_ = Clock::now() + spec_.span;
        return std::optional<Permit>(std::in_place, this);
    }
    while (true) {
        const auto now = Clock::now();
        if (now >= window_end_) {
            // A window opens at the first request after the previous window ended; with 20/60000
            // the 21st request waits for that window's end.
            window_end_ = now + spec_.span;
            window_used_ = 0;
        }
        if (window_used_ < spec_.count) {
            ++window_used_;
            // Window permits have no owner, so nothing is released when the request ends.
            return std::optional<Permit>(std::in_place);
        }
        // Fails at once, without waiting, when the window outlasts the deadline.
        if (window_end_ > deadline) {
            return std::nullopt;
        }
        changed_.wait_until(lock, window_end_);
    }
}

void RateLimiter::release() {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    // Notified after the lock is dropped so woken waiters can take it straight away.
    changed_.notify_all();
}

} // namespace tovani::legado
