#pragma once
// The performance counter: 64-bit ticks at a fixed frequency, one per process, shared by the
// program, its libraries and the driver host that runs inside it.
//
// Real mode reads CLOCK_MONOTONIC. Virtual mode (tests) stands still until the test advances it.
#include <chrono>
#include <cstdint>

namespace zel::os {

// Ticks per second (10 MHz, 100 ns a tick).
int64_t queryPerformanceFrequency();
int64_t queryPerformanceCounter();
// Milliseconds on the same clock (GetTickCount-shaped, wraps at 32 bits).
uint32_t tickCount();

// Switches this process to virtual time (starting at the current reading) or back to real time.
void setVirtualCounter(bool on);
bool virtualCounterOn();
// Moves virtual time forward; ignored in real mode.
void advanceVirtualCounter(std::chrono::nanoseconds by);

} // namespace zel::os
