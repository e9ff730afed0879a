// Qvd on the simulated PCMCIA card in virtual time: pictures of the camera on the requested
// input, no video on an empty input, status, refusals of bad requests, and the stall watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "common/TBufEmptyReq.h"
#include "common/TDdllStatus.h"
#include "common/TDigInit.h"
#include "common/TDigReqList.h"
#include "common/TOutListReq.h"
#include "common/TRegReq.h"
#include "common/TVideoOut.h"
#include "common/bt878_ioctl.h"
#include "platform/hw/machine.h"
#include "platform/hw/test_pattern.h"
#include "platform/kernel/host.h"
#include "platform/kernel/pool.h"
#include "platform/os/device_io.h"
#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"

using namespace std::chrono_literals;
using namespace zel::capture;

namespace {

#ifndef QVD_SOURCE_DIR
// Without the build's definition the machine file is looked up from the current directory, so the
// tests then have to be started in the source root.
#define QVD_SOURCE_DIR "."
#endif

const std::string kCardMachine = std::string(QVD_SOURCE_DIR) + "/drivers/qvd/tests/card.json";
const std::string kDeviceName = "\\\\.\\QvdDeviceSc0";

// The card's machine with Qvd installed, run by the host in this process.
class CardMachine {
  public:
    // Writes the service key and the card's PnP entries before startHost, so the host finds both
    // when it starts. The start status is stored, not asserted, because gtest's ASSERT macros
    // cannot be used in a constructor; SetUp checks it and expects 0.
    explicit CardMachine(zel::kernel::ClockMode clock = zel::kernel::ClockMode::Virtual) {
        auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Qvd");
        key.writeDword("Type", 1);
        key.writeDword("Start", 3);
        key.writeString("ImagePath", "\\SystemRoot\\System32\\drivers\\Qvd.sys", zel::reg::REG_EXPAND_SZ);
        key.createSubKey("Parameters").writeDword("BreakOnEntry", 0);
        machine_ = zel::hw::Machine::load(kCardMachine);
        machine_->writePnpEntries();
        zel::kernel::HostOptions options;
        options.clock = clock;
        options.hardware = machine_->pciFunctions();
        status_ = zel::kernel::startHost(options);
    }
    // The host stops here, in the body, while machine_ still exists, since it was given that
    // machine's PCI functions. Clearing the allocation filter here keeps a test that returned
    // early from passing its failures on to the next one.
    ~CardMachine() {
        zel::kernel::stopHost();
        zel::kernel::setAllocationFailures(nullptr);
    }
    uint32_t status() const { return status_; }

  private:
    // Must stay the first member: it is then in place before the constructor body writes registry
    // keys, and goes away only after machine_.
    zel::os::ScopedMachineRoot root_;
    std::unique_ptr<zel::hw::Machine> machine_;
    uint32_t status_ = 0;
};

class Handle {
  public:
    Handle() : h_(zel::os::openDevice(kDeviceName)) {}
    ~Handle() {
        if (h_ != zel::os::kInvalidDevice)
            zel::os::closeDevice(h_);
    }
    bool valid() const { return h_ != zel::os::kInvalidDevice; }
    // The reply bytes; nullopt when the request failed.
    std::optional<std::vector<uint8_t>> ask(uint32_t code, const void* in, uint32_t inLen, uint32_t outLen = 1024) {
        std::vector<uint8_t> out(outLen);
        uint32_t got = 0;
        if (!zel::os::deviceIoControl(h_, code, in, inLen, out.data(), outLen, &got))
            return std::nullopt;
        // The buffer is cut to the bytes actually returned, so callers can judge a reply by its
        // size. A request that succeeds with no data gives an empty vector, not nullopt.
        out.resize(got);
        return out;
    }
    // The record goes out as its raw bytes with sizeof as the input length, so T has to be a plain
    // structure that holds its data itself.
    template <class T> std::optional<std::vector<uint8_t>> send(uint32_t code, const T& in, uint32_t outLen = 1024) {
        return ask(code, &in, sizeof in, outLen);
    }

