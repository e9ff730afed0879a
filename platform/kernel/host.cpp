// The driver host's lifecycle: the hardware, the drivers and their devices from start to stop,
// and the lookups drivers make into the hardware.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/host_state.h"
#include "platform/os/event_handles.h"
#include "platform/os/machine_root.h"

namespace fs = std::filesystem;

namespace zel::kernel {

using namespace detail;

namespace {

// Physical addresses of the functions' register windows: one 1 MB slot per function.
constexpr uint64_t kMemoryBase = 0xE0000000;
// Function i gets the window at kMemoryBase + i * kMemorySlot, so the third one (i = 2) starts at
// 0xE0200000. A window must fit its slot, or functionForMemory would find the lower neighbour
// first.
constexpr uint64_t kMemorySlot = 0x100000;
constexpr uint32_t kFirstVector = 16;
constexpr uint8_t kQueryCapabilities = 0x09;

} // namespace

namespace detail {

HostState& host() {
    static HostState* h = new HostState; // outlives every static that might still call in
    return *h;
}

const TraceChannel& hostTrace() {
    static const TraceChannel channel("Host");
    return channel;
}

} // namespace detail

namespace {

// The Irp lives on this stack frame and only borrows `resources`; that works because
// dispatchAndWait comes back only once the request is completed.
NTSTATUS sendPnp(DeviceObject& object, uint8_t minor, const ResourceList* resources) {
    Irp irp(IRP_MJ_PNP, minor, nullptr);
    irp.setResources(resources);
    return detail::dispatchAndWait(object, irp);
}

// Device power states of IRP_MN_SET_POWER.
constexpr uint32_t kPowerWorking = 1; // D0
constexpr uint32_t kPowerOff = 4;     // D3

NTSTATUS sendPower(DeviceObject& object, uint32_t state) {
    Irp irp(IRP_MJ_POWER, IRP_MN_SET_POWER, nullptr);
    irp.setPowerState(state);
    return detail::dispatchAndWait(object, irp);
}

// AddDevice reports a status but not what it created, so the new devices are found by comparing
// the driver's device list before and after the call. Each new one is then started and recorded in
// h.devices.
void addDevices(HostState& h, HardwareSlot& slot) {
    LoadedDriver* driver = driverFor(h, slot.function->identity());
    if (!driver)
        return;
    // A copy, since AddDevice changes the list. One driver can serve several slots; devices from
    // an earlier slot are in this copy and so are not started a second time.
    const std::vector<DeviceObject*> before = driver->object->devices();
    // Preset to a failure, so an AddDevice that throws ends in the same branch as one that returns
    // an error.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    try {
        status = driver->object->AddDevice(*driver->object, *slot.pdo);
    } catch (const std::exception& e) {
        hostTrace().trace(driver->object->serviceName() + " AddDevice threw: " + e.what() + "\n");
    }
    if (!NT_SUCCESS(status)) {
        char text[96];
        std::snprintf(text, sizeof text, "AddDevice of %s failed for %s: 0x%08X\n",
                      driver->object->serviceName().c_str(), slot.function->hardwareId().c_str(), status);
        hostTrace().trace(text);
        return; // what it left behind is deleted at stop, never started
    }
    for (DeviceObject* object : driver->object->devices()) {
        // An object with no Device attached has no dispatch routines; dispatchAndWait would only
        // answer STATUS_NO_SUCH_DEVICE.
        if (std::find(before.begin(), before.end(), object) != before.end() || !object->device())
            continue;
        // The order Plug and Play follows: start, power up, then the device's capabilities.
        const NTSTATUS start = sendPnp(*object, IRP_MN_START_DEVICE, &slot.resources);
        // Only the start decides whether the device counts as started; the results of the power
        // and capabilities requests are ignored.
        if (NT_SUCCESS(start)) {
            sendPower(*object, kPowerWorking);
            sendPnp(*object, kQueryCapabilities, nullptr);
        } else {
            char text[96];
            std::snprintf(text, sizeof text, " did not start: 0x%08X\n", start);
            hostTrace().trace(object->name() + text);
        }
        // A device that failed to start is recorded too, with started = false: stopHost then skips
        // its power-down and stop but still removes and deletes it.
        h.devices.push_back(
            StartedDevice{object, NT_SUCCESS(start),
                          "PCI\\" + slot.function->hardwareId() + "\\" + slot.function->instanceId()});
    }
}

// Tells the user, on stderr, why the host has no devices: a program sees only devices missing.
// Each opener retries the start, so a reason is told once.
void reportOnce(const std::string& why) {
    static std::mutex mutex;
    // Only the latest reason is remembered: A, A, B prints two lines, and a later A prints again.
    static std::string last;
    std::lock_guard lock(mutex);
    if (why == last)
        return;
    last = why;
    std::fprintf(stderr, "zel driver host: %s\n", why.c_str());
}

} // namespace

