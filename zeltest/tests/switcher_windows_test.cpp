// The switcher test windows, the sync check, the link-chain window and the channel calibration on
// simulated machines: CapHub, the driver host and the Bt878 capture driver under them, the
// simulated switchers, relay board and cameras behind them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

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
    // The board's channel entries: inputs 0 .. cameras - 1.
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
    // The driver's worker thread writes the crosspoint's words on its own time.
    runChipsOnIdle([&] {
        if (form.Visible && form.VideoDesc->Width > 0)
            captured[form.VideoDesc->Tag] = cameraInFrame(*form.VideoDesc);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    });
    zel::hw::CrosspointSwitch* xp = zel::kernel::hostMachine()->crosspoint("xp");
    ASSERT_NE(xp, nullptr);
    auto& app = program->app();
    int onOutput6 = -2, shownBeforeSpin = -2;
    bool extraShown = false, allVisible = true;
    app.after(3000, [&] {
        extraShown = form.gbDopC->Visible;
        app.runUntil([&] { return xp->connectedInput(6) == 0; }, 20000);
        shownBeforeSpin = xp->connectedInput(6);
        form.spinM[2]->enter(5); // camera 5 on extra output 3
        app.runUntil([&] { return xp->connectedInput(6) == 4; }, 20000);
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
    // Camera 4 is input 4 of the first crosspoint chip: output 6 x 32, input 4 x 32 + 0x19.
    const auto words = xp->devices()[0]->received();
    EXPECT_TRUE(std::any_of(words.begin(), words.end(), [](const zel::hw::I2cTransfer& t) {
        return t.address == 0x90 && t.bytes == std::vector<uint8_t>{0xC0, 0x99};
    }));
    EXPECT_FALSE(form.Image[0]->Visible);
}

TEST_F(SwitcherWindows, ExtendedTestRoutesTheMonitorsAndFollowsTheConsoleKeys) {
    // The "Nx4" switcher on COM4 feeds the fourth chip of the four-chip board (board 4).
    wire(2, 1, 4, 416, 4);
    config().BoardCams[3] = 8;
    auto* nx4 = dynamic_cast<zel::hw::Nx4Switcher*>(zel::kernel::hostMachine()->serialDevice(4));
    ASSERT_NE(nx4, nullptr);
    zeltest::TTestExtForm& form = *zeltest::TestExtForm;
    const auto sent = [&](uint8_t byte) {
        const auto bytes = nx4->receivedBytes();
        return std::find(bytes.begin(), bytes.end(), byte) != bytes.end();
    };
    // The driver's worker and the switcher run on their own threads. Now and then a pass of the
    // loop takes longer (a repaint, the user's input): that is when the window reads the console.
    int passes = 0;
    runChipsOnIdle([&passes] {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (++passes % 20 == 0)
            stepBoth(std::chrono::milliseconds(11));
    });
    auto& app = program->app();
    bool monitorsRouted = false, keyRouted = false, pictureShown = false;
    int32_t cameraOfMonitor3 = 0;
    app.after(200, [&] {
        // Camera 1 on monitors 1 to 3 at the start.
        monitorsRouted = app.runUntil([&] { return sent(0xA0) && sent(0xC0) && sent(0xE0); }, 20000);
        nx4->pressKey(0x2E); // monitor 3: next camera
        keyRouted = app.runUntil([&] { return sent(0xE1); }, 20000);
        cameraOfMonitor3 = form.Edit[3]->Value;
        pictureShown = app.runUntil([&] { return form.Image[0]->Visible; }, 20000);
        form.Close();
    });
    main().BTestPClick(2);
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    EXPECT_TRUE(monitorsRouted);
    EXPECT_TRUE(keyRouted);
    EXPECT_EQ(cameraOfMonitor3, 2);
    EXPECT_TRUE(pictureShown);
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

// A link chain of "6x2" units behind the relay board on a single-chip board's bus.
class LinkChain : public SwitcherWindows {
  protected:
    void SetUp() override {
        startMachine(zel::kernel::ClockMode::Virtual, R"({
          "cameras": [{"id": "a"}, {"id": "b"}, {"id": "c"}],
          "pci": [{"type": "bt878", "bus": 2, "slot": 0, "subsystem": "0x0001",
                   "inputs": [{"from": "rb", "output": 0}, null, null, null],
                   "i2c": [{"type": "relay-board", "id": "rb", "inputs": ["a", "b", "c"]}]}]})");
        ASSERT_TRUE(start());
        runStartPass();
        ASSERT_TRUE(boxes.empty()) << boxes[0].text;
    }
};

TEST_F(LinkChain, WindowTestsTheRelaysAndItsChainIsStoredOnApply) {
    main().ButKon->Click();
    ASSERT_EQ(main().EditMode, 1);
    wire(1, 1, 1, 313, 1);
    const uint8_t table[16] = {3, 2};
    std::memcpy(config().KommTable[0], table, 16);
    zeltest::TFXx2e& form = *zeltest::FXx2e;
    auto* relays = dynamic_cast<zel::hw::RelayBoard*>(zel::kernel::hostMachine()->i2cDevice("rb"));
    ASSERT_NE(relays, nullptr);
    // The driver's worker thread writes the relay words on its own time: it gets the processor
    // between the loop's passes.
    runChipsOnIdle([] { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
    std::vector<std::string> shown;
    int relayOn = -2, relayOff = -2;
    bool relaysShown = false;
    auto& app = program->app();
    app.after(500, [&] {
        shown = form.vleAddr->Lines;
        form.rgTZ->choose(1); // "6x2": the relay test
        relaysShown = form.panRele->Visible;
        form.cbZ[2][1]->Click(); // row 3, column 1: relay 10
        app.runUntil([&] { return relays->relay(10) == 1; }, 20000);
        relayOn = relays->relay(10);
        form.cbZ[2][1]->Click();
        app.runUntil([&] { return relays->relay(10) == 0; }, 20000);
        relayOff = relays->relay(10);
        form.vleAddr->Lines = {"1=3", "2=2", "3=4", "4=0", "5=0", "6=0", "7=0", "8=123"};
        form.Button1->Click();
    });
    program->app().post([&] { main().pnSNx2eClick(1); });
    program->app().runUntil([&] { return relayOff != -2 && !form.Visible; }, 60000);

    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    EXPECT_EQ(shown, (std::vector<std::string>{"1=3", "2=2", "3=0", "4=0", "5=0", "6=0", "7=0", "8=0"}));
    EXPECT_TRUE(relaysShown);
    EXPECT_EQ(relayOn, 1);
    EXPECT_EQ(relayOff, 0);
    EXPECT_EQ(config().Kms[0].Type, 315);
    EXPECT_EQ(main().LinkCamTotal, 21); // 3 + 2 + 4 + 12: the last line keeps two digits
    EXPECT_EQ(main().CSpinBn[0]->Value, 21);

    main().SetKonf->Click();
    const std::vector<uint8_t> kms = stored("_Kms1");
    ASSERT_EQ(kms.size(), sizeof(KmsRec));
    EXPECT_EQ(kms[0] | kms[1] << 8, 315);
    const std::vector<uint8_t> komm = stored("KommTable1");
    EXPECT_EQ(std::vector<uint8_t>(komm.begin(), komm.begin() + 9),
              (std::vector<uint8_t>{3, 2, 4, 0, 0, 0, 0, 12, 0}));
    const std::vector<uint8_t> rele = stored("Rele2e");
    EXPECT_EQ(std::vector<uint8_t>(rele.begin(), rele.begin() + 4), (std::vector<uint8_t>{1, 8, 16, 0}));
}

TEST_F(LinkChain, ListWithAValueThatIsNoNumberKeepsTheWindowOpenAndChangesNothing) {
    main().ButKon->Click();
    wire(1, 1, 1, 314, 1);
    config().KommTable[0][0] = 5;
    zeltest::TFXx2e& form = *zeltest::FXx2e;
    bool stillOpen = false;
    program->app().after(500, [&] {
        form.vleAddr->Lines[1] = "2=x";
        form.Button1->Click();
        stillOpen = form.Visible;
        form.vleAddr->Lines[1] = "2=1";
        form.Button1->Click();
    });
    program->app().post([&] { main().pnSNx2eClick(1); });
    program->app().runFor(1500);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Неверное количество камер звена 2");
    EXPECT_EQ(config().KommTable[0][1], 1);
    EXPECT_EQ(main().LinkCamTotal, 6);
}

// Four chips behind the outputs of a crosspoint switch on the first chip's bus; the other chips'
// inputs carry the same picture from cameras whose white lies at 0.9, 0.8 and 1.05 of the first's.
class GainCalibration : public SwitcherWindows {
  protected:
    void SetUp() override {
        startMachine(zel::kernel::ClockMode::Virtual, R"({
          "cameras": [{"id": "s1", "number": 7}, {"id": "s2", "number": 7},
                      {"id": "g1", "number": 7, "whiteMv": 630}, {"id": "g2", "number": 7, "whiteMv": 560},
                      {"id": "g3", "number": 7, "whiteMv": 735}],
          "pci": [{"type": "bt878-quad", "bus": 2, "slot": 0, "subsystem": "0x1440", "chips": [
                    {"inputs": [{"from": "xp", "output": 0}, null, null, null],
                     "i2c": [{"type": "crosspoint", "id": "xp", "chips": 1, "inputs": ["s1", "s2"]}]},
                    {"inputs": ["g1", null, null, null]}, {"inputs": ["g2", null, null, null]},
                    {"inputs": ["g3", null, null, null]}]}]})");
        ASSERT_TRUE(start());
        runStartPass();
        ASSERT_TRUE(boxes.empty()) << boxes[0].text;
        for (int board = 1; board <= 4; ++board)
            wire(1, board, board, 802, 1);
    }
};

TEST_F(GainCalibration, CoefficientsEqualiseTheChipsAndAreStored) {
    zeltest::TTestForm& form = *zeltest::TestForm;
    runChipsOnIdle();
    bool calibrated = false;
    int channelAfter = -1;
    double referenceMean = 0;
    program->app().after(500, [&] {
        form.SingStart->Click();
        calibrated = form.CBc[0]->Checked;
        channelAfter = form.CurChan;
        const std::vector<uint8_t>& luma = form.LumaStore[0][form.FramePick[0]];
        for (size_t i = 0; i < 384 * 256; ++i)
            referenceMean += luma[i];
        referenceMean /= 384 * 256;
        form.Close(); // and yes to the question
    });
    main().JustChanClick(0);

    ASSERT_TRUE(calibrated) << form.StatusBar->SimpleText;
    EXPECT_EQ(channelAfter, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Применить новые коэффициенты? ");
    // Luma 16 is black and 235 white: a camera of relative white g shows 16 + g (Y0 - 16), and the
    // calibration compares luma above 10.
    const double above = referenceMean - 16;
    const double gains[4] = {1.0, 0.9, 0.8, 1.05};
    const std::vector<uint8_t> stored = this->stored("Coeffs1");
    ASSERT_EQ(stored.size(), 128u);
    for (int c = 0; c < 4; ++c) {
        const double ratio = (6 + gains[c] * above) / (6 + above);
        const int expected = int(std::trunc((ratio - 1) * 200)) + 128;
        EXPECT_NEAR(form.CoeffByte[c][0], expected, 1) << "chip " << c;
        EXPECT_EQ(stored[c], form.CoeffByte[c][0]) << "chip " << c;
        EXPECT_EQ(stored[4 + c], 128) << "chip " << c; // channel 2 was not calibrated
    }
    // The boards were stopped.
    for (int b = 0; b < 4; ++b) {
        TVideoOut desc{};
        while (DDLLGetVideoOut(b, &desc, zeltest::FrameBuf) != 0) {
        }
    }
    zel::kernel::advanceTime(std::chrono::milliseconds(200));
    TVideoOut desc{};
    EXPECT_EQ(DDLLGetVideoOut(0, &desc, zeltest::FrameBuf), 0);
}

TEST_F(GainCalibration, ChannelWithoutVideoIsReportedAndNotCalibrated) {
    zeltest::TTestForm& form = *zeltest::TestForm;
    runChipsOnIdle();
    config().Kms[0].Type = 803; // three channels; the crosspoint carries two cameras
    std::string status;
    bool calibrated = true;
    program->app().after(500, [&] {
        form.CurChan = 2;
        form.SingStart->Click();
        status = form.StatusBar->SimpleText;
        calibrated = form.CBc[2]->Checked;
        form.Close();
    });
    main().JustChanClick(0);
    EXPECT_EQ(status, " Выходы:  1, - Нет видеосигнала");
    EXPECT_FALSE(calibrated);
}

} // namespace
} // namespace zeltest_test