  private:
    zel::os::DeviceHandle h_;
};

// Uses memcpy because the offset may leave the record unaligned, as the picture record at byte 1
// of an OUTLIST reply. A missing or short reply gives a zeroed T; a caller that must tell failure
// from a zero value has to look at the optional itself, as the refusal checks do.
template <class T> T as(const std::optional<std::vector<uint8_t>>& bytes, size_t offset = 0) {
    T v{};
    if (bytes && bytes->size() >= offset + sizeof v)
        std::memcpy(&v, bytes->data() + offset, sizeof v);
    return v;
}

// Fields not set here stay zero. LastLine has to be nonzero for a picture, because an item with
// LastLine 0 reports no video whatever its input carries.
TDigReq item(int input, uint8_t colour = 1, int width = 720, uint32_t tag = 7) {
    TDigReq r{};
    r.Tag = tag;
    r.Input = input;
    r.Width = width;
    r.LastLine = 255;
    r.Colour = colour;
    r.SatU = 256;
    return r;
}

// Lays out the request as the driver reads it: board in byte 0, item count in byte 1, items from
// kDigReqListItemsOffset. The count is a single byte, so a list can describe at most 255 items.
std::vector<uint8_t> list(uint8_t board, const std::vector<TDigReq>& items) {
    std::vector<uint8_t> l(DigReqListBytes(items.size()));
    l[0] = board;
    l[1] = uint8_t(items.size());
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes. Empty lists are sent by the handler trace test.
    if (!items.empty())
        std::memcpy(l.data() + kDigReqListItemsOffset, items.data(), items.size() * sizeof(TDigReq));
    return l;
}

class QvdCard : public ::testing::Test {
  protected:
    // A fatal assertion here keeps the test body from running without a host or device, and the
    // trace in the message shows how far the start got.
    void SetUp() override {
        ASSERT_EQ(host_.status(), 0u) << zel::kernel::traceText("Host");
        ASSERT_TRUE(h_.valid()) << zel::kernel::traceText("Qvd");
    }

    uint32_t init(int32_t board, int32_t mode) {
        TDigInit in{board, mode, 0, 0, 0, 0, {}};
        return as<uint32_t>(h_.send(QVD_IOCTL_DIG_INIT, in));
    }
    uint32_t request(uint8_t board, const std::vector<TDigReq>& items) {
        auto l = list(board, items);
        return as<uint32_t>(h_.ask(QVD_IOCTL_DIG_REQ, l.data(), uint32_t(l.size())));
    }
    // The card answers the first 30 words.
    TDdllStatus status() {
        // Starts from zero because the reply covers only the leading kQvdStatusBytes of the
        // structure; a failed or odd-sized reply leaves every field zero.
        TDdllStatus s{};
        auto reply = h_.ask(QVD_IOCTL_GETSTATUS, nullptr, 0);
        if (reply && reply->size() == kQvdStatusBytes)
            std::memcpy(&s, reply->data(), kQvdStatusBytes);
        return s;
    }
    uint8_t release(uint8_t board, uint8_t slot) {
        TBufEmptyReq r{board, slot, {}};
        // Slots are handed back through the code named RESERVE1. The reply is one status byte: 0
        // when accepted, 1 for a wrong board, 3 for a slot out of range.
        return as<uint8_t>(h_.send(QVD_IOCTL_RESERVE1, r));
    }
    std::optional<TVideoOut> outlist() {
        TOutListReq r{0, 0, 0, 0, {}};
        auto reply = h_.send(QVD_IOCTL_OUTLIST, r, 20480);
        // Only a reply of the full size carries a picture; any other size means none is ready. The
        // picture record starts after one leading byte, hence the offset of 1 below.
        if (!reply || reply->size() != kOutListFullBytes)
            return std::nullopt;
        return as<TVideoOut>(reply, 1);
    }
    // Advances virtual time until a picture is handed over (at most `limit`).
    std::optional<TVideoOut> nextPicture(std::chrono::milliseconds limit = 1000ms) {
        // Looks before it lets time pass, so a picture already waiting costs no virtual time. With
        // the default limit t runs 0, 5, ... 1000: 201 looks, and 1005 ms have passed when it
        // gives up.
        for (auto t = 0ms; t <= limit; t += 5ms) {
            if (auto out = outlist())
                return out;
            zel::kernel::advanceTime(5ms);
        }
        return std::nullopt;
    }
    // The camera number in the picture's code band.
    static std::optional<int> cameraIn(const TVideoOut& out) {
        // Seg holds an address that can be read directly because the host runs in this process.
        // Slot must be a valid index here.
        const auto* picture = reinterpret_cast<const uint8_t*>(uintptr_t(out.Seg[out.Slot]));
        // A colour picture takes two bytes per pixel, any other one. At width 720 the sixth line,
        // the one read here, starts at byte 5 * 720 * 2 = 7200 in colour and at 3600 without.
        const int step = out.Colour ? 2 : 1;
        const uint8_t* line = picture + size_t(5) * out.Width * step;
        auto code = zel::hw::readCode(line, out.Width, step, out.Colour ? 1 : 0);
        if (!code)
            return std::nullopt;
        return code->camera;
    }

