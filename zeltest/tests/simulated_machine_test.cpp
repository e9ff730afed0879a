// ZelTest on the simulated default installation: the driver host loads the Bt878 capture driver
// for the boards of the machine description, CapHub opens them, and ZelTest takes stock.
#include <filesystem>

#include "platform/kernel/host.h"
#include "platform/os/device_io.h"
#include "platform/os/perf_counter.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

class ZelTestOnSimulatedMachine : public ZelTestFixture {
  protected:
    void SetUp() override { startMachine(zel::kernel::ClockMode::Virtual); }
    void startMachine(zel::kernel::ClockMode clock) {
        ZelTestFixture::SetUp();
        if (clock == zel::kernel::ClockMode::RealTime)
            zel::os::setVirtualCounter(false);
        zel::os::setDeviceProvider(nullptr); // the driver host serves the devices
        const auto hardware = zel::os::machineDir("hardware");
        std::filesystem::copy_file(std::string(ZELTEST_SOURCE_DIR) + "/machines/default.json",
                                   hardware / "machine.json");
        auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Bt878cap");
        key.writeDword("Type", 1);
        key.writeDword("Start", 3);
        key.writeString("ImagePath", "System32\\drivers\\Bt878cap.sys", zel::reg::REG_EXPAND_SZ);
        zel::kernel::HostOptions options;
        options.clock = clock;
        ASSERT_EQ(zel::kernel::startHost(options), 0u) << zel::kernel::traceText("Host");
    }
    void TearDown() override {
        program.reset();
        zel::kernel::stopHost();
        ZelTestFixture::TearDown();
    }
};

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
    closeMain();
}

} // namespace
} // namespace zeltest_test
