// ZelTest on the simulated default installation: the driver host loads the Bt878 capture driver
// for the boards of the machine description, CapHub opens them, and ZelTest takes stock.
#include <cstring>
#include <filesystem>
#include <map>

#include "caphub/CapHub.h"
#include "common/TDdllStatus.h"
#include "platform/hw/test_pattern.h"
#include "zeltest/ZelTI_TestBt.h"

#include "platform/kernel/host.h"
#include "platform/os/device_io.h"
#include "platform/os/perf_counter.h"
#include "zeltest/tests/simulated_machine_fixture.h"

namespace zeltest_test {
namespace {

TEST_F(ZelTestOnSimulatedMachine, DefaultInstallationIsTakenStockOfAndStored) {
    ASSERT_TRUE(start({"-c"}));
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    // A four-chip board (grouped by its Plug and Play entries), a single-chip board, the IP
    // pseudo-board.
    ASSERT_EQ(main().BoardCount, 6);
    const int32_t models[] = {4, 4, 4, 4, 1, 160};
    for (int b = 0; b < 6; ++b)
        EXPECT_EQ(main().BoardModel[b], models[b]) << b;
    runStartPass();
    EXPECT_EQ(stored("DrvVersion"), (std::vector<uint8_t>{0xA0, 0x02, 0, 0}));
    const auto chan = storedChannels();
    for (int b = 0; b < 5; ++b) {
        EXPECT_EQ(chan[b].Board, b + 1);
        EXPECT_EQ(chan[b].Kind, models[b]);
    }
    EXPECT_EQ(chan[5].Board, 0);
    EXPECT_EQ(main().Blast[4]->Caption, "       5  Kappa-1");
    closeMain();
    EXPECT_EQ(main().CapHubOpened, 0);
}

// The camera number in the code band of a converted picture: cells 4-11 of the band, read at their
// centres (the input label covers the start of the band).
int cameraInBitmap(const zel::ui::Bitmap& pic, int line) {
    int camera = 0;
    for (int cell = 4; cell < 12; ++cell) {
        const int x = (2 * cell + 1) * pic.width() / (2 * zel::hw::kCodeCells);
        camera = camera * 2 + ((pic.pixel(x, line) & 0xFF) > 128 ? 1 : 0);
    }
    return camera;
}

TDdllStatus boardStatus(int channel) {
    int32_t words[kDdllStatusCopyBt878 / 4] = {};
    EXPECT_EQ(DDLLGetStatus(channel, words), 0);
    TDdllStatus status;
    std::memcpy(&status, words, sizeof status);
    return status;
}

TEST_F(ZelTestOnSimulatedMachine, BoardTestShowsEachInputsCameraAndStopsCaptureOnClose) {
    ASSERT_TRUE(start());
    runStartPass();
    ASSERT_TRUE(boxes.empty()) << boxes[0].text;
    // The second chip of the four-chip board carries cameras 5 to 8 on its inputs.
    config().BoardCams[1] = 4;
    zeltest::TTestForm& form = *zeltest::TestForm;

    // Codes read from the captured YCbCr frames as the window fetches them, by request tag.
    std::map<uint32_t, int> captured;
    auto& app = program->app();
    auto previous = app.OnIdle;
    app.OnIdle = [&](zel::ui::vcl::TObject* sender, bool& done) {
        // The chips run on the host's clock, which moves only when the test moves it.
        zel::kernel::advanceTime(std::chrono::milliseconds(1));
        previous(sender, done);
        if (form.Visible && form.VideoDesc->Width > 0)
            if (auto code = zel::hw::readCode(zeltest::FrameBuf + 5 * form.VideoDesc->Width * 2,
                                              form.VideoDesc->Width, 2, 0))
                captured[form.VideoDesc->Tag] = code->camera;
    };
    TDdllStatus during{};
    std::string caption, rate;
    bool visible[4] = {};
    int shown[4] = {};
    app.after(5000, [&] {
        during = boardStatus(1);
        caption = form.Caption;
        rate = form.StatusBar->SimpleText;
        for (int s = 0; s < 4; ++s) {
            visible[s] = form.Image[s]->Visible;
            shown[s] = cameraInBitmap(form.Image[s]->Picture, 5);
        }
        form.Close();
    });
    main().BTestB[1]->Click();

    EXPECT_EQ(caption, " Тест Видеобластера  2");
    EXPECT_EQ(during.Mode, 3);
    EXPECT_EQ(during.ReqCount, 4);
    EXPECT_EQ(rate.rfind("FpS = ", 0), 0u) << rate;
    for (int s = 0; s < 4; ++s) {
        EXPECT_TRUE(visible[s]) << s;
        EXPECT_EQ(captured[s], 5 + s) << s;
        EXPECT_EQ(shown[s], 5 + s) << s;
    }
    EXPECT_EQ(zeltest::BoardInputs[1], 4);
    EXPECT_EQ(main().TestCamBase, 1); // the first board's one camera
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    // Closing handed the board the empty request list and mode 0: once the frames finished before
    // are taken, no new ones come.
    EXPECT_EQ(boardStatus(1).ReqCount, 0);
    TVideoOut desc{};
    while (DDLLGetVideoOut(1, &desc, zeltest::FrameBuf) != 0) {
    }
    zel::kernel::advanceTime(std::chrono::milliseconds(500));
    EXPECT_EQ(DDLLGetVideoOut(1, &desc, zeltest::FrameBuf), 0);
    for (int s = 0; s < 4; ++s)
        EXPECT_FALSE(form.Image[s]->Visible) << s;
    EXPECT_TRUE(main().BTestB[1]->Enabled);
    closeMain();
}

// The hardware search on the default installation, in real time: the chips answer the board probes
// on their own clock and the serial devices on their pseudo-terminals.
class ZelTestSearchOnSimulatedMachine : public ZelTestOnSimulatedMachine {
  protected:
    void SetUp() override { startMachine(zel::kernel::ClockMode::RealTime); }
};

TEST_F(ZelTestSearchOnSimulatedMachine, FindsTheDefaultInstallationsDevicesAndShowsThem) {
    ASSERT_TRUE(start());
    runStartPass();
    ASSERT_TRUE(boxes.empty()) << boxes[0].text;
    main().TestBtn->Click();
    ASSERT_EQ(boxes.size(), 1u) << boxes[0].text;
    EXPECT_EQ(boxes[0].text, "Поиск оборудования закончен");

    // The crosspoint switch on the single-chip board's port, then the two COM switchers.
    const int32_t types[] = {824, 108, 416, 0, 0, 0}, ports[] = {5, 3, 4, 0, 0, 0};
    for (int s = 0; s < 6; ++s) {
        EXPECT_EQ(config().Kms[s].Type, types[s]) << s;
        EXPECT_EQ(config().Kms[s].ComPort, ports[s]) << s;
    }
    EXPECT_EQ(config().Kms[0].Link[0], 51);
    EXPECT_EQ(config().Bls[4].Link[0], 11);
    // The watchdog on the single-chip board, the digital-input board, the WD board.
    EXPECT_EQ(config().WdInt[4], 0x85);
    for (int b : {0, 1, 2, 3})
        EXPECT_EQ(config().WdInt[b], 0) << b;
    const uint8_t dib[6] = {5, 3, 11, 9, 8, 0};
    EXPECT_EQ(std::vector<uint8_t>(config().Dib[0], config().Dib[0] + 6), std::vector<uint8_t>(dib, dib + 6));
    EXPECT_EQ(config().DibWd[0], 6);

    EXPECT_EQ(main().Komm[0]->Caption, "                DEV-5   24 x 8");
    EXPECT_EQ(main().Komm[1]->Caption, "                COM-3   8 x 1");
    EXPECT_EQ(main().Komm[2]->Caption, "                COM-4   16 x 4");
    for (int s = 0; s < 3; ++s)
        EXPECT_TRUE(main().Komm[s]->Visible) << s;
    EXPECT_TRUE(main().PanWDINT[4]->Visible);
    EXPECT_TRUE(main().pDIB[0]->Visible);
    EXPECT_TRUE(main().PanWD->Visible);
    EXPECT_EQ(stored("_Kms1")[0], 0x38); // 824, stored at once
    // The single-chip board's channel (5) is now the crosspoint's: the meter's lines mode, which needs
    // a board camera set up with its ADC flag, has no channel on this installation any more.
    const auto chan = storedChannels();
    EXPECT_EQ(chan[4].Board, 5);
    EXPECT_EQ(chan[4].Kind, 5);    // the switcher's port, not the board's model
    EXPECT_NE(chan[4].SwState, 0); // behind a switcher
    closeMain();
}

} // namespace
} // namespace zeltest_test