    // host_ has to come before h_: the device can be opened only once the host runs, and members
    // are destroyed in reverse, so the handle is closed before the host stops.
    CardMachine host_;
    Handle h_;
};

TEST_F(QvdCard, DevicesNamedAfterTheCard) {
    EXPECT_EQ(zel::kernel::deviceNames(), std::vector<std::string>{"\\Device\\QvdDeviceSc0"});
    // The notebook-card family of CapHub opens other names: they lead nowhere.
    const auto other = zel::os::openDevice(std::string(kQvdUserPrefix) + "0");
    EXPECT_EQ(other, zel::os::kInvalidDevice);
    if (other != zel::os::kInvalidDevice)
        zel::os::closeDevice(other);
    // The stamp is matched as fixed text, so a driver that printed its own build time would fail
    // here.
    EXPECT_NE(zel::kernel::traceText("Qvd").find("In DriverEntry Compiled at 14:37:23 on Oct 12 2009\n"),
              std::string::npos);
}

TEST_F(QvdCard, PicturesComeFromTheRequestedInput) {
    struct Case {
        int input;
        uint8_t colour;
        int camera;
    };
    for (const Case c : {Case{1, 1, 22}, Case{0, 1, 30}, Case{1, 0, 22}}) {
        SCOPED_TRACE(c.input);
        // A new init for each case starts the frame count again, which is why all three cases
        // expect FrameNo 2.
        ASSERT_EQ(init(0, 1), 0u);
        // The tags run 41, 40, 41, so neighbouring cases differ and a picture left from the
        // previous list would show up by its tag.
        ASSERT_EQ(request(0, {item(c.input, c.colour, 720, 40 + c.input)}), 0u);
        auto out = nextPicture();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->NoVideo, 0);
        EXPECT_EQ(out->Tag, uint32_t(40 + c.input));
        EXPECT_EQ(out->Width, 720);
        EXPECT_EQ(out->Colour, c.colour);
        ASSERT_GE(out->Slot, 0);
        ASSERT_LT(out->Slot, 4);
        // Only the entry of the delivered slot may carry an address; the other eight must be zero.
        for (int k = 0; k < 9; ++k) {
            if (k != out->Slot) {
                EXPECT_EQ(out->Seg[k], 0u);
            }
        }
        ASSERT_NE(out->Seg[out->Slot], 0u);
        EXPECT_EQ(cameraIn(*out), c.camera);
        // The first picture after a start is dropped.
        EXPECT_EQ(out->FrameNo, 2u);
        EXPECT_EQ(release(0, uint8_t(out->Slot)), 0u);
    }
}

TEST_F(QvdCard, CrosspointCameraInMode7) {
    ASSERT_EQ(init(0, 7), 0u);
    ASSERT_EQ(request(0, {item(7)}), 0u);
    auto out = nextPicture();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->NoVideo, 0);
    EXPECT_EQ(out->Mode, 7);
    EXPECT_EQ(cameraIn(*out), 37);
}

