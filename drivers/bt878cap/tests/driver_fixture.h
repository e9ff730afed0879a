#pragma once
// A machine with Bt878cap installed, run by the driver host inside the test process: a fresh
// machine root, the simulated hardware of a machine description, the driver's service key,
// and the event handles a caller passes in TDigInit.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/bt878_ioctl.h"
#include "platform/hw/machine.h"
#include "platform/kernel/host.h"
#include "platform/kernel/sync.h"
#include "platform/os/device_io.h"
#include "platform/os/machine_root.h"
#include "platform/os/named_event.h"
#include "platform/registry/registry.h"

namespace bt878cap::test {

#ifndef BT878CAP_SOURCE_DIR
#define BT878CAP_SOURCE_DIR "."
#endif

inline std::string defaultMachine() { return std::string(BT878CAP_SOURCE_DIR) + "/machines/default.json"; }
inline std::string testMachine(const std::string& name) {
    return std::string(BT878CAP_SOURCE_DIR) + "/drivers/bt878cap/tests/" + name;
}

// Event handles of this process as the driver resolves them.
class UserEvents {
public:
    UserEvents() {
        zel::kernel::setUserEventResolver([this](uint32_t handle) -> std::shared_ptr<zel::kernel::UserEvent> {
            auto it = events_.find(handle);
            return it == events_.end() ? nullptr : std::make_shared<Ref>(it->second);
        });
    }
    ~UserEvents() { zel::kernel::setUserEventResolver(nullptr); }
    uint32_t add(std::shared_ptr<zel::os::NamedEvent> event) {
        events_[next_] = std::move(event);
        return next_++;
    }

private:
    struct Ref : zel::kernel::UserEvent {
        explicit Ref(std::shared_ptr<zel::os::NamedEvent> e) : event(std::move(e)) {}
        void set() override { event->set(); }
        std::shared_ptr<zel::os::NamedEvent> event;
    };
    std::map<uint32_t, std::shared_ptr<zel::os::NamedEvent>> events_;
    uint32_t next_ = 0x100;
};

// Installs the service and starts the host on the machine of `description`.
class DriverMachine {
public:
    // `service` names the module the host loads ("Bt878cap", or the fuzzer's instrumented build);
    // `root` places the machine root (ScopedMachineRoot), a temporary folder when empty.
    explicit DriverMachine(const std::string& description,
                           zel::kernel::ClockMode clock = zel::kernel::ClockMode::Virtual,
                           const std::string& service = "Bt878cap", const std::filesystem::path& root = {})
        : root_(root) {
        auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + service);
        key.writeDword("Type", 1);
        key.writeDword("Start", 3);
        key.writeString("ImagePath", "\\SystemRoot\\System32\\drivers\\" + service + ".sys", zel::reg::REG_EXPAND_SZ);
        key.createSubKey("Parameters").writeDword("BreakOnEntry", 0);
        machine_ = zel::hw::Machine::load(description);
        machine_->writePnpEntries();
        machine_->startSerial();
        zel::kernel::HostOptions options;
        options.clock = clock;
        options.hardware = machine_->pciFunctions();
        status_ = zel::kernel::startHost(options);
    }
    ~DriverMachine() {
        zel::kernel::stopHost();
        zel::kernel::setAllocationFailures(nullptr);
        machine_.reset();
    }
    uint32_t startStatus() const { return status_; }
    zel::hw::Machine& machine() { return *machine_; }

    // Advances virtual time in steps until `done` holds or `limit` has passed; true when it held.
    template <class Pred>
    bool runUntil(Pred done, std::chrono::milliseconds limit, std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
        for (auto t = std::chrono::milliseconds(0); t <= limit; t += step) {
            if (done())
                return true;
            zel::kernel::advanceTime(step);
        }
        return done();
    }
    // The same for work that the switcher workers do on their own threads: after each step the
    // workers get a moment of real time, so virtual time does not run away from them.
    template <class Pred>
    bool runWithWorkers(Pred done, std::chrono::milliseconds limit) {
        for (auto t = std::chrono::milliseconds(0); t <= limit; t += std::chrono::milliseconds(5)) {
            if (done())
                return true;
            zel::kernel::advanceTime(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return done();
    }

private:
    zel::os::ScopedMachineRoot root_;
    std::unique_ptr<zel::hw::Machine> machine_;
    uint32_t status_ = 0;
};

// A direct handle on one device, for requests CapHub does not make.
class DeviceHandle {
public:
    explicit DeviceHandle(int unit)
        : h_(zel::os::openDevice(std::string(zel::capture::kBt878capUserPrefix) + std::to_string(unit))) {}
    ~DeviceHandle() {
        if (h_ != zel::os::kInvalidDevice)
            zel::os::closeDevice(h_);
    }
    bool valid() const { return h_ != zel::os::kInvalidDevice; }
    zel::os::DeviceHandle get() const { return h_; }
    // One request; the reply bytes (empty when the request failed: *ok false).
    std::vector<uint8_t> ask(uint32_t code, const void* in, uint32_t inLen, uint32_t outLen = 1024, bool* ok = nullptr) {
        std::vector<uint8_t> out(outLen);
        uint32_t got = 0;
        const bool r = zel::os::deviceIoControl(h_, code, in, inLen, out.data(), outLen, &got);
        if (ok)
            *ok = r;
        out.resize(r ? got : 0);
        return out;
    }
    template <class T>
    std::vector<uint8_t> askRecord(uint32_t code, const T& in, uint32_t outLen = 1024, bool* ok = nullptr) {
        return ask(code, &in, sizeof in, outLen, ok);
    }

private:
    zel::os::DeviceHandle h_;
};

template <class T>
T as(const std::vector<uint8_t>& bytes, size_t offset = 0) {
    T v{};
    if (bytes.size() >= offset + sizeof v)
        std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

} // namespace bt878cap::test
