// ZelTest's signal meter link and the meter's reader in two real processes on the default
// installation: ZelTest (with the driver host and the simulated boards, in virtual time) serves
// "VIDDATA"; a small meter built from the meter's own reader asks for pictures of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "caphub/CapHub.h"
#include "common/VidDataHeader.h"
#include "sigmeter/CServerList.h"
#include "sigmeter/tests/block_hand.h"
#include "sigmeter/tests/video_server.h"
#include "platform/kernel/host.h"
#include "platform/os/machine_root.h"
#include "platform/os/process.h"
#include "platform/os/shared_memory.h"
#include "zeltest/tests/simulated_machine_fixture.h"

namespace zeltest_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kStandIn = "zel_sgm_standin";

// The scripted meter's report of lines mode ("lines sync V burst V width us curve N ..."): the pulse
// profile is drawn and sync, burst and width lie within the norms of the results table.
void ExpectLinesWithinNorms(const std::string& line) {
    double sync = 0, burst = 0, width = 0;
    int curve = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "lines sync %lf burst %lf width %lf curve %d", &sync, &burst, &width, &curve),
              4)
        << line;
    std::printf("%s\n", line.c_str());
    EXPECT_GT(curve, 50);
    EXPECT_GE(sync, 0.23);
    EXPECT_LE(sync, 0.31);
    EXPECT_GE(burst, 0.2);
    EXPECT_LE(burst, 0.3);
    EXPECT_GE(width, 4.5);
    EXPECT_LE(width, 5.0);
}

class MeterLink : public ZelTestOnSimulatedMachine {
  protected:
    void SetUp() override {
        ZelTestOnSimulatedMachine::SetUp();
        reportPath_ = (root.path() / "meter_report.txt").string();
    }
    void TearDown() override {
        unsetenv("ZEL_SGM_STANDIN");
        ZelTestOnSimulatedMachine::TearDown();
    }

    // ZelTest up on the default installation, its link pointed at the stand-in meter.
    void startZelTest() {
        ASSERT_TRUE(start({"-c"}));
        runStartPass();
        ASSERT_TRUE(boxes.empty()) << boxes[0].text;
        main().VidLink.Program = kStandIn;
        runChipsOnIdle();
    }
    // The first channel whose table entry is of board model `kind` (with `direct`, one on the board's
    // own input rather than behind a switcher).
    int channelOfKind(int kind, bool direct = false) {
        for (int e = 0; e < kChanRecCount; ++e) {
            ChanRec r;
            std::memcpy(&r, main().ChannelsCopy + e * sizeof r, sizeof r);
            if (r.Board != 0 && r.Kind == kind && (!direct || r.SwState == 0))
                return config().ChanBNC + e;
        }
        return -1;
    }
    // Runs ZelTest's loop until `done` holds or `seconds` of real time have passed.
    bool runUntil(const std::function<bool()>& done, int seconds = 60) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (!done() && Clock::now() < deadline)
            program->app().runOnce(false);
        return done();
    }
    // The meter program that ZelTest started (by its file name), -1 when none runs.
    static pid_t meterPid(const std::string& name = kStandIn) {
        for (const auto& p : zel::os::processList())
            if (p.imagePath.filename() == name)
                return p.pid;
        return -1;
    }
    std::vector<std::string> report() {
        std::ifstream in(reportPath_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    std::string reportPath_;
};

// Channel changes, grey and colour, fields and frames, widths 896 and 768; the meter ends the link.
TEST_F(MeterLink, ServesEveryKindOfRequestUntilTheMeterLeaves) {
    startZelTest();
    const int decoded = channelOfKind(kModelKappa4), raw = channelOfKind(kModelKappa1);
    ASSERT_GT(decoded, 0);
    ASSERT_GT(raw, 0);
    std::ostringstream script;
    script << reportPath_ << " " << decoded << ",0,0,3 " << decoded << ",1,0,2 " << decoded << ",0,1,2 "
           << decoded << ",1,1,2 " << raw << ",0,0,2 meter";
    setenv("ZEL_SGM_STANDIN", script.str().c_str(), 1);
    main().BuVS->Click();
    ASSERT_EQ(main().VidLink.VidLinkState, 1);
    EXPECT_FALSE(main().BuVS->Enabled);
    ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 2; }));
    const pid_t pid = meterPid();
    ASSERT_GT(pid, 0);
    // The meter leaves on its own after its script; ZelTest then lets the memory go.
    ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 0; }, 120));
    EXPECT_EQ(zel::os::waitProgram(pid, 10000), 0);
    EXPECT_EQ(main().VidLink.Block, nullptr);
    EXPECT_TRUE(main().BuVS->Enabled);
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;

    const auto lines = report();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "range " + std::to_string(config().ChanBNC) + " " + std::to_string(config().ChanLast));
    std::map<std::string, int> kinds; // "channel width height" -> pictures
    std::set<std::string> codes;      // camera codes of the decoded channel's grey pictures
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("missing", 0), std::string::npos) << line;
        int ch, w, h, kind, code;
        if (std::sscanf(line.c_str(), "picture %d %d %d %d %d", &ch, &w, &h, &kind, &code) != 5)
            continue;
        EXPECT_EQ(kind, 1) << line;
        ++kinds[std::to_string(ch) + " " + std::to_string(w) + " " + std::to_string(h)];
        if (ch == decoded && w == 896)
            codes.insert(std::to_string(code));
    }
    // Fields of 256 lines, frames woven from two fields (shown 576 high); the raw channel's lines
    // carry no picture code.
    const std::string d = std::to_string(decoded) + " ", r = std::to_string(raw) + " ";
    EXPECT_EQ(kinds[d + "896 256"], 3);
    EXPECT_EQ(kinds[d + "896 576"], 2);
    EXPECT_EQ(kinds[d + "768 256"], 2);
    EXPECT_EQ(kinds[d + "768 576"], 2);
    EXPECT_EQ(kinds[r + "896 256"], 2);
    EXPECT_EQ(codes.size(), 1u);
    EXPECT_NE(*codes.begin(), "-1");
    EXPECT_TRUE(contains(lines, "detached cleanly"));
}

