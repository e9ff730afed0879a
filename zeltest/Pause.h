#pragma once
// Pauses that are part of the window's timing (a pressed panel, the pauses between board probes).
// They pass on the program's clock: virtual in tests, where they cost no wall-clock time.
#include <chrono>
#include <thread>

#include "platform/os/perf_counter.h"

namespace zeltest {

inline void ClockPause(int ms) {
    if (zel::os::virtualCounterOn())
        zel::os::advanceVirtualCounter(std::chrono::milliseconds(ms));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace zeltest
