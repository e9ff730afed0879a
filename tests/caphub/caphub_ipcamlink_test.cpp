// CapHub binds the real IpCamLink beside it by name, hands it the group layout and routes the IP
// channel's calls to it; on a machine without capture devices and cameras.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "caphub/CapHub.h"
#include "common/ChanRec.h"
#include "common/IpCamLinkApi.h"
#include "platform/os/device_io.h"
#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"

namespace {

// A machine without any capture device: every open fails.
class NoDevices : public zel::os::DeviceProvider {
public:
    zel::os::DeviceHandle open(const std::string&) override { return zel::os::kInvalidDevice; }
    bool ioControl(zel::os::DeviceHandle, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*) override
    {
        return false;
    }
    bool close(zel::os::DeviceHandle) override { return false; }
};

class CapHubWithIpCamLink : public ::testing::Test {
protected:
    void SetUp() override { zel::os::setDeviceProvider(std::make_shared<NoDevices>()); }
    void TearDown() override
    {
        DDLLClose();
        zel::os::setDeviceProvider(nullptr);
    }
    zel::os::ScopedMachineRoot root;
};

TEST_F(CapHubWithIpCamLink, IpGroupChannelsReachIpCamLink)
{
    // Two IP groups in "Channels" and no capture board: channels 0 and 1.
    std::vector<uint8_t> value(kChannelsValueBytes, 0);
    const uint8_t ids[] = {1, 1, 2};
    for (size_t k = 0; k < 3; ++k) {
        value[k * 8] = ids[k];
        value[k * 8 + 1] = kChanKindIpCam;
        value[k * 8 + 2] = static_cast<uint8_t>(k);
    }
    zel::reg::Key::create("HKEY_LOCAL_MACHINE\\Software\\qx\\zel").writeBinary("Channels", value);

    DDLLInit(1);
    TDdllOpenInfo info{};
    ASSERT_EQ(DDLLOpen(&info), 2);
    EXPECT_EQ(info.Total, 1);
    EXPECT_EQ(info.IpCamFound, 1);
    EXPECT_EQ(info.IpCamOpened, 1);

    EXPECT_EQ(DDLLDigInit(1, 100, 0, 0, 0, 0), 0);
    TDigReq item{};
    item.Tag = 3;
    item.Width = 640;
    item.Colour = 1;
    EXPECT_EQ(DDLLDigReq(1, 1, &item, 0), 0);
    TVideoOut desc{};
    std::vector<uint8_t> pixels(1920 * 1080 * 2);
    EXPECT_EQ(DDLLGetVideoOut(1, &desc, pixels.data()), 0);  // no camera is configured
    EXPECT_EQ(DDLLReset(0), -1);                              // IpCamLink has no reset entry
    EXPECT_EQ(DDLLGetStatus(1, nullptr), ipsRequestError);    // no camera behind the index
    EXPECT_EQ(DDLLDigInit(2, 100, 0, 0, 0, 0), -1);
    EXPECT_EQ(DDLLDigReq(0, 0, &item, 0), 0);

    // Closed and opened again, as the test windows do to re-read the settings.
    DDLLClose();
    EXPECT_EQ(DDLLDigInit(1, 100, 0, 0, 0, 0), -1);
    DDLLInit(1);
    EXPECT_EQ(DDLLOpen(&info), 2);
    EXPECT_EQ(DDLLDigInit(1, 100, 0, 0, 0, 0), 0);
}

} // namespace