// The trace and h.failures get every failure, stderr only a changed one. The list covers one start
// attempt, as startHost clears it.
void detail::driverFailed(HostState& h, const std::string& text) {
    hostTrace().trace(text + "\n");
    reportOnce(text);
    h.failures.push_back(text);
}

namespace {

// Functions passed in the options win, and then no machine is loaded. An empty result with
// STATUS_SUCCESS means there is no hardware, and the host still starts; only an exception while
// loading the machine makes the start fail.
std::vector<hw::PciFunction*> loadHardware(HostState& h, const HostOptions& options, NTSTATUS* status) {
    *status = STATUS_SUCCESS;
    if (!options.hardware.empty())
        return options.hardware;
#ifdef ZEL_KERNEL_WITH_MACHINE
    try {
        // The functions returned below come from this machine, so stopHost keeps it until the
        // slots that point to them are cleared.
        h.machine = hw::Machine::loadInstalled();
        if (!h.machine)
            return {};
    } catch (const std::exception& e) {
        detail::driverFailed(h, std::string("Cannot load the machine: ") + e.what());
        *status = STATUS_INVALID_PARAMETER;
        return {};
    }
    // What the machine brings besides its PCI functions; a failure here leaves the capture
    // devices working.
    try {
        h.machine->writePnpEntries();
        h.machine->startSerial();
    } catch (const std::exception& e) {
        hostTrace().trace(std::string("Machine set-up incomplete: ") + e.what() + "\n");
    }
    return h.machine->pciFunctions();
#endif
    return {};
}

// A program that ends with the host running: the chips and deferred procedures stop before the
// drivers' modules are torn down around them. The drivers themselves are not called any more.
void quiesceAtExit() {
    detail::quiesceClock();
}

} // namespace

// ---- Lifecycle ----------------------------------------------------------------------------------

NTSTATUS startHost(const HostOptions& options) {
    HostState& h = host();
    // Held for the whole start: a second caller waits here, then finds the host running and
    // returns success. stopHost takes this lock and the gate in the same order, which keeps the
    // two from deadlocking.
    std::lock_guard life(h.lifecycle);
    if (h.running)
        return STATUS_SUCCESS;
    std::unique_lock gate(h.gate);
    detail::resetTraceFile(); // the machine root may be another one now
    h.failures.clear();

    NTSTATUS status = STATUS_SUCCESS;
    std::vector<hw::PciFunction*> functions = loadHardware(h, options, &status);
    // `running` is still false here, so the next call tries the whole start again.
    if (!NT_SUCCESS(status))
        return status;

    detail::ClockSetup clock;
    clock.mode = options.clock;
    for (size_t i = 0; i < functions.size(); ++i) {
        hw::PciFunction* f = functions[i];
        HardwareSlot slot;
        slot.function = f;
        slot.pdo = std::make_unique<PhysicalDevice>(*f);
        slot.line = std::make_shared<InterruptLine>(*f);
        // The second function (i = 1) gets memory at 0xE0100000 and vector 17. functionForMemory
        // and lineForVector turn these numbers back into the function and its line.
        slot.memoryStart = kMemoryBase + i * kMemorySlot;
        slot.vector = kFirstVector + uint32_t(i);
        slot.resources.memory.push_back(MemoryResource{slot.memoryStart, f->memorySize()});
        slot.resources.interrupts.push_back(InterruptResource{slot.vector, slot.vector, false});
        // The function keeps this callback, so it holds the line weakly: once the line is gone, a
        // late change is dropped, and the callback does not prolong the line's life.
        std::weak_ptr<InterruptLine> weak = slot.line;
        f->setInterruptLine([weak](bool asserted) {
            if (auto line = weak.lock())
                line->lineChanged(asserted);
        });
        f->setBusResolver(&detail::busResolver());
        // Functions and lines are appended in pairs, so the same index in both lists belongs to
        // one chip.
        clock.functions.push_back(f);
        clock.lines.push_back(slot.line);
        // Moved in last, as the steps above still read the slot. After this loop the list does not
        // grow, so the references to a slot's pdo and resources handed to drivers stay valid.
        h.slots.push_back(std::move(slot));
    }
    // A static initialiser runs once per process, so starting and stopping the host repeatedly
    // registers the exit hook only once.
    static const bool exitHook = (std::atexit(quiesceAtExit), true);
    (void)exitHook;
    h.running = true;
    // The clock starts once every function has its interrupt line and bus resolver, and before the
    // first driver is loaded.
    detail::startClock(std::move(clock));

    const std::string folder = options.moduleFolder.empty() ? moduleFolderOfHost() : options.moduleFolder;
    for (const ServiceEntry& service : installedServices(h))
        loadDriver(h, service, folder);
    std::map<const LoadedDriver*, std::vector<std::string>> instances;
    for (HardwareSlot& slot : h.slots) {
        const size_t before = h.devices.size();
        addDevices(h, slot);
        // The slot counts for its driver as soon as AddDevice left a device, even one that failed
        // to start.
        if (h.devices.size() > before)
            instances[driverFor(h, slot.function->identity())].push_back(
                "PCI\\" + slot.function->hardwareId() + "\\" + slot.function->instanceId());
    }
    // A driver without devices is written too: operator[] gives it an empty list.
    for (const LoadedDriver& driver : h.drivers)
        writeServiceEnum(driver, instances[&driver]);
    return STATUS_SUCCESS;
}

