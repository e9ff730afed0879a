// The driver host with its test driver, loaded from an installed service, on fake PCI functions.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "platform/hw/machine.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/host.h"
#include "platform/kernel/host_internal.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/tests/fake_pci_function.h"
#include "platform/kernel/tests/test_driver_api.h"
#include "platform/kernel/trace.h"
#include "platform/os/device_io.h"
#include "platform/os/device_open_mark.h"
#include "platform/os/event_handles.h"
#include "platform/os/machine_root.h"
#include "platform/os/named_event.h"
#include "platform/os/perf_counter.h"
#include "platform/os/tests/deep_folder.h"
#include "platform/registry/registry.h"

using namespace std::chrono_literals;
using namespace zel::kernel;
using namespace zel::kernel::test;

namespace {

void installTestService(uint32_t start = 3) {
    auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZelTestDriver");
    key.writeDword("Type", 1);
    key.writeDword("Start", start);
    key.writeString("ImagePath", "\\SystemRoot\\System32\\drivers\\ZelTestDriver.sys",
                    zel::reg::REG_EXPAND_SZ);
    key.createSubKey("Parameters").writeDword("BreakOnEntry", 1);
}

// Handles of user events as a caller passes them to a driver: the process's own handle table,
// which the host reads when no resolver is installed.
class UserEvents {
  public:
    ~UserEvents() {
        for (uint32_t h : handles_)
            zel::os::closeEventHandle(h);
    }
    uint32_t add(std::shared_ptr<zel::os::NamedEvent> event) {
        handles_.push_back(zel::os::registerEventHandle(std::move(event)));
        return handles_.back();
    }

  private:
    std::vector<uint32_t> handles_;
};

std::shared_ptr<zel::os::NamedEvent> privateEvent() {
    return zel::os::NamedEvent::create("", zel::os::NamedEvent::Reset::Manual, false);
}

class Handle {
  public:
    explicit Handle(const std::string& name) : h_(zel::os::openDevice(name)) {}
    ~Handle() {
        if (h_ != zel::os::kInvalidDevice)
            zel::os::closeDevice(h_);
    }
    bool valid() const { return h_ != zel::os::kInvalidDevice; }
    zel::os::DeviceHandle get() const { return h_; }
    void close() {
        zel::os::closeDevice(h_);
        h_ = zel::os::kInvalidDevice;
    }

    template <class Reply> Reply ask(uint32_t code, const void* in = nullptr, uint32_t inLen = 0) {
        Reply r{};
        uint32_t got = 0;
        EXPECT_TRUE(zel::os::deviceIoControl(h_, code, in, inLen, &r, sizeof r, &got));
        EXPECT_EQ(got, sizeof r);
        return r;
    }
    TestCounters counters() { return ask<TestCounters>(IOCTL_TEST_COUNTERS); }

  private:
    zel::os::DeviceHandle h_;
};

class KernelHost : public ::testing::Test {
  protected:
    void SetUp() override { installTestService(); }
    void TearDown() override {
        stopHost();
        setAllocationFailures(nullptr);
    }

    void start(ClockMode mode = ClockMode::Virtual) {
        HostOptions options;
        options.clock = mode;
        for (auto* f : {&chip0_, &other_, &chip1_})
            options.hardware.push_back(f);
        ASSERT_EQ(startHost(options), STATUS_SUCCESS);
    }

