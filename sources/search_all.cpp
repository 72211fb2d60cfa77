/*
 * Searches many sources in parallel and merges their rows into one ranked list. Up to
 * max_in_flight threads take source indices from a shared atomic counter. Each source runs with
 * fetchers wrapped so that every request gets only the time left before that source's deadline.
 * Results land in per_source slots by index, and on_source calls are serialised by a mutex. After
 * the threads join, rows are gathered rank by rank across all sources and renumbered.
 */
#include "sources/search_all.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "sources/legado_transport.h"

#include "text/text_helpers.h"

namespace tovani {
namespace {

using Clock = std::chrono::steady_clock;

// 0 exact title, 1 title holds the keyword, 2 author holds it, 3 anything else.
int rank(const SearchHit& hit, std::string_view keyword) {
    // The caller passes the keyword already trimmed and lowercased; the name is folded the same
    // way before the equality test.
    if (to_lower_text(trim_text(hit.name)) == keyword) {
        return 0;
    }
    if (contains_text(hit.name, keyword, true)) {
        return 1;
    }
    if (contains_text(hit.author, keyword, true)) {
        return 2;
    }
    return 3;
}

Fetchers::Fetch bounded(Fetchers::Fetch fetch, Clock::time_point deadline) {
    return [fetch = std::move(fetch), deadline](const std::string& url, const FetchCall& call) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Once the deadline has passed, the wrapped fetch is not called at all and a timed_out
        // page comes back at once.
        if (left.count() <= 0) {
            return FetchedPage{{}, 0, FetchFailure::timed_out, "the search's time limit passed",
                               {}, {}};
        }
        const std::chrono::milliseconds timeout = call.timeout;
        // A positive call timeout is capped at the time left, and a zero one takes the time left:
        // 60000 ms asked with 5000 ms left gives 5000 ms.
        return fetch(url, {timeout.count() > 0 ? std::min(timeout, left) : left, call.verify_tls});
    };
}

} // namespace

Fetchers fetchers_until(const Fetchers& fetchers, Clock::time_point deadline) {
    return {bounded(fetchers.page, deadline), bounded(fetchers.winhttp, deadline)};
}

AllSearchOutcome search_all_sources(const std::vector<const BookSource*>& sources,
                                    std::string_view keyword, const SearchAllOptions& options,
                                    const Fetchers& fetchers) {
    AllSearchOutcome out;
    out.per_source.resize(sources.size());
    const auto started = Clock::now();
    // A zero time limit gives the max time point, which means no deadline.
    const auto whole_deadline =
        options.time_limit.count() > 0 ? started + options.time_limit : Clock::time_point::max();
    std::mutex report_mutex;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add hands each index to exactly one worker; a worker stops when the counter passes
        // the source count.
        for (std::size_t i; (i = next.fetch_add(1)) < sources.size();) {
            const auto begun = Clock::now();
            auto deadline = whole_deadline;
            if (options.source_time_limit.count() > 0) {
                // The earlier deadline wins: with a 20 s whole limit and a 5 s source limit, a
                // source begun at 18 s must end by 20 s.
                deadline = std::min(deadline, begun + options.source_time_limit);
            }
            // Each worker writes only its own slots; the joins publish them.
            SourceSearch& slot = out.per_source[i];
            slot.source = sources[i]->id();
            // With no deadline at all, the fetchers are used unwrapped.
            if (deadline == Clock::time_point::max()) {
                slot.result = search_source(*sources[i], keyword, fetchers);
            } else {
                DeadlineScope scope(deadline); // for the Legado engine's requests
                slot.result =
                    search_source(*sources[i], keyword, fetchers_until(fetchers, deadline));
            }
            slot.elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
            if (options.on_source) {
                std::lock_guard lock(report_mutex);
                options.on_source(slot);
            }
        }
    };
    {
        // Three sources with the default of 32 give three threads; a max_in_flight of 0 or less
        // still gives one, and no sources give none.
        const std::size_t workers =
            std::min<std::size_t>(sources.size(), std::max(1, options.max_in_flight));
        // The jthreads join when this block ends, so every slot is complete before ranking reads
        // them.
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            threads.emplace_back(work);
        }
    }
    const std::string folded = to_lower_text(trim_text(keyword));
    // There is one pass per rank, so within a rank rows keep source order and each source's own
    // order; the number is the row's position in the combined list.
    for (int r = 0; r <= 3; ++r) {
        for (const SourceSearch& s : out.per_source) {
            for (const SearchHit& hit : s.result.hits) {
                if (rank(hit, folded) == r) {
                    out.hits.push_back({s.source, hit});
                    out.hits.back().hit.number = static_cast<int>(out.hits.size());
                }
            }
        }
    }
    return out;
}

AllSearchOutcome search_all_sources(const std::vector<const BookSource*>& sources,
                                    std::string_view keyword, std::chrono::milliseconds time_limit,
                                    const Fetchers& fetchers) {
    // Only the time limit is set; there is no per-source limit, 32 sources run in flight and there
    // is no callback.
    return search_all_sources(sources, keyword, SearchAllOptions{.time_limit = time_limit},
                              fetchers);
}

int search_rank(const SearchHit& hit, std::string_view keyword) {
    // The keyword is folded exactly as search_all_sources folds it, so the ranks agree.
    return rank(hit, to_lower_text(trim_text(keyword)));
}

} // namespace tovani
