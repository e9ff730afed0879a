#pragma once
// The requests of the host's test driver (ZelTestDriver.so) and their records.
#include <cstdint>

#include "platform/kernel/status.h"

namespace zel::kernel::test {

inline constexpr const char* kTestService = "ZelTestDriver";
inline constexpr const char* kTestDeviceBase = "ZelTestDevice";
// The driver's pool tag: tests make its allocations fail by it.
inline constexpr uint32_t kTestPoolTag = 0x74736554; // "Test"

constexpr uint32_t testCode(uint32_t i) {
    return CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900 + i, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

// Input: any bytes. Reply: uint32 unit number, then the input bytes in reverse order.
inline constexpr uint32_t IOCTL_TEST_ECHO = testCode(0);
// Input: uint32 user event handle (0 none). Enables the field interrupt; each field's interrupt
// queues the deferred procedure, which sets the event. Reply: uint32 status (0 done, 2 not ready).
inline constexpr uint32_t IOCTL_TEST_ARM = testCode(1);
// Reply: TestCounters.
inline constexpr uint32_t IOCTL_TEST_COUNTERS = testCode(2);
// Reply: TestMapping of the opener's view of the device's common buffer.
inline constexpr uint32_t IOCTL_TEST_MAPPING = testCode(3);
// Input: uint32 offset, uint32 count (at most 64). Reply: those bytes of the buffer as the driver
// sees them through its system address.
inline constexpr uint32_t IOCTL_TEST_PEEK = testCode(4);
// Input: uint32 bus address (0: the buffer's own), uint32 length. Arms the chip's DMA for the
// next field. Reply: uint32 status 0.
inline constexpr uint32_t IOCTL_TEST_DMA = testCode(5);
// Input: uint32 register offset. Reply: uint32 value read through Interrupt::synchronize.
inline constexpr uint32_t IOCTL_TEST_READ_REGISTER = testCode(6);
// The dispatch routine throws (a driver's fault): the host must fail the request and go on.
inline constexpr uint32_t IOCTL_TEST_THROW = testCode(7);

inline constexpr uint32_t kTestBufferBytes = 0x10000;

#pragma pack(push, 1)
struct TestCounters {
    uint32_t interrupts;        // field interrupts served
    uint32_t dpcs;              // deferred procedure runs
    uint32_t timerTicks;        // expiries of the 100 ms timer
    uint32_t threadWakes;       // wakes of the system thread by the deferred procedure
    uint32_t dmaDone;           // DMA completions seen by the interrupt routine
    uint32_t dmaAborts;         // DMA aborts seen by the interrupt routine
    uint32_t notReady;          // allocations that failed at construction
    uint32_t eventHeld;         // 1 while a user event is referenced
    int64_t firstInterruptTime; // performance counter at the first field interrupt
    int64_t lastInterruptTime;
};
struct TestMapping {
    uint32_t userAddress;
    uint32_t busAddress;
    uint32_t size;
};
#pragma pack(pop)

} // namespace zel::kernel::test
