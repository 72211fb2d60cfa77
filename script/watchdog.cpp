/*
 * One background thread polls every registered Watch. It marks a Watch expired once its deadline
 * passes, or once the process has grown past the Watch's memory limit since the call began, and
 * then interrupts that Watch's engine. watch() records the starting resident size and adds the
 * Watch under the mutex, starting the thread on first use or waking it if the list was empty.
 * unwatch() removes the Watch and reports why it ended. While any Watch is present, the thread
 * wakes every tick or at the nearest deadline, whichever comes first.
 */
#include "script/watchdog.h"

#include <QJSEngine>

#include <algorithm>

#include "script/thread_limits.h"

namespace tovani::script {

namespace {
// Longest wait between checks while calls are watched; a memory overrun is seen at most about this
// late.
constexpr auto tick = std::chrono::milliseconds(10);
// Idle this long, the thread sleeps until the next watch instead of ticking.
constexpr auto linger = std::chrono::seconds(2);
} // namespace

Watchdog& Watchdog::instance() {
    static Watchdog watchdog;
    return watchdog;
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Watchdog::watch(Watch& watch) {
    // The sample is taken before the lock, so the lock is not held while process memory is read; a
    // call with no limit never samples.
    if (watch.memory_limit > 0) {
        watch.resident_at_start = process_resident_bytes();
    }
    std::lock_guard lock(mutex_);
    const bool was_idle = watches_.empty();
    watches_.push_back(&watch);
    // The thread starts on the first watch and is joined only by the destructor.
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    } else if (was_idle) {
        wake_.notify_one(); // it may be asleep without a deadline
    }
}

WatchExpiry Watchdog::unwatch(Watch& watch) {
    std::lock_guard lock(mutex_);
    watches_.erase(std::remove(watches_.begin(), watches_.end(), &watch), watches_.end());
    // Once erased under the lock, the Watch is no longer touched by the thread, so the caller may
    // destroy it after this returns.
    return watch.expiry.load();
}

void Watchdog::run() {
    std::unique_lock lock(mutex_);
    auto last_busy = std::chrono::steady_clock::now();
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        if (watches_.empty()) {
            if (now - last_busy > linger) {
                wake_.wait(lock, [this] { return stopping_ || !watches_.empty(); });
            } else {
                wake_.wait_for(lock, tick);
            }
            last_busy = std::chrono::steady_clock::now();
            continue;
        }
        last_busy = now;
        std::optional<std::size_t> resident;
        // The process is sampled at most once per pass, and only when some live Watch has a memory
        // limit.
        bool sampled = false;
        for (Watch* w : watches_) {
            // An expired Watch is skipped, so its engine is interrupted only in the pass that
            // expired it.
            if (w->expiry.load() != WatchExpiry::none) {
                continue;
            }
            if (now >= w->deadline) {
                w->expiry = WatchExpiry::time;
            } else if (w->memory_limit > 0 && w->resident_at_start) {
                if (!sampled) {
                    resident = process_resident_bytes();
                    sampled = true;
                }
                // Growth counts only when resident memory rose above the start, so a shrinking
                // process cannot wrap the subtraction; for example, start 100 MB, now 180 MB and
                // limit 64 MB stops the call.
                if (resident && *resident > *w->resident_at_start &&
                    *resident - *w->resident_at_start > w->memory_limit) {
                    w->expiry = WatchExpiry::memory;
                }
            }
            if (w->expiry.load() != WatchExpiry::none) {
                w->engine->setInterrupted(true);
            }
        }
        // The next wake is the nearest live deadline, but never more than one tick away.
        auto next = now + tick;
        for (const Watch* w : watches_) {
            if (w->expiry.load() == WatchExpiry::none) {
                next = std::min(next, w->deadline);
            }
        }
        wake_.wait_until(lock, next);
    }
}

} // namespace tovani::script
