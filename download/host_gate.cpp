#include "download/host_gate.h"

#include <algorithm>

namespace tovani {

HostGate::HostGate(const Politeness& politeness, BreakerPolicy policy)
    : max_connections_(std::max(1, politeness.max_connections)),
      min_interval_(std::max(std::chrono::milliseconds(0), politeness.min_interval)),
      policy_(policy),
      limit_(std::clamp(policy.first_limit > 0 ? policy.first_limit : max_connections_, 1,
                        max_connections_)) {}

bool HostGate::may_start(Clock::time_point now) const {
    return in_flight_ < limit_ && now >= next_start_ && now >= paused_until_;
}

std::optional<HostGate::Ticket> HostGate::enter(const std::function<bool()>& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (tripped_ || (stop && stop())) {
            return std::nullopt;
        }
        const auto now = Clock::now();
        if (may_start(now)) {
            ++in_flight_;
            next_start_ = now + min_interval_;
            return Ticket{epoch_};
        }
        // Wake for the earliest moment a start may become possible, or to look at `stop` again.
        auto until = now + std::chrono::milliseconds(50);
        if (in_flight_ < limit_) {
            until = std::min(until, std::max(next_start_, paused_until_));
        }
        changed_.wait_until(lock, until);
    }
}

bool HostGate::leave(const Ticket& ticket, RequestVerdict verdict,
                     std::optional<std::chrono::seconds> retry_after) {
    bool failure = false;
    {
        std::lock_guard lock(mutex_);
        --in_flight_;
        const auto now = Clock::now();
        if (retry_after && retry_after->count() > 0) {
            paused_until_ =
                std::max(paused_until_, now + std::min(*retry_after, policy_.longest_pause));
        }
        switch (verdict) {
        case RequestVerdict::success: {
            failures_in_row_ = 0;
            // Next to a level the site refused, it takes eight runs before the limit tries it.
            const bool probing = ceiling_ > 0 && limit_ + 1 == ceiling_;
            if (++successes_ >= (probing ? 8 * limit_ : limit_) && limit_ < max_connections_) {
                if (ceiling_ > 0 && limit_ >= ceiling_) {
                    ceiling_ = 0; // a whole run held at the level once refused
                }
                limit_ = slow_start_ ? std::min(max_connections_, 2 * limit_) : limit_ + 1;
                successes_ = 0;
            }
            break;
        }
        case RequestVerdict::throttled:
            slow_start_ = false;
            if (ticket.epoch == epoch_ && limit_ > 1) {
                // The first refusal of this generation: the site refused this level. Down to what
                // it is still serving, below that level.
                ceiling_ = ceiling_ > 0 ? std::min(ceiling_, limit_) : limit_;
                limit_ = std::clamp(in_flight_, 1, limit_ - 1);
                ++epoch_;
                successes_ = 0;
            } else if (ticket.epoch == epoch_) {
                failure = true; // refused although it was the only request in flight
            } else {
                // More of a burst that started under a higher limit: its place is not refilled.
                limit_ = std::clamp(in_flight_, 1, limit_);
            }
            break;
        case RequestVerdict::failed:
            failure = true;
            break;
        case RequestVerdict::neutral:
            break;
        }
        if (failure && ++failures_in_row_ >= policy_.failures_to_trip) {
            tripped_ = true;
        }
    }
    changed_.notify_all();
    return failure;
}

bool HostGate::tripped() const {
    std::lock_guard lock(mutex_);
    return tripped_;
}

std::string HostGate::trip_reason() const {
    std::lock_guard lock(mutex_);
    return tripped_ ? last_failure_ : std::string();
}

int HostGate::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

int HostGate::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

void HostGate::note_failure(std::string what) {
    std::lock_guard lock(mutex_);
    last_failure_ = std::move(what);
}

std::shared_ptr<HostGate> HostGates::gate(const BookSource& source) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<HostGate>& gate = gates_[source.host];
    if (!gate) {
        gate = std::make_shared<HostGate>(source.rule.politeness);
    }
    return gate;
}

} // namespace tovani
