/*
 * Routes device opens, control requests and closes to one process-wide provider: the installed one
 * if there is any, otherwise the driver host, loaded by the first call that needs it. Calls read
 * an atomic pointer and take the mutex only while that pointer is null. Installing a provider and
 * loading the host both publish through it, and the shared pointers beside it hold what it points
 * to, so both change under the mutex.
 */
#include "platform/os/device_io.h"

#include "platform/os/library.h"
#include "platform/os/process.h"

#include <atomic>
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
    // The provider requests go to, read without the lock: a request costs no lock and no count.
    std::atomic<DeviceProvider*> active{nullptr};
};

Holder& holder() {
    static Holder h;
    return h;
}

// Loads the driver host from the program's folder. Called with the holder locked.
void loadHost(Holder& h) {
    // Set before anything can fail, so a failed load is not tried again and hostError keeps its
    // reason.
    h.hostTried = true;
    std::string error;
    // The handle is never given to freeLibrary: the provider's code lives in this library and must
    // stay mapped.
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

DeviceProvider* current() {
    Holder& h = holder();
    if (DeviceProvider* p = h.active.load(std::memory_order_acquire))
        return p;
    std::lock_guard lock(h.mutex);
    // Another thread may have installed a provider or tried the host since the unlocked read, so
    // the state is looked at again under the lock.
    if (h.provider)
        return h.provider.get();
    if (!h.host && !h.hostTried) {
        loadHost(h);
        if (!h.host)
            std::fprintf(stderr, "zel: %s\n", h.hostError.c_str()); // once: later opens fail quietly
    }
    // Release pairs with the acquire load above: a thread that sees the pointer also sees the
    // finished provider. After a failed load this stores null, so later calls come back through
    // the lock.
    h.active.store(h.host.get(), std::memory_order_release);
    return h.host.get();
}

} // namespace

void setDeviceProvider(std::shared_ptr<DeviceProvider> provider) {
    Holder& h = holder();
    std::lock_guard lock(h.mutex);
    h.provider = std::move(provider);
    // With no provider and no host loaded yet this stores null, which makes the next request load
    // the host.
    h.active.store(h.provider ? h.provider.get() : h.host.get(), std::memory_order_release);
}

std::string driverHostError() {
    Holder& h = holder();
    std::lock_guard lock(h.mutex);
    return h.hostError;
}

std::vector<std::string> driverFailures() {
    Holder& h = holder();
    std::vector<std::string> all;
    {
        std::lock_guard lock(h.mutex);
        if (!h.hostError.empty())
            all.push_back(h.hostError);
    }
    if (DeviceProvider* p = h.active.load(std::memory_order_acquire)) {
        // Asked after the mutex is released, so a provider may call back into this layer from
        // failures() without deadlock.
        const std::vector<std::string> drivers = p->failures();
        all.insert(all.end(), drivers.begin(), drivers.end());
    }
    return all;
}

DeviceHandle openDevice(const std::string& name) {
    DeviceProvider* p = current();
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
    DeviceProvider* p = current();
    if (!p || h == kInvalidDevice)
        return false;
    uint32_t dummy = 0;
    // The provider gets a valid count pointer even when the caller passed none.
    return p->ioControl(h, code, in, inLen, out, outLen, returned ? returned : &dummy);
}

bool closeDevice(DeviceHandle h) {
    DeviceProvider* p = current();
    if (!p || h == kInvalidDevice)
        return false;
    return p->close(h);
}

} // namespace zel::os
