// libFuzzer target: each input is one device-control request (code index, with bit 7 asking for
// virtual time to pass afterwards; output length / 8; then the input record) sent to the card's
// device in virtual time. Seeds: tests/fuzz_seeds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/bt878_ioctl.h"
#include "platform/hw/machine.h"
#include "platform/kernel/host.h"
#include "platform/os/device_io.h"
#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"
#include "tests/fuzz_machine_root.h"

namespace {

// The card's machine with the instrumented Qvd installed as a service of its own.
struct Machine {
    Machine() {
        auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\QvdFuzz");
        key.writeDword("Type", 1);
        key.writeDword("Start", 3);
        key.writeString("ImagePath", "\\SystemRoot\\System32\\drivers\\QvdFuzz.sys", zel::reg::REG_EXPAND_SZ);
        key.createSubKey("Parameters").writeDword("BreakOnEntry", 0);
        machine = zel::hw::Machine::load(std::string(ZEL_SOURCE_DIR) + "/drivers/qvd/tests/card.json");
        machine->writePnpEntries();
        zel::kernel::HostOptions options;
        options.clock = zel::kernel::ClockMode::Virtual;
        options.hardware = machine->pciFunctions();
        zel::kernel::startHost(options);
        device = zel::os::openDevice("\\\\.\\QvdDeviceSc0");
    }
    ~Machine() {
        if (device != zel::os::kInvalidDevice)
            zel::os::closeDevice(device);
        zel::kernel::stopHost();
        machine.reset();
    }
    zel::os::ScopedMachineRoot root{zel::test::fuzzMachineRootPlace()};
    std::unique_ptr<zel::hw::Machine> machine;
    zel::os::DeviceHandle device = zel::os::kInvalidDevice;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One machine for the run, stopped at exit (libFuzzer ends a timed run with exit()), which takes
    // its temporary machine root with it.
    static Machine m;
    if (size < 2)
        return 0;
    // Ten codes and one past them.
    const uint32_t code = QVD_IOCTL_READRG + 4 * ((data[0] & 0x7F) % 11);
    std::vector<uint8_t> out(size_t(data[1]) * 8);
    uint32_t got = 0;
    zel::os::deviceIoControl(m.device, code, data + 2, uint32_t(size - 2), out.data(), uint32_t(out.size()), &got);
    if (data[0] & 0x80)
        zel::kernel::advanceTime(std::chrono::milliseconds(data[1] % 40));
    return 0;
}
