/*
 * Serves a process-wide tick clock, read from CLOCK_MONOTONIC or, in virtual mode, from an atomic
 * count.
 */
#include "platform/os/perf_counter.h"

#include <atomic>
#include <ctime>

namespace zel::os {

namespace {

constexpr int64_t kFrequency = 10'000'000; // 100 ns ticks
constexpr int64_t kNsPerTick = 1'000'000'000 / kFrequency;

std::atomic<bool> virtualOn{false};
std::atomic<int64_t> virtualTicks{0};

int64_t realTicks() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * kFrequency + t.tv_nsec / kNsPerTick;
}

} // namespace

int64_t queryPerformanceFrequency() {
    return kFrequency;
}

int64_t queryPerformanceCounter() {
    return virtualOn.load() ? virtualTicks.load() : realTicks();
}

uint32_t tickCount() {
    // 10,000 ticks make a millisecond; the cast keeps the low 32 bits.
    return static_cast<uint32_t>(queryPerformanceCounter() / (kFrequency / 1000));
}

void setVirtualCounter(bool on) {
    // Switching on again while virtual keeps the time already advanced.
    if (on && !virtualOn.load())
        virtualTicks.store(realTicks());
    virtualOn.store(on);
}

bool virtualCounterOn() {
    return virtualOn.load();
}

void advanceVirtualCounter(std::chrono::nanoseconds by) {
    // Each call drops any part of a tick: 250 ns adds 2 ticks.
    if (virtualOn.load() && by.count() > 0)
        virtualTicks.fetch_add(by.count() / kNsPerTick);
}

} // namespace zel::os
