#include "platform/os/device_io.h"

#include "platform/os/library.h"
#include "platform/os/process.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace zel::os {

namespace {

struct Holder {
    std::mutex mutex;
    std::shared_ptr<DeviceProvider> provider; // installed by setDeviceProvider
    std::shared_ptr<DeviceProvider> host;     // the driver host, once loaded
    bool hostTried = false;
    std::string hostError;
};

Holder& holder() {
    static Holder h;
    return h;
}

// Loads the driver host from the program's folder. Called with the holder locked.
void loadHost(Holder& h) {
    h.hostTried = true;
    std::string error;
    LibraryHandle lib = loadLibraryBesideProgram(kDriverHostLibrary, &error);
    if (!lib) {
        h.hostError = "the driver host is not available: " + error;
        return;
    }
    auto entry = reinterpret_cast<DriverHostEntry>(libraryProc(lib, kDriverHostEntry));
    if (!entry) {
        h.hostError = std::string("the driver host ") + kDriverHostLibrary + " has no " + kDriverHostEntry;
        return;
    }
    DeviceProvider* provider = entry();
    if (!provider) {
        h.hostError = "the driver host did not start";
        return;
    }
    h.host =
        std::shared_ptr<DeviceProvider>(provider, [](DeviceProvider*) {}); // lives as long as the process
}

std::shared_ptr<DeviceProvider> current() {
    Holder& h = holder();
    std::lock_guard lock(h.mutex);
    if (h.provider)
        return h.provider;
    if (!h.host && !h.hostTried) {
        loadHost(h);
        if (!h.host)
            std::fprintf(stderr, "zel: %s\n", h.hostError.c_str()); // once: later opens fail quietly
    }
    return h.host;
}

} // namespace

void setDeviceProvider(std::shared_ptr<DeviceProvider> provider) {
    Holder& h = holder();
    std::lock_guard lock(h.mutex);
    h.provider = std::move(provider);
}

std::string driverHostError() {
    Holder& h = holder();
    std::lock_guard lock(h.mutex);
    return h.hostError;
}

DeviceHandle openDevice(const std::string& name) {
    auto p = current();
    if (!p) {
        errno = ENODEV;
        return kInvalidDevice;
    }
    return p->open(name);
}

bool deviceIoControl(DeviceHandle h, uint32_t code, const void* in, uint32_t inLen, void* out,
                     uint32_t outLen, uint32_t* returned) {
    if (returned)
        *returned = 0;
    auto p = current();
    if (!p || h == kInvalidDevice)
        return false;
    uint32_t dummy = 0;
    return p->ioControl(h, code, in, inLen, out, outLen, returned ? returned : &dummy);
}

bool closeDevice(DeviceHandle h) {
    auto p = current();
    if (!p || h == kInvalidDevice)
        return false;
    return p->close(h);
}

} // namespace zel::os
