// The driver host: loads the installed drivers, adds and starts a device for each piece of
// hardware they drive, and serves "\\.\Name" opens and requests of user code.
#include "platform/kernel/host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <shared_mutex>

#include "platform/hw/pci_device.h"
#include "platform/kernel/device.h"
#include "platform/kernel/host_internal.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/trace.h"
#include "platform/os/device_io.h"
#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"

#ifdef ZEL_KERNEL_WITH_MACHINE
#include "platform/hw/machine.h"
#endif

namespace fs = std::filesystem;

namespace zel::kernel {
namespace {

constexpr const char* kServicesKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kRegistryMachine = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\";
constexpr uint32_t kServiceDisabled = 4;
// Physical addresses of the functions' register windows: one 1 MB slot per function.
constexpr uint64_t kMemoryBase = 0xE0000000;
constexpr uint64_t kMemorySlot = 0x100000;
constexpr uint32_t kFirstVector = 16;
constexpr uint8_t kQueryCapabilities = 0x09;

const TraceChannel& hostTrace() {
    static const TraceChannel channel("Host");
    return channel;
}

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
};

struct OpenFile {
    DeviceObject* object = nullptr;
    FileObject file;
    std::mutex mutex;
    std::condition_variable idle;
    int inFlight = 0;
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
};

HostState& host() {
    static HostState* h = new HostState; // outlives every static that might still call in
    return *h;
}

std::string moduleFolderOfHost() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&startHost), &info) && info.dli_fname)
        return fs::path(info.dli_fname).parent_path().string();
    return ".";
}

// "\SystemRoot\System32\drivers\Bt878cap.sys" -> "Bt878cap"; "" for a name that is not a plain
// module name (a module is only ever loaded from the host's own folder).
std::string moduleBaseName(const std::string& imagePath) {
    std::string name = imagePath.substr(imagePath.find_last_of("\\/") == std::string::npos
                                            ? 0
                                            : imagePath.find_last_of("\\/") + 1);
    for (const char* ext : {".sys", ".so"}) {
        const size_t n = std::string(ext).size();
        if (name.size() > n) {
            std::string tail = name.substr(name.size() - n);
            std::transform(tail.begin(), tail.end(), tail.begin(), ::tolower);
            if (tail == ext) {
                name.resize(name.size() - n);
                break;
            }
        }
    }
    if (name.empty())
        return "";
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return "";
    return name;
}

struct ServiceEntry {
    std::string name;
    std::string module;
};

std::vector<ServiceEntry> installedServices() {
    std::vector<ServiceEntry> found;
    try {
        auto services = reg::Key::open(kServicesKey);
        if (!services)
            return found;
        for (const std::string& name : services->subKeyNames()) {
            auto key = services->openSubKey(name);
            if (!key)
                continue;
            std::optional<std::string> image;
            std::optional<uint32_t> start;
            try {
                image = key->readString("ImagePath");
                start = key->readDword("Start");
            } catch (const reg::Error&) {
                hostTrace().trace("Service " + name + ": unreadable ImagePath or Start\n");
                continue;
            }
            if (!image || (start && *start == kServiceDisabled))
                continue;
            const std::string module = moduleBaseName(*image);
            if (module.empty()) {
                hostTrace().trace("Service " + name + ": ImagePath \"" + *image + "\" names no module\n");
                continue;
            }
            found.push_back(ServiceEntry{name, module});
        }
    } catch (const reg::Error& e) {
        hostTrace().trace(std::string("Cannot read the services: ") + e.what() + "\n");
    }
    return found;
}

using DriverEntryFn = NTSTATUS (*)(DriverObject*, const char*);

