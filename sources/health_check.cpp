/*
 * Checks one source by running its search, chapter list and first-chapter read in that order, each
 * step timed and started only when the step before it passed, so a step after a failure keeps its
 * default skipped state. The search's first hit gives the book to list, and first_readable picks
 * the chapter that read_chapter fetches with the rule's page timeout. check_sources_health runs
 * these checks for many sources on a bounded set of threads that take indexes from a shared
 * counter, each thread writing only the report slots it took.
 */
#include "sources/health_check.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "sources/chapter_list.h"
#include "sources/chapter_text.h"
#include "sources/search.h"
#include "text/encoding.h"

namespace tovani {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Times `run`, which fills the step's outcome; the step passes when that is ok.
template <typename Run> void timed(HealthStep& step, Run run) {
    const auto start = Clock::now();
    run(step.outcome);
    step.elapsed = since(start);
    step.state = step.outcome.ok() ? StepState::passed : StepState::failed;
}

// The first chapter with a text of its own: a volume heading has none, and a sold chapter
// shows only its opening or a notice.
const ChapterEntry& first_readable(const std::vector<ChapterEntry>& chapters) {
    // Prefers a chapter that is neither a volume heading nor vip, then any non-heading: for
    // [volume, vip ch1, free ch2] it returns ch2, and for [volume, vip ch1] it returns ch1.
    const auto free = std::find_if(chapters.begin(), chapters.end(),
                                   [](const ChapterEntry& c) { return !c.volume && !c.vip; });
    if (free != chapters.end()) {
        return *free;
    }
    const auto any = std::find_if(chapters.begin(), chapters.end(),
                                  [](const ChapterEntry& c) { return !c.volume; });
    // front() is reached only when every entry is a volume heading; it needs a non-empty list,
    // which the caller checks before calling.
    return any != chapters.end() ? *any : chapters.front();
}

} // namespace

HealthReport check_source_health(const BookSource& source, const std::string& keyword,
                                 const Fetchers& fetchers) {
    const auto start = Clock::now();
    HealthReport r;
    r.source = source.id();
    // An explicit keyword overrides the rule's probe keyword; when both are empty the search step
    // fails with no_match and the chapter and text steps stay skipped.
    r.keyword = keyword.empty() ? source.rule.probe_keyword : keyword;
    if (r.keyword.empty()) {
        r.search.state = StepState::failed;
        r.search.outcome = {OutcomeKind::no_match, 0, "规则没有 probe_keyword，请用 --keyword"};
        return r;
    }
    SearchHit first;
    timed(r.search, [&](Outcome& o) {
        SearchOutcome found = search_source(source, r.keyword, fetchers);
        o = found.outcome;
        if (o.ok() && !found.hits.empty()) {
            first = found.hits.front();
        }
    });
    ChapterEntry chapter;
    // The search's pass is tested, not whether it gave a hit, so `first` is used as filled by the
    // lambda above.
    if (r.search.state == StepState::passed) {
        timed(r.chapters, [&](Outcome& o) {
            ChapterListResult list = list_chapters(source, first.link, fetchers);
            o = list.outcome;
            if (o.ok() && !list.chapters.empty()) {
                chapter = first_readable(list.chapters);
            }
        });
    }
    if (r.chapters.state == StepState::passed) {
        timed(r.text, [&](Outcome& o) {
            ChapterTextResult text =
                read_chapter(source, chapter, fetchers, source.rule.politeness.page_timeout).result;
            o = text.outcome;
            // A read that reports ok but yields no text still fails the check as layout_changed.
            if (o.ok() && text.text.empty()) {
                o = {OutcomeKind::layout_changed, 0, "第一章的正文是空的"};
            }
        });
    }
    r.elapsed = since(start);
    return r;
}

std::vector<HealthReport> check_sources_health(const std::vector<const BookSource*>& sources,
                                               const std::string& keyword,
                                               const Fetchers& fetchers) {
    // The reports are sized up front, so each thread assigns only its own element and the order
    // matches `sources` without locking.
    std::vector<HealthReport> reports(sources.size());
    // Hundreds of imported sources: a bounded number checked at a time.
    constexpr std::size_t max_in_flight = 32;
    std::atomic<std::size_t> next{0};
    {
        // The jthreads join when this block ends, so every report is filled before it is returned.
        std::vector<std::jthread> threads;
        // At most 32 threads, fewer when there are fewer sources; an empty list starts none.
        for (std::size_t t = 0; t < std::min(sources.size(), max_in_flight); ++t) {
            threads.emplace_back([&] {
                // fetch_add hands each index to exactly one thread; a thread stops once the
                // counter passes the end.
                for (std::size_t i; (i = next.fetch_add(1)) < sources.size();) {
                    reports[i] = check_source_health(*sources[i], keyword, fetchers);
                }
            });
        }
    }
    return reports;
}

std::string step_text(const HealthStep& step) {
    switch (step.state) {
    case StepState::passed:
        return "ok";
    case StepState::skipped:
        return "skipped";
    case StepState::failed:
        break;
    }
    std::string text = outcome_name(step.outcome.kind);
    // The status is added only when it is known and the reason does not already name HTTP: kind
    // blocked, status 403 and reason "x" give the kind's name, then " (HTTP 403): x".
    if (step.outcome.http_status != 0 && step.outcome.reason.find("HTTP") == std::string::npos) {
        text += " (HTTP " + std::to_string(step.outcome.http_status) + ")";
    }
    if (!step.outcome.reason.empty()) {
        text += ": " + step.outcome.reason;
    }
    return text;
}

} // namespace tovani