// ZelTest closing ends the link: the meter sees the end mark and closes.
TEST_F(MeterLink, ClosingZelTestEndsTheMeter) {
    startZelTest();
    const int decoded = channelOfKind(kModelKappa4);
    setenv("ZEL_SGM_STANDIN", (reportPath_ + " " + std::to_string(decoded) + ",0,0,2 zeltest").c_str(), 1);
    main().BuVS->Click();
    ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 2; }));
    const pid_t pid = meterPid();
    ASSERT_TRUE(runUntil([&] {
        const auto lines = report();
        return std::count_if(lines.begin(), lines.end(),
                             [](auto& l) { return l.rfind("picture", 0) == 0; }) >= 2;
    }));
    closeMain();
    EXPECT_EQ(main().VidLink.VidLinkState, 0);
    EXPECT_EQ(main().VidLink.Block, nullptr);
    EXPECT_EQ(zel::os::waitProgram(pid, 20000), 0);
    const auto lines = report();
    EXPECT_TRUE(contains(lines, "closed by zeltest"));
    EXPECT_TRUE(contains(lines, "detached cleanly"));
}

// The button starts the meter program itself (its window offscreen): it attaches, asks for pictures and
// closes cleanly when ZelTest closes.
TEST_F(MeterLink, ButtonStartsTheMeterProgramWhichEndsWithZelTest) {
    ASSERT_TRUE(start({"-c"}));
    runStartPass();
    ASSERT_TRUE(boxes.empty()) << boxes[0].text;
    runChipsOnIdle();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    main().BuVS->Click();
    ASSERT_EQ(main().VidLink.VidLinkState, 1);
    ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 2; }));
    const pid_t pid = meterPid("ZEL_SGM");
    ASSERT_GT(pid, 0);
    // The meter asks for a channel of the installation.
    ASSERT_TRUE(runUntil([&] { return main().VidLink.VidReqActive != 0; }));
    closeMain();
    EXPECT_EQ(main().VidLink.VidLinkState, 0);
    EXPECT_EQ(zel::os::waitProgram(pid, 20000), 0);
}

