/*
 * Checks that the performance counter and the tick count follow a virtual clock while it is on,
 * and real time again once it is off.
 */
#include "platform/os/perf_counter.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zel::os;
using namespace std::chrono_literals;

TEST(PerfCounter, VirtualTimeMovesOnlyWhenAdvanced) {
    // Every tick number below rests on this rate: 20ms is 200'000 ticks and 1500ms is 15'000'000.
    ASSERT_EQ(queryPerformanceFrequency(), 10'000'000);
    setVirtualCounter(true);
    EXPECT_TRUE(virtualCounterOn());
    const int64_t t0 = queryPerformanceCounter();
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(queryPerformanceCounter(), t0);
    advanceVirtualCounter(20ms);
    EXPECT_EQ(queryPerformanceCounter(), t0 + 200'000);
    const uint32_t ms = tickCount();
    advanceVirtualCounter(1500ms);
    EXPECT_EQ(tickCount() - ms, 1500u);
    advanceVirtualCounter(-5ms);
    EXPECT_EQ(queryPerformanceCounter(), t0 + 200'000 + 15'000'000) << "time never runs back";

    // Threads of the process (a driver host's among them) read the same clock.
    int64_t seen = 0;
    std::thread([&] { seen = queryPerformanceCounter(); }).join();
    EXPECT_EQ(seen, queryPerformanceCounter());

    // The switch acts on the whole process, so it must be turned off before real time can be
    // measured: 2ms is at least 20'000 ticks, an hour 36'000'000'000.
    setVirtualCounter(false);
    EXPECT_FALSE(virtualCounterOn());
    advanceVirtualCounter(1h);
    const int64_t a = queryPerformanceCounter();
    std::this_thread::sleep_for(2ms);
    const int64_t b = queryPerformanceCounter();
    EXPECT_GE(b - a, 20'000);
    EXPECT_LT(b - a, 36'000'000'000) << "the ignored virtual hour did not leak into real time";
}
