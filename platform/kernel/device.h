#pragma once
// Drivers and their devices in the driver host (DRIVER_OBJECT / DEVICE_OBJECT / KPnpDevice shaped).
//
// A driver module is a shared library (Name.so) that the host loads for each installed service
// (registry: HKLM\SYSTEM\CurrentControlSet\Services\<Name>, "ImagePath" naming the module). It
// exports, with C linkage:
//
//   extern "C" NTSTATUS DriverEntry(zel::kernel::DriverObject* driver, const char* registryPath);
//   extern "C" const zel::kernel::PciIdMatch ZelDriverPciIds[] = {{0x109E, 0x036E}, {0, 0}};
//
// (the array needs the extern "C" on its own definition: a const array is otherwise local to the
// module and the host finds no ids).
//
// DriverEntry sets driver->AddDevice (and Unload if it needs one). For each PCI function whose
// vendor and device id appear in ZelDriverPciIds, in bus order, the host then calls AddDevice with
// the function's physical device; AddDevice creates its device object with createDevice, builds
// its Device subclass on it and returns the status. The host then sends IRP_MN_START_DEVICE with
// the function's first memory window and interrupt line and, when that succeeded, IRP_MN_SET_POWER
// to D0 (OnDevicePowerUp) and IRP_MN_QUERY_CAPABILITIES (DefaultPnp). At host stop a started
// device gets IRP_MN_SET_POWER to D3 (OnDeviceSleep) and IRP_MN_STOP_DEVICE, every device
// IRP_MN_REMOVE_DEVICE; then the device object is deleted (which destroys the Device).
//
// User code opens "\\.\X" through the link "\DosDevices\X"; every open gets a FileObject, and the
// requests of that open (Create, DeviceControl, Read, Write, then CleanUp and Close) reach the
// Device's dispatch routines in the caller's thread, at passive level. Create, CleanUp and Close
// of one device never run at the same time as each other; requests of several opens and threads
// do run side by side (a queue serialises what needs it).
//
// Dispatch contract: a routine either completes the request (Irp::complete) and returns its
// status, or queues it and returns STATUS_PENDING; a routine that returns any other status without
// completing has the host complete the request with that status.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/irp.h"
#include "platform/kernel/status.h"

namespace zel::hw {
class PciFunction;
struct PciIdentity;
} // namespace zel::hw

namespace zel::kernel {

class Device;
class DeviceObject;

// A vendor and device id pair a driver module drives.
struct PciIdMatch {
    uint16_t vendorId;
    uint16_t deviceId;
};

// Names of a module's exports.
inline constexpr const char* kDriverEntrySymbol = "DriverEntry";
inline constexpr const char* kDriverPciIdsSymbol = "ZelDriverPciIds";

// The physical device of one PCI function, as the bus driver presents it: the lower device of
// the driver's device. Plug and Play, power and system control requests a driver does not handle
// are passed to it, and it accepts them.
class PhysicalDevice {
  public:
    explicit PhysicalDevice(hw::PciFunction& function);
    const hw::PciIdentity& identity() const;
    std::string hardwareId() const; // "VEN_109E&DEV_036E&SUBSYS_00000000&REV_11"
    std::string instanceId() const;
    hw::PciFunction& function() const { return function_; }

  private:
    hw::PciFunction& function_;
};

class DriverObject {
  public:
    DriverObject(std::string serviceName, std::string registryPath);
    DriverObject(const DriverObject&) = delete;
    DriverObject& operator=(const DriverObject&) = delete;

    const std::string& serviceName() const { return serviceName_; }
    // "\Registry\Machine\SYSTEM\CurrentControlSet\Services\<Name>", as passed to DriverEntry.
    const std::string& registryPath() const { return registryPath_; }
    // The same key relative to HKEY_LOCAL_MACHINE ("SYSTEM\CurrentControlSet\Services\<Name>").
    std::string serviceKey() const;

    // Set by DriverEntry.
    std::function<NTSTATUS(DriverObject& driver, PhysicalDevice& pdo)> AddDevice;
    std::function<void(DriverObject& driver)> Unload;
    // The driver's own state (its driver class), released after Unload.
    std::shared_ptr<void> extension;

    // Device objects of this driver in creation order (host managed).
    std::vector<DeviceObject*> devices() const;