// The meter program on the default installation's single-chip board in lines mode, for each camera
// straight on the board: the pulse profile is drawn, the sync, burst and width readings lie within
// the norms of the results table, and the table shows the resolution of both response types. The
// meter then closes from its own side, each way a user can; ZelTest sees the link end, stays up and
// starts the meter again.
TEST_F(MeterLink, MeterMeasuresLinesAndClosesFromItsOwnSide) {
    startZelTest();
    main().VidLink.Program = "zel_sgm_scripted";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A camera straight on the single-chip board, for which ZelTest sets the ADC flag, so that the
    // chip hands over whole lines: the board's channel is moved from the crosspoint's output (input
    // 0, which nothing is switched to) to the camera on its second input.
    const int raw = channelOfKind(kModelKappa1, true);
    ASSERT_GT(raw, 0);
    struct Run {
        const char* end;
        int input; // cam16 on input 1, cam17 (with noise) on input 2
        bool lines;
    };
    for (const Run& run : {Run{"close", 1, true}, Run{"escape", 1, false}, Run{"closebox", 1, false},
                           Run{"close", 2, true}}) {
        SCOPED_TRACE(std::string(run.end) + " input " + std::to_string(run.input));
        const char* end = run.end;
        const bool lines = run.lines;
        main().ChannelsCopy[(raw - config().ChanBNC) * sizeof(ChanRec) + offsetof(ChanRec, Input)] =
            static_cast<uint8_t>(run.input);
        std::filesystem::remove(reportPath_);
        setenv("ZEL_SGM_SCRIPTED",
               (reportPath_ + " " + std::to_string(raw) + (lines ? " lines " : " none ") + end).c_str(), 1);
        main().BuVS->Click();
        ASSERT_EQ(main().VidLink.VidLinkState, 1);
        ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 2; }));
        const pid_t pid = meterPid("zel_sgm_scripted");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 0; }, 150));
        EXPECT_EQ(zel::os::waitProgram(pid, 20000), 0);
        EXPECT_EQ(main().VidLink.Block, nullptr);
        EXPECT_TRUE(main().BuVS->Enabled);
        EXPECT_TRUE(boxes.empty()) << boxes[0].text;
        const auto got = report();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), "up viddata");
        EXPECT_EQ(got.back(), "closed");
        if (!lines)
            continue;
        ASSERT_GE(got.size(), 3u);
        ExpectLinesWithinNorms(got[1]);
        int type1 = 0, type2 = 0;
        const size_t types = got[1].find(" type1 ");
        ASSERT_NE(types, std::string::npos) << got[1];
        ASSERT_EQ(std::sscanf(got[1].c_str() + types, " type1 %d type2 %d", &type1, &type2), 2) << got[1];
        // The cameras' 5 MHz band keeps both responses above -12 dB to the axis end (592 TV lines at a
        // width of 768, 693 at 896); the bar response reads from the bar lines of the test pattern.
        EXPECT_GE(type1, 550);
        EXPECT_GE(type2, 550);
        EXPECT_LE(type2, 700);
    }
    closeMain();
}

// The meter program on its own, without ZelTest: its network source against the simulated video
// server shows the live picture and the cameras mode's sharpness, and the program closes cleanly (its sources
// stopped and joined before the windows go, or it would not end with 0).
TEST(MeterOnItsOwn, ShowsTheVideoServerAndClosesCleanly) {
    zel::os::ScopedMachineRoot root;
    sgm::test::VideoServer server({"--cameras", "0-3"});
    const int port = server.port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(SaveServerRows({{"127.0.0.1", "", "524288", std::to_string(port)}}));
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string report = (root.path() / "report.txt").string();
    const auto meter = zel::os::startProgram(std::string(ZEL_BIN_DIR) + "/zel_sgm_scripted",
                                             {report, "3", "cameras", "closebox"}, false);
    ASSERT_TRUE(meter.started) << meter.error;
    const auto code = zel::os::waitProgram(meter.pid, 120000);
    server.Stop();
    EXPECT_EQ(code, std::optional<int>(0));
    std::ifstream text(report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "up network");
    int shown = 0;
    double sharpness = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "shown %d sharpness %lf", &shown, &sharpness), 2) << lines[1];
    EXPECT_GE(shown, 10);
    EXPECT_GT(sharpness, 0.0);
    EXPECT_LE(sharpness, 100.0);
    EXPECT_EQ(lines[2], "closed");
}

