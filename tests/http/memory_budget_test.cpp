#include "http/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/fetch.h"
#include "tests/support/loopback_server.h"

namespace tovani {
namespace {

using namespace std::chrono_literals;

TEST(MemoryBudget, AReservationWaitsForRoomAndGetsItWhenBytesComeBack) {
    MemoryBudget budget(100);
    MemoryBudget::Lease first = budget.take(80);
    std::atomic<bool> released{false};
    std::atomic<bool> too_early{false};
    std::thread second([&] {
        MemoryBudget::Lease lease = budget.take(10);
        lease.reserve(50); // 80 + 50 > 100: waits for the first page
        too_early = !released;
        EXPECT_EQ(lease.bytes(), 50u);
    });
    std::this_thread::sleep_for(100ms);
    released = true;
    first.release();
    second.join();
    EXPECT_FALSE(too_early);
    EXPECT_EQ(budget.in_use(), 0u) << "every lease gave its bytes back";
    EXPECT_EQ(budget.peak(), 90u);
}

// Two workers each hold a page and want room for its decoded copy: the older goes on (over the
// budget), the younger waits for it, so neither waits for ever.
TEST(MemoryBudget, TwoGrowingPagesFinishOneAfterTheOther) {
    MemoryBudget budget(100);
    MemoryBudget::Lease older = budget.take(45);
    MemoryBudget::Lease younger = budget.take(45);
    std::atomic<bool> younger_done{false};
    std::thread waiting([&] {
        younger.reserve(90);
        younger_done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(younger_done);
    older.reserve(90); // 90 + 45 > 100, but it is the oldest holder
    EXPECT_EQ(budget.in_use(), 135u);
    EXPECT_FALSE(younger_done);
    older.release();
    waiting.join();
    EXPECT_TRUE(younger_done);
    EXPECT_EQ(budget.in_use(), 90u);
}

TEST(MemoryBudget, APageLargerThanTheBudgetGoesAloneAndGrowingNeverWaits) {
    MemoryBudget budget(100);
    {
        MemoryBudget::Lease big = budget.take(150);
        EXPECT_EQ(big.bytes(), 150u) << "nobody else held anything, so it is not refused";
        std::atomic<bool> got{false};
        std::thread small([&] {
            MemoryBudget::Lease lease = budget.take(10);
            got = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(got) << "the budget is over: a new page waits";
        big.release();
        small.join();
        EXPECT_TRUE(got);
    }
    MemoryBudget::Lease unknown = budget.take(10);
    unknown.grow_to(300); // a page of unknown length keeps coming
    EXPECT_EQ(budget.in_use(), 300u);
    MemoryBudget::Lease moved = std::move(unknown);
    EXPECT_EQ(moved.bytes(), 300u);
    moved.release();
    EXPECT_EQ(budget.in_use(), 0u);
}

// Four workers fetch pages of 600 KB and keep each while they work on it; the budget of 1 MiB
// holds one page, and the oldest holder may go over it by one more, where without the budget
// all four would be held at once.
TEST(MemoryBudget, FetchesTakeTheirPagesFromTheProcessBudget) {
    test::LoopbackServer server;
    const std::string page(600 * 1024, 'p');
    server.page("/big", page);
    MemoryBudget::pages().set_capacity(1u << 20);
    std::vector<std::thread> workers;
    std::atomic<int> whole{0};
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            MemoryBudget::Lease lease;
            FetchPageArgs args;
            args.memory_out = &lease;
            if (fetch_page(server.url("/big"), args) == page)
                ++whole;
            EXPECT_GE(lease.bytes(), page.size());
            std::this_thread::sleep_for(50ms); // working on the page
        });
    }
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(whole, 4);
    EXPECT_LT(MemoryBudget::pages().peak(), 3 * page.size()) << "never three pages at once";
    EXPECT_GE(MemoryBudget::pages().peak(), page.size());
    EXPECT_EQ(MemoryBudget::pages().in_use(), 0u);
    MemoryBudget::pages().set_capacity(MemoryBudget::default_capacity);
}

} // namespace
} // namespace tovani
