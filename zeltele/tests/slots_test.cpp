// Slot rules, repetition on a fake clock, the byte writer, and the open / close steps of the
// library over a fake machine.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <thread>

#include "check_bytes.h"
#include "tele_test_rig.h"
#include "zeltele/tele_library.h"

namespace zeltele::test {
namespace {

// Times (ms after the first pass) of the passes that sent something, over `passes` passes 250 ms
// apart; `frames` collects what went out.
std::vector<uint64_t> sendTimes(Rig& rig, int passes, std::vector<std::string>* frames = nullptr) {
    std::vector<uint64_t> times;
    // Times count from the clock as it stands on entry, so after an earlier pass they measure the
    // distance from that pass.
    const uint64_t start = rig.clock.now;
    for (int i = 0; i < passes; ++i) {
        // The first pass runs without a delay, so twelve passes span 2750 ms.
        auto out = rig.passAfter(i == 0 ? 0 : 250);
        // A pass that sends several frames counts as one time, which lets a test compare the
        // number of frames with the number of sending passes.
        if (!out.empty())
            times.push_back(rig.clock.now - start);
        if (frames)
            frames->insert(frames->end(), out.begin(), out.end());
    }
    return times;
}

std::vector<uint64_t> gaps(const std::vector<uint64_t>& t) {
    // The result is one shorter than the input and empty for no time or a single one, so callers
    // first assert how many times they have.
    std::vector<uint64_t> g;
    for (size_t i = 1; i < t.size(); ++i)
        g.push_back(t[i] - t[i - 1]);
    return g;
}

TEST(ZelTeleSlots, PelcoDMoveRepeatsEvery500To750UntilTheStopReplacesIt) {
    Rig rig;
    const TTeleCommand r = camera(3, 5);
    EXPECT_TRUE(rig.core.writeTele(r, tfPanLeft));
    std::vector<std::string> frames;
    // Twelve passes cover 0 to 2750 ms. Even at the longest gap of 750 ms the sends fall at 0,
    // 750, 1500 and 2250, hence at least four.
    const auto times = sendTimes(rig, 12, &frames);
    ASSERT_GE(times.size(), 4u);
    // A repeat can only leave on a pass, and passes are 250 ms apart, so an interval of 500 ms may
    // show as 500 or as one pass more.
    for (uint64_t g : gaps(times)) {
        EXPECT_GE(g, 500u);
        EXPECT_LE(g, 750u);
    }
    for (const auto& f : frames)
        EXPECT_EQ(f, "FF 05 00 04 1F 00 28");
    rig.core.writeTele(r, tfStop);
    // The stop goes out on the very next pass instead of waiting for the repeat to fall due, and
    // the quiet passes after it show that it is sent once.
    EXPECT_EQ(rig.passAfter(250), std::vector<std::string>{"FF 05 00 00 00 00 05"});
    EXPECT_TRUE(sendTimes(rig, 12).empty());
}

TEST(ZelTeleSlots, RepeatIntervalsPerProtocol) {
    struct Case {
        uint8_t protocol;
        int32_t code;
        uint64_t minGap, maxGap; // 0, 0: sent once
    };
    const Case cases[] = {
        {7, tfPanLeft, 250, 250},   {8, tfPanLeft, 1000, 1250}, {9, tfTiltUp, 1000, 1250},
        {5, tfPanLeft, 0, 0},       {10, tfUpLeft, 0, 0},       {2, tfIrisOpen, 500, 750},
        {11, tfFocusFar, 500, 750}, {14, tfPanRight, 0, 0},     {15, tfDownRight, 0, 0},
        {3, tfPresetGo, 0, 0},      {11, tfStop, 0, 0},         {3, tfGotoPosition, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.protocol) << " code " << c.code);
        // A new rig for each case keeps a repeat of one protocol from showing up in the times of
        // the next.
        Rig rig;
        rig.core.writeTele(camera(c.protocol, 5), c.code);
        // Sixteen passes cover 3750 ms, enough for sends at 0, 1250, 2500 and 3750 in the slowest
        // case.
        const auto times = sendTimes(rig, 16);
        if (c.maxGap == 0) {
            EXPECT_EQ(times.size(), 1u);
            continue;
        }
        ASSERT_GE(times.size(), 3u);
        for (uint64_t g : gaps(times)) {
            EXPECT_GE(g, c.minGap);
            EXPECT_LE(g, c.maxGap);
        }
    }
}

TEST(ZelTeleSlots, ZoomWaitsWhileAMoveRepeatsAndTheMoveStays) {
    Rig rig;
    const TTeleCommand r = camera(2, 5);
    rig.core.writeTele(r, tfPanLeft);
    rig.passAfter(0);
    rig.core.writeTele(r, tfZoomTele);
    // The zoom is kept in its own slot, so the main code is still the pan after the write.
    EXPECT_EQ(rig.core.cam(r).MainCode, tfPanLeft);
    std::vector<std::string> frames;
    sendTimes(rig, 8, &frames);
    for (const auto& f : frames)
        EXPECT_EQ(f, "A0 05 00 04 1F 12 AF 03");
    // The stop is served, does not re-arm, and the zoom goes out in the same pass.
    rig.core.writeTele(r, tfStop);
    // The order matters here: the main command is served first, and the zoom held back behind the
    // move follows it without waiting for another pass.
    EXPECT_EQ(rig.passAfter(250),
              (std::vector<std::string>{"A0 05 00 00 00 00 AF 0A", "A0 05 00 20 00 00 AF 2A"}));
}

TEST(ZelTeleSlots, LensCommandDropsAWaitingNonMoveMainCommand) {
    Rig rig;
    TTeleCommand r = camera(3, 5);
    r.SubCommand = 4;
    rig.core.writeTele(r, tfPresetGo);
    // No pass runs between the two writes, so the preset is still unsent when the zoom arrives.
    // Unlike the pan in the test above it is discarded, and just the zoom frame goes out.
    rig.core.writeTele(r, tfZoomTele);
    EXPECT_EQ(rig.passAfter(1), std::vector<std::string>{"FF 05 00 20 00 00 25"});
}

TEST(ZelTeleSlots, ZoomCommandCopiesOnlyTheCameraIdentity) {
    Rig rig;
    TTeleCommand first = camera(3, 5, 77, 66);
    first.SubCommand = 9;
    first.ZoomPos = 1234;
    // The lens stop fills the zoom record with all fields of its command. The later zoom replaces
    // the code but leaves these speeds, the sub-command and the zoom position in place.
    rig.core.writeTele(first, tfLensStop);
    TTeleCommand second = camera(3, 5, 11, 22);
    rig.core.writeTele(second, tfZoomWide);
    const TTeleCommand& z = rig.core.cam(first).ZoomCmd;
    EXPECT_EQ(z.PanSpeed, 77);
    EXPECT_EQ(z.TiltSpeed, 66);
    EXPECT_EQ(z.SubCommand, 9);
    EXPECT_EQ(z.ZoomPos, 1234);
    EXPECT_EQ(rig.core.cam(first).ZoomCode, tfZoomWide);

    // With no earlier lens stop the fields that are not copied stay zero: the 11 and 22 of the
    // second command do not arrive, its protocol, address and port do.
    Rig fresh;
    fresh.core.writeTele(second, tfZoomTele);
    const TTeleCommand& f = fresh.core.cam(second).ZoomCmd;
    EXPECT_EQ(f.Protocol, 3);
    EXPECT_EQ(f.Address, 5);
    EXPECT_EQ(f.ComPort, 1);
    EXPECT_EQ(f.PanSpeed, 0);
    EXPECT_EQ(f.TiltSpeed, 0);
}

TEST(ZelTeleSlots, LensStopWakesAndGoesOutAtTheNextPass) {
    Rig rig;
    const TTeleCommand r = camera(3, 5);
    EXPECT_TRUE(rig.core.writeTele(r, tfZoomTele));
    EXPECT_TRUE(rig.core.writeTele(r, tfStop));
    // The lens stop replaces the zoom and drops the waiting stop.
    EXPECT_TRUE(rig.core.writeTele(r, tfLensStop));
    // Stop and lens stop have the same bytes in Pelco-D, so it is the count of one frame that
    // proves the waiting stop was dropped.
    EXPECT_EQ(rig.passAfter(250), std::vector<std::string>{"FF 05 00 00 00 00 05"});
}

TEST(ZelTeleSlots, FastraxStopIsSentOnceAndHoldsBackAZoom) {
    Rig rig;
    const TTeleCommand r = camera(11, 5);
    rig.core.writeTele(r, tfStop);
    EXPECT_EQ(rig.passAfter(1), std::vector<std::string>{"A5 05 10 0D 88 55 A4"});
    rig.core.writeTele(r, tfZoomWide);
    std::vector<std::string> frames;
    // The first of these passes runs at the same clock time as the pass that sent the stop, so
    // times[0] is the distance from the stop. Four passes reach 750 ms, just far enough for the
    // latest allowed send.
    const auto times = sendTimes(rig, 4, &frames);
    ASSERT_FALSE(times.empty());
    EXPECT_GE(times[0], 500u);
    EXPECT_LE(times[0], 750u);
    EXPECT_EQ(frames[0], "A5 05 10 4B 88 55 E2");
}

TEST(ZelTeleSlots, PelcoMenuOffRepeatsTheWholeKeyUntilReplaced) {
    Rig rig;
    TTeleCommand r = camera(3, 5);
    r.SubCommand = 0x00;
    rig.core.writeTele(r, tfMenuKey);
    std::vector<std::string> frames;
    const auto times = sendTimes(rig, 8, &frames);
    // Eight passes cover 1750 ms; with gaps of 750 the sends fall at 0, 750 and 1500.
    ASSERT_GE(times.size(), 3u);
    for (uint64_t g : gaps(times)) {
        EXPECT_GE(g, 500u);
        EXPECT_LE(g, 750u);
    }
    // One menu key is four frames, and each repeat sends all four in the same pass.
    EXPECT_EQ(frames.size(), 4 * times.size());
    // The tilt takes the menu key's place in the main slot, and the stop then ends the tilt, so
    // silence afterwards means neither repeat is left.
    rig.core.writeTele(r, tfTiltUp);
    rig.passAfter(250);
    rig.core.writeTele(r, tfStop);
    rig.passAfter(250);
    EXPECT_TRUE(sendTimes(rig, 8).empty());
}

TEST(ZelTeleSlots, AbsolutePositionEndsAWaitingZoomRepeat) {
    Rig rig;
    TTeleCommand r = camera(3, 5);
    rig.core.writeTele(r, tfZoomTele);
    rig.passAfter(1);
    r.ZoomPos = 100;
    rig.core.writeTele(r, tfGotoPosition);
    // The position command alone accounts for three frames on this pass. The eight passes that
    // follow span 1750 ms, so a zoom repeat that was still armed would have time to show.
    EXPECT_EQ(rig.passAfter(250).size(), 3u);
    EXPECT_TRUE(sendTimes(rig, 8).empty());
}

TEST(ZelTeleSlots, IrisRepeatEndsWithAZoomCommand) {
    Rig rig;
    const TTeleCommand r = camera(2, 5);
    rig.core.writeTele(r, tfIrisOpen);
    EXPECT_EQ(rig.passAfter(1), std::vector<std::string>{"A0 05 04 00 00 00 AF 0E"});
    // The lens stop lands in the slot the zoom uses, yet it also ends the iris repeat: over eight
    // passes its single frame is all that goes out.
    rig.core.writeTele(r, tfLensStop);
    std::vector<std::string> frames;
    sendTimes(rig, 8, &frames);
    EXPECT_EQ(frames, std::vector<std::string>{"A0 05 00 00 00 00 AF 0A"});
}

TEST(ZelTeleSlots, CommandsOfCamerasOnOtherPortsGoToTheirOwnPort) {
    Rig rig;
    // Port 4 is written first but port 2 is expected first, because a pass visits the cameras in
    // port order and not in the order of the commands.
    rig.core.writeTele(camera(3, 5, 50, 30, 4), tfStop);
    rig.core.writeTele(camera(3, 5, 50, 30, 2), tfStop);
    rig.passAfter(1);
    EXPECT_EQ(rig.out.ports, (std::vector<int>{2, 4}));
}

// --- byte writer ---

class FakeLine final : public SerialLine {
  public:
    explicit FakeLine(std::shared_ptr<std::vector<uint8_t>> sink) : sink_(std::move(sink)) {}
    int outputQueue() override { return queue; }
    void writeByte(uint8_t b) override { sink_->push_back(b); }
    // The fill level reported to the writer; tests set it by hand, and writing a byte does not
    // change it.
    int queue = 0;