// ZelTest's side alone, with the test as the meter: a channel outside the range stops the capture
// and delivers nothing; the colour bit asks for 768-pixel colour pictures with the meter's filter.
TEST_F(MeterLink, ServesOnlyChannelsInRange) {
    startZelTest();
    setenv("ZEL_SGM_STANDIN", "absent", 1);
    main().BuVS->Click();
    auto meter = zel::os::SharedMemory::open(kVidDataName, kVidDataBytes);
    ASSERT_TRUE(meter);
    void* v = meter->data();
    EXPECT_EQ(VID_WORD(v, WriterMark).load(), kVidWriterPresent);
    EXPECT_EQ(VID_WORD(v, FirstChan).load(), config().ChanBNC);
    VID_WORD(v, ReaderMark).store(kVidReaderPresent);
    ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 2; }));
    const int decoded = channelOfKind(kModelKappa4);
    VID_WORD(v, ReqChan).store(decoded);
    VID_WORD(v, ReqOptions).store(1 << 16 | 3);
    ASSERT_TRUE(runUntil([&] { return VID_WORD(v, FrameReady).load() == 2; }));
    EXPECT_EQ(VID_WORD(v, FrameChan).load(), decoded);
    EXPECT_EQ(VID_WORD(v, FrameWidth).load(), 768);
    EXPECT_NE(VID_WORD(v, FrameColour).load(), 0);
    EXPECT_EQ(VID_WORD(v, SourceMode).load(), 1);
    EXPECT_EQ(main().VidLink.VidReqItems[0].Filter, 3);
    VID_WORD(v, ReqChan).store(0);
    VID_WORD(v, FrameReady).store(0);
    for (int i = 0; i < 200; ++i)
        program->app().runOnce(false);
    EXPECT_EQ(main().VidLink.VidReqActive, 0);
    EXPECT_EQ(VID_WORD(v, FrameReady).load(), 0);
    VID_WORD(v, ReaderMark).store(kVidLinkEnd);
    ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 0; }));
    EXPECT_EQ(VID_WORD(v, WriterMark).load(), 0);
}

// Random words from the other side crash neither ZelTest nor the meter.
TEST_F(MeterLink, HostileWriterCrashesNeitherSide) {
    std::mt19937 rng(1234);
    auto randomWords = [&](void* v, bool asMeter) {
        int32_t* w = static_cast<int32_t*>(v);
        const int first = asMeter ? 4 : 1;
        for (int i = first; i < 16; ++i)
            if (i != 0 && !(asMeter && i == 4)) {
                const uint32_t x = rng();
                // Now and then a plausible value, so both sides go past their first checks.
                w[i] = (x & 3) == 0 ? int32_t(x % 8) : (x & 3) == 1 ? int32_t(rng() % 2048) : int32_t(rng());
            }
        if (rng() % 2)
            w[8] = 2;
    };

    // The meter against a hostile ZelTest: sizes, kinds and marks at random, pictures of noise.
    {
        std::string error;
        auto mem = zel::os::SharedMemory::create(kVidDataName, kVidDataBytes, &error);
        ASSERT_TRUE(mem) << error;
        void* v = mem->data();
        for (size_t i = 0; i < 200000; ++i)
            VidPicture(v)[i] = uint8_t(rng());
        VID_WORD(v, WriterMark).store(kVidWriterPresent);
        const auto started = zel::os::startProgram(kStandIn, {reportPath_, "hostile"}, false);
        ASSERT_TRUE(started.started) << started.error;
        ASSERT_TRUE([&] {
            for (int i = 0; i < 5000 && VID_WORD(v, ReaderMark).load() != kVidReaderPresent; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return VID_WORD(v, ReaderMark).load() == kVidReaderPresent;
        }());
        for (const auto end = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < end;) {
            randomWords(v, false);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        VID_WORD(v, WriterMark).store(kVidLinkEnd);
        EXPECT_EQ(zel::os::waitProgram(started.pid, 60000), 0);
        EXPECT_EQ(VID_WORD(v, ReaderMark).load(), kVidLinkEnd);
        const auto lines = report();
        EXPECT_TRUE(contains(lines, "closed by zeltest"));
        EXPECT_TRUE(contains(lines, "detached cleanly"));
    }

    // ZelTest against a hostile meter: requests at random while ZelTest serves them.
    startZelTest();
    setenv("ZEL_SGM_STANDIN", "absent", 1);
    main().BuVS->Click();
    ASSERT_EQ(main().VidLink.VidLinkState, 1);
    auto meter = zel::os::SharedMemory::open(kVidDataName, kVidDataBytes);
    ASSERT_TRUE(meter);
    void* v = meter->data();
    VID_WORD(v, ReaderMark).store(kVidReaderPresent);
    ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 2; }));
    for (int round = 0; round < 400; ++round) {
        randomWords(v, true);
        VID_WORD(v, ReaderMark).store(kVidReaderPresent);
        for (int i = 0; i < 5; ++i)
            program->app().runOnce(false);
    }
    VID_WORD(v, ReaderMark).store(kVidLinkEnd);
    ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 0; }));
    EXPECT_TRUE(main().BuVS->Enabled);
    closeMain();
}

