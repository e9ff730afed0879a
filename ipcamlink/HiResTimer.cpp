/*
 * Measures elapsed seconds as the difference of two performance counter readings divided by the
 * counter's frequency, throwing when the platform reports a failure.
 */
#include "ipcamlink/HiResTimer.h"

#include "platform/os/perf_counter.h"

#include <stdexcept>

int64_t PerfFrequency() {
    return zel::os::queryPerformanceFrequency();
}

int64_t PerfCounter() {
    return zel::os::queryPerformanceCounter();
}

void CHiResTimer::Restart() {
    const int64_t now = PerfCounter();
    if (now < 0)
        throw std::runtime_error("Couldn't initialize start_time");
    _Start = now;
}

double CHiResTimer::Elapsed() const {
    const int64_t now = PerfCounter();
    if (now < 0)
        throw std::runtime_error("Couldn't get current time");
    const int64_t f = PerfFrequency();
    if (f <= 0)
        throw std::runtime_error("Couldn't acquire frequency");
    // With 10000000 counts a second, a difference of 25000000 gives 2.5 seconds.
    return static_cast<double>(now - _Start) / static_cast<double>(f);
}
