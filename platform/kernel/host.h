#pragma once
// Control of the driver host for programs and tests: start and stop, the clock, the trace, and
// allocation failures.
//
// The host runs inside the process that opens a device. platform/os loads libZelDriverHost.so on
// the first device open and asks ZelDriverHostProvider() for its provider; that first open starts
// the host with the default options (real time, the hardware of the machine description). A test
// starts it itself first, with virtual time and/or its own hardware, and stops it at the end.
//
// Start: every installed service (HKLM\SYSTEM\CurrentControlSet\Services\<Name> with "ImagePath"
// naming "<Name>.sys" or "<Name>.so"; a "Start" of 4 disables it) whose module is found in the
// host library's own folder is loaded and its DriverEntry called; then every PCI function, in bus
// order, is offered to the first driver whose ZelDriverPciIds lists its vendor and device id
// (AddDevice, then IRP_MN_START_DEVICE with the function's resources). A driver that fails
// DriverEntry is unloaded; a device that fails AddDevice or start is left out; both are traced on
// the "Host" channel.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/pool.h"
#include "platform/kernel/status.h"

namespace zel::hw {
class Machine;
class PciFunction;
} // namespace zel::hw
namespace zel::os {
class DeviceProvider;
}

namespace zel::kernel {

enum class ClockMode {
    RealTime, // a host thread runs the chips on the wall clock (50 fields a second)
    Virtual,  // time stands until advanceTime; everything clocked runs in the advancing thread
};

struct HostOptions {
    ClockMode clock = ClockMode::RealTime;
    // The hardware to drive, in bus order. Empty: the machine description of the machine root
    // ("hardware/machine.json"), when there is one. The functions must outlive stopHost().
    std::vector<hw::PciFunction*> hardware;
    // Folder to load driver modules from (empty: the host library's own folder).
    std::string moduleFolder;
};

// Starts the host (no-op returning STATUS_SUCCESS when it already runs). Fails with
// STATUS_INVALID_PARAMETER when the machine description cannot be read (traced with the reason).
NTSTATUS startHost(const HostOptions& options = {});
// Closes every open handle (CleanUp, Close), stops and removes every device, unloads the drivers,
// stops the clock. The next open or startHost starts afresh (e.g. on a new machine root). Waits
// for requests in flight; call it from a thread that none of them waits for.
void stopHost();
bool hostRunning();

// The clock: nanoseconds since the host started, and the performance counter drivers and user
// code share (queryPerformanceCounter in clock.h).
int64_t hostTimeNs();
ClockMode clockMode();
// Virtual time only: runs the chips, their interrupts, timers and deferred procedures up to
// now + `step`, in order, in this thread. Ignored in real time.
void advanceTime(std::chrono::nanoseconds step);
// Virtual time only: runs the deferred procedures queued so far (by request handlers, say).
void runDeferredWork();

// Real time: how many threads run the chips, and the processor time they have used together since
// the host started (for the figures of a load test).
struct ClockThreadUse {
    int threads = 0;
    int64_t cpuNs = 0;
};
ClockThreadUse clockThreadUse();

// Trace records of every channel since start or clearTrace (also written to the machine root's
// logs/driver-trace.log).
struct TraceRecord {
    std::string channel;
    std::string text;
};
std::vector<TraceRecord> traceRecords();
std::string traceText(const std::string& channel); // the texts of one channel, concatenated
void clearTrace();

// Allocation failures: the predicate sees every pool, common buffer, adapter and device object
// allocation (pool.h: AllocationRequest) and answers true to make it fail. Empty: none fail.
using AllocationFailurePredicate = std::function<bool(const AllocationRequest&)>;
void setAllocationFailures(AllocationFailurePredicate predicate);

// User events: how referenceUserEvent (sync.h) turns the 32-bit event handle a caller passes in a
// request into an event of this process. The resolver answers nullptr for a handle it does not
// know. Without one, handles are those of the process's handle table (platform/os/event_handles.h).
class UserEvent;
using UserEventResolver = std::function<std::shared_ptr<UserEvent>(uint32_t handle)>;
void setUserEventResolver(UserEventResolver resolver);

// The machine the host loaded from the machine description (its cameras, I2C and serial devices
// for tests to look at); nullptr when the host runs on HostOptions::hardware or is stopped.
hw::Machine* hostMachine();

// "\Device\..." names of the live devices, in creation order.
std::vector<std::string> deviceNames();

// ReadFile and WriteFile on a handle of zel::os::openDevice (the os layer carries only device
// control): one buffered IRP_MJ_READ or IRP_MJ_WRITE. False when the handle is unknown or the
// request fails; the byte count goes to *transferred either way.
bool readDevice(int32_t handle, void* buffer, uint32_t length, uint32_t* transferred);
bool writeDevice(int32_t handle, const void* data, uint32_t length, uint32_t* transferred);

// The provider platform/os installs (the same object ZelDriverHostProvider returns).
os::DeviceProvider& hostProvider();

} // namespace zel::kernel

extern "C" zel::os::DeviceProvider* ZelDriverHostProvider();
