/*
 * Checks device calls against two kinds of provider: one set in this process, and a host library
 * loaded by a separate helper program. The first test shares a counting provider between four
 * threads, then tries an unknown device and an invalid handle. The second runs the helper from two
 * temporary folders, one with the host library beside it and one without, and compares exit codes
 * and output.
 */
#include "helper.h"
#include "platform/os/device_io.h"
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zel::os;
namespace fs = std::filesystem;

namespace {

// Knows one device, under handle 5, and answers a request by writing its control code into the
// first four bytes of the output, so a caller can tell that its own request came back.
class CountingProvider : public DeviceProvider {
  public:
    DeviceHandle open(const std::string& name) override {
        return name == "\\\\.\\Bt878capDevice0" ? 5 : kInvalidDevice;
    }
    bool ioControl(DeviceHandle h, uint32_t code, const void*, uint32_t, void* out, uint32_t outLen,
                   uint32_t* returned) override {
        ++requests;
        if (h != 5 || outLen < 4)
            return false;
        *static_cast<uint32_t*>(out) = code;
        *returned = 4;
        return true;
    }
    bool close(DeviceHandle h) override { return h == 5; }
    // Atomic because the test's threads raise it at the same time, with no lock in the provider.
    std::atomic<int> requests{0};
};

// A folder holding a copy of the helper program with its os library, and optionally a host.
fs::path helperFolder(const fs::path& base, bool withHost) {
    // The copies go into a folder of their own so that what lies beside the program is exactly
    // what the test chose; copy_file throws if a target exists, hence the caller's remove_all
    // beforehand.
    const fs::path bin = programFolder();
    fs::create_directories(base);
    fs::copy_file(bin / "os_test_helper", base / "os_test_helper");
    fs::copy_file(bin / "libzel_os.so", base / "libzel_os.so");
    if (withHost)
        fs::copy_file(bin / "libzel_os_fake_driver_host.so", base / kDriverHostLibrary);
    return base / "os_test_helper";
}

} // namespace

TEST(DeviceIo, TestProviderServesFromEveryThread) {
    auto provider = std::make_shared<CountingProvider>();
    setDeviceProvider(provider);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                const DeviceHandle h = openDevice("\\\\.\\Bt878capDevice0");
                uint32_t out = 0, got = 0;
                EXPECT_TRUE(deviceIoControl(h, 0x222004, nullptr, 0, &out, 4, &got));
                EXPECT_EQ(out, 0x222004u);
                EXPECT_EQ(got, 4u);
                EXPECT_TRUE(closeDevice(h));
            }
        });
    for (auto& t : threads)
        t.join();
    // Four threads with 50 requests apiece; the count is read after the joins, so none is still
    // under way.
    EXPECT_EQ(provider->requests, 200);
    EXPECT_EQ(openDevice("\\\\.\\Bt878capDevice1"), kInvalidDevice);
    // Starts at 99 so that the zero expected below must have been written by the failed call.
    uint32_t got = 99;
    EXPECT_FALSE(deviceIoControl(kInvalidDevice, 1, nullptr, 0, nullptr, 0, &got));
    EXPECT_EQ(got, 0u);
    setDeviceProvider(nullptr);
}

TEST(DeviceIo, HostLibraryBesideTheProgramIsLoadedOrItsAbsenceReported) {
    const fs::path base = fs::temp_directory_path() / ("zel-devio-" + std::to_string(::getpid()));
    fs::remove_all(base);
    std::string out;
    EXPECT_EQ(test::runCapture(helperFolder(base / "with", true).string(), {"device", "ping"}, out), 0)
        << out;
    EXPECT_EQ(out, "reply ping\n");

    // runCapture appends to its output, so the first run's text has to go before the second.
    out.clear();
    EXPECT_EQ(test::runCapture(helperFolder(base / "without", false).string(), {"device", "ping"}, out), 1);
    EXPECT_NE(out.find("no device: the driver host is not available"), std::string::npos) << out;
    EXPECT_NE(out.find(kDriverHostLibrary), std::string::npos) << out;
    fs::remove_all(base);
}
