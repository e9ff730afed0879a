#pragma once
// Pauses that are part of the window's timing (a pressed panel, the pauses between board probes,
// the settling of a calibration). They pass on the program's clock: virtual in tests, where they
// cost no wall-clock time and move whatever the test lets run along with the clock.
#include <chrono>
#include <functional>
#include <thread>

#include "platform/os/perf_counter.h"
#include "platform/ui/vcl/application.h"

namespace zeltest {

// In virtual time: what a pause of ms does besides moving the counter (tests run the simulated
// hardware here). Unset: the counter alone moves.
inline std::function<void(int ms)>& VirtualPauseHook() {
    static std::function<void(int)> hook;
    return hook;
}

// Work that holds the window loop (the hardware search, busy) serves the windows after each of its
// pauses: they repaint, answer the window manager and hear a close, and take no input.
inline void ServeWindowsAfterPause() {
    if (zel::ui::vcl::Application)
        zel::ui::vcl::Application->ServeWindows();
}

inline void ClockPause(int ms) {
    if (!zel::os::virtualCounterOn())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    else if (VirtualPauseHook())
        VirtualPauseHook()(ms);
    else
        zel::os::advanceVirtualCounter(std::chrono::milliseconds(ms));
    ServeWindowsAfterPause();
}

} // namespace zeltest