    zel::os::ScopedMachineRoot root_;
    FakePciFunction chip0_{kFakeVendor, kFakeDevice, 1};
    FakePciFunction other_{0x8086, 0x1234, 2}; // no driver drives it
    FakePciFunction chip1_{kFakeVendor, kFakeDevice, 3};
};

TEST_F(KernelHost, LoadsTheServiceAndAddsOneDevicePerMatchingFunction) {
    start();
    EXPECT_EQ(deviceNames(),
              (std::vector<std::string>{"\\Device\\ZelTestDevice0", "\\Device\\ZelTestDevice1"}));
    const std::string trace = traceText(kTestService);
    EXPECT_NE(trace.find("In DriverEntry\nBreakOnEntry: [1]\n"), std::string::npos) << trace;
    EXPECT_NE(
        trace.find("Entering TestDevice::OnStartDevice\nEntering TestDevice::OnDevicePowerUp\n"
                   "Entering TestDevice::DefaultPnp with IRP minor function=IRP_MN_QUERY_CAPABILITIES\n"),
        std::string::npos)
        << trace;

    Handle d0("\\\\.\\ZelTestDevice0"), d1("\\\\.\\zeltestdevice1"), none("\\\\.\\ZelTestDevice2");
    EXPECT_TRUE(d0.valid());
    EXPECT_TRUE(d1.valid());
    EXPECT_FALSE(none.valid());
    EXPECT_FALSE(Handle("\\Device\\ZelTestDevice0").valid()); // only links open, only as \\.\Name
    EXPECT_FALSE(Handle("\\\\.\\..\\ZelTestDevice0").valid());

    // The service's list of device instances, as Plug and Play keeps it.
    auto list = zel::reg::Key::open("HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZelTestDriver\\Enum");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->readDword("Count"), 2u);
    EXPECT_EQ(list->readString("0"), "PCI\\VEN_1234&DEV_5678&SUBSYS_00000000&REV_01\\4&11&0&08");
    EXPECT_EQ(list->readString("1"), "PCI\\VEN_1234&DEV_5678&SUBSYS_00000000&REV_01\\4&11&0&18");
}

// A default root whose path is longer than the system takes in one call (a deep home): an open of
// a device is marked where DrvRefresh looks, and the driver trace reaches the root's log, both
// through the root's descriptor.
TEST_F(KernelHost, ARootLongerThanAPathMarksOpensAndKeepsTheTrace) {
    const zel::os::test::DeepFolder deep(root_.path());
    ASSERT_TRUE(deep.made());
    unsetenv(zel::os::kMachineRootEnv); // set again by the fixture's root when it goes
    setenv("XDG_DATA_HOME", deep.path().c_str(), 1);
    zel::kernel::detail::resetTraceFile();
    installTestService();
    start();
    const std::string device = R"(PCI\VEN_1234&DEV_5678&SUBSYS_00000000&REV_01\4&11&0&08)";
    {
        Handle d0("\\\\.\\ZelTestDevice0");
        ASSERT_TRUE(d0.valid());
        EXPECT_TRUE(zel::os::deviceHeldOpen(device));
    }
    EXPECT_FALSE(zel::os::deviceHeldOpen(device));
    stopHost();
    zel::kernel::detail::flushTrace();
    const auto log = deep.read("zel/machine/logs/driver-trace.log");
    EXPECT_TRUE(log && log->find("ZelTestDriver: In DriverEntry\n") != std::string::npos);
    zel::kernel::detail::resetTraceFile();
    unsetenv("XDG_DATA_HOME");
}

TEST(KernelMachine, DefaultInstallationGivesOneDevicePerCaptureChip) {
    zel::os::ScopedMachineRoot root;
    std::filesystem::copy_file(std::string(ZEL_SOURCE_DIR) + "/machines/default.json",
                               zel::os::machineDir("hardware") / "machine.json");
    auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZelTestBtProbe");
    key.writeString("ImagePath", "System32\\drivers\\ZelTestBtProbe.sys");
    ASSERT_EQ(startHost(HostOptions{ClockMode::Virtual, {}, {}}), STATUS_SUCCESS) << traceText("Host");
    ASSERT_NE(hostMachine(), nullptr);
    EXPECT_EQ(hostMachine()->pciFunctions().size(), 5u);
    const std::vector<std::string> names = deviceNames();
    EXPECT_EQ(names.size(), 5u) << traceText("Host");
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], "\\Device\\ZelTestBtDevice" + std::to_string(i));
        EXPECT_TRUE(Handle("\\\\.\\ZelTestBtDevice" + std::to_string(i)).valid());
    }
    advanceTime(100ms); // the chips run on the host clock
    stopHost();
}

