// libFuzzer target: each input is one device-control request (code index, with bit 7 asking for
// virtual time to pass afterwards; output length / 8; then the input record) sent to device 0
// of the default installation in virtual time. Seeds: tests/fuzz_seeds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "drivers/bt878cap/tests/driver_fixture.h"
#include "tests/fuzz_machine_root.h"

namespace {
struct Machine {
    Machine()
        : host(bt878cap::test::defaultMachine(), zel::kernel::ClockMode::Virtual, "Bt878capFuzz",
               zel::test::fuzzMachineRootPlace()),
          device(0) {}
    bt878cap::test::DriverMachine host;
    bt878cap::test::DeviceHandle device;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One machine for the run, stopped at exit (libFuzzer ends a timed run with exit()), which takes
    // its temporary machine root with it.
    static Machine machine;
    if (size < 2)
        return 0;
    // Eleven codes and one past them.
    const uint32_t code = BT878CAP_IOCTL_READRG + 4 * ((data[0] & 0x7F) % 12);
    const uint32_t outLen = uint32_t(data[1]) * 8;
    machine.device.ask(code, data + 2, uint32_t(size - 2), outLen);
    if (data[0] & 0x80)
        zel::kernel::advanceTime(std::chrono::milliseconds(data[1] % 40));
    return 0;
}
