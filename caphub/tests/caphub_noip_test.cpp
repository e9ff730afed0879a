// CapHub in a folder without IpCamLink: the open fails at once and probes nothing.
#include <cstring>

#include "caphub/tests/caphub_fixture.h"

namespace caphub_test {
namespace {

class CapHubWithoutIpCamLink : public ::testing::Test {
protected:
    void SetUp() override { zel::os::setDeviceProvider(devices); }
    void TearDown() override
    {
        // Closed while the fake is still installed, so a device call made on closing reaches it.
        DDLLClose();
        zel::os::setDeviceProvider(nullptr);
    }
    zel::os::ScopedMachineRoot root;
    std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
};

TEST_F(CapHubWithoutIpCamLink, OpenReturnsZeroAndProbesNothing)
{
    // With a Bt878 device present, the zero result cannot come from an empty machine.
    devices->add(btName(0));
    TDdllOpenInfo info;
    // Filling each byte with 0x77 lets the test see that a failed open leaves Total untouched.
    std::memset(&info, 0x77, sizeof info);
    DDLLInit(1);
    EXPECT_EQ(DDLLOpen(&info), 0);
    EXPECT_EQ(devices->opens(), 0);
    EXPECT_EQ(info.Total, 0x77777777);
    EXPECT_EQ(DDLLDigInit(0, 2, 0, 0, 0, 0), -1);
    EXPECT_TRUE(devices->requests().empty());
}

} // namespace
} // namespace caphub_test