  private:
    // Shared with the test, because the line itself belongs to the port table or the library and
    // the bytes must outlive it.
    std::shared_ptr<std::vector<uint8_t>> sink_;
};

TEST(ZelTeleByteWriter, WaitsForRoomAndDropsTheByteAfter100Tries) {
    std::vector<std::string> log;
    FakeClock clock(log);
    auto sink = std::make_shared<std::vector<uint8_t>>();
    FakeLine line(sink);
    // Seven waiting bytes are the most that still let a byte through at once; at eight the writer
    // starts to sleep and try again.
    line.queue = 7;
    WriteComByte(line, 0x11, clock);
    line.queue = -1; // a device that cannot tell is not held up
    WriteComByte(line, 0x22, clock);
    EXPECT_EQ(*sink, (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(clock.shortSleeps, 0);
    line.queue = 8;
    WriteComByte(line, 0x33, clock);
    // The queue never drains here, so after 100 short sleeps the writer gives up: 33 is missing
    // from the sink and the call still returns.
    EXPECT_EQ(sink->size(), 2u);
    EXPECT_EQ(clock.shortSleeps, 100);
}

TEST(ZelTeleByteWriter, FramesFromTwoThreadsNeverInterleave) {
    SteadyTeleClock clock;
    auto sink = std::make_shared<std::vector<uint8_t>>();
    // Every line writes into the one sink, which has no lock of its own. The test relies on the
    // port table to keep the two writers apart for a whole frame.
    ComPortTable ports(
        clock, [&](int, const zel::serial::LineSettings&) { return std::make_unique<FakeLine>(sink); });
    ASSERT_TRUE(ports.open(3, {}));
    const Frame a = pelcoDFrame(1, 0x00, 0x04, 0x1F, 0x00);
    const Frame b = pelcoDFrame(2, 0x00, 0x02, 0x1F, 0x00);
    auto writer = [&](const Frame& f) {
        for (int i = 0; i < 2000; ++i)
            ports.writeFrame(3, f.bytes());
    };
    std::thread t1(writer, a), t2(writer, b);
    t1.join();
    t2.join();
    // Two writers of 2000 frames with 7 bytes each make 28000 bytes. This assertion comes first
    // because the loop cuts the sink into blocks of seven and would run past the end of a broken
    // length.
    ASSERT_EQ(sink->size(), 4000u * 7);
    for (size_t i = 0; i < sink->size(); i += 7) {
        const std::vector<uint8_t> f(sink->begin() + i, sink->begin() + i + 7);
        // A foreign byte inside a frame spoils its layout or its sum, and the address test then
        // accepts just the two cameras that were sent.
        ASSERT_TRUE(isPelcoD(f)) << "at " << i;
        ASSERT_TRUE(f[1] == 1 || f[1] == 2);
    }
}

// --- the library's open, close and command steps over a fake machine ---

class FakePlatform final : public TelePlatform {
  public:
    std::unique_ptr<SerialLine> openLine(int com, const zel::serial::LineSettings& line) override {
        // Counted before the failure switch is looked at, so refused attempts are included and a
        // test can tell a retry from a remembered failure.
        ++opens;
        openedCom = com;
        lastLine = line;
        if (failOpen)
            return nullptr;
        return std::make_unique<FakeLine>(sink);
    }
    // Hands out a pointer into the vector, which the platform keeps, so the vector must not be
    // resized while a library uses it.
    void* mapAxisBlock() override { return axisFails ? nullptr : block.data(); }
    void setWake() override {
        std::lock_guard l(m);
        ++wakes;
        cv.notify_all();
    }
    void resetWake() override {}
    void waitWake(uint32_t ms) override {
        std::unique_lock l(m);
        // Returns after ms at the latest even without a wake, so a sender thread comes round to
        // its next pass.
        cv.wait_for(l, std::chrono::milliseconds(ms));
    }
    // Cuts the sink into frames of one fixed length, so it suits tests with a single protocol. A
    // shorter rest at the end is left out, and frameBytes must not be zero or the loop would not
    // advance.
    std::vector<std::string> frames(size_t frameBytes) const {
        std::vector<std::string> out;
        for (size_t i = 0; i + frameBytes <= sink->size(); i += frameBytes)
            out.push_back(hexOf(std::span(sink->data() + i, frameBytes)));
        return out;
    }

    std::shared_ptr<std::vector<uint8_t>> sink = std::make_shared<std::vector<uint8_t>>();
    std::vector<int32_t> block = std::vector<int32_t>(kAxisZelMemBytes / 4, 0);
    int opens = 0, openedCom = -1, wakes = 0;
    bool failOpen = false, axisFails = false;
    zel::serial::LineSettings lastLine;
    std::mutex m;
    std::condition_variable cv;
};

// The library holds on to the clock and the platform, so it is declared last and destroyed first.
// The false keeps the sender thread from starting, and tests run serveTeleQueues themselves, which
// makes the bytes and counters predictable.
struct LibraryRig {
    std::vector<std::string> log;
    FakeClock clock{log};
    FakePlatform platform;
    TeleLibrary lib{clock, platform, false};
};

TEST(ZelTeleLibrary, FailedOpenIsNotReportedAsOpenLater) {
    LibraryRig rig;
    TTeleCommand r = camera(3, 5, 50, 30, 3);
    rig.platform.failOpen = true;
    EXPECT_EQ(rig.lib.open(&r, 0), -1);
    EXPECT_EQ(rig.lib.open(&r, 0), -1);
    // Two attempts at the platform show that the failed port was not entered as open; otherwise
    // the second call would have answered 0 without trying.
    EXPECT_EQ(rig.platform.opens, 2);
    rig.platform.failOpen = false;
    EXPECT_EQ(rig.lib.open(&r, 0), 0);
    EXPECT_EQ(rig.platform.openedCom, 3);
}

TEST(ZelTeleLibrary, OpenSendsStopAndLensStopAndSecondCameraSharesThePort) {
    LibraryRig rig;
    TTeleCommand first = camera(3, 5, 50, 30, 2);
    first.BaudCode = 19;
    TTeleCommand second = camera(3, 7, 50, 30, 2);
    // A different baud code on the same port: the line is already open at 19200, so this 2 has no
    // effect and the port is not opened again.
    second.BaudCode = 2;
    EXPECT_EQ(rig.lib.open(&first, 0), 0);
    EXPECT_EQ(rig.lib.open(&second, 0), 0);
    EXPECT_EQ(rig.platform.opens, 1);
    EXPECT_EQ(rig.platform.lastLine.baud, 19200u);
    // Each open sends a stop and a lens stop, which look alike in Pelco-D, hence two equal frames
    // per camera. They are sent inside open itself, as no sender runs here.
    EXPECT_EQ(rig.platform.frames(7),
              (std::vector<std::string>{"FF 05 00 00 00 00 05", "FF 05 00 00 00 00 05",
                                        "FF 07 00 00 00 00 07", "FF 07 00 00 00 00 07"}));
}

TEST(ZelTeleLibrary, LineSettingsFollowTheBaudCodeAndTheProtocolParity) {
    // The last two rows are codes without a rate of their own, 0 and 77; both fall back to 9600.
    const std::pair<uint8_t, uint32_t> bauds[] = {{1, 1200},   {2, 2400},   {4, 4800}, {9, 9600},
                                                  {19, 19200}, {38, 38400}, {0, 9600}, {77, 9600}};
    for (auto [code, baud] : bauds) {
        TTeleCommand r = camera(3, 1);
        r.BaudCode = code;
        EXPECT_EQ(lineSettingsFor(r).baud, baud) << int(code);
    }
    for (uint8_t p = 1; p <= 15; ++p) {
        const auto line = lineSettingsFor(camera(p, 1));
        // Even parity belongs to protocols 6 and 15 alone; the other thirteen use none.
        EXPECT_EQ(line.parity, p == 6 || p == 15 ? zel::serial::Parity::Even : zel::serial::Parity::None);
        EXPECT_EQ(line.dataBits, 8);
        EXPECT_EQ(line.stopBits, 1);
    }
}

TEST(ZelTeleLibrary, PanasonicOpenSendsItsTwoTextFrames) {
    LibraryRig rig;
    TTeleCommand r = camera(8, 5);
    EXPECT_EQ(rig.lib.open(&r, 0), 0);
    std::string all = hexOf(*rig.platform.sink);
    const std::string tail = expand("<RON:7>") + " " + expand("<RLM:0>");
    // Just the tail is compared, because the open may put other bytes on the line before the two
    // texts.
    EXPECT_EQ(all.substr(all.size() - tail.size()), tail);
    // The last entry in the clock's log is a wait, so the open ends with a pause after its final
    // text and not straight after the last byte.
    EXPECT_EQ(rig.log.back(), "wait 10");
}

TEST(ZelTeleLibrary, FastraxOpenSetsTheScalesForAllFastraxCameras) {
    LibraryRig rig;
    TTeleCommand r = camera(11, 5);
    // The second argument picks the scale: 2 gives 9600 by 2400 steps, 1 gives four times as many.
    // The scale is held once in the parameters, so the later open replaces it for all cameras of
    // this protocol.
    rig.lib.open(&r, 2);
    EXPECT_EQ(rig.lib.core().params().fastrax().PanSteps, 9600);
    EXPECT_EQ(rig.lib.core().params().fastrax().TiltSteps, 2400);
    EXPECT_EQ(rig.lib.core().cam(r).OpenFlags, 2);
    rig.lib.open(&r, 1);
    EXPECT_EQ(rig.lib.core().params().fastrax().PanSteps, 38400);
    EXPECT_EQ(rig.lib.core().params().fastrax().TiltSteps, 9600);
    EXPECT_EQ(rig.lib.core().params().fastrax().ZoomSteps, 16384);
}

TEST(ZelTeleLibrary, IpCameraOpenUsesItsSlotAndOpensNoPort) {
    LibraryRig rig;
    TTeleCommand r = camera(12, 1, 50, 30, 2);
    EXPECT_EQ(rig.lib.open(&r, 0), 0);
    EXPECT_EQ(rig.platform.opens, 0);
    // The slot is address * 32 + port, here 1 * 32 + 2 = 34. A slot has 32 words, so its stamp is
    // word 1088 of the block and the pan speed is the word after it.
    EXPECT_EQ(rig.lib.core().cam(r).AxisSlot, 34);
    EXPECT_TRUE(rig.platform.sink->empty());
    rig.lib.writeTele(&r, tfPanRight);
    rig.lib.core().serveTeleQueues();
    EXPECT_EQ(rig.platform.block[34 * 32 + 1], 50);
    EXPECT_EQ(rig.platform.block[34 * 32 + 0], kAxisStampWaiting);
}

TEST(ZelTeleLibrary, RefusesRecordsOutsideItsTables) {
    LibraryRig rig;
    TTeleCommand port32 = camera(3, 5, 50, 30, 32);
    TTeleCommand protocol0 = camera(0, 5), protocol16 = camera(16, 5);
    // Address 32 on port 0 would be slot 32 * 32 = 1024, which the open refuses.
    TTeleCommand farSlot = camera(12, 32, 50, 30, 0);
    EXPECT_EQ(rig.lib.open(nullptr, 0), -1);
    EXPECT_EQ(rig.lib.open(&port32, 0), -1);
    EXPECT_EQ(rig.lib.open(&protocol0, 0), -1);
    EXPECT_EQ(rig.lib.open(&protocol16, 0), -1);
    EXPECT_EQ(rig.lib.open(&farSlot, 0), -1);
    // The refusals come before the platform is asked for a line, so bad records leave no port
    // behind.
    EXPECT_EQ(rig.platform.opens, 0);
    EXPECT_EQ(rig.lib.writeTele(&port32, tfPanLeft), 0);
    EXPECT_EQ(rig.lib.writeTele(nullptr, tfPanLeft), 0);
    EXPECT_EQ(rig.lib.close(&port32), 0);
    EXPECT_EQ(rig.lib.close(nullptr), 0);
    // A refused write answers 0 like an accepted one; the missing wake is what tells them apart.
    EXPECT_EQ(rig.platform.wakes, 0);
    // This record is valid, so the -1 comes from the block that could not be mapped.
    rig.platform.axisFails = true;
    TTeleCommand ip = camera(12, 0, 50, 30, 0);
    EXPECT_EQ(rig.lib.open(&ip, 0), -1);
}

TEST(ZelTeleLibrary, CloseLosesLaterFramesAndAnIpRecordClosesTheSerialLineOfItsNumber) {
    LibraryRig rig;
    TTeleCommand r = camera(3, 5, 50, 30, 2);
    rig.lib.open(&r, 0);
    const size_t sent = rig.platform.sink->size();
    TTeleCommand ip = camera(12, 0, 50, 30, 2);
    // Close goes by the port number and does not look at the protocol, so this record for an IP
    // camera shuts the serial line that the Pelco-D camera is using.
    EXPECT_EQ(rig.lib.close(&ip), 0);
    rig.lib.writeTele(&r, tfPanLeft);
    // The command is still accepted and wakes the sender; its frame is lost later, when the pass
    // finds no open port.
    EXPECT_EQ(rig.platform.wakes, 1);
    rig.lib.core().serveTeleQueues();
    EXPECT_EQ(rig.platform.sink->size(), sent);
    // Open after close opens the port again.
    EXPECT_EQ(rig.lib.open(&r, 0), 0);
    EXPECT_EQ(rig.platform.opens, 2);
}

TEST(ZelTeleLibrary, SenderStartsWithTheFirstOpenAndServesCommands) {
    std::vector<std::string> log;
    SteadyTeleClock clock;
    FakePlatform platform;
    // Without the third argument the library runs its own sender, started by the first open. The
    // library is declared after the platform so that it goes first and the thread cannot outlive
    // the block it writes to.
    TeleLibrary lib(clock, platform);
    EXPECT_FALSE(lib.senderRunning());
    TTeleCommand r = camera(12, 0, 40, 30, 1);
    ASSERT_EQ(lib.open(&r, 0), 0);
    EXPECT_TRUE(lib.senderRunning());
    lib.writeTele(&r, tfTiltUp);
    // The sender takes the command within a pass or two; wait on the slot, not on time.
    for (int i = 0; i < 1000 && std::atomic_ref(platform.block[32 + 0]).load() != kAxisStampWaiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(std::atomic_ref(platform.block[32 + 0]).load(), kAxisStampWaiting);
    // Read after the stamp has been seen, since the data words are in place by the time the stamp
    // is; word 2 holds the tilt speed.
    EXPECT_EQ(std::atomic_ref(platform.block[32 + 2]).load(), 30);
}

} // namespace
} // namespace zeltele::test
