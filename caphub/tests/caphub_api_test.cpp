// Opening, channel numbering and routing across the families, IpCamLink binding and closing.
#include <cstring>
#include <vector>

#include "caphub/CapHubfuip.h"
#include "caphub/tests/caphub_fixture.h"
#include "common/ChanRec.h"
#include "common/bt878_ioctl.h"
#include "platform/registry/registry.h"

namespace caphub_test {
namespace {

// Two Bt878 chips, one board of each other family: channels 0..4 devices, 5 the IP group.
class CapHubMixed : public CapHubTest {
protected:
    void SetUp() override
    {
        CapHubTest::SetUp();
        devices->add(btName(0)).model = 4;
        devices->add(btName(1)).model = 1;
        devices->add(p7134Name(0));
        devices->add(tw6801Name(0));
        devices->add(qvdName(0));
    }
};

TEST_F(CapHubMixed, OpenNumbersEveryDeviceThenTheIpGroup)
{
    ASSERT_EQ(open(), 6);
    const int32_t expected[12] = {6, 6, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(&info, expected, sizeof expected), 0);
    EXPECT_EQ(ip->opens, 1);
    EXPECT_EQ(ip->openClientKind, 1);
    EXPECT_EQ(ip->openLayout.Groups, 1);
    EXPECT_EQ(ip->openLayout.FirstChannel, 5);

    // Each channel reaches its own device with its index within the family as Board.
    const std::vector<std::pair<int, std::string>> route = {
        {0, btName(0)}, {1, btName(1)}, {2, p7134Name(0)}, {3, tw6801Name(0)}, {4, qvdName(0)}};
    for (const auto& [channel, name] : route) {
        devices->clearLog();
        ASSERT_EQ(DDLLDigInit(channel, 2, 0, 0, 0, 0), 0) << channel;
        ASSERT_EQ(devices->requests().size(), 1u);
        EXPECT_EQ(devices->requests()[0].device, name);
        EXPECT_EQ(devices->requests()[0].in[0], channel == 1 ? 1 : 0);
    }
    EXPECT_EQ(DDLLGetModel(0), 4);
    EXPECT_EQ(DDLLGetModel(1), 1);
}

TEST_F(CapHubMixed, ChannelsOutOfRangeAreRefusedBeforeAnythingIsSent)
{
    ASSERT_EQ(open(), 6);
    int32_t out[64] = {};
    uint8_t bytes[4] = {};
    TDigReq item{};
    for (int32_t channel : {-1, 6, 1000}) {
        EXPECT_EQ(DDLLGetModel(channel), -1);
        EXPECT_EQ(DDLLReset(channel), -1);
        EXPECT_EQ(DDLLDigInit(channel, 2, 0, 0, 0, 0), -1);
        EXPECT_EQ(DDLLDigReq(channel, 1, &item, 0), -1);
        EXPECT_EQ(DDLLBufEmpty(channel, 0), -1);
        EXPECT_EQ(DDLLGetStatus(channel, out), -1);
        EXPECT_EQ(DDLLGetResult(channel, out), -1);
        EXPECT_EQ(DDLLBtMessage(channel, 1, out, 1), -1);
        EXPECT_EQ(DDLLI2C(channel, 4, bytes, out), -1);
        EXPECT_EQ(DDLLI2C_ON(channel, out), -1);
        EXPECT_EQ(DDLLI2C_OFF(channel, out), -1);
        TVideoOut desc{};
        desc.Board = 77;
        uint8_t pixel = 0x5A;
        EXPECT_EQ(DDLLGetVideoOut(channel, &desc, &pixel), 0);
        EXPECT_EQ(DDLLGetVideoOutB(channel, &desc), 0);
        EXPECT_EQ(desc.Board, 77);
        EXPECT_EQ(pixel, 0x5A);
    }
    EXPECT_TRUE(devices->requests().empty());
    EXPECT_EQ(ip->digInits + ip->digReqs + ip->videoOuts, 0);
}

TEST_F(CapHubMixed, CallsOfOtherFamiliesAreUnsupported)
{
    ASSERT_EQ(open(), 6);
    int32_t out[64] = {};
    uint8_t bytes[4] = {};
    TVideoOut desc{};
    for (int32_t channel : {2, 3, 4, 5}) {
        EXPECT_EQ(DDLLGetModel(channel), -1) << channel;
        EXPECT_EQ(DDLLGetResult(channel, out), -1);
        EXPECT_EQ(DDLLBtMessage(channel, 1, out, 1), -1);
        EXPECT_EQ(DDLLI2C(channel, 4, bytes, out), -1);
        EXPECT_EQ(DDLLI2C_ON(channel, out), -1);
        EXPECT_EQ(DDLLI2C_OFF(channel, out), -1);
        EXPECT_EQ(DDLLGetVideoOutB(channel, &desc), 0);
    }
    EXPECT_TRUE(devices->requests().empty());
    EXPECT_EQ(DDLLReset(5), -1);  // IpCamLink has no reset entry
    EXPECT_EQ(DDLLBufEmpty(5, 1), 0);
}

TEST_F(CapHubMixed, IpGroupCallsGoToIpCamLink)
{
    ASSERT_EQ(open(), 6);
    EXPECT_EQ(DDLLDigInit(5, 100, 7, 8, 1, 9), 0);
    const int32_t args[6] = {0, 100, 7, 8, 1, 9};
    EXPECT_EQ(std::memcmp(ip->digInitArgs, args, sizeof args), 0);

    TDigReq items[2]{};
    items[0].Tag = 42;
    EXPECT_EQ(DDLLDigReq(5, 2, items, 0), 0);
    EXPECT_EQ(ip->digReqGroup, 0);
    EXPECT_EQ(ip->digReqCount, 2);
    EXPECT_EQ(ip->digReqFirstTag, 42u);
    // A count outside 0-255, or items missing behind one, never reaches IpCamLink.
    const int reqsBefore = ip->digReqs;
    EXPECT_EQ(DDLLDigReq(5, 4, nullptr, 0), 1);
    EXPECT_EQ(DDLLDigReq(5, -1, items, 0), 1);
    EXPECT_EQ(DDLLDigReq(5, 256, items, 0), 1);
    EXPECT_EQ(ip->digReqs, reqsBefore);

    ip->videoAnswer = 7;  // any nonzero answer is a delivered picture
    ip->videoDesc.Board = 0;
    ip->videoDesc.Mode = 100;
    ip->videoByte = 0xC3;
    TVideoOut desc{};
    uint8_t pixels[4] = {};
    EXPECT_EQ(DDLLGetVideoOut(5, &desc, pixels), 1);
    EXPECT_EQ(desc.Board, 5);  // the group index raised to the channel
    EXPECT_EQ(pixels[0], 0xC3);

    ip->statusAnswer = 21;
    EXPECT_EQ(DDLLGetStatus(5, nullptr), 21);
    EXPECT_EQ(ip->statusCamera, 0);
    EXPECT_TRUE(devices->requests().empty());
}

TEST_F(CapHubMixed, CloseReachesNoDeviceAndOpenWorksAgain)
{
    ASSERT_EQ(open(), 6);
    DDLLClose();
    EXPECT_EQ(ip->closes, 1);
    EXPECT_EQ(devices->openHandles(), 0);
    EXPECT_EQ(DDLLDigInit(0, 2, 0, 0, 0, 0), -1);
    EXPECT_EQ(DDLLGetStatus(0, nullptr), -1);
    EXPECT_EQ(DDLLBufEmpty(0, 0), -1);
    EXPECT_EQ(DDLLDigInit(1, 2, 0, 0, 0, 0), -1);
    EXPECT_TRUE(devices->requests().empty());
    EXPECT_EQ(ip->digInits, 0);

    ASSERT_EQ(open(), 6);
    EXPECT_EQ(ip->opens, 2);
    EXPECT_EQ(DDLLDigInit(1, 2, 0, 0, 0, 0), 0);
}

TEST_F(CapHubTest, ClientKindReachesIpCamLinkUntilTheClose)
{
    DDLLInit(7);
    ASSERT_EQ(DDLLOpen(&info), 1);
    EXPECT_EQ(ip->openClientKind, 7);
    // A second open without a close closes the binding it replaces, and keeps the client kind.
    ASSERT_EQ(DDLLOpen(&info), 1);
    EXPECT_EQ(ip->opens, 2);
    EXPECT_EQ(ip->closes, 1);
    EXPECT_EQ(ip->openClientKind, 7);
    DDLLClose();
    EXPECT_EQ(ip->closes, 2);
    ASSERT_EQ(DDLLOpen(&info), 1);
    EXPECT_EQ(ip->openClientKind, 0);  // the close forgot it
}

TEST_F(CapHubTest, GapInDeviceNumbersFailsTheOpen)
{
    devices->add(btName(0));
    devices->add(btName(2));
    DDLLInit(1);
    EXPECT_EQ(DDLLOpen(&info), 0);
    EXPECT_EQ(info.BtFound, 2);
    EXPECT_EQ(info.BtOpened, 1);
    EXPECT_EQ(info.Total, 3);
    EXPECT_EQ(info.OpenedAll, 2);
}

TEST_F(CapHubTest, DeviceThatProbesButDoesNotOpenFailsTheOpen)
{
    devices->add(btName(0)).opensLeft = 1;  // answers the probe only
    DDLLInit(1);
    EXPECT_EQ(DDLLOpen(&info), 0);
    EXPECT_EQ(info.BtFound, 1);
    EXPECT_EQ(info.BtOpened, 0);
}

TEST_F(CapHubTest, NoBoardGivesOneIpChannel)
{
    EXPECT_EQ(open(), 1);
    EXPECT_EQ(info.Total, 1);
    EXPECT_EQ(ip->openLayout.FirstChannel, 0);
    EXPECT_EQ(DDLLDigInit(0, 100, 0, 0, 0, 0), 0);
    EXPECT_EQ(ip->digInits, 1);
}

// Each row: the IP group ids of "Channels" in table order (0 a board entry), and the groups formed.
struct GroupCase {
    std::vector<int> ids;
    std::vector<int> cameras;
};

TEST(CapHubIpGroups, GroupsFollowRunsOfIds)
{
    const std::vector<GroupCase> cases = {
        {{5, 5, 5, 6, 6, 7}, {3, 2, 1}},
        {{5, 6, 5}, {1, 1, 1}},
        {{5, 0, 5, 0, 6}, {2, 1}},  // board entries neither count nor end a group
        {{0, 0}, {}},
        {{}, {}},
    };
    for (const GroupCase& c : cases) {
        std::vector<uint8_t> value(kChannelsValueBytes, 0);
        for (size_t k = 0; k < c.ids.size(); ++k) {
            value[k * 8] = static_cast<uint8_t>(c.ids[k] ? c.ids[k] : 3);
            value[k * 8 + 1] = c.ids[k] ? kChanKindIpCam : 1;
        }
        TIpCamLayout layout{};
        const int groups = caphub::formIpGroups(value.data(), value.size(), layout);
        ASSERT_EQ(groups, static_cast<int>(c.cameras.size()));
        for (int g = 0; g < groups; ++g)
            EXPECT_EQ(layout.Cameras[g], c.cameras[g]);
    }
}

TEST(CapHubIpGroups, ShortValuesAndTooManyGroupsStayInBounds)
{
    // 128 IP entries with changing ids would make 128 groups: only fourteen fit the layout.
    std::vector<uint8_t> value(kChannelsValueBytes, 0);
    for (int k = 0; k < kChanRecCount; ++k) {
        value[k * 8] = static_cast<uint8_t>(k);
        value[k * 8 + 1] = kChanKindIpCam;
    }
    TIpCamLayout layout{};
    EXPECT_EQ(caphub::formIpGroups(value.data(), value.size(), layout), kIpCamLayoutMaxGroups);
    // A value cut inside its third entry holds two whole entries.
    TIpCamLayout cut{};
    EXPECT_EQ(caphub::formIpGroups(value.data(), 20, cut), 2);
    // A value longer than the table reads 128 entries only.
    value.resize(4096, kChanKindIpCam);
    TIpCamLayout longer{};
    EXPECT_EQ(caphub::formIpGroups(value.data(), value.size(), longer), kIpCamLayoutMaxGroups);
}

TEST_F(CapHubTest, ChannelsValueFormsTheIpGroups)
{
    devices->add(btName(0));
    devices->add(btName(1));
    std::vector<uint8_t> value(kChannelsValueBytes, 0);
    const int ids[] = {5, 5, 5, 6, 6, 7};
    for (int k = 0; k < 6; ++k) {
        value[(k + 2) * 8] = static_cast<uint8_t>(ids[k]);  // after two board entries
        value[(k + 2) * 8 + 1] = kChanKindIpCam;
    }
    value[0] = 1;
    value[1] = 1;
    value[8] = 2;
    value[9] = 1;
    zel::reg::Key::create("HKEY_LOCAL_MACHINE\\Software\\qx\\zel").writeBinary("Channels", value);

    ASSERT_EQ(open(), 5);
    const int32_t layout[5] = {3, 2, 3, 2, 1};
    EXPECT_EQ(std::memcmp(&ip->openLayout, layout, sizeof layout), 0);
    EXPECT_EQ(DDLLDigInit(4, 100, 0, 0, 0, 0), 0);
    EXPECT_EQ(ip->digInitArgs[0], 2);
    ip->statusAnswer = 30;
    EXPECT_EQ(DDLLGetStatus(4, nullptr), 30);
    EXPECT_EQ(ip->statusCamera, 5);  // the first camera of the third group
    EXPECT_EQ(DDLLDigInit(5, 100, 0, 0, 0, 0), -1);

    // After the close the three groups stay counted: channels 0 and 1 reach the unloaded IP family.
    DDLLClose();
    devices->clearLog();
    const int inits = ip->digInits;
    EXPECT_EQ(DDLLBufEmpty(0, 0), 0);
    EXPECT_EQ(DDLLDigInit(1, 2, 0, 0, 0, 0), -1);
    EXPECT_EQ(DDLLDigInit(2, 2, 0, 0, 0, 0), -1);
    EXPECT_EQ(ip->digInits, inits);
    EXPECT_TRUE(devices->requests().empty());
}

// An exception from below (a device layer that throws) never reaches CapHub's caller: every entry
// answers its error result and says why on the error output, and the library stays usable.
TEST_F(CapHubTest, ExceptionInsideAnEntryBecomesItsErrorResult)
{
    FakeDevice& bt = devices->add(btName(0));
    ASSERT_EQ(open(), 2);
    bt.throws = true;
    int32_t words[64] = {};
    uint8_t bytes[4] = {1, 2, 3, 4};
    TDigReq item{};
    TVideoOut desc{};
    std::vector<uint8_t> pixels(0xFE000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DDLLGetModel(0), 0);
    EXPECT_EQ(DDLLReset(0), 1);
    EXPECT_EQ(DDLLDigInit(0, 2, 0, 0, 0, 0), 1);
    EXPECT_EQ(DDLLDigReq(0, 1, &item, 0), 1);
    EXPECT_EQ(DDLLGetVideoOut(0, &desc, pixels.data()), 0);
    EXPECT_EQ(DDLLGetVideoOutB(0, &desc), 0);
    EXPECT_EQ(DDLLBufEmpty(0, 0), 1);
    EXPECT_EQ(DDLLGetStatus(0, words), 1);
    EXPECT_EQ(DDLLGetResult(0, words), 1);
    EXPECT_EQ(DDLLBtMessage(0, 1, words, 1), -1);
    EXPECT_EQ(DDLLI2C(0, 4, bytes, words), 1);
    EXPECT_EQ(DDLLOpen(&info), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    for (const char* entry : {"DDLLGetModel", "DDLLDigReq", "DDLLGetVideoOut", "DDLLBtMessage", "DDLLOpen"})
        EXPECT_NE(said.find(std::string("CapHub: ") + entry + ": the device layer throws"), std::string::npos)
            << said;
    bt.throws = false;
    EXPECT_EQ(open(), 2);
    EXPECT_EQ(DDLLDigInit(0, 2, 0, 0, 0, 0), 0);
}

} // namespace
} // namespace caphub_test
