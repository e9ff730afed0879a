// The road of a picture from a Bt878 board: CapHub's set-up and request list, Bt878cap on the
// driver host, the simulated chips and cameras, and DDLLGetVideoOut copying out of the mapped
// capture memory; in stepped virtual time on the default installation.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "caphub/CapHub.h"
#include "common/TDdllStatus.h"
#include "drivers/bt878cap/tests/driver_fixture.h"
#include "platform/hw/camera.h"
#include "platform/hw/i2c_devices.h"
#include "platform/hw/serial_devices.h"
#include "platform/hw/test_pattern.h"
#include "platform/kernel/sync.h"

using namespace std::chrono_literals;
using bt878cap::test::DriverMachine;

namespace {

constexpr int kWidth = 768;
constexpr int kLastLine = 255;

TDigReq item(int input, uint32_t tag, int kind = 0, int8_t parity = -1, int colour = 0) {
    TDigReq r{};
    r.Tag = tag;
    r.Input = input;
    r.Width = kWidth;
    r.LastLine = kLastLine;
    r.Parity = parity;
    r.Kind = uint8_t(kind);
    r.Colour = uint8_t(colour);
    r.Contrast = 0xD8;
    r.SatU = 0xFE;
    r.SatV = 0xB4;
    return r;
}

class BoardPicture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host_.startStatus(), 0u) << zel::kernel::traceText("Host");
        DDLLInit(1);
        TDdllOpenInfo info{};
        channels_ = DDLLOpen(&info);
        ASSERT_GE(channels_, 5) << "Bt878 devices found " << info.BtFound;
        ASSERT_EQ(info.BtOpened, 5);
        pixels_.assign(size_t(576) * kMaxLine * 2, 0);
    }
    void TearDown() override { DDLLClose(); }

    // Fetches the next picture of a channel within `limit` of virtual time.
    bool fetch(int channel, TVideoOut* desc, std::chrono::milliseconds limit = 3000ms) {
        return host_.runUntil([&] { return DDLLGetVideoOut(channel, desc, pixels_.data()) == 1; }, limit);
    }
    // The code of the camera in the picture just fetched (looked for near its top).
    std::optional<zel::hw::PatternCode> code(const TVideoOut& d, int firstRow = 0, int rowStep = 1) {
        const int bytes = d.Width * (d.Colour ? 2 : 1);
        for (int row = firstRow; row < 24; row += rowStep) {
            auto c = zel::hw::readCode(pixels_.data() + size_t(row) * bytes, d.Width, d.Colour ? 2 : 1, 0);
            if (c)
                return c;
        }
        return std::nullopt;
    }
    int cameraPhase(const char* id) { return host_.machine().camera(id)->settings().phaseLines; }

    static constexpr int kMaxLine = 2048;
    bt878cap::test::UserEvents events_;
    DriverMachine host_{bt878cap::test::defaultMachine()};
    int channels_ = 0;
    std::vector<uint8_t> pixels_;
};

