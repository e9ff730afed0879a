/*
 * Keeps the namespace of device names, creates and destroys device objects, and supplies the
 * default behaviour of a driver's device class. createDevice checks the names, enters the object
 * in a process-wide map and appends it to its driver's list; a Device constructed on the object
 * then hooks itself in through device_. deleteDevice undoes this in the order names, list, Device,
 * object. The name map and the driver lists each have their own mutex, and no function here holds
 * both at once. Requests enter through the virtual dispatch routines, whose defaults either
 * complete them at once or route them by minor code.
 */
#include "platform/kernel/device.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "platform/hw/pci_device.h"
#include "platform/kernel/host_internal.h"
#include "platform/kernel/pool.h"

namespace zel::kernel {
namespace {

constexpr const char* kDeviceFolder = "\\Device\\";
constexpr const char* kLinkFolder = "\\DosDevices\\";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// rfind with start position 0 can only match at the very beginning, so the rest of the string is
// not searched.
bool startsWith(const std::string& s, const char* prefix) {
    return lower(s).rfind(lower(prefix), 0) == 0;
}

// Names of the object namespace: "\Device\X" and "\DosDevices\X", compared without case.
struct Names {
    std::mutex mutex;
    // Keys are lower case. An object with a link has two entries pointing to it, one without a
    // link has one.
    std::map<std::string, DeviceObject*> byName;
};

Names& names() {
    static Names n;
    return n;
}

// One mutex guards the devices_ lists of all drivers, not one per driver.
std::mutex& driverListMutex() {
    static std::mutex m;
    return m;
}

} // namespace

// ---- PhysicalDevice -----------------------------------------------------------------------------

PhysicalDevice::PhysicalDevice(hw::PciFunction& function) : function_(function) {}
const hw::PciIdentity& PhysicalDevice::identity() const {
    return function_.identity();
}
std::string PhysicalDevice::hardwareId() const {
    return function_.hardwareId();
}
std::string PhysicalDevice::instanceId() const {
    return function_.instanceId();
}

// ---- DriverObject -------------------------------------------------------------------------------

DriverObject::DriverObject(std::string serviceName, std::string registryPath)
    : serviceName_(std::move(serviceName)), registryPath_(std::move(registryPath)) {}

// Strips the prefix whatever its case and keeps the case of the rest: "\registry\machine\SYSTEM\X"
// gives "SYSTEM\X". A path without the prefix comes back whole.
std::string DriverObject::serviceKey() const {
    const std::string prefix = "\\Registry\\Machine\\";
    if (startsWith(registryPath_, prefix.c_str()))
        return registryPath_.substr(prefix.size());
    return registryPath_;
}

// Returns a copy, so a caller can walk it while deleteDevice shortens the real list.
std::vector<DeviceObject*> DriverObject::devices() const {
    std::lock_guard lock(driverListMutex());
    return devices_;
}

// ---- DeviceObject -------------------------------------------------------------------------------

DeviceObject::DeviceObject(DriverObject& driver, std::string name, std::string link, uint32_t flags)
    : driver_(driver), name_(std::move(name)), linkName_(std::move(link)), flags_(flags) {}

DeviceObject::~DeviceObject() = default;

namespace detail {

bool registerNames(DeviceObject* object) {
    auto& n = names();
    std::lock_guard lock(n.mutex);
    const std::string name = lower(object->name());
    const std::string link = lower(object->linkName());
    // Both names are tested before either is stored, under one lock, so a collision leaves the map
    // unchanged. An empty link is neither tested nor stored, which lets many devices go without
    // one.
    if (n.byName.count(name) || (!link.empty() && n.byName.count(link)))
        return false;
    n.byName[name] = object;
    if (!link.empty())
        n.byName[link] = object;
    return true;
}

// Searches by pointer rather than by name, so it removes the device name and the link in one pass
// and does nothing for an object that was never registered.
void unregisterNames(DeviceObject* object) {
    auto& n = names();
    std::lock_guard lock(n.mutex);
    for (auto it = n.byName.begin(); it != n.byName.end();)
        it = it->second == object ? n.byName.erase(it) : std::next(it);
}

DeviceObject* findLink(const std::string& linkName) {
    auto& n = names();
    std::lock_guard lock(n.mutex);
    auto it = n.byName.find(lower(linkName));
    // The map also holds device names, so a hit must be confirmed as a link: looking up
    // "\Device\X" finds an entry, but its linkName differs and the result is nullptr.
    if (it == n.byName.end() || lower(it->second->linkName()) != lower(linkName))
        return nullptr;
    return it->second;
}

} // namespace detail

NTSTATUS createDevice(DriverObject& driver, const std::string& name, const std::string& link, uint32_t flags,
                      DeviceObject** object) {
    // Cleared first, so every failure below leaves the caller with nullptr.
    if (object)
        *object = nullptr;
    const size_t devFolder = std::string(kDeviceFolder).size();
    const size_t linkFolder = std::string(kLinkFolder).size();
    // The size tests reject a bare folder: "\Device\" is 8 characters and fails, "\Device\X" is 9
    // and passes.
    if (!object || !startsWith(name, kDeviceFolder) || name.size() <= devFolder ||
        (!link.empty() && (!startsWith(link, kLinkFolder) || link.size() <= linkFolder)))
        return STATUS_INVALID_PARAMETER;
    if (allocationShouldFail(AllocationKind::DeviceObject, 0, 0))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* made = new DeviceObject(driver, name, link, flags);
    // Once this succeeds findLink can return the object, though its device() stays nullptr until a
    // Device is constructed on it.
    if (!detail::registerNames(made)) {
        delete made;
        return STATUS_OBJECT_NAME_COLLISION;
    }
    {
        std::lock_guard lock(driverListMutex());
        driver.devices_.push_back(made);
    }
    *object = made;
    return STATUS_SUCCESS;
}

// The Device has to go before the object, because its destructor reads and writes the object's
// device_. If no Device was ever built, device_ is null and that delete does nothing.
void deleteDevice(DeviceObject* object) {
    if (!object)
        return;
    detail::unregisterNames(object);
    {
        std::lock_guard lock(driverListMutex());
        auto& list = object->driver_.devices_;
        list.erase(std::remove(list.begin(), list.end(), object), list.end());
    }
    delete object->device_; // the Device destructor clears device_
    delete object;
}

// ---- Device -------------------------------------------------------------------------------------

Device::Device(DeviceObject& object, PhysicalDevice& lower) : object_(object), lower_(lower) {
    object.device_ = this;
}

Device::~Device() {
    // Clears the pointer only if it still refers to this Device, so a different one bound to the
    // same object later stays attached.
    if (object_.device_ == this)
        object_.device_ = nullptr;
}

namespace {
// The default of a dispatch routine the device class does not override: complete with `status`.
NTSTATUS completeWith(Irp& irp, NTSTATUS status) {
    irp.complete(status, 0);
    return status;
}
} // namespace

NTSTATUS Device::Create(Irp& irp) { return completeWith(irp, STATUS_SUCCESS); }

NTSTATUS Device::Close(Irp& irp) { return completeWith(irp, STATUS_SUCCESS); }

NTSTATUS Device::CleanUp(Irp& irp) { return completeWith(irp, STATUS_SUCCESS); }

NTSTATUS Device::Read(Irp& irp) { return completeWith(irp, STATUS_NOT_IMPLEMENTED); }

NTSTATUS Device::Write(Irp& irp) { return completeWith(irp, STATUS_NOT_IMPLEMENTED); }

NTSTATUS Device::DeviceControl(Irp& irp) { return completeWith(irp, STATUS_NOT_IMPLEMENTED); }

NTSTATUS Device::InternalDeviceControl(Irp& irp) { return completeWith(irp, STATUS_NOT_IMPLEMENTED); }

// The default start, stop and remove routines return success without completing the request, which
// leaves completion to the host under the dispatch contract. Other minor codes are completed by
// the default DefaultPnp.
NTSTATUS Device::Pnp(Irp& irp) {
    switch (irp.minorFunction()) {
    case IRP_MN_START_DEVICE:
        return OnStartDevice(irp);
    case IRP_MN_STOP_DEVICE:
        return OnStopDevice(irp);
    case IRP_MN_REMOVE_DEVICE:
        return OnRemoveDevice(irp);
    default:
        return DefaultPnp(irp);
    }
}

NTSTATUS Device::OnStartDevice(Irp&) {
    return STATUS_SUCCESS;
}
NTSTATUS Device::OnStopDevice(Irp&) {
    return STATUS_SUCCESS;
}
NTSTATUS Device::OnRemoveDevice(Irp&) {
    return STATUS_SUCCESS;
}
NTSTATUS Device::DefaultPnp(Irp& irp) {
    return passToLower(irp);
}

// For a set-power request the device's own routine runs first: state 1 powers up, any other value,
// such as 3, goes to sleep. A failure completes the request with that status and skips
// DefaultPower.
NTSTATUS Device::Power(Irp& irp) {
    if (irp.minorFunction() == IRP_MN_SET_POWER) {
        const NTSTATUS s = irp.powerState() == 1 ? OnDevicePowerUp(irp) : OnDeviceSleep(irp);
        if (!NT_SUCCESS(s)) {
            irp.complete(s);
            return s;
        }
    }
    return DefaultPower(irp);
}

NTSTATUS Device::DefaultPower(Irp& irp) {
    return passToLower(irp);
}
NTSTATUS Device::OnDevicePowerUp(Irp&) {
    return STATUS_SUCCESS;
}
NTSTATUS Device::OnDeviceSleep(Irp&) {
    return STATUS_SUCCESS;
}
NTSTATUS Device::SystemControl(Irp& irp) {
    return passToLower(irp);
}

NTSTATUS Device::passToLower(Irp& irp) {
    // An override may have completed the request before passing it down; the test keeps it from
    // being completed twice.
    if (!irp.isCompleted())
        irp.complete(STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

} // namespace zel::kernel