void loadDriver(HostState& h, const ServiceEntry& service, const std::string& folder) {
    const fs::path file = fs::path(folder) / (service.module + ".so");
    if (!fs::exists(file))
        return; // a service of the machine that this host has no module for (serial, ...)
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        hostTrace().trace("Cannot load " + file.string() + ": " + dlerror() + "\n");
        return;
    }
    auto entry = reinterpret_cast<DriverEntryFn>(dlsym(module, kDriverEntrySymbol));
    auto ids = static_cast<const PciIdMatch*>(dlsym(module, kDriverPciIdsSymbol));
    if (!entry) {
        hostTrace().trace(file.string() + " has no DriverEntry\n");
        dlclose(module);
        return;
    }
    LoadedDriver driver;
    driver.module = module;
    const std::string path = kRegistryMachine + service.name;
    driver.object = std::make_unique<DriverObject>(service.name, path);
    for (size_t i = 0; ids && i < 256 && (ids[i].vendorId || ids[i].deviceId); ++i)
        driver.ids.push_back(ids[i]);
    const NTSTATUS status = entry(driver.object.get(), path.c_str());
    if (!NT_SUCCESS(status)) {
        char text[64];
        std::snprintf(text, sizeof text, " failed: 0x%08X\n", status);
        hostTrace().trace("DriverEntry of " + service.name + text);
        driver.object.reset();
        dlclose(module);
        return;
    }
    hostTrace().trace("Loaded " + service.name + " from " + file.string() + "\n");
    h.drivers.push_back(std::move(driver));
}

LoadedDriver* driverFor(HostState& h, const hw::PciIdentity& id) {
    for (auto& d : h.drivers)
        for (const PciIdMatch& m : d.ids)
            if (m.vendorId == id.vendorId && m.deviceId == id.deviceId && d.object->AddDevice)
                return &d;
    return nullptr;
}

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

void addDevices(HostState& h, HardwareSlot& slot) {
    LoadedDriver* driver = driverFor(h, slot.function->identity());
    if (!driver)
        return;
    const std::vector<DeviceObject*> before = driver->object->devices();
    const NTSTATUS status = driver->object->AddDevice(*driver->object, *slot.pdo);
    if (!NT_SUCCESS(status)) {
        char text[96];
        std::snprintf(text, sizeof text, "AddDevice of %s failed for %s: 0x%08X\n",
                      driver->object->serviceName().c_str(), slot.function->hardwareId().c_str(), status);
        hostTrace().trace(text);
        return; // what it left behind is deleted at stop, never started
    }
    for (DeviceObject* object : driver->object->devices()) {
        if (std::find(before.begin(), before.end(), object) != before.end() || !object->device())
            continue;
        // The order Plug and Play follows: start, power up, then the device's capabilities.
        const NTSTATUS start = sendPnp(*object, IRP_MN_START_DEVICE, &slot.resources);
        if (NT_SUCCESS(start)) {
            sendPower(*object, kPowerWorking);
            sendPnp(*object, kQueryCapabilities, nullptr);
        } else {
            char text[96];
            std::snprintf(text, sizeof text, " did not start: 0x%08X\n", start);
            hostTrace().trace(object->name() + text);
        }
        h.devices.push_back(StartedDevice{object, NT_SUCCESS(start)});
    }
}

