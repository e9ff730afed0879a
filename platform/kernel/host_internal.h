#pragma once
// Internals of the driver host shared between its source files. Not for drivers or tests.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hw/pci_device.h"
#include "platform/kernel/host.h"

namespace zel::kernel {

class Dpc;
class DeviceObject;

// One hardware interrupt line with the routine connected to it. The lock below is what
// Interrupt::synchronize takes; the routine runs under it.
class InterruptLine {
  public:
    explicit InterruptLine(hw::PciFunction& function) : function_(function) {}

    // From the hardware: the line rose (false: it fell, nothing to do).
    void lineChanged(bool asserted);
    // The clock's safety net after each step: serves a line that is still up.
    void poll();

    bool attach(std::function<bool()> isr); // false when a routine is attached already
    void detach();                          // waits for a running routine

    void enter(); // synchronize scope; recursive in one thread
    void leave();

  private:
    bool tryAcquire();
    void release();
    void deliver();

    // The line's lock, taken with one atomic step when free: 0 free, 1 held, 2 held and waited
    // for. The owner alone changes depth_.
    enum : int { kFree = 0, kHeld = 1, kWaitedFor = 2 };
    hw::PciFunction& function_;
    std::atomic<int> state_{kFree};
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    std::atomic<bool> pending_{false};
    std::function<bool()> isr_; // changed only while held
};

namespace detail {

// Clock.
int64_t nowNs();
// While one lives, queryPerformanceCounter in this thread reads the time an interrupt was raised
// (host ns) plus the processor time spent since: an interrupt routine and its deferred
// procedure see the hardware's time, not the host's scheduling. Nests.
class InterruptTimeScope {
  public:
    explicit InterruptTimeScope(int64_t raisedNs);
    ~InterruptTimeScope();
    InterruptTimeScope(const InterruptTimeScope&) = delete;
    InterruptTimeScope& operator=(const InterruptTimeScope&) = delete;

  private:
    int64_t saved_[3];
};
// The host time the current interrupt scope stands at, or -1 outside one.
int64_t interruptTimeNow();
struct ClockSetup {
    ClockMode mode = ClockMode::RealTime;
    std::vector<hw::PciFunction*> functions;
    std::vector<std::shared_ptr<InterruptLine>> lines;
};
void startClock(ClockSetup setup); // also starts the deferred thread in real time
void stopClockThread();            // the chips stop; deferred work still runs
void stopDeferredThread();         // after the devices are gone
void quiesceClock();               // at process exit: both threads end, no driver code runs

// Register access from outside the chip's clock thread (real time). Before it: a chip with
// nothing due that its thread must run catches up on what it did on its own (status bits, counts),
// so the access happens at the host's time. After it: the chip's clock thread is woken when the
// access made something due before the thread meant to wake.
void beforeRegisterAccess(hw::PciFunction* function);
void afterRegisterWrite(hw::PciFunction* function);

// Deferred procedures.
void enqueueDpc(Dpc* dpc);
bool dequeueDpc(Dpc* dpc);
void waitDpcNotRunning(Dpc* dpc);
void drainDpcs();

// Timers (times in host nanoseconds).
uint64_t addTimer(int64_t dueNs, int64_t periodNs, Dpc* dpc);
bool cancelTimer(uint64_t id);

// Hardware lookups for MemoryRange and Interrupt.
hw::PciFunction* functionForMemory(uint64_t start, uint32_t length, uint32_t* base);
std::shared_ptr<InterruptLine> lineForVector(uint32_t vector);

// DMA memory: one shared-memory file whose pages back every common buffer.
struct DmaBlock {
    uint8_t* system = nullptr;
    uint32_t bus = 0;
    uint64_t offset = 0;
    size_t size = 0;
};
bool allocateDma(size_t bytes, DmaBlock* block);
void releaseDma(const DmaBlock& block);
int dmaFile();
hw::BusResolver& busResolver();

// Object namespace.
bool registerNames(DeviceObject* object);
void unregisterNames(DeviceObject* object);
DeviceObject* findLink(const std::string& linkName); // "\DosDevices\X", case-insensitive

// Trace sink.
void writeTrace(const std::string& channel, const std::string& text);
void flushTrace();                     // the records so far into the file
void setTraceFileLimit(uintmax_t bytes); // size at which the file rotates (0: the default)
void resetTraceFile();

// Dispatch of one request to a device; waits for a pending one. Returns the final status.
NTSTATUS dispatchAndWait(DeviceObject& object, class Irp& irp);

} // namespace detail
} // namespace zel::kernel
