// Bt878cap's requests sent straight to its devices: status and the refusals of bad requests,
// register widths, raw I2C, the I2C switch and relay sequences on the simulated bus, allocation
// failures, and the trace lines.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/TBtMessage.h"
#include "common/TDdllStatus.h"
#include "common/TDigInit.h"
#include "common/TDigReqList.h"
#include "common/TI2CReq.h"
#include "common/TOutListReq.h"
#include "common/TRegReq.h"
#include "common/TVideoOut.h"
#include "drivers/bt878cap/tests/driver_fixture.h"
#include "platform/hw/i2c_devices.h"
#include "platform/kernel/pool.h"

using namespace std::chrono_literals;
using namespace bt878cap::test;

namespace {

// Builds the variable-length request record byte by byte: the board, the count, the items, then
// the sort word behind the last item. The vector starts out zeroed, so bytes that are not written
// stay 0. The count goes into one byte, so a list made here can name at most 255 items.
std::vector<uint8_t> digReqList(uint8_t board, const std::vector<TDigReq>& items, int32_t sort = 0) {
    std::vector<uint8_t> list(DigReqListBytes(items.size()));
    list[0] = board;
    list[1] = uint8_t(items.size());
    std::memcpy(list.data() + kDigReqListItemsOffset, items.data(), items.size() * sizeof(TDigReq));
    // The sort word has no fixed place. Its offset follows from the number of items, so it must be
    // computed from the same size as the count byte.
    std::memcpy(list.data() + DigReqListSortOffset(items.size()), &sort, 4);
    return list;
}

// The baseline item that the driver accepts. Tests change one field of it at a time, so a refusal
// can be put down to that field alone.
TDigReq goodItem(int input = 0) {
    TDigReq r{};
    r.Tag = 1;
    r.Input = input;
    r.Width = 768;
    r.LastLine = 255;
    r.Parity = -1;
    return r;
}

// Returns the first word of the reply: in these tests 0 means accepted, 1 wrong board and 2 not
// ready. A failed call gives an empty reply, which as() also turns into 0, so tests of failing
// calls look at the ok flag instead.
uint32_t init(DeviceHandle& h, int32_t board, int32_t mode, int32_t link = 0, int32_t guard = 0) {
    TDigInit in{board, mode, link, guard, 0, 0, {}};
    return as<uint32_t>(h.askRecord(BT878CAP_IOCTL_INIT, in));
}

// Sends no input and offers the default 1024 bytes of room. Only the leading part that TDdllStatus
// covers is copied out of the reply.
TDdllStatus status(DeviceHandle& h) {
    return as<TDdllStatus>(h.ask(BT878CAP_IOCTL_GETSTATUS, nullptr, 0));
}

// Each test gets its own machine on the virtual clock, so driver timers move only while a test
// calls runUntil or runWithWorkers.
class Bt878capRequests : public ::testing::Test {
protected:
    // Later checks mean nothing on a host that did not start, so the test ends here and shows the
    // host's trace as the reason.
    void SetUp() override { ASSERT_EQ(host_.startStatus(), 0u) << zel::kernel::traceText("Host"); }
    DriverMachine host_{defaultMachine()};
};

// The status has to be read before the first init, because Mode 1 is what the device reports until
// a set-up changes it.
TEST_F(Bt878capRequests, StatusBeforeSetUpAndRefusals) {
    DeviceHandle h(0);
    ASSERT_TRUE(h.valid());
    TDdllStatus s = status(h);
    EXPECT_EQ(s.Mode, 1);
    EXPECT_EQ(s.Board, 0);
    EXPECT_EQ(s.Version, 672);
    EXPECT_EQ(s.Model, 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(s.SlotState[k], 0);
    // The reply length is the driver's own and not the 1024 bytes offered: 128 for the status and
    // 256 for the result, which is all zeros before any set-up.
    EXPECT_EQ(h.ask(BT878CAP_IOCTL_GETSTATUS, nullptr, 0).size(), 128u);
    EXPECT_EQ(h.ask(BT878CAP_IOCTL_GETRESULT, nullptr, 0), std::vector<uint8_t>(256, 0));

    // Wrong board, then an empty ring, for the hand-over.
    TOutListReq out{1, 0, 0, 0, {}};
    // Device 0 is asked for board 1. The refusal is the single byte 0xFF, the same answer an empty
    // ring gives below, so a caller cannot tell the two apart.
    EXPECT_EQ(h.askRecord(BT878CAP_IOCTL_OUTLIST, out), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(init(h, 0, 3), 0u);
    out.Board = 0;
    EXPECT_EQ(h.askRecord(BT878CAP_IOCTL_OUTLIST, out), std::vector<uint8_t>{0xFF});

    EXPECT_EQ(init(h, 1, 3), 1u);
    // Link values at the ends of the word are taken as they come (the link minus one wraps).
    for (int32_t link : {INT32_MIN, INT32_MAX})
        EXPECT_EQ(init(h, 0, 8, link), 0u) << link;
    // The second byte is the slot. Slots run from 0 to 3, so 4 is the first one outside and gives
    // reply 3. The next record names board 2 and gets reply 1.
    const uint8_t release[4] = {0, 4, 0, 0};
    EXPECT_EQ(h.askRecord(BT878CAP_IOCTL_RESERVE1, release), std::vector<uint8_t>{3});
    const uint8_t wrong[4] = {2, 0, 0, 0};
    EXPECT_EQ(h.askRecord(BT878CAP_IOCTL_RESERVE1, wrong), std::vector<uint8_t>{1});

    // Codes outside the set, and records shorter than the request needs, fail the call.
    bool ok = true;
    // The request codes are numbered 0 to 10, so 11 is the first one past them.
    h.ask(ZelCaptureIoctl(11), nullptr, 0, 1024, &ok);
    EXPECT_FALSE(ok);
    const uint8_t shortInit[8] = {};
    h.askRecord(BT878CAP_IOCTL_INIT, shortInit, 1024, &ok);
    EXPECT_FALSE(ok);
    TDigInit in{0, 3, 0, 0, 0, 0, {}};
    // The input is complete here, but two bytes of reply room cannot hold the four-byte result
    // word.
    h.ask(BT878CAP_IOCTL_INIT, &in, sizeof in, 2, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(Bt878capRequests, RegisterWidthsAndWindow) {
    DeviceHandle h(0);
    // A write answers with the value the register can hold. This one keeps 24 bits, so 0x12345678
    // comes back as 0x345678, and the read after it must agree.
    TRegReq w{0x118, 0x12345678};
    EXPECT_EQ(as<TRegReq>(h.askRecord(BT878CAP_IOCTL_WRITERG, w)).Value, 0x345678u);
    TRegReq r{0x118, 0};
    EXPECT_EQ(as<TRegReq>(h.askRecord(BT878CAP_IOCTL_READRG, r)).Value, 0x345678u);
    TRegReq b{0x028, 0x1FF}; // BRIGHT: 8 bits
    EXPECT_EQ(as<TRegReq>(h.askRecord(BT878CAP_IOCTL_WRITERG, b)).Value, 0xFFu);
    TRegReq d{0x10C, 0x12345}; // GPIO_DMA_CTL: 16 bits
    EXPECT_EQ(as<TRegReq>(h.askRecord(BT878CAP_IOCTL_WRITERG, d)).Value, 0x2345u);
    // Offsets outside the chip's register window are refused.
    for (uint32_t reg : {0x1000u, 0xFFFu + 0u, 0xFFFFFFFFu}) {
        // 0xFFF is the last offset inside the window and is only read; 0x1000 is the first
        // outside, and 0xFFFFFFFF would wrap if a width were added to it. Since ok starts as true,
        // a refusal shows only if the call clears it.
        bool ok = true;
        TRegReq far{reg, 1};
        h.askRecord(reg == 0xFFFu ? BT878CAP_IOCTL_READRG : BT878CAP_IOCTL_WRITERG, far, 1024, &ok);
        EXPECT_EQ(ok, reg == 0xFFFu) << std::hex << reg;
    }
}

// A good list of two leaves ReqCount at 2 as a marker. Each bad list then holds three items, so a
// count still at 2 shows that no part of it was taken.
TEST_F(Bt878capRequests, BadRequestItemsAreRefusedWhole) {
    DeviceHandle h(0);
    ASSERT_EQ(init(h, 0, 3), 0u);
    std::vector<TDigReq> good = {goodItem(0), goodItem(1)};
    EXPECT_EQ(as<uint32_t>(h.ask(BT878CAP_IOCTL_DIG_REQ, digReqList(0, good).data(),
                                 uint32_t(DigReqListBytes(good.size())))),
              0u);
    EXPECT_EQ(status(h).ReqCount, 2);
    struct Bad {
        const char* what;
        void (*spoil)(TDigReq&);
    };
    const Bad bad[] = {
        {"width 0", [](TDigReq& r) { r.Width = 0; }},
        {"negative width", [](TDigReq& r) { r.Width = -768; }},
        {"grey line past the stride", [](TDigReq& r) { r.Width = 2049; }},
        {"input past the tables", [](TDigReq& r) { r.Input = 1024; }},
        {"negative input", [](TDigReq& r) { r.Input = -1; }},
        {"tag past the tables", [](TDigReq& r) { r.Tag = 1024; }},
        {"lines past the segments", [](TDigReq& r) { r.LastLine = 288; }},
        {"lines past the chip's window", [](TDigReq& r) { r.LastLine = 257; }},
        {"grey width past the scaler", [](TDigReq& r) { r.Width = 913; }},
        {"input the multiplexer lacks", [](TDigReq& r) { r.Input = 5; }},
        {"negative lines", [](TDigReq& r) { r.LastLine = -1; }},
        {"parity 2", [](TDigReq& r) { r.Parity = 2; }},
        {"kind 3", [](TDigReq& r) { r.Kind = 3; }},
    };
    for (const Bad& b : bad) {
        // The spoiled item sits between two good ones, so a check that looked only at the first or
        // the last item would be caught.
        std::vector<TDigReq> items = {goodItem(0), goodItem(2), goodItem(3)};
        b.spoil(items[1]);
        const auto list = digReqList(0, items);
        EXPECT_EQ(as<uint32_t>(h.ask(BT878CAP_IOCTL_DIG_REQ, list.data(), uint32_t(list.size()))), 3u) << b.what;
        EXPECT_EQ(status(h).ReqCount, 2) << b.what;
    }
    // A colour line wider than 768 is clamped, so it is accepted.
    std::vector<TDigReq> colour = {goodItem(0)};
    // Grey width 913 is already refused above, so 1500 passes only because Colour is set.
    colour[0].Colour = 1;
    colour[0].Width = 1500;
    const auto list = digReqList(0, colour);
    EXPECT_EQ(as<uint32_t>(h.ask(BT878CAP_IOCTL_DIG_REQ, list.data(), uint32_t(list.size()))), 0u);
    // A count the record does not carry.
    bool ok = true;
    // The count byte still says one item while the record is four bytes short. That fails the
    // whole call, unlike a bad item, which gets a result code.
    h.ask(BT878CAP_IOCTL_DIG_REQ, list.data(), uint32_t(list.size() - 4), 1024, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(Bt878capRequests, RawI2c) {
    DeviceHandle h(4);
    TI2CReq three{4, 3, {0, 0, 0, 3}, {}};
    EXPECT_EQ(as<uint32_t>(h.askRecord(BT878CAP_IOCTL_I2C, three)), 0u);
    TI2CReq lines{4, 4, {0, 0, 0, 3}, {}};
    // Only the low two bits are compared. 3 means both are set, as on an idle I2C bus where both
    // lines are high.
    EXPECT_EQ(as<uint32_t>(h.askRecord(BT878CAP_IOCTL_I2C, lines)) & 3u, 3u);
    TI2CReq other{3, 4, {0, 0, 0, 3}, {}};
    EXPECT_EQ(as<uint32_t>(h.askRecord(BT878CAP_IOCTL_I2C, other)), 1u);
}

// I2C devices that do not acknowledge show in the probe flags: nothing answers at 0x62 (mode 2),
// the crosspoint's four chips do (mode 7).
TEST_F(Bt878capRequests, ProbeFlagsAndModel) {
    DeviceHandle quad(0), single(4);
    EXPECT_EQ(status(single).Model, 1);
    ASSERT_EQ(init(quad, 0, 2), 0u);
    // The flag is still clear straight after init, because the failed probe shows only once
    // virtual time has passed.
    EXPECT_EQ(status(quad).ProbeFlags, 0);
    ASSERT_TRUE(host_.runUntil([&] { return status(quad).ProbeFlags == 1; }, 200ms));
    ASSERT_EQ(init(single, 4, 7), 0u);
    // The condition never holds, so this simply spends 500 ms. A missing flag proves something
    // only after longer than the 200 ms allowed for it to appear above.
    host_.runUntil([] { return false; }, 500ms);
    EXPECT_EQ(status(single).ProbeFlags, 0);
    EXPECT_EQ(status(single).Mode, 7);
}

// Reads and writes carry nothing: they complete with no data, through the queue when not empty.
TEST_F(Bt878capRequests, ReadAndWriteCompleteEmpty) {
    DeviceHandle h(0);
    uint8_t buffer[16] = {1, 2, 3};
    // 99 is a marker: the checks for 0 pass only if the call really writes the count.
    uint32_t moved = 99;
    EXPECT_TRUE(zel::kernel::readDevice(h.get(), buffer, 0, &moved));
    EXPECT_EQ(moved, 0u);
    moved = 99;
    EXPECT_TRUE(zel::kernel::readDevice(h.get(), buffer, sizeof buffer, &moved));
    EXPECT_EQ(moved, 0u);
    moved = 99;
    EXPECT_TRUE(zel::kernel::writeDevice(h.get(), buffer, sizeof buffer, &moved));
    EXPECT_EQ(moved, 0u);
    const std::string t = zel::kernel::traceText("Bt878cap");
    EXPECT_NE(t.find("Entering Bt878capDevice::SerialRead, "), std::string::npos);
    EXPECT_NE(t.find("Entering Bt878capDevice::SerialWrite, "), std::string::npos);
}

// Opening the handle and asking for the status are both needed, since the Create, Device Control,
// StartIo and handler lines come from them. The order of the lines is not checked.
TEST_F(Bt878capRequests, TraceLines) {
    DeviceHandle h(0);
    status(h);
    const std::string t = zel::kernel::traceText("Bt878cap");
    for (const char* line :
         {"In DriverEntry Compiled at 15:33:11 on Jan 28 2011\n",
          "m_bBreakOnEntry loaded from registry, resulting value: [0]\n", "AddDevice called\n",
          "Entering Bt878capDevice::Bt878capDevice (constructor)\n", "Entering Bt878capDevice::OnStartDevice\n",
          "Entering Bt878capDevice::Create, ", "Entering Bt878capDevice::Device Control, ",
          "Entering Bt878capDevice_DriverManagedQueue StartIo, ", "Entering Serial_BT878CAP_IOCTL_GETSTATUS_Handler"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
}

// Every allocation of a device that fails leaves it in place but not ready.
TEST(Bt878capAllocation, FailedBuffersMakeTheDeviceNotReady) {
    bool first = true;
    // The hook must be in place before the host starts, because the devices allocate during start.
    // It refers to first, which is declared before the host and so outlives it; the host's
    // destructor removes the hook.
    zel::kernel::setAllocationFailures([&](const zel::kernel::AllocationRequest& r) {
        // Kind and size together pick the buffer, and first limits the failure to a single one,
        // which falls on device 0.
        if (r.kind == zel::kernel::AllocationKind::CommonBuffer && r.bytes == 0x10000 && first) {
            first = false;
            return true;
        }
        return false;
    });
    DriverMachine host(defaultMachine());
    ASSERT_EQ(host.startStatus(), 0u);
    DeviceHandle h0(0), h1(1);
    ASSERT_TRUE(h0.valid());
    // Set-up and request lists both answer 2 on the failed device, while its status still works
    // and device 1 is unaffected.
    EXPECT_EQ(init(h0, 0, 3), 2u);
    EXPECT_EQ(status(h0).Version, 672);
    EXPECT_EQ(init(h1, 1, 3), 0u);
    const auto list = digReqList(0, {goodItem()});
    EXPECT_EQ(as<uint32_t>(h0.ask(BT878CAP_IOCTL_DIG_REQ, list.data(), uint32_t(list.size()))), 2u);
}

TEST(Bt878capAllocation, FailedDeviceObjectKeepsTheUnitNumber) {
    bool first = true;
    zel::kernel::setAllocationFailures([&](const zel::kernel::AllocationRequest& r) {
        if (r.kind == zel::kernel::AllocationKind::DeviceObject && first) {
            first = false;
            return true;
        }
        return false;
    });
    DriverMachine host(defaultMachine());
    EXPECT_NE(zel::kernel::traceText("Bt878cap").find("Error creating device Bt878capDevice0\n"), std::string::npos);
    const auto names = zel::kernel::deviceNames();
    // The default machine has units 0 to 4. With one creation failed four remain, and the name
    // with 0 is still among them, so the failure did not use up its number.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "\\Device\\Bt878capDevice0");
}

// The I2C boards: the relay board's camera and relay words, the 0x02 switch's set-up words.
class Bt878capI2cBoards : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(host_.startStatus(), 0u) << zel::kernel::traceText("Host"); }
    // This description names its I2C devices, and the tests look them up as "relay", "sw" and
    // "wd".
    DriverMachine host_{testMachine("i2c_boards.json")};
};

TEST_F(Bt878capI2cBoards, RelayBoardCameraAndRelay) {
    // The cast gives null when the named device is of another type, so it is checked before use.
    auto* relay = dynamic_cast<zel::hw::RelayBoard*>(host_.machine().i2cDevice("relay"));
    ASSERT_TRUE(relay);
    DeviceHandle h(0);
    ASSERT_EQ(init(h, 0, 11), 0u);
    const auto list = digReqList(0, {goodItem(2)});
    ASSERT_EQ(as<uint32_t>(h.ask(BT878CAP_IOCTL_DIG_REQ, list.data(), uint32_t(list.size()))), 0u);
    // Relay 10 on.
    const int32_t message[4] = {0, 10, 1, 1};
    EXPECT_EQ(as<int32_t>(h.askRecord(BT878CAP_IOCTL_RESERVE2, message)), -1);
    // The switcher workers send these words from their own threads, so each step of virtual time
    // also needs a moment of real time.
    ASSERT_TRUE(host_.runWithWorkers([&] { return relay->selected(0) == 2 && relay->relay(10) == 1; }, 20000ms));
    const auto sent = relay->received();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x00, 0x00})); // set-up word 0x00000087
    // Only the set-up word has a fixed place. The camera and relay words may come in either order
    // and among others, so the whole log is searched.
    bool camera = false, relayOn = false;
    for (auto& t : sent) {
        camera = camera || t.bytes == std::vector<uint8_t>{0x00, 0x02};
        relayOn = relayOn || t.bytes == std::vector<uint8_t>{0x00, 0xD1};
    }
    EXPECT_TRUE(camera);
    EXPECT_TRUE(relayOn);
}

TEST_F(Bt878capI2cBoards, SwitchSetUpWordsAndCamera) {
    auto* sw = dynamic_cast<zel::hw::VideoSwitch*>(host_.machine().i2cDevice("sw"));
    ASSERT_TRUE(sw);
    DeviceHandle h(1);
    ASSERT_EQ(init(h, 1, 17), 0u);
    // Waiting for four entries also keeps the indexing of sent below inside the log.
    ASSERT_TRUE(host_.runUntil([&] { return sw->received().size() >= 4; }, 500ms));
    const auto sent = sw->received();
    // The order counts as well as the values: each byte is compared with the write at the same
    // position.
    const uint8_t expected[4] = {0x60, 0x40, 0x20, 0x00};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sent[i].bytes, std::vector<uint8_t>{expected[i]}) << i;
    const auto list = digReqList(1, {goodItem(1)});
    ASSERT_EQ(as<uint32_t>(h.ask(BT878CAP_IOCTL_DIG_REQ, list.data(), uint32_t(list.size()))), 0u);
    ASSERT_TRUE(host_.runWithWorkers([&] { return sw->selected(0) == 1; }, 20000ms));
}

// With the guard value the board's watchdog hears the keep-alive; without OUTLIST for ten
// seconds the driver goes silent on the bus.
TEST_F(Bt878capI2cBoards, KeepAliveStopsWithoutHandOver) {
    auto* wd = dynamic_cast<zel::hw::I2cWatchdog*>(host_.machine().i2cDevice("wd"));
    ASSERT_TRUE(wd);
    DeviceHandle h(1);
    ASSERT_EQ(init(h, 1, 1, 0, zel::capture::kWdGuardValue), 0u);
    ASSERT_TRUE(host_.runUntil([&] { return wd->keepAlives() > 0; }, 4000ms));
    // No OUTLIST is sent in this stretch. Steps of 20 ms keep it short: 451 steps for 9000 ms,
    // where the default 5 ms would take 1801.
    host_.runUntil([] { return false; }, 9000ms, 20ms);
    const int before = wd->keepAlives();
    host_.runUntil([] { return false; }, 5000ms, 20ms);
    // Five more seconds without a new keep-alive show that the driver has stopped, not just slowed
    // down.
    EXPECT_EQ(wd->keepAlives(), before);
    TOutListReq out{1, 0, 0, 0, {}};
    // One hand-over request is enough to bring the keep-alive back. Its reply is ignored, as no
    // picture is needed for that.
    h.askRecord(BT878CAP_IOCTL_OUTLIST, out);
    EXPECT_TRUE(host_.runUntil([&] { return wd->keepAlives() > before; }, 3000ms));
}

} // namespace
