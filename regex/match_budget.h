#pragma once
// Time budgets for pattern matching. PCRE2's step, depth and heap limits bound one search, but
// not every runaway pattern: its JIT matcher counts steps per backtrack into a group, so `.*.*=`
// over a long line of text crawls for minutes without reaching the step limit, and a page run
// through many patterns adds their times up. A budget bounds the time all runs on one page may
// take together; a run that exhausts it stops at once and says which pattern it was.
//
// Every run (RegexObject::create, each JavaRegex operation) takes its budget from, in order: the
// run's own options, the run it is nested in, this thread's MatchBudget::Scope, or a budget of
// its own of MatchBudget::default_limit.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovani {

/// Why a pattern run stopped before it had looked at the whole text.
enum class MatchStop {
    none,  ///< the run finished: its matches are all there are
    steps, ///< PCRE2's backtracking, depth, heap or JIT stack limit ended one search
    time,  ///< the page's time budget ran out, or was cancelled
};

/// A run that stopped, as a value its caller can report.
struct MatchFailure {
    MatchStop stop = MatchStop::none;
    /// Where the pattern comes from, as its caller named it ("sources.d/x.toml:12",
    /// "书源名 ruleToc.chapterList"); empty when the caller gave none.
    std::string origin{};
    /// The budget the page had, for a stop on time.
    std::chrono::milliseconds limit{0};

    /// English words for logs and the command line's JSON: origin, then what stopped the run.
    std::string describe() const;
};

/// The time every pattern run on one page may take together. The clock starts at construction.
/// Thread-safe: runs on several threads may share a budget, and cancel() may come from any
/// thread (a search of all sources ends its stragglers' matching at its deadline).
class MatchBudget {
public:
    /// A page's budget when its caller sets none.
    static constexpr std::chrono::milliseconds default_limit{1000};

    explicit MatchBudget(std::chrono::milliseconds limit = default_limit);
    MatchBudget(const MatchBudget&) = delete;
    MatchBudget& operator=(const MatchBudget&) = delete;

    std::chrono::milliseconds limit() const { return limit_; }
    /// Ends the budget now: runs under it stop at their next look at the clock, within
    /// microseconds, and later runs stop before they start.
    void cancel();
    /// True once the time is up or cancel() was called.
    bool exhausted() const;
    /// The first run under this budget that stopped (on time or on steps), or nullopt.
    std::optional<MatchFailure> failure() const;

    /// Makes `budget` the one every run on this thread uses while the scope lives, unless a run
    /// names its own; `origin` names runs that do not name themselves (a rule's field). Scopes
    /// nest; each must end on the thread that made it, in reverse order.
    class Scope {
    public:
        explicit Scope(MatchBudget& budget, std::string origin = {});
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        MatchBudget* previous_budget_;
        const std::string* previous_origin_;
        std::string origin_;
    };

    /// This thread's budget and origin from the innermost Scope; null and empty without one.
    static MatchBudget* current();
    static std::string_view current_origin();

    /// Used by the engines: true when a run must stop now. Looks at the clock.
    bool check();
    /// Used by the engines: keeps `failure` when it is the first.
    void record(MatchFailure failure);

private:
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> stopped_{false};
    mutable std::mutex mutex_;
    std::optional<MatchFailure> failure_{};
};

} // namespace tovani
