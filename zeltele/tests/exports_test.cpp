// The exported functions of libZelTele.so with its own sender thread: the road of a PTZ command
// to a pseudo-terminal camera, and to an IP camera reader in another process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "common/TAxisPtzSlot.h"
#include "platform/os/machine_root.h"
#include "platform/os/shared_memory.h"
#include "pty_device.h"
#include "tests/failing_allocations.h"
#include "zeltele/ZelTele.h"

namespace zeltele::test {
namespace {

using Clock = std::chrono::steady_clock;

TTeleCommand record(uint8_t protocol, uint8_t address, uint8_t port, uint8_t pan = 50, uint8_t tilt = 30) {
    TTeleCommand r{};
    r.Protocol = protocol;
    r.Address = address;
    r.ComPort = port;
    r.BaudCode = 9;
    r.PanSpeed = pan;
    r.TiltSpeed = tilt;
    return r;
}

std::string hex(const std::vector<uint8_t>& b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", x);
        s += buf;
    }
    return s;
}

TEST(ZelTeleExports, ProtocolListAndCameraParameters) {
    EXPECT_EQ(ZelCamTele_GetProtocolCount(), 15);
    EXPECT_STREQ(ZelCamTele_GetProtocolName(1), "Computar-DTMRX");
    EXPECT_STREQ(ZelCamTele_GetProtocolName(3), "Pelco-D(American Dynamics)");
    EXPECT_STREQ(ZelCamTele_GetProtocolName(12), "Axis");
    EXPECT_STREQ(ZelCamTele_GetProtocolName(16), "");
    EXPECT_EQ(ZelCamTele_CamExtraMode(5), 1);
    EXPECT_EQ(ZelCamTele_Cam_SizeCCD(5), 0);
    EXPECT_EQ(ZelCamTele_CamExtraMode(2), 0);
    EXPECT_EQ(ZelCamTele_Cam_f(11), 410);
    EXPECT_EQ(ZelCamTele_Cam_SizeCCD(12), 580);
    EXPECT_EQ(ZelCamTele_CamExtraMode(99), 0);
    EXPECT_EQ(ZelCamTele_Cam_f(-3), 0);
}

TEST(ZelTeleExports, MoveRepeatsOnTheLineUntilTheStopReplacesIt) {
    zel::os::ScopedMachineRoot root;
    PtyCamera cam(4);
    TTeleCommand r = record(3, 5, 4);
    ASSERT_EQ(ZelCamTele_Open(&r, 0, 0), 0);
    EXPECT_EQ(hex(cam.read(14)), "FF 05 00 00 00 00 05 FF 05 00 00 00 00 05");

    const auto commanded = Clock::now();
    ZelCamTele_WriteTele(&r, tfPanLeft);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(hex(cam.read(7)), "FF 05 00 04 1F 00 28") << i;
    // Repeats are paced, not a flood (the exact interval is checked on the fake clock). Each repeat
    // is due 500 ms after the pass that sent the frame before it, and the pass of the second frame
    // began after the command: the fifth frame cannot be on the line sooner than three repeat
    // intervals after the command, however late the reads here see the frames.
    EXPECT_GT(Clock::now() - commanded, 3 * std::chrono::milliseconds(500)) << "the repeats come too fast";

    ZelCamTele_WriteTele(&r, tfStop);
    std::vector<uint8_t> frame;
    for (int i = 0; i < 10 && (frame = cam.read(7)) != std::vector<uint8_t>{0xFF, 5, 0, 0, 0, 0, 5}; ++i)
        ASSERT_EQ(hex(frame), "FF 05 00 04 1F 00 28");
    ASSERT_EQ(hex(frame), "FF 05 00 00 00 00 05");
    // Nothing between the stop and a later command.
    r.SubCommand = 2;
    ZelCamTele_WriteTele(&r, tfPresetGo);
    EXPECT_EQ(hex(cam.read(7)), "FF 05 00 07 00 02 0E");
    EXPECT_EQ(ZelCamTele_Close(&r), 0);
}

TEST(ZelTeleExports, FailedOpenIsRetriedAndRefusalsAreClear) {
    zel::os::ScopedMachineRoot root;
    TTeleCommand r = record(7, 1, 6);
    EXPECT_EQ(ZelCamTele_Open(&r, 0, 0), -1);
    EXPECT_EQ(ZelCamTele_Open(&r, 0, 0), -1);
    PtyCamera cam(6);
    EXPECT_EQ(ZelCamTele_Open(&r, 0, 0), 0);
    EXPECT_EQ(hex(cam.read(6)), "01 00 FF 01 00 FF");
    TTeleCommand bad = record(7, 1, 40);
    EXPECT_EQ(ZelCamTele_Open(&bad, 0, 0), -1);
    EXPECT_EQ(ZelCamTele_WriteTele(&bad, tfPanLeft), 0);
    EXPECT_EQ(ZelCamTele_Close(&bad), 0);
    EXPECT_EQ(ZelCamTele_Open(nullptr, 0, 0), -1);
    EXPECT_EQ(ZelCamTele_Close(&r), 0);
}

// The IP camera reader in another process: it sees the data words of each command whenever it
// sees the stamp, and clears the slot as the real reader does.
TEST(ZelTeleExports, ReaderInAnotherProcessSeesTheWordsWithTheStamp) {
    zel::os::ScopedMachineRoot root;
    int go[2], ack[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ack), 0);
    constexpr int kCommands = 40;
    constexpr int kSlot = 2 * 32 + 3; // group 2, position 3
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        if (::read(go[0], &c, 1) != 1)
            ::_exit(2);
        auto block = zel::os::SharedMemory::open(kAxisZelMemName, kAxisZelMemBytes);
        if (!block)
            ::_exit(3);
        int32_t* w = static_cast<int32_t*>(block->data()) + kSlot * 32;
        for (int i = 0; i < 32; ++i)
            std::atomic_ref(w[i]).store(kAxisNoValue);
        if (::write(ack[1], "r", 1) != 1)
            ::_exit(4);
        for (int n = 0; n < kCommands; ++n) {
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (std::atomic_ref(w[0]).load(std::memory_order_acquire) != kAxisStampWaiting)
                if (Clock::now() > deadline)
                    ::_exit(5);
            int32_t got[3] = {std::atomic_ref(w[1]).load(), std::atomic_ref(w[2]).load(),
                              std::atomic_ref(w[3]).load()};
            for (int i = 0; i < 32; ++i)
                std::atomic_ref(w[i]).store(kAxisNoValue);
            if (::write(ack[1], got, sizeof got) != ssize_t(sizeof got))
                ::_exit(6);
        }
        ::_exit(0);
    }
    TTeleCommand r = record(12, 2, 3);
    ASSERT_EQ(ZelCamTele_Open(&r, 0, 0), 0);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    char ready;
    ASSERT_EQ(::read(ack[0], &ready, 1), 1);
    for (int n = 0; n < kCommands; ++n) {
        r.PanSpeed = uint8_t(1 + n);
        r.TiltSpeed = uint8_t(100 - n);
        const bool pan = n % 2 == 0;
        ZelCamTele_WriteTele(&r, pan ? tfPanRight : tfDownLeft);
        int32_t got[3];
        ASSERT_EQ(::read(ack[0], got, sizeof got), ssize_t(sizeof got)) << n;
        EXPECT_EQ(got[0], pan ? 1 + n : -(1 + n)) << n;
        EXPECT_EQ(got[1], pan ? 0 : -(100 - n)) << n;
        EXPECT_EQ(got[2], kAxisNoValue) << n; // the zoom word is not touched by a move
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An exception inside an export (here memory runs out as the COM port is opened) never reaches the
// caller: the open answers -1 and says why on the error output, and the next open works.
TEST(ZelTeleExports, ExceptionInsideAnExportBecomesItsErrorResult) {
    zel::os::ScopedMachineRoot root;
    PtyCamera cam(5);
    TTeleCommand r = record(3, 1, 5);
    testing::internal::CaptureStderr();
    zel::test::failAllocations(1);
    EXPECT_EQ(ZelCamTele_Open(&r, 0, 0), -1);
    zel::test::failAllocations(0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("ZelTele: ZelCamTele_Open: std::bad_alloc"), std::string::npos) << said;
    EXPECT_EQ(ZelCamTele_Open(&r, 0, 0), 0);
    EXPECT_EQ(ZelCamTele_Close(&r), 0);
}

} // namespace
} // namespace zeltele::test
