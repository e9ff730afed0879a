// ZelTest at rest and with a test window showing live cameras, on the default installation in real
// time, measured over ten seconds: the program's window loop, which runs all of ZelTest's own work.
// The simulated chips, the driver host and the serial devices run on threads of their own in the
// same process (where the hardware and the kernel would be), so the process as a whole is not
// ZelTest's figure.
#include "platform/kernel/host.h"
#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"
#include "tests/idle_windows/live_board_window.h"
#include "tests/idle_windows/process_cpu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

constexpr int kMeasureMs = 10'000;

TEST(ZelTestIdle, MainWindowAloneLoopSleepsWhileIdle) {
    zel::os::ScopedMachineRoot root;
    zel_idle::installDefaultMachine(ZEL_SOURCE_DIR);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    zel_idle::ChildProgram zeltest(ZELTEST_PATH, zel_idle::ChildProgram::Measure::MainThread);
    ASSERT_TRUE(zeltest.started());
    zeltest.settle();
    const zel_idle::SchedulerAccount used = zeltest.accountOver(kMeasureMs);
    EXPECT_TRUE(zeltest.running()) << "ZelTest ended on its own";
    EXPECT_TRUE(zel_idle::idleAsAWindowAtRest(used)) << "ZelTest's main window " << used;
}

TEST(ZelTestIdle, BoardTestWindowShowsFourCamerasWithTheLoopUnderFifteenPercent) {
    zel_idle::LiveZelTest program(ZEL_SOURCE_DIR);
    // The second chip of the four-chip board carries cameras 5 to 8.
    const zel_idle::LiveFigures f = program.boardTestWindow(1, 4, kMeasureMs);
    ASSERT_GT(f.seconds, 9.0);
    EXPECT_TRUE(f.boxes.empty()) << f.boxes.front();
    const double share = f.mainCpuMs / (f.seconds * 1000.0);
    EXPECT_LT(share, 0.15) << "the window loop used " << f.mainCpuMs << " ms in " << f.seconds << " s";
    // The chip takes its four inputs in turn: every picture the driver delivers is shown.
    EXPECT_GT(double(f.pictures) / f.seconds, 20.0) << f.pictures << " pictures in " << f.seconds << " s";
}

} // namespace
