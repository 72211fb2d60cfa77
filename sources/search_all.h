#pragma once
// Searching every source at once: a bounded number of sources in flight, each bounded by a
// deadline of its own and all by one for the whole search, so a slow or failing site never
// holds up or hides the others. Results can be taken as each source answers.

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "sources/search.h"

namespace tovani {

/// One source's part of an all-source search.
struct SourceSearch {
    int source = 0;
    SearchOutcome result;
    std::chrono::milliseconds elapsed{0};
};

/// A row of the combined list: the hit (numbered 1.. in the combined order) and its source.
struct SourceHit {
    int source = 0;
    SearchHit hit;
    bool operator==(const SourceHit&) const = default;
};

struct AllSearchOutcome {
    std::vector<SourceHit> hits;          ///< ranked, numbered from 1
    std::vector<SourceSearch> per_source; ///< in the order the sources were given
    /// Any source answered with rows.
    bool any_rows() const { return !hits.empty(); }
};

struct SearchAllOptions {
    /// Every request of the whole search ends by this long from the start; 0: no such limit.
    std::chrono::milliseconds time_limit{20000};
    /// Every request of one source ends by this long from that source's start; 0: none.
    std::chrono::milliseconds source_time_limit{0};
    /// Sources searched at the same time at most; the others wait their turn.
    int max_in_flight = 32;
    /// Called once per source as soon as it has answered (or failed), on the thread that ran
    /// it; calls never overlap. Must return quickly.
    std::function<void(const SourceSearch&)> on_source{};
};

/// Searches every source in `sources` for `keyword`, as the options say. Rows are ranked: a
/// title equal to the keyword first, then a title holding it, then an author holding it, then
/// the rest; within a rank in source order, each source's rows in its own order.
AllSearchOutcome search_all_sources(const std::vector<const BookSource*>& sources,
                                    std::string_view keyword, const SearchAllOptions& options,
                                    const Fetchers& fetchers = network_fetchers());

/// The same with every source at once (up to 32 in flight), every page fetch ending by
/// `time_limit` from now, so the call returns within about that long.
AllSearchOutcome search_all_sources(const std::vector<const BookSource*>& sources,
                                    std::string_view keyword,
                                    std::chrono::milliseconds time_limit = std::chrono::seconds(20),
                                    const Fetchers& fetchers = network_fetchers());

/// The rank of a row for `keyword` (lower first): 0 title equal to it, 1 title holding it,
/// 2 author holding it, 3 the rest.
int search_rank(const SearchHit& hit, std::string_view keyword);

/// Fetchers that give every page at most what is left until `deadline`, and fail at once as
/// timed out once it has passed.
Fetchers fetchers_until(const Fetchers& fetchers, std::chrono::steady_clock::time_point deadline);

} // namespace tovani
