#pragma once
// A simulated machine for DrvRefresh: a fresh machine root with a machine description, its Plug
// and Play entries as the driver host leaves them, virtual time, and a fresh engine.
#include "drvrefresh/DriverInstaller.h"
#include "platform/hw/machine.h"
#include "platform/os/clock_wait.h"
#include "platform/os/machine_root.h"
#include "platform/os/perf_counter.h"
#include "platform/setup/machine_files.h"
#include "platform/setup/pnp_programs.h"
#include "platform/setup/setup_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

namespace drvtest {

namespace fs = std::filesystem;

// One single-chip Bt878 board: the installation the examples of the log speak of.
inline const char* kOneBoard = R"({"cameras": [{"id": "c1"}], "pci": [{"type": "bt878", "bus": 3, "slot": 1, "inputs": ["c1"]}]})";

class RecordingLogger : public InterfaceLogger {
public:
    void LogW(const wchar_t* format, ...) override;
    void LogA(const char* format, ...) override;
    std::vector<std::string> lines() {
        std::lock_guard g(lock_);
        return lines_;
    }
    // Called with each line once it is recorded, on the engine's thread: a test acts at a step.
    std::function<void(const std::string&)> onLine;

private:
    void record(const std::string& line);

    std::mutex lock_;
    std::vector<std::string> lines_;
};

class DrvRefreshMachine : public ::testing::Test {
protected:
    void SetUp() override { setUpMachine(kOneBoard, 5); }
    void TearDown() override {
        DriverInstaller::DestroyInstance();
        zel::setup::clearInjectedFailures();
        zel::setup::endSimulatedProcesses();
        zel::os::setVirtualCounter(false);
    }
    void setUpMachine(const std::string& description, int osMajor) {
        fs::create_directories(root.path() / "hardware");
        std::ofstream(root.path() / "hardware/machine.json") << description;
        zel::hw::Machine::load(root.path() / "hardware/machine.json")->writePnpEntries();
        zel::setup::setOsVersion(osMajor, osMajor == 5 ? 1 : 1);
        zel::setup::clearInjectedFailures();
        zel::setup::endSimulatedProcesses();
        zel::os::setVirtualCounter(true);
    }
    DriverInstaller& engine() { return DriverInstaller::Instance(); }
    // Moves virtual time on in steps, letting the engine's threads keep up.
    void runClock(int64_t ms) {
        for (int64_t t = 0; t < ms; t += 10) {
            zel::os::waitForClockParticipants();
            zel::os::advanceVirtualCounter(std::chrono::milliseconds(10));
        }
        zel::os::waitForClockParticipants();
    }
    // Runs the clock until the engine is idle; the time it took (ms), or -1 after `limitMs`.
    int64_t runUntilIdle(int64_t limitMs) {
        for (int64_t t = 0; t <= limitMs; t += 10) {
            zel::os::waitForClockParticipants();
            if (!engine().IsBusy())
                return t;
            zel::os::advanceVirtualCounter(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // Installs the capture driver as the windows do: a removal, then an installation to its end.
    // Where its module stands on the machine.
    fs::path installDriver() {
        EXPECT_EQ(engine().RemoveDrivers(true), kResultDone);
        EXPECT_EQ(engine().StartInstall(), 0);
        EXPECT_GE(runUntilIdle(60000), 0);
        EXPECT_EQ(engine().GetInstallResult(), kResultDone);
        return *zel::setup::machinePath("C:\\WINDOWS\\system32\\drivers\\Bt878cap.sys");
    }
    std::string btDeviceId() {
        for (const auto& n : zel::setup::deviceNodes())
            if (n.instanceId.rfind("PCI\\VEN_109E&DEV_036E", 0) == 0)
                return n.instanceId;
        return {};
    }

    zel::os::ScopedMachineRoot root;
};

} // namespace drvtest