TEST(KernelMachine, ProgramOpensADeviceThroughTheOsLayerAlone) {
    zel::os::ScopedMachineRoot root; // the helper inherits it
    std::filesystem::copy_file(std::string(ZEL_SOURCE_DIR) + "/machines/default.json",
                               zel::os::machineDir("hardware") / "machine.json");
    auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZelTestBtProbe");
    key.writeString("ImagePath", "System32\\drivers\\ZelTestBtProbe.sys");
    const std::string helper = (std::filesystem::path(ZEL_BIN_DIR) / "kernel_open_helper").string();
    FILE* out = popen((helper + " '\\\\.\\ZelTestBtDevice4' 2>&1").c_str(), "r");
    ASSERT_TRUE(out);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    const int status = pclose(out);
    EXPECT_TRUE(read);
    EXPECT_STREQ(line, "ok 7 zyx\n");
    EXPECT_EQ(status, 0);
}

TEST(KernelMachine, BadDescriptionIsRefusedWithItsReason) {
    zel::os::ScopedMachineRoot root;
    std::ofstream(zel::os::machineDir("hardware") / "machine.json") << "{\"pci\": [{\"type\": \"bt999\"}]}";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(startHost(), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(hostRunning());
    EXPECT_NE(traceText("Host").find("Cannot load the machine: "), std::string::npos);
    EXPECT_EQ(zel::os::openDevice("\\\\.\\ZelTestBtDevice0"), zel::os::kInvalidDevice);
    // The user hears why the devices are missing, once, with the file it is about.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Cannot load the machine: "), std::string::npos) << said;
    EXPECT_NE(said.find("/pci/0/bus: is required"), std::string::npos) << said;
    EXPECT_NE(said.find("machine.json"), std::string::npos) << said;
    EXPECT_EQ(said.find("Cannot load"), said.rfind("Cannot load")) << said;
}

TEST_F(KernelHost, DisabledOrMissingModulesAreNotLoaded) {
    installTestService(4);
    auto other = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Serial");
    other.writeString("ImagePath", "System32\\drivers\\serial.sys");
    auto bad = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Evil");
    bad.writeString("ImagePath", "..\\..\\tmp\\x;rm.sys");
    start();
    EXPECT_TRUE(deviceNames().empty());
    EXPECT_NE(traceText("Host").find("Service Evil: ImagePath"), std::string::npos);
}

// A driver whose module does not load is named with the reason: on the error output, and in the
// failures the provider keeps for a program's windows. A start that loads it has none.
TEST_F(KernelHost, DriverThatDoesNotLoadIsNamedWithItsReason) {
    const std::filesystem::path folder = root_.path() / "other-modules";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "ZelTestDriver.so") << "not a module";
    HostOptions options;
    options.clock = ClockMode::Virtual;
    options.hardware = {&chip0_};
    options.moduleFolder = folder.string();
    testing::internal::CaptureStderr();
    ASSERT_EQ(startHost(options), STATUS_SUCCESS);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(deviceNames().empty());
    const std::vector<std::string> failures = hostProvider().failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0],
              "ZelTestDriver: " + (folder / "ZelTestDriver.so").string() + ": not a loadable driver module");
    EXPECT_NE(said.find(failures[0]), std::string::npos) << said;
    stopHost();
    start();
    EXPECT_EQ(deviceNames().size(), 2u);
    EXPECT_TRUE(hostProvider().failures().empty());
}

