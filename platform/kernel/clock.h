#pragma once
// The performance counter drivers read (KeQueryPerformanceCounter-shaped). It is the counter user
// code reads through platform/os, so time stamps a driver writes into records compare directly
// with the caller's. In virtual time it stands still between steps of advanceTime (host.h).
// Any context.
#include <cstdint>

namespace zel::kernel {

// The counter now; its frequency (counts per second) in *frequency when given.
int64_t queryPerformanceCounter(int64_t* frequency = nullptr);

} // namespace zel::kernel
