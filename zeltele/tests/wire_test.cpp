// Frames on a real line: the library over this machine's serial ports, a pseudo-terminal as the
// camera, and the fake clock stepping the passes.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/os/machine_root.h"
#include "platform/os/shared_memory.h"
#include "pty_device.h"
#include "tele_test_rig.h"
#include "zeltele/tele_library.h"

namespace zeltele::test {
namespace {

constexpr int kCom = 3;

std::string hex(const std::vector<uint8_t>& b) {
    return hexOf(b);
}

class ZelTeleWire : public ::testing::Test {
  protected:
    zel::os::ScopedMachineRoot root;
    std::vector<std::string> log;
    FakeClock clock{log};
    MachineTelePlatform platform;
    TeleLibrary lib{clock, platform, false};
};

TEST_F(ZelTeleWire, MoveRepeatsAtItsIntervalUntilTheStopReplacesIt) {
    PtyCamera cam(kCom);
    TTeleCommand r = camera(3, 5, 50, 30, kCom);
    r.BaudCode = 19;
    ASSERT_EQ(lib.open(&r, 0), 0);
    EXPECT_EQ(hex(cam.read(14)), "FF 05 00 00 00 00 05 FF 05 00 00 00 00 05");
    EXPECT_EQ(cam.line(), (zel::serial::LineSettings{19200, 8, zel::serial::Parity::None, 1}));

    lib.writeTele(&r, tfPanLeft);
    // Passes every 250 ms for 2.75 s: the move is due again 500 ms after each sending, so it goes
    // out at 0, 750, 1500 and 2250 ms.
    int sent = 0;
    for (int pass = 0; pass < 12; ++pass) {
        clock.now += pass == 0 ? 0 : 250;
        lib.core().serveTeleQueues();
        if (pass % 3 == 0) {
            EXPECT_EQ(hex(cam.read(7)), "FF 05 00 04 1F 00 28") << "pass " << pass;
            ++sent;
        }
    }
    EXPECT_EQ(sent, 4);
    lib.writeTele(&r, tfStop);
    clock.now += 250;
    lib.core().serveTeleQueues();
    for (int pass = 0; pass < 8; ++pass) {
        clock.now += 250;
        lib.core().serveTeleQueues();
    }
    // A marker after the quiet passes: nothing may come between the stop and it.
    r.SubCommand = 3;
    lib.writeTele(&r, tfPresetGo);
    clock.now += 250;
    lib.core().serveTeleQueues();
    EXPECT_EQ(hex(cam.read(14)), "FF 05 00 00 00 00 05 FF 05 00 07 00 03 0F");
}

TEST_F(ZelTeleWire, LineSettingsAreTheProtocolsAndTheStoredBaudCodes) {
    struct Case {
        uint8_t protocol, baudCode;
        zel::serial::LineSettings line;
    };
    using zel::serial::Parity;
    const Case cases[] = {
        {6, 38, {38400, 8, Parity::Even, 1}}, {15, 4, {4800, 8, Parity::Even, 1}},
        {3, 1, {1200, 8, Parity::None, 1}},   {7, 9, {9600, 8, Parity::None, 1}},
        {14, 2, {2400, 8, Parity::None, 1}},  {2, 0, {9600, 8, Parity::None, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.protocol));
        PtyCamera cam(kCom);
        TTeleCommand r = camera(c.protocol, 1, 50, 30, kCom);
        r.BaudCode = c.baudCode;
        ASSERT_EQ(lib.open(&r, 0), 0);
        EXPECT_EQ(cam.line(), c.line);
        // A second camera on the port keeps the first one's line.
        TTeleCommand other = camera(c.protocol == 6 ? 3 : 6, 2, 50, 30, kCom);
        other.BaudCode = 2;
        EXPECT_EQ(lib.open(&other, 0), 0);
        EXPECT_EQ(cam.line(), c.line);
        lib.close(&r);
    }
}

TEST_F(ZelTeleWire, PortThatIsNotMappedFailsEveryTimeUntilItIsThere) {
    TTeleCommand r = camera(3, 5, 50, 30, kCom);
    EXPECT_EQ(lib.open(&r, 0), -1);
    EXPECT_EQ(lib.open(&r, 0), -1);
    PtyCamera cam(kCom);
    EXPECT_EQ(lib.open(&r, 0), 0);
    EXPECT_EQ(cam.read(14).size(), 14u);
}

TEST_F(ZelTeleWire, IpCameraBlockOfAnotherSizeIsRefused) {
    auto foreign = zel::os::SharedMemory::create(kAxisZelMemName, 4096);
    ASSERT_TRUE(foreign);
    TTeleCommand ip = camera(12, 0, 50, 30, 1);
    EXPECT_EQ(lib.open(&ip, 0), -1);
}

TEST_F(ZelTeleWire, IpCameraBlockCreatedByTheReaderIsShared) {
    // The reader came first and marked every word empty.
    auto reader = zel::os::SharedMemory::create(kAxisZelMemName, kAxisZelMemBytes);
    ASSERT_TRUE(reader);
    auto* words = static_cast<int32_t*>(reader->data());
    std::fill(words, words + kAxisZelMemBytes / 4, kAxisNoValue);
    TTeleCommand ip = camera(12, 1, 50, 30, 2);
    ASSERT_EQ(lib.open(&ip, 0), 0);
    lib.writeTele(&ip, tfZoomTele);
    lib.core().serveTeleQueues();
    EXPECT_EQ(words[34 * 32 + 3], 1);
    EXPECT_EQ(words[34 * 32 + 0], kAxisStampWaiting);
    EXPECT_EQ(words[34 * 32 + 1], kAxisNoValue);
}

} // namespace
} // namespace zeltele::test