std::vector<hw::PciFunction*> loadHardware(HostState& h, const HostOptions& options, NTSTATUS* status) {
    *status = STATUS_SUCCESS;
    if (!options.hardware.empty())
        return options.hardware;
#ifdef ZEL_KERNEL_WITH_MACHINE
    const fs::path file = os::machineDir("hardware") / "machine.json";
    if (!fs::exists(file))
        return {};
    try {
        h.machine = hw::Machine::load(file);
    } catch (const std::exception& e) {
        hostTrace().trace(std::string("Cannot load the machine: ") + e.what() + "\n");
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

// The list of device instances a service drives, as the Plug and Play manager keeps it:
// Services\<Name>\Enum with "0", "1", ... = "PCI\<hardware id>\<instance id>" and "Count".
void writeServiceEnum(const LoadedDriver& driver, const std::vector<std::string>& instances) {
    try {
        auto service = reg::Key::open(std::string(kServicesKey) + "\\" + driver.object->serviceName());
        if (!service)
            return;
        service->deleteSubKey("Enum");
        if (instances.empty())
            return;
        reg::Key list = service->createSubKey("Enum");
        std::vector<reg::Value> values;
        for (size_t i = 0; i < instances.size(); ++i)
            values.push_back(reg::Value::string(std::to_string(i), instances[i]));
        values.push_back(reg::Value::dword("Count", uint32_t(instances.size())));
        values.push_back(reg::Value::dword("NextInstance", uint32_t(instances.size())));
        list.setValues(values);
    } catch (const reg::Error& e) {
        hostTrace().trace(std::string("Cannot write the device list: ") + e.what() + "\n");
    }
}

void closeOpen(const std::shared_ptr<OpenFile>& open);

// A program that ends with the host running: the chips and deferred procedures stop before the
// drivers' modules are torn down around them. The drivers themselves are not called any more.
void quiesceAtExit() { detail::quiesceClock(); }

} // namespace

// ---- Lifecycle ----------------------------------------------------------------------------------

NTSTATUS startHost(const HostOptions& options) {
    HostState& h = host();
    std::lock_guard life(h.lifecycle);
    if (h.running)
        return STATUS_SUCCESS;
    std::unique_lock gate(h.gate);
    detail::resetTraceFile(); // the machine root may be another one now

    NTSTATUS status = STATUS_SUCCESS;
    std::vector<hw::PciFunction*> functions = loadHardware(h, options, &status);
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
        slot.memoryStart = kMemoryBase + i * kMemorySlot;
        slot.vector = kFirstVector + uint32_t(i);
        slot.resources.memory.push_back(MemoryResource{slot.memoryStart, f->memorySize()});
        slot.resources.interrupts.push_back(InterruptResource{slot.vector, slot.vector, false});
        std::weak_ptr<InterruptLine> weak = slot.line;
        f->setInterruptLine([weak](bool asserted) {
            if (auto line = weak.lock())
                line->lineChanged(asserted);
        });
        f->setBusResolver(&detail::busResolver());
        clock.functions.push_back(f);
        clock.lines.push_back(slot.line);
        h.slots.push_back(std::move(slot));
    }
    static const bool exitHook = (std::atexit(quiesceAtExit), true);
    (void)exitHook;
    h.running = true;
    detail::startClock(std::move(clock));

    const std::string folder = options.moduleFolder.empty() ? moduleFolderOfHost() : options.moduleFolder;
    for (const ServiceEntry& service : installedServices())
        loadDriver(h, service, folder);
    std::map<const LoadedDriver*, std::vector<std::string>> instances;
    for (HardwareSlot& slot : h.slots) {
        const size_t before = h.devices.size();
        addDevices(h, slot);
        if (h.devices.size() > before)
            instances[driverFor(h, slot.function->identity())].push_back(
                "PCI\\" + slot.function->hardwareId() + "\\" + slot.function->instanceId());
    }
    for (const LoadedDriver& driver : h.drivers)
        writeServiceEnum(driver, instances[&driver]);
    return STATUS_SUCCESS;
}

void stopHost() {
    HostState& h = host();
    std::lock_guard life(h.lifecycle);
    if (!h.running)
        return;
    std::unique_lock gate(h.gate);

    std::map<os::DeviceHandle, std::shared_ptr<OpenFile>> opens;
    {
        std::lock_guard lock(h.openMutex);
        opens.swap(h.opens);
    }
    for (auto& [handle, open] : opens)
        closeOpen(open);

    detail::stopClockThread();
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
        it->object->extension.reset();
        it->object.reset();
        dlclose(it->module);
    }
    h.drivers.clear();
    detail::stopDeferredThread();
    for (HardwareSlot& slot : h.slots) {
        slot.function->setInterruptLine(nullptr);
        slot.function->setBusResolver(nullptr);
    }
    h.slots.clear();
#ifdef ZEL_KERNEL_WITH_MACHINE
    h.machine.reset();
#endif
    h.running = false;
}

hw::Machine* hostMachine() {
#ifdef ZEL_KERNEL_WITH_MACHINE
    HostState& h = host();
    std::lock_guard life(h.lifecycle);
    return h.machine.get();
#else
    return nullptr;
#endif
}

bool hostRunning() {
    HostState& h = host();
    std::lock_guard life(h.lifecycle);
    return h.running;
}

std::vector<std::string> deviceNames() {
    HostState& h = host();
    std::lock_guard life(h.lifecycle);
    std::vector<std::string> names;
    for (auto& d : h.devices)
        names.push_back(d.object->name());
    return names;
}

void setUserEventResolver(UserEventResolver resolver) {
    HostState& h = host();
    std::lock_guard lock(h.resolverMutex);
    h.userEvents = std::move(resolver);
}