TEST_F(KernelHost, DeviceControlRoundTripsThroughTheOsLayer) {
    start();
    Handle d1("\\\\.\\ZelTestDevice1");
    ASSERT_TRUE(d1.valid());
    const char text[] = "abc";
    uint8_t out[16] = {};
    uint32_t got = 0;
    ASSERT_TRUE(zel::os::deviceIoControl(d1.get(), IOCTL_TEST_ECHO, text, 3, out, sizeof out, &got));
    EXPECT_EQ(got, 7u);
    uint32_t unit = 0;
    std::memcpy(&unit, out, 4);
    EXPECT_EQ(unit, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 4), 3), "cba");

    // Refusals: an unknown code, a reply buffer too short; the reply length is never more than asked.
    EXPECT_FALSE(zel::os::deviceIoControl(d1.get(), testCode(99), nullptr, 0, out, sizeof out, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(zel::os::deviceIoControl(d1.get(), IOCTL_TEST_ECHO, text, 3, out, 4, &got));
    EXPECT_EQ(got, 0u);
    // Buffers that cannot be what their lengths say are refused before the driver sees them.
    struct BadBuffers {
        const void* in;
        uint32_t inLen;
        void* out;
        uint32_t outLen;
    };
    for (const BadBuffers& b :
         {BadBuffers{nullptr, 4, out, sizeof out}, BadBuffers{text, 3, nullptr, 16},
          BadBuffers{text, 3, out, 0xFFFFFFFFu}, BadBuffers{text, 0x7FFFFFFFu, out, 16}}) {
        got = 99;
        EXPECT_FALSE(
            zel::os::deviceIoControl(d1.get(), IOCTL_TEST_ECHO, b.in, b.inLen, b.out, b.outLen, &got));
        EXPECT_EQ(got, 0u);
    }

    // Reads and writes of the same open.
    char data[5] = {};
    EXPECT_TRUE(readDevice(d1.get(), data, 4, &got));
    EXPECT_EQ(got, 4u);
    EXPECT_STREQ(data, "rrrr");
    EXPECT_TRUE(writeDevice(d1.get(), "abc", 3, &got));
    EXPECT_EQ(got, 3u);

    d1.close();
    EXPECT_FALSE(zel::os::deviceIoControl(d1.get(), IOCTL_TEST_ECHO, text, 3, out, sizeof out, &got));
    EXPECT_FALSE(readDevice(d1.get(), data, 4, &got));

    const std::string trace = traceText(kTestService);
    EXPECT_NE(trace.find("Entering TestDevice::Device Control, IRP major 14 code 0x"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Entering CleanUp, "), std::string::npos);
}

// A driver whose dispatch routine throws fails that request alone: the program goes on, the
// failure is traced and said on the error output, and the device answers the next request and
// closes (the failed request is no longer counted in flight).
TEST_F(KernelHost, DispatchRoutineThatThrowsFailsItsRequestAlone) {
    start();
    Handle d0("\\\\.\\ZelTestDevice0");
    ASSERT_TRUE(d0.valid());
    uint8_t out[16] = {};
    uint32_t got = 99;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(zel::os::deviceIoControl(d0.get(), IOCTL_TEST_THROW, nullptr, 0, out, sizeof out, &got));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, 0u);
    EXPECT_NE(said.find("ZelDriverHost: device control: the test driver's dispatch routine throws"),
              std::string::npos)
        << said;
    EXPECT_NE(traceText("Host").find("device control failed: the test driver's dispatch routine throws"),
              std::string::npos);
    EXPECT_TRUE(zel::os::deviceIoControl(d0.get(), IOCTL_TEST_ECHO, "ab", 2, out, sizeof out, &got));
    EXPECT_EQ(got, 6u);
    d0.close();
}

TEST_F(KernelHost, FieldInterruptQueuesADpcThatSetsTheCallersEvent) {
    UserEvents events;
    auto event = privateEvent();
    const uint32_t handle = events.add(event);
    start();
    Handle d0("\\\\.\\ZelTestDevice0");
    EXPECT_EQ(d0.ask<uint32_t>(IOCTL_TEST_ARM, &handle, 4), 0u);
    EXPECT_EQ(d0.counters().eventHeld, 1u);

    advanceTime(19ms);
    EXPECT_FALSE(event->isSet());
    advanceTime(1ms);
    EXPECT_TRUE(event->isSet());
    const TestCounters c = d0.counters();
    EXPECT_EQ(c.interrupts, 1u);
    EXPECT_EQ(c.dpcs, 1u);

    // Closing drops the event: later fields no longer set it.
    d0.close();
    event->reset();
    advanceTime(100ms);
    EXPECT_FALSE(event->isSet());
}

TEST_F(KernelHost, VirtualTimeRunsFieldsTimersAndDpcsDeterministically) {
    start();
    Handle d0("\\\\.\\ZelTestDevice0");
    Handle d1("\\\\.\\ZelTestDevice1");
    const uint32_t none = 0;
    d0.ask<uint32_t>(IOCTL_TEST_ARM, &none, 4);
    const int64_t t0 = zel::os::queryPerformanceCounter();
    for (int i = 0; i < 10; ++i)
        advanceTime(100ms);
    EXPECT_EQ(zel::os::queryPerformanceCounter() - t0, 10'000'000); // one second of 100 ns ticks
    EXPECT_EQ(hostTimeNs(), 1'000'000'000);

    const TestCounters c = d0.counters();
    EXPECT_EQ(c.interrupts, 50u);
    EXPECT_EQ(c.dpcs, 50u);
    EXPECT_EQ(c.timerTicks, 10u);
    // The interrupt routine reads the counter at the time of its field, on the 40 ms grid.
    int64_t frequency = 0;
    queryPerformanceCounter(&frequency);
    EXPECT_EQ(frequency, 10'000'000);
    EXPECT_EQ(c.firstInterruptTime - t0, 200'000);
    EXPECT_EQ(c.lastInterruptTime - c.firstInterruptTime, 49 * 200'000);
    EXPECT_EQ(c.firstInterruptTime % 400'000, 200'000);
    EXPECT_EQ(d1.counters().interrupts, 0u); // not armed
    EXPECT_EQ(d1.counters().timerTicks, 10u);
}

TEST_F(KernelHost, StallInVirtualTimeLetsTheChipsRun) {
    start();
    Handle d0("\\\\.\\ZelTestDevice0");
    const uint32_t none = 0;
    d0.ask<uint32_t>(IOCTL_TEST_ARM, &none, 4);
    stallExecution(std::chrono::microseconds(40'000)); // a driver polling its chip, say
    EXPECT_EQ(hostTimeNs(), 40'000'000);
    EXPECT_EQ(d0.counters().interrupts, 2u);
}

TEST_F(KernelHost, CommonBufferIsMappedBelow2GBAndSharedWithTheChip) {
    start();
    Handle d0("\\\\.\\ZelTestDevice0");
    const auto map = d0.ask<TestMapping>(IOCTL_TEST_MAPPING);
    ASSERT_NE(map.userAddress, 0u);
    EXPECT_LT(map.userAddress, 0x80000000u);
    EXPECT_EQ(map.size, kTestBufferBytes);
    auto* user = reinterpret_cast<uint8_t*>(uintptr_t(map.userAddress));

    // The caller writes, the driver reads the same bytes through its own address.
    std::memcpy(user + 100, "view", 4);
    const uint32_t peek[2] = {100, 4};
    const auto seen = d0.ask<std::array<char, 4>>(IOCTL_TEST_PEEK, peek, sizeof peek);
    EXPECT_EQ(std::string(seen.data(), 4), "view");

    // The chip writes by bus address; the caller sees it. A bad bus address aborts the transfer.
    const uint32_t dma[2] = {0, 16};
    d0.ask<uint32_t>(IOCTL_TEST_DMA, dma, sizeof dma);
    const uint32_t none = 0;
    d0.ask<uint32_t>(IOCTL_TEST_ARM, &none, 4);
    advanceTime(20ms);
    EXPECT_EQ(user[0], 1); // field 1 + 0
    EXPECT_EQ(user[15], 16);
    const uint32_t bad[2] = {map.busAddress + kTestBufferBytes - 8, 16}; // runs past the buffer's end
    d0.ask<uint32_t>(IOCTL_TEST_DMA, bad, sizeof bad);
    advanceTime(20ms);
    const TestCounters c = d0.counters();
    EXPECT_EQ(c.dmaDone, 1u);
    EXPECT_EQ(c.dmaAborts, 1u);
    EXPECT_EQ(user[kTestBufferBytes - 8], 0);

    // Closing removes the view from the process.
    d0.close();
    unsigned char residency = 0;
    EXPECT_EQ(mincore(user, 4096, &residency), -1);
}

TEST_F(KernelHost, FailedAllocationsMakeTheDeviceNotReadyOrLeaveItOut) {
    setAllocationFailures(
        [](const AllocationRequest& r) { return r.kind == AllocationKind::Pool && r.tag == kTestPoolTag; });
    start();
    Handle d0("\\\\.\\ZelTestDevice0");
    ASSERT_TRUE(d0.valid());
    EXPECT_EQ(d0.counters().notReady, 1u);
    const uint32_t none = 0;
    EXPECT_EQ(d0.ask<uint32_t>(IOCTL_TEST_ARM, &none, 4), 2u);
    stopHost();

    int deviceObjects = 0;
    setAllocationFailures([&](const AllocationRequest& r) {
        return r.kind == AllocationKind::DeviceObject && deviceObjects++ == 0;
    });
    start();
    // The first device object could not be made: the driver's unit counter stays, so the second
    // chip gets unit 0.
    EXPECT_EQ(deviceNames(), std::vector<std::string>{"\\Device\\ZelTestDevice0"});
    EXPECT_NE(traceText(kTestService).find("Error creating device ZelTestDevice0\n"), std::string::npos);
    EXPECT_NE(traceText("Host").find("AddDevice of ZelTestDriver failed for VEN_1234&DEV_5678"),
              std::string::npos);
}

TEST_F(KernelHost, StopClosesOpenHandlesAndRestartsOnANewMachineRoot) {
    start();
    Handle d0("\\\\.\\ZelTestDevice0");
    ASSERT_TRUE(d0.valid());
    stopHost();
    EXPECT_FALSE(hostRunning());
    const std::string trace = traceText(kTestService);
    EXPECT_NE(trace.find("Entering TestDevice::Close, "), std::string::npos);
    EXPECT_NE(trace.find("Entering TestDevice::OnDeviceSleep\nEntering TestDevice::OnStopDevice\n"
                         "Entering TestDevice::OnRemoveDevice\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Entering TestDevice (destructor)\n"), std::string::npos);
    uint32_t got = 0;
    EXPECT_FALSE(zel::os::deviceIoControl(d0.get(), IOCTL_TEST_COUNTERS, nullptr, 0, nullptr, 0, &got));

    zel::os::ScopedMachineRoot fresh; // no service installed there
    start();
    EXPECT_TRUE(deviceNames().empty());
}

TEST_F(KernelHost, ProgramMayEndWhileTheHostRuns) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HostOptions options;
        options.hardware = {&chip0_};
        startHost(options);
        const zel::os::DeviceHandle h = zel::os::openDevice("\\\\.\\ZelTestDevice0");
        const uint32_t none = 0;
        uint32_t reply = 0, got = 0;
        zel::os::deviceIoControl(h, IOCTL_TEST_ARM, &none, 4, &reply, 4, &got);
        std::exit(h == zel::os::kInvalidDevice ? 3 : 0); // fields keep coming while it ends
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KernelHost, RandomRequestsFromSeveralThreadsNeverBreakTheHost) {
    start(ClockMode::RealTime);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t] {
            std::mt19937 random(1234 + t);
            std::vector<uint8_t> in(256), out(256);
            zel::os::DeviceHandle h = zel::os::openDevice("\\\\.\\ZelTestDevice" + std::to_string(t % 2));
            for (int i = 0; i < 300; ++i) {
                for (auto& b : in)
                    b = uint8_t(random());
                const uint32_t code = random() % 4 ? testCode(random() % 10) : uint32_t(random());
                uint32_t got = 0;
                const uint32_t inLen = random() % 257, outLen = random() % 257;
                zel::os::deviceIoControl(random() % 16 ? h : int32_t(random()), code, in.data(), inLen,
                                         out.data(), outLen, &got);
                EXPECT_LE(got, outLen);
                if (random() % 50 == 0) {
                    zel::os::closeDevice(h);
                    h = zel::os::openDevice("\\\\.\\ZelTestDevice" + std::to_string(random() % 2));
                }
            }
            zel::os::closeDevice(h);
        });
    for (auto& th : threads)
        th.join();
    Handle d0("\\\\.\\ZelTestDevice0");
    EXPECT_TRUE(d0.valid());
    const char text[] = "ok";
    uint8_t reply[8] = {};
    uint32_t got = 0;
    EXPECT_TRUE(zel::os::deviceIoControl(d0.get(), IOCTL_TEST_ECHO, text, 2, reply, sizeof reply, &got));
    EXPECT_EQ(got, 6u);
}

TEST_F(KernelHost, RealTimeChipThreadAndUserThreadsRunSideBySide) {
    UserEvents events;
    std::shared_ptr<zel::os::NamedEvent> event =
        zel::os::NamedEvent::create("", zel::os::NamedEvent::Reset::Auto, false);
    const uint32_t handle = events.add(event);
    start(ClockMode::RealTime);
    Handle d0("\\\\.\\ZelTestDevice0");
    ASSERT_TRUE(d0.valid());
    EXPECT_EQ(d0.ask<uint32_t>(IOCTL_TEST_ARM, &handle, 4), 0u);

    // Two user threads send requests while the chip thread raises interrupts.
    std::atomic<bool> stop{false};
    auto hammer = [&] {
        while (!stop.load()) {
            const uint32_t reg = kRegFields;
            d0.ask<uint32_t>(IOCTL_TEST_READ_REGISTER, &reg, 4);
            d0.counters();
        }
    };
    std::thread a(hammer), b(hammer);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(event->wait(5000)); // five fields within generous time
    stop = true;
    a.join();
    b.join();
    const TestCounters c = d0.counters();
    EXPECT_GE(c.interrupts, 5u);
    EXPECT_GE(c.dpcs, 1u);
    // Three functions of one bus: one clock thread, which has run.
    const ClockThreadUse use = clockThreadUse();
    EXPECT_EQ(use.threads, 1);
    EXPECT_GT(use.cpuNs, 0);
}

} // namespace

// A long run traces without end: the log file rotates at its size limit, so the two files
// together never hold more than twice the limit, and the newest records are in the file.
TEST(KernelTrace, LogFileStaysBoundedAndKeepsTheNewestRecords) {
    zel::os::ScopedMachineRoot root;
    zel::kernel::detail::resetTraceFile();
    constexpr uintmax_t kLimit = 64 * 1024;
    zel::kernel::detail::setTraceFileLimit(kLimit);
    const TraceChannel channel("Flood");
    const std::string line(200, 'x');
    for (int k = 0; k < 20000; ++k)
        channel.trace(line + std::to_string(k) + "\n");
    channel.trace("last record\n");
    zel::kernel::detail::flushTrace();
    const auto log = zel::os::machineDir("logs") / "driver-trace.log";
    const auto older = std::filesystem::path(log.string() + ".1");
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_LE(std::filesystem::file_size(log), kLimit);
    EXPECT_LE(std::filesystem::file_size(older), kLimit);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Flood: last record\n"), std::string::npos);
    // The requests' words may carry what a caller sent: both files are owner-only.
    for (const auto& file : {log, older})
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << file;
    zel::kernel::detail::setTraceFileLimit(0);
    zel::kernel::detail::resetTraceFile();
    clearTrace();
}

// The writer reaches a record late, when the machine root it was traced in may be gone: the record
// belongs to that root's log, never to the default root under the user's data folder.
TEST(KernelTrace, ARecordWrittenAfterItsMachineRootIsGoneStaysOutOfTheDefaultRoot) {
    zel::os::ScopedMachineRoot data; // stands for the user's data folder
    const std::string dataHome = data.path().string();
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string restore = previous ? previous : "";
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    {
        zel::os::ScopedMachineRoot root;
        zel::kernel::detail::resetTraceFile();
        TraceChannel("Late").trace("traced in a root that goes\n");
    }
    zel::kernel::detail::flushTrace();
    EXPECT_TRUE(std::filesystem::is_empty(dataHome)) << std::filesystem::directory_iterator(dataHome)->path();

    // The next root's records go to its own log.
    {
        zel::os::ScopedMachineRoot next;
        zel::kernel::detail::resetTraceFile();
        TraceChannel("Late").trace("traced in the next root\n");
        zel::kernel::detail::flushTrace();
        std::ifstream in(next.path() / "logs" / "driver-trace.log");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "Late: traced in the next root\n");
        zel::kernel::detail::resetTraceFile();
    }
    if (previous)
        setenv("XDG_DATA_HOME", restore.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(std::filesystem::is_empty(dataHome));
    clearTrace();
}

// Records are formatted on their way out: the log holds every record in the order traced, even
// past the ring that keeps them, with a request's words as the request had them, and readers see
// the newest records with the same texts.
TEST(KernelTrace, EveryRecordReachesTheLogInOrderWithTheRequestsWords) {
    zel::os::ScopedMachineRoot root;
    zel::kernel::detail::resetTraceFile();
    clearTrace();
    const TraceChannel channel("Order");
    Irp control(IRP_MJ_DEVICE_CONTROL, 0, nullptr);
    const uint8_t in[8] = {};
    control.setDeviceControl(0x22200C, in, 8, 20480);
    Irp read(IRP_MJ_READ, 0, nullptr);
    read.setTransfer(4096, nullptr);
    Irp pnp(IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, nullptr);
    constexpr int kRecords = 20000; // more than the ring holds
    for (int k = 0; k < kRecords; ++k)
        channel.trace("record " + std::to_string(k));
    channel.trace("Entering Control, ", control);
    channel.trace("Entering Read, ", read);
    channel.trace(std::string(300, 'L') + ", ", pnp);
    zel::kernel::detail::flushTrace();

    std::ifstream log(zel::os::machineDir("logs") / "driver-trace.log");
    std::string line;
    int next = 0;
    std::vector<std::string> tail;
    while (std::getline(log, line)) {
        if (line.rfind("Order: record ", 0) == 0)
            ASSERT_EQ(line, "Order: record " + std::to_string(next++));
        else if (line.rfind("Order: ", 0) == 0)
            tail.push_back(line);
    }
    EXPECT_EQ(next, kRecords);
    const std::vector<std::string> requests = {
        "Order: Entering Control, IRP major 14 code 0x22200C in 8 out 20480",
        "Order: Entering Read, IRP major 3 length 4096",
        "Order: " + std::string(300, 'L') + ", IRP major 27 minor 23",
    };
    EXPECT_EQ(tail, requests);

    const std::vector<TraceRecord> kept = traceRecords();
    ASSERT_EQ(kept.size(), 2048u);
    EXPECT_EQ(kept.front().text, "record " + std::to_string(kRecords + 3 - 2048));
    EXPECT_EQ(kept.back().channel, "Order");
    EXPECT_EQ(kept.back().text, std::string(300, 'L') + ", IRP major 27 minor 23\n");
    EXPECT_EQ(control.dump(), "IRP major 14 code 0x22200C in 8 out 20480");
    zel::kernel::detail::resetTraceFile();
    clearTrace();
}

// Threads trace side by side without a lock between them: every record reaches the log whole,
// each thread's in the order it traced them, past the ring many times over.
TEST(KernelTrace, ThreadsTracingAtOnceLoseNothingAndKeepTheirOrder) {
    zel::os::ScopedMachineRoot root;
    zel::kernel::detail::resetTraceFile();
    clearTrace();
    const TraceChannel channel("Busy");
    constexpr int kThreads = 4, kRecords = 12000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kRecords; ++k)
                channel.trace(std::to_string(t) + " " + std::to_string(k) + (k % 7 ? "" : std::string(120, 'x')));
        });
    for (std::thread& thread : threads)
        thread.join();
    zel::kernel::detail::flushTrace();

    std::ifstream log(zel::os::machineDir("logs") / "driver-trace.log");
    std::string line;
    std::vector<int> next(kThreads, 0);
    while (std::getline(log, line)) {
        int t = -1, k = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "Busy: %d %d", &t, &k), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        ASSERT_EQ(k, next[size_t(t)]++) << line;
        EXPECT_EQ(line.size() - line.find_last_not_of('x') - 1, k % 7 ? 0u : 120u) << line;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kRecords));
    EXPECT_EQ(traceRecords().size(), 2048u);
    zel::kernel::detail::resetTraceFile();
    clearTrace();
}
