#pragma once
// The performance counter drivers read (KeQueryPerformanceCounter-shaped). It is the counter user
// code reads through platform/os, so time stamps a driver writes into records compare directly
// with the caller's. In virtual time it stands still between steps of advanceTime (host.h).
// Any context.
#include <chrono>
#include <cstdint>

namespace zel::kernel {

// The counter now; its frequency (counts per second) in *frequency when given.
int64_t queryPerformanceCounter(int64_t* frequency = nullptr);

// KeStallExecutionProcessor: lets `time` pass, for a driver that polls its chip between reads.
// Real time: the calling thread waits. Virtual time: the host clock moves on by `time` (chips,
// interrupts, timers and deferred procedures run in this thread), so the chip makes progress;
// inside an interrupt routine or a deferred procedure run by a step, time cannot move and the
// call returns at once; while another thread advances time, the caller waits on the wall clock.
// Passive level (a handler, a system thread); never from an interrupt routine in real time.
void stallExecution(std::chrono::microseconds time);

} // namespace zel::kernel
