#include "download/host_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

namespace tovani {
namespace {

using Clock = std::chrono::steady_clock;

Politeness polite(int connections, int interval_ms = 0) {
    Politeness p;
    p.max_connections = connections;
    p.min_interval = std::chrono::milliseconds(interval_ms);
    return p;
}

TEST(HostGate, NeverMoreInFlightThanTheLimit) {
    HostGate gate(polite(3), BreakerPolicy{.first_limit = 3});
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                const auto ticket = gate.enter();
                ASSERT_TRUE(ticket);
                const int n = ++now;
                int seen = most.load();
                while (n > seen && !most.compare_exchange_weak(seen, n)) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --now;
                gate.leave(*ticket, RequestVerdict::success);
            }
        });
    }
    threads.clear();
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(gate.in_flight(), 0);
}

// Below the maximum the limit doubles with successes until the site first refuses. A refused
// burst brings it down to what the site is still serving, and a refused place is not refilled;
// next to the refused level the limit waits eight runs before it tries that level again, and a
// try that holds lets it climb by one a run.
TEST(HostGate, LimitGrowsFallsOnRefusalsAndClimbsBackOnSuccess) {
    HostGate gate(polite(16), BreakerPolicy{.first_limit = 2});
    EXPECT_EQ(gate.limit(), 2);
    for (int expected : {2, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 16}) {
        gate.leave(*gate.enter(), RequestVerdict::success);
        EXPECT_EQ(gate.limit(), expected);
    }
    std::vector<HostGate::Ticket> burst;
    for (int i = 0; i < 16; ++i) {
        burst.push_back(*gate.enter());
    }
    // The site serves 4 of the 16 and refuses the rest.
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(gate.leave(burst[i], RequestVerdict::throttled)) << "throttling, not failure";
        EXPECT_EQ(gate.limit(), 15 - i) << "no refused place is refilled";
    }
    EXPECT_EQ(gate.in_flight(), 4);
    for (int i = 12; i < 16; ++i) {
        gate.leave(burst[i], RequestVerdict::success);
    }
    // A run of successes raises it by one.
    EXPECT_EQ(gate.limit(), 5);
    for (int expected : {5, 5, 5, 5, 6}) {
        gate.leave(*gate.enter(), RequestVerdict::success);
        EXPECT_EQ(gate.limit(), expected);
    }

    // Refused at 6 while 5 are in flight: 5, and 6 is tried again only after eight runs of 5.
    std::vector<HostGate::Ticket> six;
    for (int i = 0; i < 6; ++i) {
        six.push_back(*gate.enter());
    }
    EXPECT_FALSE(gate.leave(six[0], RequestVerdict::throttled));
    EXPECT_EQ(gate.limit(), 5);
    for (int i = 1; i < 6; ++i) {
        gate.leave(six[i], RequestVerdict::success);
    }
    for (int i = 5; i < 39; ++i) {
        gate.leave(*gate.enter(), RequestVerdict::success);
        ASSERT_EQ(gate.limit(), 5) << i;
    }
    // The 40th tries 6; a run of 6 holds there, and the climb goes on by one a run.
    for (int expected : {6, 6, 6, 6, 6, 6, 7}) {
        gate.leave(*gate.enter(), RequestVerdict::success);
        EXPECT_EQ(gate.limit(), expected);
    }

    // A refusal with nothing else in flight: down to one at once; at one it is the site failing.
    EXPECT_FALSE(gate.leave(*gate.enter(), RequestVerdict::throttled));
    EXPECT_EQ(gate.limit(), 1);
    EXPECT_TRUE(gate.leave(*gate.enter(), RequestVerdict::throttled));
    EXPECT_EQ(gate.limit(), 1);
    for (int expected : {2, 2, 3, 3, 3, 4}) {
        gate.leave(*gate.enter(), RequestVerdict::success);
        EXPECT_EQ(gate.limit(), expected);
    }
    EXPECT_FALSE(gate.tripped());
}

// Without a first limit of its own a gate starts at the site's maximum; a first limit above the
// maximum is cut to it.
TEST(HostGate, StartsAtTheSitesMaximum) {
    for (const auto& [maximum, first, expected] : std::vector<std::tuple<int, int, int>>{
             {1, 0, 1}, {3, 0, 3}, {50, 0, 50}, {50, 80, 50}, {16, 4, 4}, {0, 0, 1}}) {
        EXPECT_EQ(HostGate(polite(maximum), BreakerPolicy{.first_limit = first}).limit(), expected)
            << maximum << " " << first;
    }
}

TEST(HostGate, BreakerTripsOnFailuresInARowOnly) {
    HostGate gate(polite(4), BreakerPolicy{.failures_to_trip = 5});
    for (int i = 0; i < 4; ++i) {
        gate.leave(*gate.enter(), RequestVerdict::failed);
    }
    gate.leave(*gate.enter(), RequestVerdict::success); // one success starts the count again
    for (int i = 0; i < 4; ++i) {
        gate.leave(*gate.enter(), RequestVerdict::failed);
        gate.leave(*gate.enter(), RequestVerdict::neutral); // a 404 says nothing either way
    }
    EXPECT_FALSE(gate.tripped());
    gate.note_failure("HTTP 502");
    gate.leave(*gate.enter(), RequestVerdict::failed);
    EXPECT_TRUE(gate.tripped());
    EXPECT_EQ(gate.trip_reason(), "HTTP 502");
    EXPECT_FALSE(gate.enter());
}

TEST(HostGate, WaitersLeaveWhenTheBreakerTripsOrTheyStop) {
    HostGate gate(polite(1), BreakerPolicy{.failures_to_trip = 1});
    const auto held = gate.enter();
    std::atomic<bool> stop{false};
    std::optional<HostGate::Ticket> stopped = HostGate::Ticket{};
    std::jthread waiter([&] { stopped = gate.enter([&] { return stop.load(); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    waiter.join();
    EXPECT_FALSE(stopped);

    std::optional<HostGate::Ticket> refused = HostGate::Ticket{};
    std::jthread second([&] { refused = gate.enter(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.leave(*held, RequestVerdict::failed);
    second.join();
    EXPECT_FALSE(refused);
}

// The site's own pause and the rule's gap between requests are kept (lower bounds only).
TEST(HostGate, RetryAfterAndMinimumIntervalAreKept) {
    HostGate spaced(polite(8, 60));
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) {
        spaced.leave(*spaced.enter(), RequestVerdict::success);
    }
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(180));

    HostGate paused(polite(8));
    paused.leave(*paused.enter(), RequestVerdict::throttled, std::chrono::seconds(1));
    const auto before = Clock::now();
    paused.leave(*paused.enter(), RequestVerdict::success);
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(900));
}

} // namespace
} // namespace tovani
