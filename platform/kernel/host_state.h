#pragma once
// The driver host's own state, shared by its lifecycle (host.cpp), the loading of installed
// drivers (services.cpp) and the requests of user code (user_requests.cpp). Host internal.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/hw/pci_device.h"
#include "platform/kernel/device.h"
#include "platform/kernel/host.h"
#include "platform/kernel/host_internal.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/trace.h"
#include "platform/os/device_io.h"
#include "platform/os/device_open_mark.h"

#ifdef ZEL_KERNEL_WITH_MACHINE
#include "platform/hw/machine.h"
#endif

namespace zel::kernel::detail {

// One PCI function as the host drives it.
struct HardwareSlot {
    hw::PciFunction* function = nullptr;
    std::unique_ptr<PhysicalDevice> pdo;
    std::shared_ptr<InterruptLine> line;
    ResourceList resources;
    uint64_t memoryStart = 0;
    uint32_t vector = 0;
};

struct LoadedDriver {
    void* module = nullptr;
    std::unique_ptr<DriverObject> object;
    std::vector<PciIdMatch> ids;
};

struct StartedDevice {
    DeviceObject* object;
    bool started;
    std::string instanceId; // "PCI\<hardware id>\<instance>" of its function
};

struct OpenFile {
    DeviceObject* object = nullptr;
    FileObject file;
    // Tells the machine's other processes that the device is open, while this open lives.
    std::unique_ptr<os::DeviceOpenMark> mark;
    // Requests under way on this open. A closer sets `closing` and waits on `idle` until none
    // is left; only then does a finishing request take the mutex to wake it.
    std::atomic<int> inFlight{0};
    std::atomic<bool> closing{false};
    std::mutex mutex;
    std::condition_variable idle;
};

struct HostState {
    std::recursive_mutex lifecycle; // start and stop
    std::shared_mutex gate;         // requests share it; stop takes it alone
    bool running = false;
#ifdef ZEL_KERNEL_WITH_MACHINE
    std::unique_ptr<hw::Machine> machine;
#endif
    std::vector<HardwareSlot> slots;
    std::vector<LoadedDriver> drivers;
    std::vector<StartedDevice> devices;

    std::mutex openMutex;
    std::map<os::DeviceHandle, std::shared_ptr<OpenFile>> opens;
    os::DeviceHandle nextHandle = 1;
    uint64_t nextFileId = 1;

    std::mutex resolverMutex;
    UserEventResolver userEvents;

    // Why drivers of this start did not load (DeviceProvider::failures); under `lifecycle`.
    std::vector<std::string> failures;
};

HostState& host();
// The host's own trace channel ("Host").
const TraceChannel& hostTrace();
// A driver that did not load, or the reason none could: traced, said once on the error output and
// kept for the program's windows ("Bt878cap: why").
void driverFailed(HostState& h, const std::string& text);

// Installed drivers (services.cpp).
struct ServiceEntry {
    std::string name;
    std::string module;    // base name of the module file
    std::string imagePath; // as the service names it
};
std::string moduleFolderOfHost();
std::vector<ServiceEntry> installedServices(HostState& h);
void loadDriver(HostState& h, const ServiceEntry& service, const std::string& folder);
// The first loaded driver that drives a function with this identity, or nullptr.
LoadedDriver* driverFor(HostState& h, const hw::PciIdentity& id);
void writeServiceEnum(const LoadedDriver& driver, const std::vector<std::string>& instances);

// User requests (user_requests.cpp).
// CleanUp and Close of one open, after its requests in flight are done.
void closeOpen(const std::shared_ptr<OpenFile>& open);

} // namespace zel::kernel::detail
