// CapHub over the driver host and Bt878cap on the default installation: every chip is counted and
// numbered, and a fetched picture carries the code of the camera on the requested input.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "caphub/CapHub.h"
#include "platform/hw/machine.h"
#include "platform/hw/test_pattern.h"
#include "platform/kernel/host.h"
#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"

namespace {

class CapHubOnDefaultMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Bt878cap");
        key.writeDword("Type", 1);
        key.writeDword("Start", 3);
        key.writeString("ImagePath", "\\SystemRoot\\System32\\drivers\\Bt878cap.sys", zel::reg::REG_EXPAND_SZ);
        key.createSubKey("Parameters").writeDword("BreakOnEntry", 0);
        machine = zel::hw::Machine::load(std::string(CAPHUB_SOURCE_ROOT) + "/machines/default.json");
        machine->writePnpEntries();
        zel::kernel::HostOptions options;
        options.clock = zel::kernel::ClockMode::Virtual;
        options.hardware = machine->pciFunctions();
        ASSERT_EQ(zel::kernel::startHost(options), 0);
    }
    void TearDown() override
    {
        DDLLClose();
        zel::kernel::stopHost();
        machine.reset();
    }

    // Fetches pictures on the channel until one arrives, advancing virtual time field by field
    // (up to twelve seconds of it: the driver's first picture of an input can take seconds).
    bool fetch(int channel, TVideoOut& desc, std::vector<uint8_t>& pixels)
    {
        for (int field = 0; field < 600; ++field) {
            zel::kernel::advanceTime(std::chrono::milliseconds(20));
            if (DDLLGetVideoOut(channel, &desc, pixels.data()))
                return true;
        }
        return false;
    }

    zel::os::ScopedMachineRoot root;
    std::unique_ptr<zel::hw::Machine> machine;
};

std::optional<zel::hw::PatternCode> codeIn(const std::vector<uint8_t>& pixels, int width)
{
    for (int line = 0; line < 12; ++line)
        if (auto code = zel::hw::readCode(pixels.data() + static_cast<size_t>(line) * width, width))
            return code;
    return std::nullopt;
}

TEST_F(CapHubOnDefaultMachine, EveryChipIsAChannelAndDeliversItsCamera)
{
    DDLLInit(1);
    TDdllOpenInfo info{};
    ASSERT_EQ(DDLLOpen(&info), 6);  // five chips and one IP group
    EXPECT_EQ(info.BtFound, 5);
    EXPECT_EQ(info.BtOpened, 5);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(DDLLGetModel(channel), 4) << channel;
    EXPECT_EQ(DDLLGetModel(4), 1);

    struct Case {
        int channel, input, camera;
    };
    const Case cases[] = {{0, 1, 2}, {1, 3, 8}, {3, 2, 13}, {4, 1, 16}};
    std::vector<uint8_t> pixels(576 * 768, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + " input " + std::to_string(c.input));
        const int mode = c.channel < 4 ? 3 : 2;
        ASSERT_EQ(DDLLDigInit(c.channel, mode, 0, 0, 0, 0), 0);
        TDigReq item{};
        item.Tag = 40 + c.channel;
        item.Input = c.input;
        item.Width = 768;
        item.LastLine = 256;
        item.Parity = -1;  // either field parity
        item.Contrast = 216;
        item.SatU = 254;
        item.SatV = 180;
        ASSERT_EQ(DDLLDigReq(c.channel, 1, &item, 0), 0);
        TVideoOut desc{};
        ASSERT_TRUE(fetch(c.channel, desc, pixels));
        EXPECT_EQ(int32_t{desc.Board}, c.channel);
        EXPECT_EQ(uint32_t{desc.Tag}, item.Tag);
        const auto code = codeIn(pixels, 768);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(code->camera, c.camera);
        EXPECT_EQ(DDLLDigReq(c.channel, 0, &item, 0), 0);
        EXPECT_EQ(DDLLDigInit(c.channel, 0, 0, 0, 0, 0), 0);
    }
}

} // namespace
