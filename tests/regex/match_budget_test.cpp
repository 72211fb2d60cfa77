#include "regex/match_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "regex/java_regex.h"
#include "regex/regex_object.h"

namespace tovani {
namespace {

using namespace std::chrono_literals;

// What one run of either engine reports.
struct RunResult {
    int matches = 0;
    MatchStop stop = MatchStop::none;
};

// A run of `pattern` over `text` with every match, under the thread's budget (or its own), named
// `origin`; one per engine, so every case below holds for both.
using Engine = std::function<RunResult(const std::string& pattern, const std::string& text,
                                       const std::string& origin)>;

RunResult run_object(const std::string& pattern, const std::string& text,
                     const std::string& origin) {
    RegexObject re;
    EXPECT_TRUE(re.create(pattern, text, RegexOptions{.origin = origin})) << pattern;
    EXPECT_EQ(re.limit_hit(), re.stop() != MatchStop::none);
    if (re.failure()) {
        EXPECT_EQ(re.failure()->stop, re.stop());
        EXPECT_EQ(re.failure()->origin, origin);
    }
    return {re.match_count(), re.stop()};
}

RunResult run_java(const std::string& pattern, const std::string& text, const std::string& origin) {
    JavaRegexCompile compile = JavaRegex::compile(pattern, {}, origin);
    EXPECT_TRUE(compile.ok()) << pattern;
    if (!compile.ok())
        return {};
    const JavaMatches all = compile.regex->find_all(text);
    EXPECT_EQ(all.limit_hit, all.stop != MatchStop::none);
    return {static_cast<int>(all.matches.size()), all.stop};
}

const struct {
    const char* name;
    Engine run;
} engines[] = {{"RegexObject", run_object}, {"JavaRegex", run_java}};

// 500 KB of "a", one "=" at the end. As one line, `.*.*=` reaches the step limit on the first
// search; in lines of 1500 bytes each search stays under it and only time can stop the run.
std::string runaway_page(bool lines) {
    std::string page;
    while (page.size() < 500 * 1024)
        page += std::string(1500, 'a') + (lines ? "\n" : "");
    return page + "\n=";
}

TEST(MatchBudget, RunawayPatternsStopAndSayWhat) {
    const std::string one_line = runaway_page(false);
    const std::string many_lines = runaway_page(true);
    const struct {
        const char* what;
        std::string pattern;
        std::string text;
        std::chrono::milliseconds limit;
        MatchStop stop;
    } cases[] = {
        {".*.*= over one long line", ".*.*=", one_line, 60s, MatchStop::steps},
        {".*.*= over many lines", ".*.*=", many_lines, 200ms, MatchStop::time},
        {"nested repetition", "(a+)+!", std::string(3000, 'a') + "b!", 60s, MatchStop::steps},
        {"a plain pattern over the same page", "a{1500}", many_lines, 60s, MatchStop::none},
    };
    for (const auto& engine : engines) {
        for (const auto& c : cases) {
            MatchBudget budget(c.limit);
            MatchBudget::Scope scope(budget);
            const RunResult result = engine.run(c.pattern, c.text, "rules/x.toml:12");
            EXPECT_EQ(result.stop, c.stop) << engine.name << ": " << c.what;
            const std::optional<MatchFailure> failure = budget.failure();
            ASSERT_EQ(failure.has_value(), c.stop != MatchStop::none) << engine.name << c.what;
            if (failure) {
                EXPECT_EQ(failure->stop, c.stop) << engine.name << ": " << c.what;
                EXPECT_EQ(failure->origin, "rules/x.toml:12") << engine.name << ": " << c.what;
            } else {
                EXPECT_GT(result.matches, 300) << engine.name << ": " << c.what;
            }
        }
    }
}

TEST(MatchBudget, ASpentBudgetStopsTheRestOfThePage) {
    const std::string page = runaway_page(true);
    for (const auto& engine : engines) {
        MatchBudget budget(100ms);
        MatchBudget::Scope scope(budget);
        EXPECT_EQ(engine.run(".*.*=", page, "list").stop, MatchStop::time) << engine.name;
        EXPECT_TRUE(budget.exhausted());
        // The next pattern on the page would find its matches at once, but the page's time is up.
        const RunResult next = engine.run("a", "aaa", "name");
        EXPECT_EQ(next.stop, MatchStop::time) << engine.name;
        EXPECT_EQ(next.matches, 0) << engine.name;
        EXPECT_EQ(budget.failure()->origin, "list") << engine.name << ": the first stop is kept";
        EXPECT_EQ(budget.failure()->describe(),
                  "list: the patterns ran out of their time on this page (100 ms)");
    }
    // A page of its own has time again.
    EXPECT_EQ(run_object("a", "aaa", "").matches, 3);
    EXPECT_EQ(run_java("a", "aaa", "").matches, 3);
}

TEST(MatchBudget, ScopesGiveBudgetAndNameToRunsThatGiveNone) {
    MatchBudget page(0ms); // already spent, so every run under it stops and names itself
    EXPECT_TRUE(page.exhausted());
    {
        MatchBudget::Scope outer(page, "书源甲 ruleToc.chapterList");
        EXPECT_EQ(MatchBudget::current(), &page);
        RegexObject re;
        ASSERT_TRUE(re.create("a", "aaa"));
        EXPECT_EQ(re.stop(), MatchStop::time);
        EXPECT_EQ(re.failure()->origin, "书源甲 ruleToc.chapterList");
        {
            MatchBudget fresh;
            MatchBudget::Scope inner(fresh, "书源甲 ruleToc.chapterName");
            ASSERT_TRUE(re.create("a", "aaa"));
            EXPECT_EQ(re.match_count(), 3) << "the inner scope's budget has time";
            const JavaRegex java = *JavaRegex::compile("a").regex;
            EXPECT_EQ(java.find_all("aaa").matches.size(), 3u);
        }
        // The outer scope is back; a budget named by the run itself wins over the scope's.
        MatchBudget own;
        ASSERT_TRUE(re.create("a", "aaa", RegexOptions{.origin = "x.toml:3", .budget = &own}));
        EXPECT_EQ(re.match_count(), 3);
        ASSERT_TRUE(re.create("a", "aaa", RegexOptions{.origin = "x.toml:4"}));
        EXPECT_EQ(re.failure()->origin, "x.toml:4");
        EXPECT_TRUE(JavaRegex::compile("a").regex->find_all("aaa").limit_hit);
    }
    EXPECT_EQ(MatchBudget::current(), nullptr);
    EXPECT_EQ(page.failure()->origin, "书源甲 ruleToc.chapterList");
}

TEST(MatchBudget, CancelEndsARunOnAnotherThread) {
    // Without the cancel this run would end after some seconds with all its matches (stop none);
    // the cancel stands for the deadline of a search of all sources.
    const std::string page = runaway_page(true);
    MatchBudget budget(std::chrono::hours(1));
    RunResult result;
    std::thread worker([&] {
        MatchBudget::Scope scope(budget);
        result = run_object(".*.*=", page + page + page + page, "slow source");
    });
    std::this_thread::sleep_for(50ms);
    budget.cancel();
    worker.join();
    EXPECT_EQ(result.stop, MatchStop::time);
    EXPECT_EQ(budget.failure()->origin, "slow source");
}

} // namespace
} // namespace tovani