// Each requested input of a chip delivers its own camera; the field mark names the field the
// picture came from and the descriptor echoes the request.
TEST_F(BoardPicture, EachInputDeliversItsCameraWithFieldMarks) {
    ASSERT_EQ(DDLLDigInit(0, 3, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(0, 10), item(1, 11), item(2, 12, 0, -1, 1), item(3, 13)};
    ASSERT_EQ(DDLLDigReq(0, int(items.size()), items.data(), 0), 0);
    std::map<uint32_t, int> seen;
    for (int n = 0; n < 24; ++n) {
        TVideoOut d{};
        ASSERT_TRUE(fetch(0, &d)) << n;
        ASSERT_GE(d.Tag, 10u);
        ASSERT_LE(d.Tag, 13u);
        EXPECT_EQ(d.Board, 0);
        EXPECT_EQ(d.Mode, 3);
        EXPECT_EQ(d.NoVideo, 0);
        EXPECT_EQ(d.Kind, 0);
        EXPECT_EQ(d.Width, kWidth);
        EXPECT_EQ(d.LastLine, kLastLine);
        EXPECT_EQ(d.Colour, d.Tag == 12 ? 1 : 0);
        auto c = code(d);
        ASSERT_TRUE(c) << "tag " << d.Tag;
        EXPECT_EQ(c->camera, int(d.Tag) - 9) << "camera on input " << d.Tag - 10;
        // Mark -11 is the field of parity 0, -9 the other.
        EXPECT_EQ(d.FieldMark, c->parity ? -9 : -11);
        ++seen[d.Tag];
    }
    EXPECT_EQ(seen.size(), 4u);
}

// The phase a descriptor reports moves with the camera's vertical phase: every camera of the
// chip reads the same offset from its own phase.
TEST_F(BoardPicture, PhaseFollowsTheCamerasVerticalPhase) {
    ASSERT_EQ(DDLLDigInit(1, 3, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(0, 20), item(1, 21), item(2, 22), item(3, 23)};
    ASSERT_EQ(DDLLDigReq(1, 4, items.data(), 0), 0);
    const char* ids[] = {"cam05", "cam06", "cam07", "cam08"};
    std::map<uint32_t, int> offset;
    for (int n = 0; n < 32; ++n) {
        TVideoOut d{};
        ASSERT_TRUE(fetch(1, &d));
        const int diff = ((d.Phase - cameraPhase(ids[d.Tag - 20])) % 625 + 625) % 625;
        if (offset.count(d.Tag)) {
            EXPECT_LE(std::abs(offset[d.Tag] - diff), 1) << "tag " << d.Tag;
        }
        offset[d.Tag] = diff;
        EXPECT_GE(d.Phase, 0);
        EXPECT_LT(d.Phase, 625);
    }
    ASSERT_EQ(offset.size(), 4u);
    for (auto& [tag, diff] : offset)
        EXPECT_LE(std::abs(diff - offset.begin()->second), 1) << "tag " << tag;
}

// With sorting asked for, the list is captured in the order in which the cameras' vertical
// syncs follow the first item's camera (cam08, then cam05, cam06, cam07 by their phases).
TEST_F(BoardPicture, SortByPhaseOrdersTheList) {
    ASSERT_EQ(DDLLDigInit(1, 3, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(3, 23), item(2, 22), item(1, 21), item(0, 20)};
    ASSERT_EQ(DDLLDigReq(1, 4, items.data(), 1), 0);
    std::vector<uint32_t> tags;
    for (int n = 0; n < 48; ++n) {
        TVideoOut d{};
        ASSERT_TRUE(fetch(1, &d));
        tags.push_back(d.Tag);
    }
    const uint32_t next[4] = {21, 22, 23, 20}; // successor of tags 20..23 in phase order
    for (size_t i = 40; i + 1 < tags.size(); ++i)
        EXPECT_EQ(tags[i + 1], next[tags[i] - 20]) << "after " << tags[i] << " at " << i;
}

// First and second fields of a pair are woven by CapHub into one frame of both parities.
TEST_F(BoardPicture, FieldPairsWeaveIntoFrames) {
    ASSERT_EQ(DDLLDigInit(2, 3, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(2, 30, 1), item(2, 30, 2)};
    ASSERT_EQ(DDLLDigReq(2, 2, items.data(), 0), 0);
    for (int n = 0; n < 3; ++n) {
        TVideoOut d{};
        ASSERT_TRUE(fetch(2, &d));
        EXPECT_EQ(d.Kind, 2);
        EXPECT_EQ(d.FieldMark, 0);
        EXPECT_EQ(d.LastLine, kLastLine << 1);
        auto even = code(d, 0, 2), odd = code(d, 1, 2);
        ASSERT_TRUE(even);
        ASSERT_TRUE(odd);
        EXPECT_EQ(even->camera, 10); // cam10 on input 2 of chip 2
        EXPECT_EQ(odd->camera, 10);
        EXPECT_EQ(even->parity, 0);
        EXPECT_EQ(odd->parity, 1);
    }
}

// Parity 0 or 1 in a request keeps only fields of that parity.
TEST_F(BoardPicture, ParityRequestKeepsOneField) {
    ASSERT_EQ(DDLLDigInit(0, 3, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(1, 40, 0, 1)};
    ASSERT_EQ(DDLLDigReq(0, 1, items.data(), 0), 0);
    std::optional<int> parity;
    for (int n = 0; n < 6; ++n) {
        TVideoOut d{};
        ASSERT_TRUE(fetch(0, &d));
        EXPECT_EQ(d.FieldMark, 1);
        auto c = code(d);
        ASSERT_TRUE(c);
        if (parity) {
            EXPECT_EQ(c->parity, *parity);
        }
        parity = c->parity;
    }
}

// An input without a camera delivers a no-video entry after its time-outs; the other inputs of
// the list go on.
TEST_F(BoardPicture, EmptyInputReportsNoVideo) {
    ASSERT_EQ(DDLLDigInit(4, 3, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(3, 50), item(1, 51)};
    ASSERT_EQ(DDLLDigReq(4, 2, items.data(), 0), 0);
    bool noVideo = false, picture = false;
    ASSERT_TRUE(host_.runUntil(
        [&] {
            TVideoOut d{};
            if (DDLLGetVideoOut(4, &d, pixels_.data()) == 1) {
                if (d.Tag == 50 && d.NoVideo)
                    noVideo = true;
                if (d.Tag == 51 && !d.NoVideo && code(d) && code(d)->camera == 16)
                    picture = true;
            }
            return noVideo && picture;
        },
        20000ms));
}

// Two empty inputs in a row: each delivers its no-video entry, and no camera's picture ever
// comes under an empty input's tag.
TEST_F(BoardPicture, EmptyInputsInARowNeverCarryAnotherCamerasPicture) {
    ASSERT_EQ(DDLLDigInit(4, 3, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(3, 50), item(3, 52), item(1, 51)};
    ASSERT_EQ(DDLLDigReq(4, 3, items.data(), 0), 0);
    std::map<uint32_t, int> noVideo;
    int pictures = 0;
    host_.runUntil(
        [&] {
            TVideoOut d{};
            while (DDLLGetVideoOut(4, &d, pixels_.data()) == 1) {
                if (d.Tag != 51) {
                    EXPECT_EQ(d.NoVideo, 1) << "tag " << d.Tag << " shows camera " << (code(d) ? code(d)->camera : -1);
                    ++noVideo[d.Tag];
                } else if (code(d) && code(d)->camera == 16) {
                    ++pictures;
                }
            }
            return noVideo[50] >= 2 && noVideo[52] >= 2;
        },
        40000ms, 20ms);
    EXPECT_GE(noVideo[50], 2);
    EXPECT_GE(noVideo[52], 2);
    EXPECT_GE(pictures, 2);
}

// Calls a client can get wrong, each with the answer it must get. None of them disturbs the list
// that runs: afterwards it still delivers its camera.
TEST_F(BoardPicture, BadCallsAreRefusedAndChangeNothing) {
    ASSERT_EQ(DDLLDigInit(0, 3, 0, 0, 0, 0), 0);
    std::vector<TDigReq> running = {item(0, 10)};
    ASSERT_EQ(DDLLDigReq(0, 1, running.data(), 0), 0);
    host_.runUntil([] { return false; }, 400ms, 20ms); // pictures wait in the ring
    auto list = [this](std::function<void(TDigReq&)> spoil) {
        return [spoil] {
            std::vector<TDigReq> l = {item(1, 11), item(2, 12)};
            spoil(l[1]);
            return DDLLDigReq(0, 2, l.data(), 0);
        };
    };
    // A field pair of one camera, spoiled so that its fields can never weave.
    auto pair = [](std::function<void(TDigReq&, TDigReq&)> spoil) {
        return [spoil] {
            std::vector<TDigReq> l = {item(1, 11, 1), item(1, 11, 2)};
            spoil(l[0], l[1]);
            return DDLLDigReq(0, 2, l.data(), 0);
        };
    };
    // The IP channel follows the chips; its list has the drivers' bound.
    ASSERT_EQ(channels_, 6);
    auto ipList = [](int n, bool withItems) {
        return [n, withItems] {
            std::vector<TDigReq> l(withItems ? 1000 : 0, item(0, 60));
            return DDLLDigReq(5, n, withItems ? l.data() : nullptr, 0);
        };
    };
    TVideoOut d{};
    struct Bad {
        std::string what;
        std::function<int()> call;
        int want;
    };
    std::vector<Bad> bad = {
        {"width 0", list([](TDigReq& r) { r.Width = 0; }), 1},
        {"width -1", list([](TDigReq& r) { r.Width = -1; }), 1},
        {"grey width 913", list([](TDigReq& r) { r.Width = 913; }), 1},
        {"grey width 2048", list([](TDigReq& r) { r.Width = 2048; }), 1},
        {"width 2049", list([](TDigReq& r) { r.Width = 2049; }), 1},
        {"width 100000", list([](TDigReq& r) { r.Width = 100000; }), 1},
        {"LastLine -1", list([](TDigReq& r) { r.LastLine = -1; }), 1},
        {"LastLine 257", list([](TDigReq& r) { r.LastLine = 257; }), 1},
        {"LastLine 287", list([](TDigReq& r) { r.LastLine = 287; }), 1},
        {"LastLine 288", list([](TDigReq& r) { r.LastLine = 288; }), 1},
        {"Input -1", list([](TDigReq& r) { r.Input = -1; }), 1},
        {"Input 5 in mode 3", list([](TDigReq& r) { r.Input = 5; }), 1},
        {"Input 1024", list([](TDigReq& r) { r.Input = 1024; }), 1},
        {"Tag 5000", list([](TDigReq& r) { r.Tag = 5000; }), 1},
        {"Parity 2", list([](TDigReq& r) { r.Parity = 2; }), 1},
        {"Kind 3", list([](TDigReq& r) { r.Kind = 3; }), 1},
        {"first field without a second", pair([](TDigReq&, TDigReq& b) { b.Kind = 0; }), 1},
        {"second field without a first", pair([](TDigReq& a, TDigReq&) { a.Kind = 0; }), 1},
        {"pair of two tags", pair([](TDigReq&, TDigReq& b) { b.Tag = 12; }), 1},
        {"pair of two widths", pair([](TDigReq&, TDigReq& b) { b.Width = 384; }), 1},
        {"pair of two last lines", pair([](TDigReq&, TDigReq& b) { b.LastLine = 127; }), 1},
        {"pair of a grey and a colour field", pair([](TDigReq&, TDigReq& b) { b.Colour = 1; }), 1},
        {"pair with Parity 0 on both", pair([](TDigReq& a, TDigReq& b) { a.Parity = b.Parity = 0; }), 1},
        {"pair with Parity 1 on the second", pair([](TDigReq&, TDigReq& b) { b.Parity = 1; }), 1},
        {"pair of two inputs", pair([](TDigReq&, TDigReq& b) { b.Input = 2; }), 1},
        {"two pairs of one tag on two inputs, taken in turn",
         [] {
             std::vector<TDigReq> l = {item(1, 11, 1), item(2, 11, 1), item(1, 11, 2), item(2, 11, 2)};
             return DDLLDigReq(0, 4, l.data(), 0);
         },
         1},
        {"IP list of 4 items at NULL", ipList(4, false), 1},
        {"IP list of -1 items", ipList(-1, true), 1},
        {"IP list of 1000 items", ipList(1000, true), 1},
        {"release slot -1", [] { return DDLLBufEmpty(0, -1); }, 1},
        {"release slot 4", [] { return DDLLBufEmpty(0, 4); }, 1},
        {"release slot 256", [] { return DDLLBufEmpty(0, 256); }, 1},
        {"release slot 1000", [] { return DDLLBufEmpty(0, 1000); }, 1},
        {"picture without a descriptor", [this] { return int(DDLLGetVideoOut(0, nullptr, pixels_.data())); },
         0},
        {"picture without a buffer", [&d] { return int(DDLLGetVideoOut(0, &d, nullptr)); }, 0},
        {"descriptor into nothing", [] { return int(DDLLGetVideoOutB(0, nullptr)); }, 0},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(b.call(), b.want) << b.what;

    ASSERT_TRUE(fetch(0, &d));
    EXPECT_EQ(d.Tag, 10u);
    ASSERT_TRUE(code(d));
    EXPECT_EQ(code(d)->camera, 1);

    // A slot number past a byte does not free the slot it wraps to.
    TVideoOut held{};
    ASSERT_TRUE(host_.runUntil([&] { return DDLLGetVideoOutB(0, &held) == 1; }, 2000ms));
    EXPECT_EQ(DDLLBufEmpty(0, 256 + held.Slot), 1);
    int32_t status[34] = {};
    ASSERT_EQ(DDLLGetStatus(0, status), 0);
    EXPECT_EQ(status[14 + held.Slot], 2);
}

// A width that is not a multiple of four weaves whole lines: the frame is not sheared.
TEST_F(BoardPicture, OddWidthWeavesWholeLines) {
    ASSERT_EQ(DDLLDigInit(2, 3, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(2, 30, 1), item(2, 30, 2)};
    for (TDigReq& r : items)
        r.Width = 767;
    ASSERT_EQ(DDLLDigReq(2, 2, items.data(), 0), 0);
    TVideoOut d{};
    ASSERT_TRUE(fetch(2, &d));
    EXPECT_EQ(d.Width, 767);
    int rows = 0;
    for (int row = 0; row < 40; ++row) {
        auto c = zel::hw::readCode(pixels_.data() + size_t(row) * 767, 767, 1, 0);
        if (c) {
            EXPECT_EQ(c->camera, 10) << "row " << row;
            EXPECT_EQ(c->parity, row % 2) << "row " << row;
            ++rows;
        }
    }
    EXPECT_GE(rows, 4);
}

namespace {
size_t mappings() {
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);)
        ++n;
    return n;
}
} // namespace

// Opening again without a close replaces the devices' handles and views: after the close
// nothing of them stays mapped.
TEST_F(BoardPicture, SecondOpenWithoutCloseLeavesNoMappingsBehind) {
    DDLLClose();
    const size_t closed = mappings();
    TDdllOpenInfo info{};
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(DDLLOpen(&info), channels_);
    DDLLClose();
    EXPECT_LT(mappings(), closed + 20);
}

// A caller that does not fetch: the four slots fill, the capture waits without overwriting,
// and each release lets one more capture in; status shows the slots and the request count.
TEST_F(BoardPicture, SlowCallerHoldsTheSlotsUntilReleased) {
    int32_t status[34] = {};
    ASSERT_EQ(DDLLGetStatus(0, status), 0);
    EXPECT_EQ(status[30], zel::capture::kBt878capVersion);
    EXPECT_EQ(status[27], 1); // no set-up yet
    ASSERT_EQ(DDLLDigInit(0, 3, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(0, 60), item(1, 61), item(2, 62)};
    ASSERT_EQ(DDLLDigReq(0, 3, items.data(), 0), 0);
    host_.runUntil([] { return false; }, 2000ms, 20ms);
    ASSERT_EQ(DDLLGetStatus(0, status), 0);
    EXPECT_EQ(status[29], 3); // ReqCount
    EXPECT_EQ(status[27], 3);
    EXPECT_EQ(status[28], 4); // a chip of the four-chip board
    int ready = 0;
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(status[14 + s], 2) << "slot " << s;
    for (int e = 0; e < 8; ++e)
        ready += status[18 + e];
    EXPECT_EQ(ready, 4); // one entry per filled slot: nothing was overwritten

    // Descriptors without release keep their slot; the next descriptor fetch frees it.
    TVideoOut a{}, b{};
    ASSERT_EQ(DDLLGetVideoOutB(0, &a), 1);
    ASSERT_EQ(DDLLGetVideoOutB(0, &b), 1);
    EXPECT_LT(a.Time, b.Time);
    EXPECT_NE(a.Slot, b.Slot);
    ASSERT_EQ(DDLLGetStatus(0, status), 0);
    EXPECT_EQ(status[14 + a.Slot], 0);
    EXPECT_EQ(status[14 + b.Slot], 2);

    // With the slot of `a` free, exactly one new capture comes in.
    host_.runUntil([] { return false; }, 500ms, 20ms);
    ASSERT_EQ(DDLLGetStatus(0, status), 0);
    EXPECT_EQ(status[14 + a.Slot], 2);
    // The first descriptor fetch after a request list also freed slot 0.
    const int freed = a.Slot == 0 ? 1 : 2;
    int64_t last = b.Time;
    int fetched = 0;
    TVideoOut d{};
    while (DDLLGetVideoOut(0, &d, pixels_.data()) == 1) {
        EXPECT_GT(d.Time, last);
        last = d.Time;
        ++fetched;
    }
    EXPECT_EQ(fetched, 2 + freed); // two left from before, one taken since into each freed slot
}

// The caller's event is signalled after each delivered frame.
TEST_F(BoardPicture, EventIsSignalledPerFrame) {
    std::shared_ptr<zel::os::NamedEvent> event =
        zel::os::NamedEvent::create("", zel::os::NamedEvent::Reset::Auto, false);
    const uint32_t handle = events_.add(event);
    ASSERT_EQ(DDLLDigInit(1, 3, 0, 0, 0, int32_t(handle)), 0);
    std::vector<TDigReq> items = {item(0, 70)};
    ASSERT_EQ(DDLLDigReq(1, 1, items.data(), 0), 0);
    EXPECT_FALSE(event->wait(0));
    TVideoOut d{};
    ASSERT_TRUE(fetch(1, &d));
    EXPECT_TRUE(event->wait(0));
    // A new set-up without an event keeps the one taken first.
    ASSERT_EQ(DDLLDigInit(1, 3, 0, 0, 0, 0), 0);
    ASSERT_EQ(DDLLDigReq(1, 1, items.data(), 0), 0);
    EXPECT_FALSE(event->wait(0));
    ASSERT_TRUE(fetch(1, &d));
    EXPECT_TRUE(event->wait(0));
}

// Another open of the same device shares the mapped capture memory: closing it leaves CapHub's
// view in place (the open resets the chip, so capture is set up again).
TEST_F(BoardPicture, SecondOpenLeavesTheFirstOpenersView) {
    std::vector<uint32_t> userSeg;
    {
        bt878cap::test::DeviceHandle second(0);
        ASSERT_TRUE(second.valid());
        const auto map = second.ask(BT878CAP_IOCTL_RESERVE3, nullptr, 0, 1024);
        ASSERT_EQ(map.size(), 592u);
        for (int k = 0; k < 36; ++k)
            userSeg.push_back(bt878cap::test::as<uint32_t>(map, 4 * k));
    }
    ASSERT_EQ(DDLLDigInit(0, 3, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(0, 95)};
    ASSERT_EQ(DDLLDigReq(0, 1, items.data(), 0), 0);
    TVideoOut d{};
    ASSERT_TRUE(fetch(0, &d));
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(d.Seg[k], userSeg[d.Slot * 9 + k]);
    ASSERT_TRUE(code(d));
    EXPECT_EQ(code(d)->camera, 1);
}

// Modes 4 and 5: the switcher on the COM port receives the camera bytes and the picture shows
// the camera it switched to.
TEST_F(BoardPicture, SerialSwitchersGetTheirBytes) {
    auto* old = dynamic_cast<zel::hw::SerialSwitcher*>(host_.machine().serialDevice(3));
    auto* nx4 = dynamic_cast<zel::hw::SerialSwitcher*>(host_.machine().serialDevice(4));
    ASSERT_TRUE(old && nx4);
    ASSERT_EQ(DDLLDigInit(2, 4, 3, 0, 0, 0), 0);
    ASSERT_EQ(DDLLDigInit(3, 5, 4, 0, 0, 0), 0);
    // Two cameras each, so that the switchers are asked again once the workers have their ports.
    std::vector<TDigReq> olds = {item(5, 80), item(6, 83)};
    std::vector<TDigReq> nx4s = {item(2, 81), item(6, 82)};
    ASSERT_EQ(DDLLDigReq(2, 2, olds.data(), 0), 0);
    ASSERT_EQ(DDLLDigReq(3, 2, nx4s.data(), 0), 0);
    bool oldSeen = false, nx4Seen2 = false, nx4Seen6 = false;
    host_.runWithWorkers(
        [&] {
            TVideoOut d{};
            if (DDLLGetVideoOut(2, &d, pixels_.data()) == 1 && d.Tag == 80 && code(d) && code(d)->camera == 56)
                oldSeen = true;
            if (DDLLGetVideoOut(3, &d, pixels_.data()) == 1 && code(d)) {
                if (d.Tag == 81 && code(d)->camera == 53)
                    nx4Seen2 = true;
                if (d.Tag == 82 && code(d)->camera == 57)
                    nx4Seen6 = true;
            }
            return oldSeen && nx4Seen2 && nx4Seen6;
        },
        30000ms);
    EXPECT_TRUE(oldSeen);
    EXPECT_TRUE(nx4Seen2);
    EXPECT_TRUE(nx4Seen6);
    // Mode 4 sends the camera number alone, mode 5 0x80 + channel x 32 + camera.
    const auto oldBytes = old->receivedBytes();
    ASSERT_FALSE(oldBytes.empty()) << "garbled " << old->garbledBytes();
    for (uint8_t b : oldBytes)
        EXPECT_TRUE(b == 5 || b == 6) << int(b);
    const auto nx4Bytes = nx4->receivedBytes();
    ASSERT_FALSE(nx4Bytes.empty());
    for (uint8_t b : nx4Bytes)
        EXPECT_TRUE(b == 0x82 || b == 0x86) << int(b);
    // Stopping mode 5 hands the COM port back: another opener may take it.
    ASSERT_EQ(DDLLDigInit(3, 0, 0, 0, 0, 0), 0);
}

// Mode 8: a board without a switcher of its own switches channel 1 of another board's "Nx4"
// switcher, through that board's worker.
TEST_F(BoardPicture, LinkedBoardUsesTheMastersSwitcherChannel) {
    auto* nx4 = dynamic_cast<zel::hw::SerialSwitcher*>(host_.machine().serialDevice(4));
    ASSERT_TRUE(nx4);
    ASSERT_EQ(DDLLDigInit(3, 5, 4, 0, 0, 0), 0);
    ASSERT_EQ(DDLLDigInit(0, 8, 3 | (1 << 8), 0, 0, 0), 0);
    std::vector<TDigReq> master = {item(1, 84), item(2, 85)};
    std::vector<TDigReq> linked = {item(4, 86), item(7, 87)};
    ASSERT_EQ(DDLLDigReq(3, 2, master.data(), 0), 0);
    ASSERT_EQ(DDLLDigReq(0, 2, linked.data(), 0), 0);
    bool sent4 = false, sent7 = false;
    EXPECT_TRUE(host_.runWithWorkers(
        [&] {
            TVideoOut d{};
            DDLLGetVideoOut(0, &d, pixels_.data());
            DDLLGetVideoOut(3, &d, pixels_.data());
            for (uint8_t b : nx4->receivedBytes()) {
                sent4 = sent4 || b == 0xA4;
                sent7 = sent7 || b == 0xA7;
            }
            return sent4 && sent7;
        },
        30000ms));
    EXPECT_TRUE(nx4->selected(1) == 4 || nx4->selected(1) == 7);
    for (uint8_t b : nx4->receivedBytes())
        EXPECT_TRUE(b == 0x81 || b == 0x82 || b == 0xA4 || b == 0xA7) << int(b);
}

// Board messages in mode 5: a channel set from user mode goes out on the switcher; a key pressed
// on the switcher's console comes back with target 0.
TEST_F(BoardPicture, BoardMessagesOnTheSerialSwitcher) {
    auto* nx4 = dynamic_cast<zel::hw::Nx4Switcher*>(host_.machine().serialDevice(4));
    ASSERT_TRUE(nx4);
    ASSERT_EQ(DDLLDigInit(3, 5, 4, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(1, 88), item(2, 89)};
    ASSERT_EQ(DDLLDigReq(3, 2, items.data(), 0), 0);
    int32_t target = 2;
    EXPECT_EQ(DDLLBtMessage(3, 5, &target, 1), -1);
    // A request the worker could not send in time (guard lines, or too soon after the last
    // byte) stays stored; target 0 arms it again, as the caller's polling does.
    target = 0;
    EXPECT_TRUE(host_.runWithWorkers(
        [&] {
            DDLLBtMessage(3, 0, &target, 1);
            return nx4->selected(2) == 5;
        },
        20000ms));
    nx4->pressKey(0x33);
    int32_t reply = -1;
    EXPECT_TRUE(host_.runWithWorkers(
        [&] {
            TVideoOut d{};
            DDLLGetVideoOut(3, &d, pixels_.data());
            reply = DDLLBtMessage(3, 0, &target, 1);
            return reply == 0x33;
        },
        20000ms));
    EXPECT_EQ(DDLLBtMessage(3, 0, &target, 1), -1); // taken once
}

// Mode 7: the set-up's eight disconnect words, then per camera the connect word to its chip and
// the disconnect of the chip that was connected before; the picture shows the switched camera.
TEST_F(BoardPicture, CrosspointSwitchWords) {
    auto* xp = host_.machine().crosspoint("xp");
    ASSERT_TRUE(xp);
    for (auto& chip : xp->devices())
        chip->clearReceived();
    ASSERT_EQ(DDLLDigInit(4, 7, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(7, 90)}; // camera 7: chip 1 (0x96), input 1
    ASSERT_EQ(DDLLDigReq(4, 1, items.data(), 0), 0);
    TVideoOut d{};
    bool seen = host_.runWithWorkers(
        [&] { return DDLLGetVideoOut(4, &d, pixels_.data()) == 1 && code(d) && code(d)->camera == 38; }, 20000ms);
    EXPECT_TRUE(seen);
    auto first = [&](uint8_t address) {
        for (auto& chip : xp->devices())
            if (chip->address() == address)
                return chip->received();
        return std::vector<zel::hw::I2cTransfer>{};
    };
    const auto chip1 = first(0x96);
    ASSERT_GE(chip1.size(), 3u);
    // Set-up: outputs 0 and 1 disconnected.
    EXPECT_EQ(chip1[0].bytes, (std::vector<uint8_t>{0x00, 0x1B}));
    EXPECT_EQ(chip1[1].bytes, (std::vector<uint8_t>{0x20, 0x1B}));
    bool connect = false;
    for (auto& t : chip1)
        connect = connect || t.bytes == std::vector<uint8_t>{0x00, 0x19 + 32};
    EXPECT_TRUE(connect);
    // Chip 0 (connected before) loses output 0.
    bool disconnect = false;
    const auto chip0 = first(0x90);
    for (size_t i = 2; i < chip0.size(); ++i)
        disconnect = disconnect || chip0[i].bytes == std::vector<uint8_t>{0x00, 0x1B};
    EXPECT_TRUE(disconnect);
    EXPECT_EQ(xp->connectedInput(0), 7);
}

// Mode 7 with the driver's worker run late by the scheduler, by 1 to 40 ms: whenever the
// crosspoint's words go out, each picture shows the camera its tag names.
TEST_F(BoardPicture, CrosspointSwitchedLateNeverShowsAnotherCameraUnderTheTag) {
    ASSERT_EQ(DDLLDigInit(4, 7, 0, 0, 0, 0), 0);
    std::vector<TDigReq> items = {item(3, 3), item(4, 4)}; // cameras 34 and 35, both on chip 0
    ASSERT_EQ(DDLLDigReq(4, 2, items.data(), 0), 0);
    TVideoOut d{};
    ASSERT_TRUE(host_.runWithWorkers([&] { return DDLLGetVideoOut(4, &d, pixels_.data()) == 1; }, 20000ms));
    std::map<uint32_t, int> frames, wrong;
    const auto fetchAll = [&] {
        while (DDLLGetVideoOut(4, &d, pixels_.data()) == 1) {
            const auto c = code(d);
            ++frames[d.Tag];
            wrong[d.Tag] += !c || c->camera != 31 + int(d.Tag);
        }
    };
    // The worker does its work only when let go: after each millisecond, or after `late` ones.
    const auto run = [&](int ms, int late) {
        zel::kernel::holdSystemThreads();
        for (int t = 1; t <= ms; ++t) {
            zel::kernel::advanceTime(1ms);
            if (t % late == 0) {
                zel::kernel::letGoSystemThreads();
                zel::kernel::holdSystemThreads();
            }
            fetchAll();
        }
        zel::kernel::letGoSystemThreads();
    };
    for (int late = 1; late <= 40; ++late)
        run(120, late);
    for (uint32_t tag : {3u, 4u}) {
        EXPECT_GT(frames[tag], 40) << "tag " << tag;
        EXPECT_EQ(wrong[tag], 0) << "tag " << tag << " of " << frames[tag];
    }
}

} // namespace