std::shared_ptr<UserEvent> referenceUserEvent(uint32_t handle) {
    if (handle == 0)
        return nullptr;
    HostState& h = host();
    UserEventResolver resolver;
    {
        std::lock_guard lock(h.resolverMutex);
        resolver = h.userEvents;
    }
    return resolver ? resolver(handle) : nullptr;
}

// ---- Hardware lookups ---------------------------------------------------------------------------

namespace detail {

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

std::shared_ptr<InterruptLine> lineForVector(uint32_t vector) {
    HostState& h = host();
    for (HardwareSlot& slot : h.slots)
        if (slot.vector == vector)
            return slot.line;
    return nullptr;
}

NTSTATUS dispatchAndWait(DeviceObject& object, Irp& irp) {
    Device* device = object.device();
    if (!device) {
        irp.complete(STATUS_NO_SUCH_DEVICE, 0);
        return STATUS_NO_SUCH_DEVICE;
    }
    const uint8_t major = irp.majorFunction();
    std::unique_lock<std::mutex> fileLock;
    if (major == IRP_MJ_CREATE || major == IRP_MJ_CLEANUP || major == IRP_MJ_CLOSE)
        fileLock = std::unique_lock(object.fileLock());
    NTSTATUS status;
    switch (irp.majorFunction()) {
    case IRP_MJ_CREATE: status = device->Create(irp); break;
    case IRP_MJ_CLOSE: status = device->Close(irp); break;
    case IRP_MJ_CLEANUP: status = device->CleanUp(irp); break;
    case IRP_MJ_READ: status = device->Read(irp); break;
    case IRP_MJ_WRITE: status = device->Write(irp); break;
    case IRP_MJ_DEVICE_CONTROL: status = device->DeviceControl(irp); break;
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: status = device->InternalDeviceControl(irp); break;
    case IRP_MJ_PNP: status = device->Pnp(irp); break;
    case IRP_MJ_POWER: status = device->Power(irp); break;
    case IRP_MJ_SYSTEM_CONTROL: status = device->SystemControl(irp); break;
    default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    if (fileLock)
        fileLock.unlock(); // a pending Create or Close finishes on its own
    if (status == STATUS_PENDING)
        return irp.waitForCompletion();
    if (!irp.isCompleted())
        irp.complete(status);
    return irp.waitForCompletion();
}

} // namespace detail

// ---- User requests ------------------------------------------------------------------------------

namespace {

// "\\.\X" -> "\DosDevices\X"; "" for any other form.
std::string linkOf(const std::string& userName) {
    const std::string prefix = "\\\\.\\";
    if (userName.rfind(prefix, 0) != 0 || userName.size() == prefix.size())
        return "";
    const std::string rest = userName.substr(prefix.size());
    if (rest.find('\\') != std::string::npos)
        return "";
    return "\\DosDevices\\" + rest;
}

std::shared_ptr<OpenFile> findOpen(os::DeviceHandle handle) {
    HostState& h = host();
    std::lock_guard lock(h.openMutex);
    auto it = h.opens.find(handle);
    return it == h.opens.end() ? nullptr : it->second;
}

bool deviceStarted(HostState& h, DeviceObject* object) {
    for (auto& d : h.devices)
        if (d.object == object)
            return d.started;
    return false;
}

void closeOpen(const std::shared_ptr<OpenFile>& open) {
    Irp cleanup(IRP_MJ_CLEANUP, 0, &open->file);
    detail::dispatchAndWait(*open->object, cleanup);
    {
        std::unique_lock lock(open->mutex);
        open->idle.wait(lock, [&] { return open->inFlight == 0; });
    }
    Irp close(IRP_MJ_CLOSE, 0, &open->file);
    detail::dispatchAndWait(*open->object, close);
}

// The largest system buffer a request may ask for; a caller's length beyond it (a garbage length,
// say) is refused before anything is allocated, as a failed pool allocation would be.
constexpr uint32_t kMaxSystemBuffer = 64u << 20;

// A length needs its buffer, and no buffer may exceed the limit.
bool buffersUsable(const void* in, uint32_t inLen, const void* out, uint32_t outLen) {
    return (in || inLen == 0) && (out || outLen == 0) && inLen <= kMaxSystemBuffer && outLen <= kMaxSystemBuffer;
}

class HostProvider : public os::DeviceProvider {
    // One request on an open handle: built by `fill`, carried out, its reply (at most replyLen
    // bytes) copied to `reply`.
    template <class Fill>
    bool request(os::DeviceHandle handle, uint32_t* returned, Fill fill, uint8_t major, void* reply,
                 uint32_t replyLen) {
        if (returned)
            *returned = 0;
        HostState& h = host();
        std::shared_lock gate(h.gate);
        std::shared_ptr<OpenFile> file = findOpen(handle);
        if (!file)
            return false;
        {
            std::lock_guard lock(file->mutex);
            ++file->inFlight;
        }
        Irp irp(major, 0, &file->file);
        fill(irp);
        const NTSTATUS status = detail::dispatchAndWait(*file->object, irp);
        const uint32_t count = uint32_t(std::min<uint64_t>(irp.information(), replyLen));
        if (count && reply)
            std::memcpy(reply, irp.systemBuffer(), count);
        if (returned)
            *returned = major == IRP_MJ_WRITE ? uint32_t(std::min<uint64_t>(irp.information(), irp.length())) : count;
        {
            std::lock_guard lock(file->mutex);
            --file->inFlight;
            file->idle.notify_all();
        }
        return NT_SUCCESS(status);
    }

public:
    os::DeviceHandle open(const std::string& name) override {
        HostState& h = host();
        if (!hostRunning() && !NT_SUCCESS(startHost()))
            return os::kInvalidDevice;
        std::shared_lock gate(h.gate);
        const std::string link = linkOf(name);
        DeviceObject* object = link.empty() ? nullptr : detail::findLink(link);
        if (!object || !deviceStarted(h, object))
            return os::kInvalidDevice;
        auto file = std::make_shared<OpenFile>();
        file->object = object;
        file->file.processId = int(getpid());
        {
            std::lock_guard lock(h.openMutex);
            file->file.id = h.nextFileId++;
        }
        Irp create(IRP_MJ_CREATE, 0, &file->file);
        if (!NT_SUCCESS(detail::dispatchAndWait(*object, create)))
            return os::kInvalidDevice;
        std::lock_guard lock(h.openMutex);
        if (h.nextHandle <= 0)
            h.nextHandle = 1;
        const os::DeviceHandle handle = h.nextHandle++;
        h.opens[handle] = file;
        return handle;
    }

