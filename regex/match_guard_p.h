#pragma once
// One pattern run's watch over its time budget, shared by the two engines. Patterns are compiled
// with PCRE2_AUTO_CALLOUT, so PCRE2 calls `callout` before every item it tries, backtracking
// included; every 1024th call looks at the budget, which costs a clock read per few
// microseconds of matching. A guard lives on the stack of the thread that matches.

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "regex/match_budget.h"

namespace tovani::detail {

class MatchGuard {
public:
    /// `budget` and `origin` as the run's options give them (null, empty: not given).
    MatchGuard(MatchBudget* budget, std::string_view origin);
    ~MatchGuard();
    MatchGuard(const MatchGuard&) = delete;
    MatchGuard& operator=(const MatchGuard&) = delete;

    /// True, and the stop recorded, when the budget is spent before the run starts.
    bool out_of_time();
    /// The stop a search's negative return code means (none for no match), recorded.
    MatchStop stop_for(int rc);
    /// Records `stop` for this run and, when it is the first, for the budget.
    void stop_on(MatchStop stop);

    MatchStop stop() const { return stop_; }
    std::optional<MatchFailure> failure() const;

    /// Makes `context` call the guard of the thread's current run.
    static void attach(pcre2_match_context* context);

private:
    static int callout(pcre2_callout_block* block, void* data);

    MatchBudget* budget_ = nullptr;
    std::optional<MatchBudget> own_{};
    std::string origin_;
    std::uint32_t calls_ = 0;
    MatchStop stop_ = MatchStop::none;
    MatchGuard* outer_ = nullptr;
};

} // namespace tovani::detail