// Takes things down in the reverse of their dependencies: open files, clock thread, devices,
// drivers, deferred thread, and last the slots and the machine they point into. Does nothing when
// the host is not running.
void stopHost() {
    HostState& h = host();
    std::lock_guard life(h.lifecycle);
    if (!h.running)
        return;
    std::unique_lock gate(h.gate);

    std::map<os::DeviceHandle, std::shared_ptr<OpenFile>> opens;
    {
        std::lock_guard lock(h.openMutex);
        // Swapped out under the mutex and closed after it is released, so a close that needs
        // openMutex itself cannot deadlock.
        opens.swap(h.opens);
    }
    for (auto& [handle, open] : opens)
        closeOpen(open);

    detail::stopClockThread();
    // Last started goes first, so a device can rely on the ones started before it until it is
    // gone.
    for (auto it = h.devices.rbegin(); it != h.devices.rend(); ++it) {
        if (it->started) {
            sendPower(*it->object, kPowerOff);
            sendPnp(*it->object, IRP_MN_STOP_DEVICE, nullptr);
        }
        sendPnp(*it->object, IRP_MN_REMOVE_DEVICE, nullptr);
        deleteDevice(it->object);
    }
    h.devices.clear();
    for (auto it = h.drivers.rbegin(); it != h.drivers.rend(); ++it) {
        // Devices a driver created but never handed to the host (a failed AddDevice).
        for (DeviceObject* left : it->object->devices())
            deleteDevice(left);
        if (it->object->Unload)
            it->object->Unload(*it->object);
        // The extension and the driver object go before dlclose because their destructors may be
        // code in the module; unloading it first would leave them running unmapped code.
        it->object->extension.reset();
        it->object.reset();
        dlclose(it->module);
    }
    h.drivers.clear();
    detail::stopDeferredThread();
    // Functions passed in through the options can outlive this run, so they must not keep a
    // callback or resolver from it.
    for (HardwareSlot& slot : h.slots) {
        slot.function->setInterruptLine(nullptr);
        slot.function->setBusResolver(nullptr);
    }
    h.slots.clear();
#ifdef ZEL_KERNEL_WITH_MACHINE
    h.machine.reset();
#endif
    h.running = false;
    detail::flushTrace();
}

// The lock covers only reading the pointer: it is good until stopHost resets the machine. Null
// when the functions came from the options.
hw::Machine* hostMachine() {
#ifdef ZEL_KERNEL_WITH_MACHINE
    HostState& h = host();
    std::lock_guard life(h.lifecycle);
    return h.machine.get();
#else
    return nullptr;
#endif
}

// Waits while another thread is starting or stopping the host, so the answer is never a
// half-finished state.
bool hostRunning() {
    HostState& h = host();
    std::lock_guard life(h.lifecycle);
    return h.running;
}

// Includes devices that failed to start, in the order they were added.
std::vector<std::string> deviceNames() {
    HostState& h = host();
    std::lock_guard life(h.lifecycle);
    std::vector<std::string> names;
    for (auto& d : h.devices)
        names.push_back(d.object->name());
    return names;
}

// An empty resolver brings back the default, the process's own event table.
void setUserEventResolver(UserEventResolver resolver) {
    HostState& h = host();
    std::lock_guard lock(h.resolverMutex);
    h.userEvents = std::move(resolver);
}