    bool ioControl(os::DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                   uint32_t outLen, uint32_t* returned) override {
        if (returned)
            *returned = 0;
        if (!buffersUsable(in, inLen, out, outLen))
            return false;
        return request(handle, returned, [&](Irp& irp) { irp.setDeviceControl(code, in, inLen, outLen); },
                       IRP_MJ_DEVICE_CONTROL, out, outLen);
    }

    bool transfer(os::DeviceHandle handle, uint8_t major, const void* data, void* out, uint32_t length,
                  uint32_t* transferred) {
        if (transferred)
            *transferred = 0;
        if (!buffersUsable(data, major == IRP_MJ_WRITE ? length : 0, out, major == IRP_MJ_READ ? length : 0))
            return false;
        return request(handle, transferred, [&](Irp& irp) { irp.setTransfer(length, data); }, major, out,
                       out ? length : 0);
    }

    bool close(os::DeviceHandle handle) override {
        HostState& h = host();
        std::shared_lock gate(h.gate);
        std::shared_ptr<OpenFile> file;
        {
            std::lock_guard lock(h.openMutex);
            auto it = h.opens.find(handle);
            if (it == h.opens.end())
                return false;
            file = it->second;
            h.opens.erase(it);
        }
        closeOpen(file);
        return true;
    }
};

HostProvider& provider() {
    static HostProvider* p = new HostProvider; // never freed, as the os layer expects
    return *p;
}

} // namespace

os::DeviceProvider& hostProvider() { return provider(); }

bool readDevice(int32_t handle, void* buffer, uint32_t length, uint32_t* transferred) {
    return provider().transfer(handle, IRP_MJ_READ, nullptr, buffer, length, transferred);
}

bool writeDevice(int32_t handle, const void* data, uint32_t length, uint32_t* transferred) {
    return provider().transfer(handle, IRP_MJ_WRITE, data, nullptr, length, transferred);
}

} // namespace zel::kernel

extern "C" zel::os::DeviceProvider* ZelDriverHostProvider() { return &zel::kernel::provider(); }
