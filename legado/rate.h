#pragma once
// concurrentRate of a source: "1000" lets one request run at a time with starts at least
// 1000 ms apart; "20/60000" lets 20 requests start in a 60 s window opened by the first, the
// rest waiting for the window's end; "" or "0" sets no limit. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>

namespace tovani::legado {

struct RateSpec {
    int count = 0;                     ///< requests per window; 0: one at a time, spaced
    std::chrono::milliseconds span{0}; ///< window length, or the spacing; 0: no limit
};

/// Reads a concurrentRate value; unreadable text is no limit.
RateSpec parse_rate(std::string_view text);

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateLimiter(RateSpec spec) : spec_(spec) {}

    /// Held while one request runs; ends the request's claim when it goes.
    class Permit {
    public:
        Permit() = default;
        explicit Permit(RateLimiter* owner) : owner_(owner) {}
        Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Permit& operator=(Permit&&) = delete;
        ~Permit();

    private:
        RateLimiter* owner_ = nullptr;
    };

    /// Waits until the source may start a request and returns its permit; nullopt when
    /// `deadline` came first.
    std::optional<Permit> acquire(Clock::time_point deadline);

private:
    void release();

    RateSpec spec_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;              ///< spacing form: a request is running
    Clock::time_point next_start_{}; ///< spacing form: earliest next start
    Clock::time_point window_end_{}; ///< window form
    int window_used_ = 0;
};

} // namespace tovani::legado
