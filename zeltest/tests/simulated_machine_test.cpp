// ZelTest on the simulated default installation: the driver host loads the Bt878 capture driver
// for the boards of the machine description, CapHub opens them, and ZelTest takes stock.
#include <filesystem>

#include "platform/kernel/host.h"
#include "platform/os/device_io.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

class ZelTestOnSimulatedMachine : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        zel::os::setDeviceProvider(nullptr); // the driver host serves the devices
        const auto hardware = zel::os::machineDir("hardware");
        std::filesystem::copy_file(std::string(ZELTEST_SOURCE_DIR) + "/machines/default.json",
                                   hardware / "machine.json");
        auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Bt878cap");
        key.writeDword("Type", 1);
        key.writeDword("Start", 3);
        key.writeString("ImagePath", "System32\\drivers\\Bt878cap.sys", zel::reg::REG_EXPAND_SZ);
        zel::kernel::HostOptions options;
        options.clock = zel::kernel::ClockMode::Virtual;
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

} // namespace
} // namespace zeltest_test
