// The switcher test windows, the sync check, the link-chain window and the channel calibration on
// simulated machines: CapHub, the driver host and the Bt878 capture driver under them, the
// simulated switchers, relay board and cameras behind them.
#include <cmath>
#include <map>

#include "caphub/CapHub.h"
#include "platform/hw/i2c_devices.h"
#include "platform/hw/machine.h"
#include "platform/hw/serial_devices.h"
#include "platform/hw/test_pattern.h"
#include "zeltest/Nx2e.h"
#include "zeltest/ZelTI_TestAll.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_TestExt.h"
#include "zeltest/ZelTI_TestSync.h"
#include "zeltest/tests/simulated_machine_fixture.h"

namespace zeltest_test {
namespace {

// The camera number carried in a captured YCbCr frame's code band: cells 4-11 of line 5, read at
// their centres (a thumbnail gives a cell less than four pixels).
int cameraInFrame(const TVideoOut& d) {
    if (d.Width <= 0 || d.Colour == 0)
        return -1;
    const uint8_t* line = zeltest::FrameBuf + 5 * size_t(d.Width) * 2;
    int camera = 0;
    for (int cell = 4; cell < 12; ++cell) {
        const int x = (2 * cell + 1) * d.Width / (2 * zel::hw::kCodeCells);
        camera = camera * 2 + (line[2 * x] > 128 ? 1 : 0);
    }
    return camera;
}

class SwitcherWindows : public ZelTestOnSimulatedMachine {
  protected:
    void SetUp() override {
        ZelTestOnSimulatedMachine::SetUp();
        ASSERT_TRUE(start());
        runStartPass();
        ASSERT_TRUE(boxes.empty()) << boxes[0].text;
    }
    // Switcher s on output `output` feeding input 1 of `board`, and the board's channel entries.
    void wire(int s, int output, int board, int32_t type, int32_t port) {
        KmsRec& k = config().Kms[s - 1];
        k.Type = type;
        k.ComPort = port;
        k.Link[output - 1] = board * 10 + 1;
        config().Bls[board - 1].Link[0] = s * 10 + output;
    }
    void channels(int board, int cameras) {
        int n = 0;
        for (ChanRec& e : config().Chan)
            if (e.Board == board)
                e = ChanRec{};
        for (ChanRec& e : config().Chan)
            if (e.Board == 0 && n < cameras)
                e = ChanRec{uint8_t(board), 0, uint8_t(n++), {0, 0, 0}, 0, 0};
        config().BoardCams[board - 1] = cameras;
    }
};

TEST_F(SwitcherWindows, SwitcherTestShowsTheCrosspointsCamerasAndRoutesTheMonitorOutputs) {
    // The crosspoint switch on the single-chip board (board 5), eight cameras.
    wire(1, 1, 5, 808, 5);
    channels(5, 8);
    zeltest::TZELForm& form = *zeltest::ZELForm;
    std::map<uint32_t, int> captured;
    runChipsOnIdle([&] {
        if (form.Visible && form.VideoDesc->Width > 0)
            captured[form.VideoDesc->Tag] = cameraInFrame(*form.VideoDesc);
    });
    zel::hw::CrosspointSwitch* xp = zel::kernel::hostMachine()->crosspoint("xp");
    ASSERT_NE(xp, nullptr);
    int onOutput6 = -2, shownBeforeSpin = -2;
    bool extraShown = false, allVisible = true;
    program->app().after(3000, [&] {
        extraShown = form.gbDopC->Visible;
        shownBeforeSpin = xp->connectedInput(6);
        form.spinM[2]->enter(5); // camera 5 on extra output 3
    });
    program->app().after(4000, [&] {
        onOutput6 = xp->connectedInput(6);
        for (int k = 0; k < 8; ++k)
            allVisible = allVisible && form.Image[k]->Visible;
        form.Close();
    });
    main().BTestB[4]->Click();

    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    EXPECT_EQ(main().TestDigMode, 7);
    EXPECT_TRUE(extraShown);
    for (uint32_t t = 0; t < 8; ++t)
        EXPECT_EQ(captured[t], 31 + int(t)) << "tag " << t;
    EXPECT_TRUE(allVisible);
    EXPECT_EQ(shownBeforeSpin, 0); // the first camera on every extra output at the start
    EXPECT_EQ(onOutput6, 4);
    EXPECT_FALSE(form.Image[0]->Visible);
}

// A board whose cameras run in step, a little late and far out of step.
class SyncCheck : public SwitcherWindows {
  protected:
    void SetUp() override {
        startMachine(zel::kernel::ClockMode::Virtual, R"({
          "cameras": [{"id": "a", "number": 1, "phaseLines": 100}, {"id": "b", "number": 2, "phaseLines": 100},
                      {"id": "c", "number": 3, "phaseLines": 104}, {"id": "d", "number": 4, "phaseLines": 420}],
          "pci": [{"type": "bt878", "bus": 2, "slot": 0, "subsystem": "0x0001", "inputs": ["a", "b", "c", "d"]}]})");
        ASSERT_TRUE(start());
        runStartPass();
        ASSERT_TRUE(boxes.empty()) << boxes[0].text;
    }
};

TEST_F(SyncCheck, ReportsEachCamerasPhaseAgainstTheFirst) {
    config().BoardCams[0] = 4;
    zeltest::TSyncForm& form = *zeltest::SyncForm;
    runChipsOnIdle();
    std::string results[4];
    zel::ui::TColor marks[4] = {};
    program->app().after(3000, [&] {
        for (int i = 0; i < 4; ++i) {
            results[i] = form.Result[i]->Caption;
            marks[i] = form.Shape[i]->Color;
        }
        form.Close();
    });
    main().BTestSi(1);
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    EXPECT_EQ(form.Caption, " Настройка камер, подключенных к видеобластеру 1");
    // In step, four lines late, and 320 lines late: 8 lines past the next field.
    const std::string expected[4] = {"", "", "4", "8"};
    const zel::ui::TColor colours[4] = {zel::ui::clLime, zel::ui::clLime, zel::ui::clYellow, zel::ui::clRed};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i], expected[i]) << i;
        EXPECT_EQ(marks[i], colours[i]) << i;
    }
    EXPECT_FALSE(form.Caption_[4]->Visible);
}

} // namespace
} // namespace zeltest_test
