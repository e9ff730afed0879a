#pragma once
// ZelTest over the driver host, the Bt878 capture driver and a simulated machine description
// (machines/default.json unless a test names its own), in virtual time unless a test asks for real
// time.
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <filesystem>
#include <string>

#include "platform/kernel/host.h"
#include "platform/os/device_io.h"
#include "platform/os/perf_counter.h"
#include "zeltest/Pause.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {

class ZelTestOnSimulatedMachine : public ZelTestFixture {
  protected:
    void SetUp() override { startMachine(zel::kernel::ClockMode::Virtual); }
    // description: a machine file, or JSON text when it starts with "{".
    void startMachine(zel::kernel::ClockMode clock, const std::string& description = {}) {
        ZelTestFixture::SetUp();
        if (clock == zel::kernel::ClockMode::RealTime)
            zel::os::setVirtualCounter(false);
        zel::os::setDeviceProvider(nullptr); // the driver host serves the devices
        const auto hardware = zel::os::machineDir("hardware");
        if (!description.empty() && description[0] == '{')
            std::ofstream(hardware / "machine.json") << description;
        else
            std::filesystem::copy_file(description.empty()
                                           ? std::string(ZELTEST_SOURCE_DIR) + "/machines/default.json"
                                           : description,
                                       hardware / "machine.json");
        auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Bt878cap");
        key.writeDword("Type", 1);
        key.writeDword("Start", 3);
        key.writeString("ImagePath", "System32\\drivers\\Bt878cap.sys", zel::reg::REG_EXPAND_SZ);
        zel::kernel::HostOptions options;
        options.clock = clock;
        ASSERT_EQ(zel::kernel::startHost(options), 0u) << zel::kernel::traceText("Host");
        // Pauses inside the windows run the simulated hardware along with the clock.
        if (clock == zel::kernel::ClockMode::Virtual)
            zeltest::VirtualPauseHook() = [](int ms) { stepBoth(std::chrono::milliseconds(ms)); };
    }
    // Moves the host's clock and the program's counter on together, so that the distance between
    // them (the program's own time before the host started) stays as it is and what a driver
    // measures against the counter matches the chips.
    static void stepBoth(std::chrono::nanoseconds step) {
        const int64_t nsPerTick = 1'000'000'000 / zel::os::queryPerformanceFrequency();
        const int64_t before = zel::os::queryPerformanceCounter();
        zel::kernel::advanceTime(step);
        const int64_t moved = (zel::os::queryPerformanceCounter() - before) * nsPerTick;
        if (moved < step.count())
            zel::os::advanceVirtualCounter(std::chrono::nanoseconds(step.count() - moved));
    }
    // Brings the host's clock up to the program's counter (which the program's own loop moved on
    // before the host started): from then on the counter follows the host exactly.
    static void catchUp() {
        for (int i = 0; i < 100000; ++i) {
            const int64_t before = zel::os::queryPerformanceCounter();
            zel::kernel::advanceTime(std::chrono::milliseconds(1));
            if (zel::os::queryPerformanceCounter() != before)
                return;
        }
    }
    // The chips run on the host's clock, which moves only when the test moves it: each idle pass
    // of the windows' loop moves it 1 ms, then `each` runs. The loop's own step and its wait for
    // the next timer are both replaced by this one (a posted no-op keeps it polling, whether or
    // not the program's idle handler asked for more), so that the counter never runs ahead of the
    // chips: a wait of n ms gives the chips and the driver's workers n passes, and an interrupt
    // routine reads the moment of its event.
    void runChipsOnIdle(std::function<void()> each = {}) {
        catchUp();
        auto& app = program->app();
        auto previous = app.OnIdle;
        app.OnIdle = [&app, previous, each](zel::ui::vcl::TObject* sender, bool& done) {
            zel::kernel::advanceTime(std::chrono::milliseconds(1));
            previous(sender, done);
            if (each)
                each();
            done = true;
            app.post([] {});
        };
    }

    void TearDown() override {
        zeltest::VirtualPauseHook() = nullptr;
        program.reset();
        zel::kernel::stopHost();
        ZelTestFixture::TearDown();
    }
};

} // namespace zeltest_test