// The test as a hostile meter: it reaches "VIDDATA" only through the block's descriptor (a view of a
// block cut short faults whoever touches it), greets ZelTest, asks for a channel and takes each
// picture, while it cuts, toggles or makes the block anew under ZelTest.
class HostileReader {
  public:
    HostileReader() : block_(zel::os::SharedMemory::open(kVidDataName, kVidDataBytes)) {}
    bool Open() const { return block_ != nullptr; }
    void Set(size_t offset, int32_t value) { block_->writeAt(offset, &value, sizeof value); }
    // A header word, or -1 while the block does not hold it.
    int32_t Get(size_t offset) const {
        int32_t value = -1;
        return block_->readAt(offset, &value, sizeof value) == sizeof value ? value : -1;
    }
    // Takes the picture on offer, if any; true when it took one.
    bool Take() {
        if (Get(offsetof(VidDataHeader, FrameReady)) != 2)
            return false;
        Set(offsetof(VidDataHeader, FrameReady), 0);
        ++taken;
        return true;
    }
    uint64_t taken = 0;

  private:
    std::unique_ptr<zel::os::SharedMemory> block_;
};

// One hostile meter's doings while ZelTest serves: `serve` runs ZelTest's loop for that long and
// takes the pictures offered.
struct ReaderHostility {
    const char* name;
    void (*act)(const std::function<void(std::chrono::milliseconds)>& serve);
    bool linkEnds; // the block is gone for good: ZelTest ends the link by itself
    bool keepsOn;  // ZelTest's own block stays whole: it serves pictures all the while
};

const ReaderHostility kHostileReaders[] = {
    {"cut to 0 and back",
     [](const auto& serve) {
         viddata_test::CutBlock(0);
         serve(std::chrono::milliseconds(300));
         viddata_test::CutBlock(kVidDataBytes);
         serve(std::chrono::milliseconds(300));
     },
     false, false},
    {"size toggled between 0 and full",
     [](const auto& serve) {
         viddata_test::BlockHand hand(viddata_test::ToggleSize);
         serve(std::chrono::seconds(2));
         EXPECT_TRUE(hand.Stop());
         viddata_test::CutBlock(kVidDataBytes);
     },
     false, false},
    {"cut to 0 for good", [](const auto&) { viddata_test::CutBlock(0); }, true, false},
    {"unlinked and made anew",
     [](const auto& serve) {
         ::shm_unlink(zel::os::detail::shmName("mem", kVidDataName).c_str());
         const auto fresh = zel::os::SharedMemory::create(kVidDataName, kVidDataBytes);
         EXPECT_TRUE(fresh && !fresh->alreadyExisted());
         serve(std::chrono::seconds(2));
     },
     false, true},
};

