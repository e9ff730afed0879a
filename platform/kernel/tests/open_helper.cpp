// A program that knows nothing of the driver host: it opens a device through the os layer only,
// as CapHub does, and prints what the driver answers. Exit code 0 when the round trip worked.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/tests/test_driver_api.h"
#include "platform/os/device_io.h"

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "\\\\.\\ZelTestBtDevice0";
    const zel::os::DeviceHandle h = zel::os::openDevice(name);
    if (h == zel::os::kInvalidDevice) {
        std::printf("cannot open %s\n", name.c_str());
        return 1;
    }
    uint8_t reply[16] = {};
    uint32_t got = 0;
    const bool ok =
        zel::os::deviceIoControl(h, zel::kernel::test::IOCTL_TEST_ECHO, "xyz", 3, reply, sizeof reply, &got);
    zel::os::closeDevice(h);
    std::printf("%s %u %.3s\n", ok ? "ok" : "failed", got, reinterpret_cast<char*>(reply + 4));
    return ok && got == 7 && std::memcmp(reply + 4, "zyx", 3) == 0 ? 0 : 2;
}