// A list of several items goes round them; each picture carries its item's Tag and camera.
TEST_F(QvdCard, ListAlternatesBetweenItsCameras) {
    struct Case {
        int mode;
        int inputs[2];
        int cameras[2];
    };
    for (const Case c : {Case{1, {0, 1}, {30, 22}}, Case{7, {3, 7}, {33, 37}}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(init(0, c.mode), 0u);
        // The tags are the item positions 0 and 1, so a picture's Tag can index both cameras and
        // seen; the ASSERT_LT below guards those accesses.
        ASSERT_EQ(request(0, {item(c.inputs[0], 1, 720, 0), item(c.inputs[1], 1, 720, 1)}), 0u);
        int seen[2] = {0, 0};
        for (int n = 0; n < 8; ++n) {
            auto out = nextPicture();
            ASSERT_TRUE(out);
            ASSERT_LT(out->Tag, 2u);
            EXPECT_EQ(cameraIn(*out), c.cameras[out->Tag]);
            ++seen[out->Tag];
            // There are four slots and eight pictures are wanted, so without this release capture
            // would pause with every slot full and the loop would run dry.
            release(0, uint8_t(out->Slot));
        }
        // Strict alternation would give four each; asking for three tolerates a 5 to 3 split but
        // not a list stuck on one item.
        EXPECT_GE(seen[0], 3);
        EXPECT_GE(seen[1], 3);
    }
}

TEST_F(QvdCard, EmptyInputHasNoVideo) {
    ASSERT_EQ(init(0, 1), 0u);
    ASSERT_EQ(request(0, {item(2)}), 0u);
    auto out = nextPicture();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->NoVideo, 1);
    // No picture is dropped when there is no video.
    EXPECT_EQ(out->FrameNo, 1u);
    const auto* picture = reinterpret_cast<const uint8_t*>(uintptr_t(out->Seg[out->Slot]));
    EXPECT_EQ(picture[0], 0x01);
    EXPECT_EQ(picture[720 * 2 * 100 + 7], 0x01);

    // LastLine 0 samples nothing: no video either, whatever the input carries.
    ASSERT_EQ(init(0, 1), 0u);
    TDigReq none = item(1);
    none.LastLine = 0;
    ASSERT_EQ(request(0, {none}), 0u);
    out = nextPicture();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->NoVideo, 1);
}

TEST_F(QvdCard, StatusCountsTheCapture) {
    // Before the first DIG_INIT the first counter reads -1 while the mode already reads 1; a
    // successful init turns that counter to 0.
    TDdllStatus s = status();
    EXPECT_EQ(s.Counters[0], -1);
    EXPECT_EQ(s.Mode, 1);
    EXPECT_EQ(s.Model, 0);
    EXPECT_EQ(h_.ask(QVD_IOCTL_GETSTATUS, nullptr, 0)->size(), kQvdStatusBytes);

    ASSERT_EQ(init(0, 3), 0u);
    s = status();
    EXPECT_EQ(s.Counters[0], 0);
    EXPECT_EQ(s.Mode, 3);
    ASSERT_EQ(request(0, {item(1), item(0)}), 0u);
    auto out = nextPicture();
    ASSERT_TRUE(out);
    s = status();
    EXPECT_EQ(s.ReqCount, 2);
    // The first frame after a start is dropped, so one delivered picture means at least two frames
    // and two interrupts, with a third DMA start for the capture that follows.
    EXPECT_GE(s.Counters[13], 2);       // frames
    EXPECT_GE(s.Counters[11], 2);       // interrupts
    EXPECT_GE(s.Counters[10], 3);       // DMA starts
    EXPECT_EQ(s.Counters[8], 0);        // no errors
    // A slot reads 0 when free, 1 while it is being filled and 2 once it holds a picture, which it
    // keeps until released.
    EXPECT_EQ(s.SlotState[out->Slot], 2);
    auto result = h_.ask(QVD_IOCTL_GETRESULT, nullptr, 0);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), kQvdResultBytes);
    // The result repeats the first 56 bytes of the status. The two can be compared because no
    // virtual time passes between the requests, so no counter moves.
    EXPECT_EQ(std::memcmp(result->data(), &s, 56), 0);

    // Mode 0xFFFF changes nothing; Mode 0 stops and resets.
    ASSERT_EQ(init(0, 0xFFFF), 0u);
    EXPECT_EQ(status().Mode, 3);
    ASSERT_EQ(init(0, 0), 0u);
    s = status();
    EXPECT_EQ(s.Counters[13], 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(s.SlotState[k], 0);
    // Time has to pass here: counters that are zero right after the reset would not show that
    // capture has really stopped.
    zel::kernel::advanceTime(200ms);
    EXPECT_EQ(status().Counters[13], 0);
    EXPECT_FALSE(outlist());
}

