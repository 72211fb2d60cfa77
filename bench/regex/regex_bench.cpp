#include <benchmark/benchmark.h>

#include <string>

#include "regex/java_regex.h"
#include "regex/match_budget.h"
#include "regex/regex_object.h"
#include "text/encoding.h"

namespace {

// A table-of-contents page of 5000 chapters, about 500 KB of GBK.
std::string toc_page() {
    std::string page = "<html><head><title>目录</title></head><body><div id=\"list\"><dl>\n";
    for (int i = 1; i <= 5000; ++i) {
        page += "<dd><a href =\"/book/31415/" + std::to_string(9000000 + i) + ".html\">第" +
                std::to_string(i) + "章 风起云涌，群雄并立之时，少年初入江湖</a></dd>\n";
    }
    page += "</dl></div></body></html>\n";
    return page;
}

void BM_ChapterList5000(benchmark::State& state) {
    const std::string page = toc_page();
    const std::string pattern = "<dd><a href =#引号(.*)#引号>(.*)</a></dd>";
    for (auto _ : state) {
        tovani::RegexObject re;
        re.create(pattern, page, false, false, true, true);
        const int count = re.match_count();
        if (count != 5000)
            state.SkipWithError("wrong number of chapters");
        for (int i = 1; i <= count; ++i) {
            benchmark::DoNotOptimize(re.submatch_text(i, 1));
            benchmark::DoNotOptimize(re.submatch_text(i, 2));
        }
    }
    state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_ChapterList5000)->Unit(benchmark::kMillisecond);

// 500 KB of "a" with a "=" at the end: as one line (arg 0), the step limit ends `.*.*=` on its
// first search; in lines of 1500 bytes (arg 1) every search stays under the step limit and only
// the page's time budget (MatchBudget::default_limit) ends the run. Time is per page.
std::string runaway_page(bool lines) {
    std::string page;
    while (page.size() < 500 * 1024)
        page += std::string(1500, 'a') + (lines ? "\n" : "");
    return page + "\n=";
}

void BM_RunawayPatternRegexObject(benchmark::State& state) {
    const std::string page = runaway_page(state.range(0) != 0);
    for (auto _ : state) {
        tovani::RegexObject re;
        re.create(".*.*=", page, tovani::RegexOptions{});
        if (!re.limit_hit())
            state.SkipWithError("the pattern was not stopped");
        state.counters["stopped_on_time"] = re.stop() == tovani::MatchStop::time;
    }
}
BENCHMARK(BM_RunawayPatternRegexObject)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_RunawayPatternJava(benchmark::State& state) {
    const std::string page = runaway_page(state.range(0) != 0);
    const tovani::JavaRegex regex = *tovani::JavaRegex::compile(".*.*=").regex;
    for (auto _ : state) {
        const tovani::JavaMatches all = regex.find_all(page);
        if (!all.limit_hit)
            state.SkipWithError("the pattern was not stopped");
        state.counters["stopped_on_time"] = all.stop == tovani::MatchStop::time;
    }
}
BENCHMARK(BM_RunawayPatternJava)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
