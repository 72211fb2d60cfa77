/*
 * Ties each PCRE2 search to a budget through a thread-local chain of guards. The constructor takes
 * the given budget, else the enclosing guard's, else the thread Scope's, else a default one it
 * owns; the origin is chosen the same way. The guard is the active one until it is destroyed. The
 * static callout, installed by attach, counts calls on the active guard and reads the budget every
 * 1024th call; a spent budget aborts the search with PCRE2_ERROR_CALLOUT, which stop_for turns
 * into a time stop recorded in both guard and budget.
 */
#include "regex/match_guard_p.h"

namespace tovani::detail {
namespace {

thread_local MatchGuard* active_guard = nullptr;

// A look at the clock every this many callouts: about every 6 µs of matching.
constexpr std::uint32_t check_every = 1024;

} // namespace

MatchGuard::MatchGuard(MatchBudget* budget, std::string_view origin) : outer_(active_guard) {
    // A run inside another (a replacement's first search) shares that run's budget and name.
    if (budget == nullptr && outer_ != nullptr)
        budget = outer_->budget_;
    if (budget == nullptr)
        budget = MatchBudget::current();
    if (budget == nullptr) {
        // The owned budget lives inside the guard, so budget_ stays valid exactly as long as the
        // guard.
        own_.emplace();
        budget = &*own_;
    }
    budget_ = budget;
    if (!origin.empty())
        origin_ = origin;
    else if (outer_ != nullptr)
        origin_ = outer_->origin_;
    else
        origin_ = MatchBudget::current_origin();
    active_guard = this;
}

MatchGuard::~MatchGuard() {
    // Restores the enclosing guard, so nested guards must end in reverse order.
    active_guard = outer_;
}

bool MatchGuard::out_of_time() {
    if (!budget_->check())
        return false;
    stop_on(MatchStop::time);
    return true;
}

MatchStop MatchGuard::stop_for(int rc) {
    MatchStop stop = MatchStop::none;
    switch (rc) {
    case PCRE2_ERROR_CALLOUT:
        stop = MatchStop::time;
        break;
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
    case PCRE2_ERROR_NOMEMORY:
        stop = MatchStop::steps;
        break;
    // No-match and any other negative code give none here; the caller decides what they mean.
    default:
        break;
    }
    if (stop != MatchStop::none)
        stop_on(stop);
    return stop;
}

void MatchGuard::stop_on(MatchStop stop) {
    // The guard keeps its first stop, but every stop is passed to the budget, which keeps its own
    // first.
    if (stop_ == MatchStop::none)
        stop_ = stop;
    budget_->record(MatchFailure{.stop = stop, .origin = origin_, .limit = budget_->limit()});
}

std::optional<MatchFailure> MatchGuard::failure() const {
    if (stop_ == MatchStop::none)
        return std::nullopt;
    return MatchFailure{.stop = stop_, .origin = origin_, .limit = budget_->limit()};
}

void MatchGuard::attach(pcre2_match_context* context) {
    pcre2_set_callout(context, &MatchGuard::callout, nullptr);
}

int MatchGuard::callout(pcre2_callout_block*, void*) {
    MatchGuard* guard = active_guard;
    // Calls 1 to 1023 return 0 without the clock; call 1024 checks it. Since 2^32 divides by 1024,
    // the counter keeps this rhythm when it wraps.
    if (guard == nullptr || ++guard->calls_ % check_every != 0)
        return 0;
    // A negative value abandons the search and comes back as pcre2_match's result.
    return guard->budget_->check() ? PCRE2_ERROR_CALLOUT : 0;
}

} // namespace tovani::detail
