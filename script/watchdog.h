#pragma once
// One thread for the whole process that stops scripts running past their time or memory limit
// by interrupting their engine (QJSEngine::setInterrupted is safe from any thread).
//
// Memory: QJSEngine has no heap limit of its own, so the watchdog samples the process's
// resident memory every 10 ms and stops a call once the process grew by more than the call's
// limit since the call began. Scripts on other threads count too, so a call running beside a
// greedy one may be stopped with it; a single built-in operation (a huge String.repeat) runs to
// its end before the interrupt is seen.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QJSEngine;

namespace tovani::script {

/// Why the watchdog stopped a call.
enum class WatchExpiry { none, time, memory };

/// One call being watched; lives on the calling thread's stack between watch() and unwatch().
struct Watch {
    QJSEngine* engine = nullptr;
    std::chrono::steady_clock::time_point deadline{};
    std::size_t memory_limit = 0;                 ///< 0: none
    std::optional<std::size_t> resident_at_start; ///< process memory when the call began
    std::atomic<WatchExpiry> expiry{WatchExpiry::none};
};

class Watchdog {
public:
    static Watchdog& instance();
    ~Watchdog();

    /// Starts watching `watch` until unwatch().
    void watch(Watch& watch);
    /// Stops watching and returns why the call was stopped, if it was.
    WatchExpiry unwatch(Watch& watch);

private:
    Watchdog() = default;
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Watch*> watches_;
    std::thread thread_;
    bool stopping_ = false;
};

} // namespace tovani::script
