/*
 * Implements the shared time budget: a deadline fixed at construction, an atomic stopped flag that
 * cancel() or the first late check() sets so later checks skip the clock, and a mutex-guarded
 * record of the first failure. Scope pushes a budget and an origin onto two thread-local pointers
 * and restores the previous pair when destroyed, so scopes form a per-thread stack that current()
 * and current_origin() read.
 */
#include "regex/match_budget.h"

#include <utility>

namespace tovani {
namespace {

// The innermost Scope of this thread.
thread_local MatchBudget* scope_budget = nullptr;
// Points at the innermost Scope's own origin_ string, so it is valid only while that Scope lives.
thread_local const std::string* scope_origin = nullptr;

} // namespace

std::string MatchFailure::describe() const {
    std::string out = origin.empty() ? std::string() : origin + ": ";
    switch (stop) {
    case MatchStop::none:
        return out + "the pattern finished";
    case MatchStop::steps:
        return out + "the pattern gave up after too many backtracking steps on one search";
    case MatchStop::time:
        return out + "the patterns ran out of their time on this page (" +
               std::to_string(limit.count()) + " ms)";
    }
    // Reached only when stop holds a value outside the three enumerators.
    return out;
}

MatchBudget::MatchBudget(std::chrono::milliseconds limit)
    : limit_(limit), deadline_(std::chrono::steady_clock::now() + limit) {
    // A zero or negative limit makes the budget exhausted from the start: with 0 ms, check()
    // returns true before it reads the clock.
    if (limit.count() <= 0)
        stopped_.store(true, std::memory_order_relaxed);
}

void MatchBudget::cancel() {
    stopped_.store(true, std::memory_order_relaxed);
}

bool MatchBudget::exhausted() const {
    return stopped_.load(std::memory_order_relaxed) ||
           std::chrono::steady_clock::now() >= deadline_;
}

bool MatchBudget::check() {
    if (stopped_.load(std::memory_order_relaxed))
        return true;
    if (std::chrono::steady_clock::now() < deadline_)
        return false;
    stopped_.store(true, std::memory_order_relaxed); // later checks skip the clock
    return true;
}

std::optional<MatchFailure> MatchBudget::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void MatchBudget::record(MatchFailure failure) {
    std::lock_guard lock(mutex_);
    // Later failures are dropped, so failure() names the first run that stopped, whichever thread
    // recorded it.
    if (!failure_)
        failure_ = std::move(failure);
}

MatchBudget::Scope::Scope(MatchBudget& budget, std::string origin)
    : previous_budget_(scope_budget), previous_origin_(scope_origin), origin_(std::move(origin)) {
    scope_budget = &budget;
    scope_origin = &origin_;
}

MatchBudget::Scope::~Scope() {
    scope_budget = previous_budget_;
    scope_origin = previous_origin_;
}

MatchBudget* MatchBudget::current() {
    return scope_budget;
}

std::string_view MatchBudget::current_origin() {
    return scope_origin ? std::string_view(*scope_origin) : std::string_view();
}

} // namespace tovani