// A hostile meter cuts the block to 0 bytes and back, toggles its size, cuts it for good, or removes
// it and makes a new one under the name, while ZelTest serves it pictures. ZelTest lives through each
// (a word or a picture through a view of the cut block raises SIGBUS), ends the link when its block is
// gone, tells each kind of refusal once per link and counts the rest, and serves the next link.
TEST_F(MeterLink, ZelTestLivesThroughEveryHostileReader) {
    startZelTest();
    setenv("ZEL_SGM_STANDIN", "absent", 1);
    const int decoded = channelOfKind(kModelKappa4);
    ASSERT_GT(decoded, 0);
    testing::internal::CaptureStderr();
    for (const ReaderHostility& h : kHostileReaders) {
        SCOPED_TRACE(h.name);
        main().BuVS->Click();
        ASSERT_EQ(main().VidLink.VidLinkState, 1);
        HostileReader meter;
        ASSERT_TRUE(meter.Open());
        meter.Set(offsetof(VidDataHeader, ReaderMark), kVidReaderPresent);
        ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 2; }));
        meter.Set(offsetof(VidDataHeader, ReqChan), decoded);
        ASSERT_TRUE(runUntil([&] { return meter.Take() || meter.taken > 0; }));
        const uint64_t before = meter.taken;
        h.act([&](std::chrono::milliseconds span) {
            for (const auto end = Clock::now() + span; Clock::now() < end;) {
                program->app().runOnce(false);
                meter.Take();
            }
        });
        if (h.keepsOn) {
            EXPECT_GT(meter.taken, before) << "no picture served beside the block made anew";
        }
        // The block gone for good ends the link; any other the meter ends, if it still lasts.
        if (!h.linkEnds)
            meter.Set(offsetof(VidDataHeader, ReaderMark), kVidLinkEnd);
        ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 0; }, 10));
        EXPECT_EQ(main().VidLink.Block, nullptr);
        EXPECT_TRUE(main().BuVS->Enabled);
        EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    }
    const std::string told = testing::internal::GetCapturedStderr();
    std::printf("%s", told.c_str());
    // Each kind of refusal at most once per link, and counts after it; the block gone for good told.
    std::map<std::string, int> lines;
    std::istringstream in(told);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("zeltest: ", 0) == 0 && line.find(" more times: ") == std::string::npos)
            ++lines[line];
    for (const auto& [line, n] : lines)
        EXPECT_LE(n, int(std::size(kHostileReaders))) << line;
    EXPECT_EQ(lines.count("zeltest: VIDDATA was cut short by the other process; the meter link ends"), 1u);
    closeMain();
}

// The meter as ZelTest's button starts it on the default installation, channels as they are: on its
// first channel (the four-chip board's first camera) the picture window says that the board's colour
// pictures are measured but not drawn, in place of the one grey picture it drew first; the single-chip
// board's own channel, the crosspoint's output, gives lines readings within the norms of the results
// table.
TEST_F(MeterLink, MeterOnTheDefaultChannelsSaysWhatItDoesNotDrawAndMeasuresTheSingleChipBoard) {
    startZelTest();
    main().VidLink.Program = "zel_sgm_scripted";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int first = config().ChanBNC, raw = channelOfKind(kModelKappa1, true);
    ASSERT_GT(raw, first);
    EXPECT_EQ(main().ChannelsCopy[(first - config().ChanBNC) * sizeof(ChanRec) + offsetof(ChanRec, Kind)],
              kModelKappa4);
    EXPECT_EQ(main().ChannelsCopy[(raw - config().ChanBNC) * sizeof(ChanRec) + offsetof(ChanRec, Input)], 0);
    setenv("ZEL_SGM_SCRIPTED", (reportPath_ + " " + std::to_string(raw) + " tour close").c_str(), 1);
    main().BuVS->Click();
    ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 2; }));
    const pid_t pid = meterPid("zel_sgm_scripted");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(runUntil([&] { return main().VidLink.VidLinkState == 0; }, 150));
    EXPECT_EQ(zel::os::waitProgram(pid, 20000), 0);
    const auto got = report();
    ASSERT_EQ(got.size(), 4u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0], "up viddata");
    int text = 0, shown = -1;
    EXPECT_EQ(std::sscanf(got[1].c_str(), "notice %d shown %d", &text, &shown), 2) << got[1];
    ExpectLinesWithinNorms(got[2]);
    EXPECT_EQ(got[3], "closed");
    closeMain();
}

} // namespace
} // namespace zeltest_test
