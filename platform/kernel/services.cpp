// Installed drivers: the services of the registry, their modules, and the list of device
// instances each one drives.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/kernel/host_state.h"
#include "platform/kernel/module_name.h"
#include "platform/os/module_file.h"
#include "platform/os/root_folder.h"
#include "platform/registry/registry.h"

namespace fs = std::filesystem;

namespace zel::kernel::detail {
namespace {

constexpr const char* kServicesKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kRegistryMachine = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\";
constexpr uint32_t kServiceDisabled = 4;

using DriverEntryFn = NTSTATUS (*)(DriverObject*, const char*);

} // namespace

std::string moduleFolderOfHost() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&startHost), &info) && info.dli_fname)
        return fs::path(info.dli_fname).parent_path().string();
    return ".";
}

std::vector<ServiceEntry> installedServices(HostState& h) {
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
                driverFailed(h, name + ": the service's ImagePath or Start cannot be read");
                continue;
            }
            if (!image || (start && *start == kServiceDisabled))
                continue;
            const std::string module = moduleBaseName(*image);
            if (module.empty()) {
                hostTrace().trace("Service " + name + ": ImagePath \"" + *image + "\" names no module\n");
                continue;
            }
            found.push_back(ServiceEntry{name, module, *image});
        }
    } catch (const reg::Error& e) {
        driverFailed(h, std::string("the installed drivers cannot be read: ") + e.what());
    }
    return found;
}

using DriverEntryFn = NTSTATUS (*)(DriverObject*, const char*);

// The machine's drivers folder (C:\WINDOWS\system32\drivers), reached from the machine root
// without links. nullopt with *missing when a folder on the way does not exist: until something
// installed drivers there, the host's own modules stand for the installed files.
static std::optional<os::RootFolder> machineDriversFolder(bool* missing) {
    return os::RootFolder::openAnyCase({"drive_c", "WINDOWS", "system32", "drivers"}, false, missing);
}

// The open module file of a service: the plain file its image path names in the machine's drivers
// folder, matched without case (the caller closes it). -1 when it is not installed (traced: a driver
// removed leaves its service), or with the reason when a link or a special file stands in its place.
static int openInstalledModule(const os::RootFolder& drivers, const ServiceEntry& service, std::string* from,
                               std::string* why) {
    const size_t slash = service.imagePath.find_last_of("\\/");
    const auto name =
        drivers.entryAnyCase(service.imagePath.substr(slash == std::string::npos ? 0 : slash + 1));
    if (!name) {
        hostTrace().trace("Service " + service.name + ": " + service.imagePath + " is not installed\n");
        return -1;
    }
    *from = (drivers.path() / *name).string();
    const int fd = drivers.openFile(*name);
    if (fd < 0)
        *why = "cannot open " + *from + ": " + os::whyNotOpened(errno);
    return fd;
}

// The checked module of a service, loaded: the installed file, or the host's own module while
// nothing is installed. nullptr otherwise, with the reason unless the module is not installed.
static void* loadServiceModule(const ServiceEntry& service, const std::string& folder, std::string* from,
                               std::string* why) {
    int fd = -1;
    if (folder == moduleFolderOfHost()) {
        bool missing = false;
        if (const auto drivers = machineDriversFolder(&missing)) {
            if ((fd = openInstalledModule(*drivers, service, from, why)) < 0)
                return nullptr;
        } else if (!missing) {
            *why = "the drivers folder cannot be opened: " + os::whyNotOpened(errno);
            return nullptr;
        }
    }
    if (fd < 0)
        fd = ::open(from->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot open " + *from;
        return nullptr;
    }
    // Only what passes the installer's own check is loaded, and exactly the bytes checked.
    std::string how;
    void* module = os::loadCheckedModule(fd, kDriverEntrySymbol, why, &how);
    ::close(fd);
    if (!module)
        *why = *from + ": " + *why;
    else
        hostTrace().trace("Service " + service.name + ": " + *from + " loaded " + how + "\n");
    return module;
}

void loadDriver(HostState& h, const ServiceEntry& service, const std::string& folder) {
    const fs::path own = fs::path(folder) / (service.module + ".so");
    if (!fs::exists(own)) // a service of the machine that this host has no module for (serial, ...)
        return;
    std::string from = own.string(), why;
    void* module = loadServiceModule(service, folder, &from, &why);
    if (!module) {
        if (!why.empty())
            driverFailed(h, service.name + ": " + why);
        return;
    }
    auto entry = reinterpret_cast<DriverEntryFn>(dlsym(module, kDriverEntrySymbol));
    auto ids = static_cast<const PciIdMatch*>(dlsym(module, kDriverPciIdsSymbol));
    if (!entry) {
        driverFailed(h, service.name + ": " + from + " has no DriverEntry");
        dlclose(module);
        return;
    }
    LoadedDriver driver;
    driver.module = module;
    const std::string path = kRegistryMachine + service.name;
    driver.object = std::make_unique<DriverObject>(service.name, path);
    for (size_t i = 0; ids && i < 256 && (ids[i].vendorId || ids[i].deviceId); ++i)
        driver.ids.push_back(ids[i]);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    try {
        status = entry(driver.object.get(), path.c_str());
    } catch (const std::exception& e) {
        hostTrace().trace("DriverEntry of " + service.name + " threw: " + e.what() + "\n");
    }
    if (!NT_SUCCESS(status)) {
        char text[64];
        std::snprintf(text, sizeof text, "0x%08X", status);
        driverFailed(h, service.name + ": DriverEntry failed: " + text);
        driver.object.reset();
        dlclose(module);
        return;
    }
    hostTrace().trace("Loaded " + service.name + " from " + from + "\n");
    h.drivers.push_back(std::move(driver));
}

LoadedDriver* driverFor(HostState& h, const hw::PciIdentity& id) {
    for (auto& d : h.drivers)
        for (const PciIdMatch& m : d.ids)
            if (m.vendorId == id.vendorId && m.deviceId == id.deviceId && d.object->AddDevice)
                return &d;
    return nullptr;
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

} // namespace zel::kernel::detail