TEST_F(QvdCard, BadRequestsAreRefused) {
    // Unknown and I2C codes fail outright.
    uint8_t i2c[8] = {0, 4, 0, 0, 0, 3};
    EXPECT_FALSE(h_.ask(0x222028, i2c, sizeof i2c));
    EXPECT_FALSE(h_.ask(0x22202C, nullptr, 0));

    // Wrong board and slot out of range: refusal status, state unchanged.
    EXPECT_EQ(init(1, 1), 1u);
    EXPECT_EQ(request(1, {item(1)}), 1u);
    EXPECT_EQ(status().ReqCount, 0);
    EXPECT_EQ(release(1, 0), 1u);
    EXPECT_EQ(release(0, 4), 3u);
    uint8_t msg[3] = {0, 0, 0x5A};
    // The reply is a status byte followed by the message's third byte. With 2 in the first byte
    // the status becomes 1 and the second reply byte 0.
    EXPECT_EQ(*h_.ask(QVD_IOCTL_RESERVE2, msg, 3), (std::vector<uint8_t>{0, 0x5A}));
    msg[0] = 2;
    EXPECT_EQ(*h_.ask(QVD_IOCTL_RESERVE2, msg, 3), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(*h_.ask(QVD_IOCTL_RESERVE3, nullptr, 0), std::vector<uint8_t>{1});

    // Records too short, items the card cannot capture, registers outside the window.
    ASSERT_EQ(init(0, 1), 0u);
    TDigInit shortInit{0, 1, 0, 0, 0, 0, {}};
    EXPECT_FALSE(h_.ask(QVD_IOCTL_DIG_INIT, &shortInit, 8));
    auto l = list(0, {item(1), item(1)});
    // The count byte still announces two items while the input is 41 bytes shorter than the list
    // built for them.
    EXPECT_FALSE(h_.ask(QVD_IOCTL_DIG_REQ, l.data(), uint32_t(l.size() - 41)));
    // The first item is valid and only the second has a bad width. The whole list must be refused,
    // which the ReqCount of 0 after the loop confirms.
    for (int width : {0, -720, 1017, 100000}) {
        SCOPED_TRACE(width);
        auto bad = list(0, {item(1), item(1, 1, width)});
        EXPECT_FALSE(h_.ask(QVD_IOCTL_DIG_REQ, bad.data(), uint32_t(bad.size())));
    }
    EXPECT_EQ(status().ReqCount, 0);
    // An output buffer too small for the reply fails the request instead of receiving part of it.
    EXPECT_FALSE(h_.ask(QVD_IOCTL_GETSTATUS, nullptr, 0, 100));
    TOutListReq o{0, 0, 0, 0, {}};
    EXPECT_FALSE(h_.send(QVD_IOCTL_OUTLIST, o, 50));
    // 0xFFFFFFFF catches a bound check that adds the access size first: adding 4 would wrap to 3.
    // 0x201 is refused although it lies below the accepted 0x208, so an upper limit alone is not
    // enough.
    for (uint32_t reg : {0x400u, 0xFFFFFFFFu, 0x201u}) {
        SCOPED_TRACE(reg);
        TRegReq r{reg, 0};
        EXPECT_FALSE(h_.send(QVD_IOCTL_READRG, r));
        EXPECT_FALSE(h_.send(QVD_IOCTL_WRITERG, r));
    }

    // Register widths of the card.
    TRegReq w{0x10A, 0x1234};
    // The reply shows the value cut to the register's width: 8 bits at 0x10A turn 0x1234 into
    // 0x34, 16 bits at 0x044 turn 0x12345678 into 0x5678, and 0x208 keeps all 32.
    EXPECT_EQ(as<TRegReq>(h_.send(QVD_IOCTL_WRITERG, w)).Value, 0x34u);
    w = {0x044, 0x12345678};
    EXPECT_EQ(as<TRegReq>(h_.send(QVD_IOCTL_WRITERG, w)).Value, 0x5678u);
    w = {0x208, 0x12345678};
    EXPECT_EQ(as<TRegReq>(h_.send(QVD_IOCTL_WRITERG, w)).Value, 0x12345678u);
    TRegReq r{0x208, 0};
    EXPECT_EQ(as<TRegReq>(h_.send(QVD_IOCTL_READRG, r)).Value, 0x12345678u);
}

TEST_F(QvdCard, WatchdogRestartsAStalledCapture) {
    ASSERT_EQ(init(0, 1), 0u);
    ASSERT_EQ(request(0, {item(1)}), 0u);
    auto out = nextPicture();
    ASSERT_TRUE(out);
    // Keeps slots free, since capture pauses when all are full and the watchdog does not act on a
    // pause.
    release(0, uint8_t(out->Slot));
    EXPECT_EQ(status().Counters[9], 0);

    // The video task stops behind the driver's back: no frame comes while a slot is being filled.
    TRegReq stop{0x004, 0};
    ASSERT_TRUE(h_.send(QVD_IOCTL_WRITERG, stop));
    // Read after the stop, so any later rise can only come from capture having been started again.
    const int32_t frames = status().Counters[13];
    zel::kernel::advanceTime(250ms);
    TDdllStatus s = status();
    EXPECT_GE(s.Counters[9], 1);
    EXPECT_GT(s.Counters[13], frames); // capture runs again
    out = nextPicture();
    ASSERT_TRUE(out);
    EXPECT_EQ(cameraIn(*out), 22);
}

TEST_F(QvdCard, BusErrorFreesTheSlotAndCaptureGoesOn) {
    ASSERT_EQ(init(0, 1), 0u);
    ASSERT_EQ(request(0, {item(1)}), 0u);
    auto out = nextPicture();
    ASSERT_TRUE(out);
    release(0, uint8_t(out->Slot));
    // Point the running task at a page table the bus does not know and start it again.
    TRegReq table{0x20C, 0x00F00001};
    ASSERT_TRUE(h_.send(QVD_IOCTL_WRITERG, table));
    TRegReq start{0x004, 1};
    ASSERT_TRUE(h_.send(QVD_IOCTL_WRITERG, start));
    zel::kernel::advanceTime(100ms);
    TDdllStatus s = status();
    EXPECT_GE(s.Counters[8], 1);
    // The slot hit by the error must leave state 1. If it stayed there, it would be counted beside
    // the slot now being filled and give 2.
    int filling = 0;
    for (int k = 0; k < 4; ++k)
        filling += s.SlotState[k] == 1;
    EXPECT_LE(filling, 1);
    out = nextPicture();
    ASSERT_TRUE(out);
    EXPECT_EQ(cameraIn(*out), 22);
}

TEST_F(QvdCard, EveryHandlerTracesItsEntry) {
    // Drops what earlier start-up traced, so the entries found below come from the requests of
    // this test. Their replies are ignored because a handler has to trace its entry even when it
    // has nothing to deliver.
    zel::kernel::clearTrace();
    init(0, 1);
    request(0, {});
    outlist();
    status();
    h_.ask(QVD_IOCTL_GETRESULT, nullptr, 0);
    release(0, 0);
    uint8_t msg[3] = {0, 0, 0};
    h_.ask(QVD_IOCTL_RESERVE2, msg, 3);
    h_.ask(QVD_IOCTL_RESERVE3, nullptr, 0);
    TRegReq r{0x10A, 0};
    h_.send(QVD_IOCTL_READRG, r);
    h_.send(QVD_IOCTL_WRITERG, r);
    const std::string trace = zel::kernel::traceText("Qvd");
    for (const char* name : {"DIG_INIT", "DIG_REQ", "OUTLIST", "GETSTATUS", "GETRESULT", "RESERVE1", "RESERVE2",
                             "RESERVE3", "READRG", "WRITERG"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(trace.find(std::string("Entering Serial_QVD_IOCTL_") + name + "_Handler, "), std::string::npos);
    }
    EXPECT_NE(trace.find("Entering QvdDeviceSc::Device Control, "), std::string::npos);
}

TEST_F(QvdCard, FullSlotsPauseUntilReleased) {
    ASSERT_EQ(init(0, 1), 0u);
    ASSERT_EQ(request(0, {item(1)}), 0u);
    // Nobody takes pictures during this time, so all four slots fill and stay full.
    zel::kernel::advanceTime(500ms);
    TDdllStatus s = status();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(s.SlotState[k], 2);
    const int32_t frames = s.Counters[13];
    zel::kernel::advanceTime(500ms);
    s = status();
    EXPECT_EQ(s.Counters[13], frames); // paused
    EXPECT_EQ(s.Counters[9], 0);       // and the watchdog leaves it so

    // Releasing a single slot has to be enough to set capture going again.
    auto out = outlist();
    ASSERT_TRUE(out);
    EXPECT_EQ(release(0, uint8_t(out->Slot)), 0u);
    zel::kernel::advanceTime(100ms);
    EXPECT_GT(status().Counters[13], frames);
}

TEST_F(QvdCard, DeviceWithoutBuffersCannotBeOpened) {
    // A fresh host whose common buffers all fail.
    zel::kernel::stopHost();
    zel::kernel::setAllocationFailures(
        [](const zel::kernel::AllocationRequest& r) { return r.kind == zel::kernel::AllocationKind::CommonBuffer; });
    zel::kernel::HostOptions options;
    // The service key and PnP entries written by host_ are still in place, so only the clock and
    // the hardware are given again.
    options.clock = zel::kernel::ClockMode::Virtual;
    auto machine = zel::hw::Machine::load(kCardMachine);
    options.hardware = machine->pciFunctions();
    // The failure shows up late: the host starts and the device name exists, but opening it is
    // refused.
    ASSERT_EQ(zel::kernel::startHost(options), 0u);
    EXPECT_EQ(zel::kernel::deviceNames().size(), 1u);
    Handle again;
    EXPECT_FALSE(again.valid());
    // Stops the host before the local machine goes out of scope, as the host was given its PCI
    // functions.
    zel::kernel::stopHost();
    zel::kernel::setAllocationFailures(nullptr);
}

// On the wall clock the chip, the interrupt routine, the watchdog and the requests run on threads
// of their own: pictures still come from the requested camera.
TEST(QvdRealTime, PicturesOnTheWallClock) {
    CardMachine host(zel::kernel::ClockMode::RealTime);
    ASSERT_EQ(host.status(), 0u);
    Handle h;
    ASSERT_TRUE(h.valid());
    TDigInit in{0, 1, 0, 0, 0, 0, {}};
    ASSERT_EQ(as<uint32_t>(h.send(QVD_IOCTL_DIG_INIT, in)), 0u);
    auto l = list(0, {item(1, 1, 720, 5)});
    ASSERT_EQ(as<uint32_t>(h.ask(QVD_IOCTL_DIG_REQ, l.data(), uint32_t(l.size()))), 0u);
    int pictures = 0;
    // Bounds the wait, so a stalled capture ends in a failed count rather than a hung test.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pictures < 5 && std::chrono::steady_clock::now() < deadline) {
        TOutListReq r{0, 0, 0, 0, {}};
        auto reply = h.send(QVD_IOCTL_OUTLIST, r, 20480);
        ASSERT_TRUE(reply);
        if (reply->size() != kOutListFullBytes) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        const TVideoOut out = as<TVideoOut>(reply, 1);
        EXPECT_EQ(out.Tag, 5u);
        EXPECT_EQ(out.NoVideo, 0);
        ++pictures;
        // Five pictures are wanted from four slots, so at least one slot must be given back for
        // the loop to finish.
        TBufEmptyReq rel{0, uint8_t(out.Slot), {}};
        h.send(QVD_IOCTL_RESERVE1, rel);
    }
    EXPECT_EQ(pictures, 5);
}

} // namespace