  private:
    friend class DeviceObject;
    friend NTSTATUS createDevice(DriverObject&, const std::string&, const std::string&, uint32_t,
                                 DeviceObject**);
    friend void deleteDevice(DeviceObject*);
    std::string serviceName_;
    std::string registryPath_;
    std::vector<DeviceObject*> devices_;
};

// Flags of a device object: how read and write requests carry their data. Both are delivered
// as a system buffer in this host.
inline constexpr uint32_t DO_BUFFERED_IO = 0x4;
inline constexpr uint32_t DO_DIRECT_IO = 0x10;

class DeviceObject {
  public:
    DeviceObject(const DeviceObject&) = delete;
    DeviceObject& operator=(const DeviceObject&) = delete;
    ~DeviceObject();

    const std::string& name() const { return name_; }         // "\Device\X"
    const std::string& linkName() const { return linkName_; } // "\DosDevices\X" or ""
    uint32_t flags() const { return flags_; }
    DriverObject& driver() const { return driver_; }
    // The driver's device class built on this object (nullptr until its constructor ran).
    Device* device() const { return device_; }

    // Host side: held while Create, CleanUp or Close of this device runs, so those of different
    // opens never overlap one another (each may still overlap the queue's requests).
    std::mutex& fileLock() { return fileLock_; }

  private:
    friend class Device;
    friend NTSTATUS createDevice(DriverObject&, const std::string&, const std::string&, uint32_t,
                                 DeviceObject**);
    friend void deleteDevice(DeviceObject*);
    DeviceObject(DriverObject& driver, std::string name, std::string link, uint32_t flags);

    DriverObject& driver_;
    std::string name_;
    std::string linkName_;
    uint32_t flags_;
    Device* device_ = nullptr;
    std::mutex fileLock_;
};

// IoCreateDevice and IoCreateSymbolicLink in one: `name` under "\Device\", `link` under
// "\DosDevices\" (empty: no link). STATUS_OBJECT_NAME_COLLISION when either name is taken,
// STATUS_INVALID_PARAMETER for a name outside those folders, STATUS_INSUFFICIENT_RESOURCES when the
// allocation fails. Call from AddDevice (passive level).
NTSTATUS createDevice(DriverObject& driver, const std::string& name, const std::string& link, uint32_t flags,
                      DeviceObject** object);
// IoDeleteDevice: removes the names and destroys the Device built on the object, then the object.
void deleteDevice(DeviceObject* object);

// The base of a driver's device class. Each dispatch routine below has the default the comment
// names; a driver overrides what it handles.
class Device {
  public:
    // Binds the new device class to `object`; the object owns it from now on (deleteDevice
    // destroys it). `lower` is the physical device requests are passed down to.
    Device(DeviceObject& object, PhysicalDevice& lower);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    DeviceObject& deviceObject() const { return object_; }
    PhysicalDevice& lowerDevice() const { return lower_; }

    // User requests (caller's thread). Defaults: Create, Close, CleanUp complete with success;
    // Read, Write, DeviceControl, InternalDeviceControl with STATUS_NOT_IMPLEMENTED.
    virtual NTSTATUS Create(Irp& irp);
    virtual NTSTATUS Close(Irp& irp);
    virtual NTSTATUS CleanUp(Irp& irp);
    virtual NTSTATUS Read(Irp& irp);
    virtual NTSTATUS Write(Irp& irp);
    virtual NTSTATUS DeviceControl(Irp& irp);
    virtual NTSTATUS InternalDeviceControl(Irp& irp);

    // Plug and Play: Pnp routes start, stop and remove to the On... routines and every other
    // minor code to DefaultPnp (default: pass down). The On... defaults return success.
    virtual NTSTATUS Pnp(Irp& irp);
    virtual NTSTATUS OnStartDevice(Irp& irp);
    virtual NTSTATUS OnStopDevice(Irp& irp);
    virtual NTSTATUS OnRemoveDevice(Irp& irp);
    virtual NTSTATUS DefaultPnp(Irp& irp);

    // Power: Power routes IRP_MN_SET_POWER to OnDevicePowerUp (state 1) or OnDeviceSleep (other
    // states) and then DefaultPower; the rest to DefaultPower (default: pass down).
    virtual NTSTATUS Power(Irp& irp);
    virtual NTSTATUS DefaultPower(Irp& irp);
    virtual NTSTATUS OnDevicePowerUp(Irp& irp);
    virtual NTSTATUS OnDeviceSleep(Irp& irp);
    // System control (WMI). Default: pass down.
    virtual NTSTATUS SystemControl(Irp& irp);

    // Passes a request to the physical device, which accepts it: completes it with success.
    NTSTATUS passToLower(Irp& irp);

  private:
    DeviceObject& object_;
    PhysicalDevice& lower_;
};

} // namespace zel::kernel
