// The fetchers that go to the network: a page keeps its room in the process's memory budget,
// its bytes and what working on it takes, for as long as a copy of it lives.

#include "sources/book_source.h"

#include <gtest/gtest.h>

#include <optional>

#include "http/memory_budget.h"
#include "tests/support/loopback_server.h"

namespace tovani {
namespace {

TEST(NetworkFetchers, APageHoldsItsRoomInTheBudgetUntilItIsDropped) {
    test::LoopbackServer site;
    const std::string body(300'000, 'x');
    site.page("/c/1", body);
    MemoryBudget& budget = MemoryBudget::pages();
    const std::size_t before = budget.in_use();

    std::optional<FetchedPage> page =
        network_fetchers().page(site.url("/c/1"), FetchCall(std::chrono::seconds(10), false));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->body, body);
    ASSERT_TRUE(page->memory);
    EXPECT_GE(page->memory->bytes(), 4 * body.size()) << "the page and the work on it";
    EXPECT_EQ(budget.in_use(), before + page->memory->bytes());

    const FetchedPage copy = *page; // a copy shares the room, it does not take more
    page.reset();
    EXPECT_EQ(budget.in_use(), before + copy.memory->bytes());
}

TEST(NetworkFetchers, AFailedFetchHoldsNothing) {
    MemoryBudget& budget = MemoryBudget::pages();
    const std::size_t before = budget.in_use();
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/";
    {
        const FetchedPage page =
            network_fetchers().page(nowhere, FetchCall(std::chrono::seconds(5), false));
        EXPECT_EQ(page.failure, FetchFailure::unreachable);
        EXPECT_EQ(budget.in_use(), before);
    }
    EXPECT_EQ(budget.in_use(), before);
}

} // namespace
} // namespace tovani