namespace {

// An event of the process's handle table (platform/os), as a driver sees it.
class ProcessEvent : public UserEvent {
  public:
    // Shared ownership keeps the event object alive for the driver even after its handle is
    // closed.
    explicit ProcessEvent(std::shared_ptr<zel::os::NamedEvent> event) : event_(std::move(event)) {}
    void set() override { event_->set(); }

  private:
    std::shared_ptr<zel::os::NamedEvent> event_;
};

std::shared_ptr<UserEvent> referenceProcessEvent(uint32_t handle) {
    auto event = zel::os::eventByHandle(handle);
    return event ? std::make_shared<ProcessEvent>(std::move(event)) : nullptr;
}

} // namespace

std::shared_ptr<UserEvent> referenceUserEvent(uint32_t handle) {
    if (handle == 0)
        return nullptr;
    HostState& h = host();
    UserEventResolver resolver;
    {
        // Copied under the lock and called outside it, so a resolver may itself call
        // setUserEventResolver, and replacing it does not destroy the one being run.
        std::lock_guard lock(h.resolverMutex);
        resolver = h.userEvents;
    }
    return resolver ? resolver(handle) : referenceProcessEvent(handle);
}

// ---- Hardware lookups ---------------------------------------------------------------------------

namespace detail {

// The whole range must lie in one window. With a 0x1000-byte window at 0xE0100000, start
// 0xE0100F00 and length 0x100 fit and give base 0xF00; length 0x101 does not. On failure *base is
// left untouched. No lock is taken: the slots are filled before the first driver loads and cleared
// after the last is unloaded.
hw::PciFunction* functionForMemory(uint64_t start, uint32_t length, uint32_t* base) {
    HostState& h = host();
    for (HardwareSlot& slot : h.slots) {
        const uint64_t end = slot.memoryStart + slot.function->memorySize();
        if (start >= slot.memoryStart && start + length <= end) {
            *base = uint32_t(start - slot.memoryStart);
            return slot.function;
        }
    }
    return nullptr;
}

// Returns shared ownership, so a caller's line stays valid even after the slots are cleared. Null
// for a vector no slot has.
std::shared_ptr<InterruptLine> lineForVector(uint32_t vector) {
    HostState& h = host();
    for (HardwareSlot& slot : h.slots)
        if (slot.vector == vector)
            return slot.line;
    return nullptr;
}

// Runs the request in the caller's thread and returns its final status, waiting if the driver left
// it pending. The request is completed on every path.
NTSTATUS dispatchAndWait(DeviceObject& object, Irp& irp) {
    Device* device = object.device();
    if (!device) {
        irp.complete(STATUS_NO_SUCH_DEVICE, 0);
        return STATUS_NO_SUCH_DEVICE;
    }
    const uint8_t major = irp.majorFunction();
    // Stays empty for other requests: only Create, CleanUp and Close on one object exclude each
    // other, while reads, writes and controls may overlap.
    std::unique_lock<std::mutex> fileLock;
    if (major == IRP_MJ_CREATE || major == IRP_MJ_CLEANUP || major == IRP_MJ_CLOSE)
        fileLock = std::unique_lock(object.fileLock());
    NTSTATUS status;
    switch (irp.majorFunction()) {
    case IRP_MJ_CREATE:
        status = device->Create(irp);
        break;
    case IRP_MJ_CLOSE:
        status = device->Close(irp);
        break;
    case IRP_MJ_CLEANUP:
        status = device->CleanUp(irp);
        break;
    case IRP_MJ_READ:
        status = device->Read(irp);
        break;
    case IRP_MJ_WRITE:
        status = device->Write(irp);
        break;
    case IRP_MJ_DEVICE_CONTROL:
        status = device->DeviceControl(irp);
        break;
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        status = device->InternalDeviceControl(irp);
        break;
    case IRP_MJ_PNP:
        status = device->Pnp(irp);
        break;
    case IRP_MJ_POWER:
        status = device->Power(irp);
        break;
    case IRP_MJ_SYSTEM_CONTROL:
        status = device->SystemControl(irp);
        break;
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    if (fileLock)
        fileLock.unlock(); // a pending Create or Close finishes on its own
    if (status == STATUS_PENDING)
        return irp.waitForCompletion();
    // A routine may return a final status without completing the request; it is completed here
    // with that status. If the routine did complete it, the status it completed with is returned,
    // not its return value.
    if (!irp.isCompleted())
        irp.complete(status);
    return irp.waitForCompletion();
}

} // namespace detail

} // namespace zel::kernel
