#pragma once
// Opening "\\.\Name" devices and sending them buffered device I/O control from user code.
//
// The devices live in the driver host, which runs inside the process that opens a device. On the
// first open the host library (libZelDriverHost.so, from the program's own folder) is loaded and its
// provider installed; a test may install its own provider (scripted fake devices) before that.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::os {

// 32-bit handle id as the system's records keep it; kInvalidDevice when an open fails.
using DeviceHandle = int32_t;
inline constexpr DeviceHandle kInvalidDevice = -1;

// What serves device opens and requests: the driver host, or a test's fake devices.
class DeviceProvider {
  public:
    virtual ~DeviceProvider() = default;
    // `name` is the path as the caller gave it ("\\.\Bt878capDevice0"). Returns kInvalidDevice when
    // no such device exists or it cannot be opened now.
    virtual DeviceHandle open(const std::string& name) = 0;
    // One synchronous buffered request: `in` is copied into the system buffer, the driver's reply
    // (at most outLen bytes) is copied back to `out`. Returns false when the request failed; the
    // number of reply bytes is stored in *returned either way.
    virtual bool ioControl(DeviceHandle h, uint32_t code, const void* in, uint32_t inLen, void* out,
                           uint32_t outLen, uint32_t* returned) = 0;
    virtual bool close(DeviceHandle h) = 0;
    // The drivers whose devices are missing because they did not load, each with its reason
    // ("Bt878cap: ..."). A provider says each on the error output when it happens, where a program
    // without windows says it; a program with windows shows them.
    virtual std::vector<std::string> failures() const { return {}; }
};

// Installs the provider for this process (nullptr returns to the default, the driver host).
// Requests borrow the provider without counting: replace it only while no request is under way.
void setDeviceProvider(std::shared_ptr<DeviceProvider> provider);

// Why the driver host could not be loaded (empty while it loaded, or was not needed yet).
std::string driverHostError();

// What kept devices from this process so far: the driver host's own failure, then the drivers
// that the provider in use could not load (DeviceProvider::failures). Loads nothing.
std::vector<std::string> driverFailures();

// The Windows-shaped calls the system's code uses. Without a provider (no test provider and no
// driver host library beside the program) every open fails with kInvalidDevice.
DeviceHandle openDevice(const std::string& name);
bool deviceIoControl(DeviceHandle h, uint32_t code, const void* in, uint32_t inLen, void* out,
                     uint32_t outLen, uint32_t* returned);
bool closeDevice(DeviceHandle h);

// Exported by libZelDriverHost.so with C linkage; the os layer looks it up by this name.
inline constexpr const char* kDriverHostLibrary = "libZelDriverHost.so";
inline constexpr const char* kDriverHostEntry = "ZelDriverHostProvider";
// Signature of that entry: returns the process's single driver host provider (never freed).
using DriverHostEntry = DeviceProvider* (*)();

} // namespace zel::os
