// The meter against a hostile writer of "VIDDATA" playing ZelTest's side: pictures of every shape at
// the area's bounds, a channel range at the ends of int32, sizes flipping while the meter reads, a
// writer killed in the middle of a picture and a block cut short under the meter. The meter is the
// whole program (its dialog, frame store and live view) in real time; whatever the writer does, it
// takes or refuses each picture and goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/VidDataHeader.h"
#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/os/object_name.h"
#include "platform/os/process.h"
#include "platform/os/shared_memory.h"
#include "sigmeter/CVidDataLink.h"
#include "sigmeter/Capp01App.h"

using namespace zel::ui::mfc;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCameraLabel = 1036;
constexpr int32_t kIpCamera = 3, kBoard = 1;

struct Shape {
    int32_t width, height, colour, kind;
    bool shown; // the live view draws it
};

// ZelTest's side of the memory, scripted: it makes the block, puts pictures in and waits for the
// meter to take them, and may cut the block short.
class Writer {
  public:
    Writer(int32_t first, int32_t last) {
        memory_ = zel::os::SharedMemory::create(kVidDataName, kVidDataBytes);
        EXPECT_TRUE(memory_);
        view_ = memory_->data();
        Mark(first, last);
    }
    void Mark(int32_t first, int32_t last) {
        VID_WORD(view_, FirstChan).store(first);
        VID_WORD(view_, LastChan).store(last);
        VID_WORD(view_, SourceMode).store(kIpCamera);
        VID_WORD(view_, WriterMark).store(kVidWriterPresent);
    }
    // The picture in place (as much of it as the block holds) and marked ready; true when the meter
    // acknowledged it within five seconds.
    bool Offer(const Shape& s) {
        VID_WORD(view_, SourceMode).store(s.kind);
        VID_WORD(view_, FrameWidth).store(s.width);
        VID_WORD(view_, FrameLines).store(s.height);
        VID_WORD(view_, FrameColour).store(s.colour);
        if (s.width > 0 && s.height > 0) {
            const uint64_t bytes = uint64_t(s.width) * uint64_t(s.height) * (s.colour ? 2 : 1);
            const size_t room = size_ > sizeof(VidDataHeader) ? size_ - sizeof(VidDataHeader) : 0;
            uint8_t* p = VidPicture(view_);
            const size_t n = std::min<uint64_t>(bytes, room);
            if (s.colour)
                for (size_t i = 0; i < n; ++i)
                    p[i] = i % 2 ? 128 : 200;
            else
                std::memset(p, 200, n);
        }
        VID_WORD(view_, FrameReady).store(2);
        return Taken(std::chrono::seconds(5));
    }
    bool Taken(std::chrono::milliseconds within) {
        for (auto end = Clock::now() + within; Clock::now() < end;) {
            if (VID_WORD(view_, FrameReady).load() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // The block cut to (or grown back to) `bytes`, as another process may do with ftruncate.
    void Cut(size_t bytes) {
        const int fd = ::shm_open(zel::os::detail::shmName("mem", kVidDataName).c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(bytes)), 0);
        ::close(fd);
        size_ = bytes;
    }
    void* view() const { return view_; }

  private:
    std::unique_ptr<zel::os::SharedMemory> memory_;
    void* view_ = nullptr;
    size_t size_ = kVidDataBytes;
};

class HostileWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        zel::os::setMessageBoxHook([](const std::string&, const std::string&, uint32_t) { return IDOK; });
    }
    void TearDown() override { zel::os::setMessageBoxHook({}); }
    // The meter on the writer's memory; `script` runs on its loop once it is up, then it is closed.
    void Meter(const std::function<void(CMeterRun&)>& script) {
        Capp01App app;
        auto run = std::make_unique<CMeterRun>();
        app.loop().after(200, [&] {
            script(*run);
            run->dialog.PostMessage(WM_CLOSE);
        });
        run->dialog.DoModal();
    }
    static int Seconds() {
        const char* s = std::getenv("ZEL_VIDDATA_HOSTILE_SECONDS");
        return s && std::atoi(s) > 0 ? std::atoi(s) : 2;
    }

    zel::os::ScopedMachineRoot root;
};

// Every size at the area's bounds, smallest first (a packed picture of odd width leaves its last
// pixel without a V sample): each is taken or refused and acknowledged, and those that fit are drawn.
TEST_F(HostileWriter, TakesOrRefusesEveryPictureShapeAtTheAreasBounds) {
    const Shape shapes[] = {
        {1, 1, 1, kIpCamera, true},
        {3, 5, 1, kIpCamera, true},
        {767, 576, 1, kIpCamera, true},
        {768, 576, 1, kIpCamera, true},
        {1, 1, 0, kIpCamera, true},
        {0, 576, 1, kIpCamera, false},
        {768, 0, 0, kIpCamera, false},
        {3000, 2000, 1, kIpCamera, true},   // exactly the area
        {3000, 2001, 1, kIpCamera, false},  // one row more
        {12000000, 1, 0, kIpCamera, true},  // the area as one grey row
        {12000001, 1, 0, kIpCamera, false},
        {6000000, 1, 1, kIpCamera, true},
        {-1, 576, 0, kIpCamera, false},
        {768, -576, 1, kIpCamera, false},
        {INT_MIN, INT_MIN, 1, kIpCamera, false},
        {INT_MAX, INT_MAX, 1, kIpCamera, false},
        {65536, 65536, 0, kIpCamera, false},
        {767, 575, 1, kBoard, false}, // an analogue board's colour picture is measured, not shown
        {767, 575, 0, kBoard, true},
    };
    Writer writer(1, 16);
    Meter([&](CMeterRun& r) {
        for (const Shape& s : shapes) {
            const uint64_t before = r.view.Shown();
            ASSERT_TRUE(writer.Offer(s)) << s.width << " x " << s.height << " colour " << s.colour;
            EXPECT_EQ(r.view.Shown() - before, s.shown ? 1u : 0u) << s.width << " x " << s.height;
        }
    });
}

// The range comes from the other process: at the ends of int32 it is held to the cameras the
// dialog offers, and the dialog's label shows what it holds.
TEST_F(HostileWriter, HoldsTheChannelRangeToTheCamerasTheDialogOffers) {
    const struct {
        int32_t first, last;
        std::string label;
    } cases[] = {
        {INT_MIN, INT_MAX, "Камера (0-1024)"},
        {INT_MAX, INT_MIN, "Камера (1024)"},
        {1, 16, "Камера (1-16)"},
    };
    for (const auto& c : cases) {
        Writer writer(c.first, c.last);
        std::string label;
        Meter([&](CMeterRun& r) { label = r.dialog.GetDlgItemText(kCameraLabel); });
        EXPECT_EQ(label, c.label) << c.first << " " << c.last;
    }
}

// The writer cuts the block short after the meter mapped it (a page past the block's end raises
// SIGBUS): pictures the block no longer holds are refused, and with the header gone the meter
// waits; grown back, the block serves pictures again.
TEST_F(HostileWriter, SurvivesTheBlockCutShortUnderIt) {
    Writer writer(1, 16);
    const Shape large{768, 576, 1, kIpCamera, true}, small{10, 10, 1, kIpCamera, true};
    Meter([&](CMeterRun& r) {
        ASSERT_TRUE(writer.Offer(large));
        const uint64_t shown = r.view.Shown();
        writer.Cut(sizeof(VidDataHeader) + 1000);
        ASSERT_TRUE(writer.Offer(large)); // refused, still acknowledged
        EXPECT_EQ(r.view.Shown(), shown);
        ASSERT_TRUE(writer.Offer(small)); // 200 bytes: the block holds it
        EXPECT_EQ(r.view.Shown(), shown + 1);
        writer.Cut(16);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writer.Cut(kVidDataBytes);
        writer.Mark(1, 16);
        ASSERT_TRUE(writer.Offer(large));
        EXPECT_EQ(r.view.Shown(), shown + 2);
    });
}

// Sizes flip under the meter while it reads, and a second writer process dies in the middle of a
// picture. ZEL_VIDDATA_HOSTILE_SECONDS sets how long (2 s by default; the sanitizer run takes 60).
TEST_F(HostileWriter, SurvivesSizesFlippingAndAWriterKilledMidPicture) {
    Writer writer(1, 16);
    // The second writer, forked while this process has one thread: it fills pictures into the area
    // row by row, a few milliseconds each, and marks them ready, until it is killed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto memory = zel::os::SharedMemory::open(kVidDataName, kVidDataBytes);
        if (!memory)
            _exit(3);
        void* v = memory->data();
        for (uint8_t n = 0;; ++n) {
            for (int row = 0; row < 576; ++row) {
                std::memset(VidPicture(v) + size_t(row) * 768 * 2, n, 768 * 2);
                if (row % 64 == 0)
                    usleep(500);
            }
            VID_WORD(v, FrameReady).store(2);
            usleep(2000);
        }
    }
    const Shape table[] = {
        {1, 1, 1, kIpCamera, true},      {767, 576, 1, kIpCamera, true}, {3000, 2000, 1, kIpCamera, true},
        {3000, 2001, 1, kIpCamera, true}, {INT_MAX, 2, 0, kIpCamera, true}, {-7, 9, 1, kIpCamera, true},
        {12000000, 1, 0, kIpCamera, true}, {5, 3, 1, kBoard, true},       {0, 0, 0, kIpCamera, true},
    };
    std::atomic<bool> stop{false};
    uint64_t offered = 0;
    bool answered = true;
    Meter([&](CMeterRun& r) {
        std::thread flipper([&] {
            std::mt19937 pick(31);
            while (!stop) {
                const Shape& s = table[pick() % std::size(table)];
                VID_WORD(writer.view(), FrameWidth).store(s.width);
                VID_WORD(writer.view(), FrameLines).store(s.height);
                VID_WORD(writer.view(), FrameColour).store(s.colour);
                VID_WORD(writer.view(), SourceMode).store(s.kind);
            }
        });
        const auto end = Clock::now() + std::chrono::seconds(Seconds());
        for (std::mt19937 pick(32); Clock::now() < end && answered; ++offered)
            answered = writer.Offer(table[pick() % std::size(table)]);
        kill(child, SIGKILL);
        stop = true;
        flipper.join();
        // The meter still takes pictures after the writers stopped in the middle of theirs.
        const uint64_t before = r.view.Shown();
        EXPECT_TRUE(writer.Offer({768, 576, 1, kIpCamera, true}));
        EXPECT_EQ(r.view.Shown(), before + 1);
    });
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the second writer could not open the memory";
    EXPECT_TRUE(answered) << "picture " << offered << " was not answered";
    EXPECT_GT(offered, 0u);
}

// A second process cuts the block to its header and grows it back, over and over, while pictures of
// the whole area are offered: every cut that lands inside a copy would fault a copy taken from the
// view. Only the header words are written here (the picture area may be gone at any moment).
class BlockCutter {
  public:
    BlockCutter() {
        pid_ = fork();
        if (pid_ != 0)
            return;
        prctl(PR_SET_PDEATHSIG, SIGKILL); // a test that dies leaves no cutter behind
        const int fd = ::shm_open(zel::os::detail::shmName("mem", kVidDataName).c_str(), O_RDWR, 0);
        if (fd < 0)
            _exit(3);
        for (unsigned n = 0;; ++n) {
            if (::ftruncate(fd, off_t(sizeof(VidDataHeader))) != 0 ||
                ::ftruncate(fd, off_t(kVidDataBytes)) != 0)
                _exit(4);
            usleep(200 + n % 7 * 150);
        }
    }
    // Stops the cutter and leaves the block whole; true when the cutter ran until it was stopped.
    bool Stop() {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        const int fd = ::shm_open(zel::os::detail::shmName("mem", kVidDataName).c_str(), O_RDWR, 0);
        const bool whole = fd >= 0 && ::ftruncate(fd, off_t(kVidDataBytes)) == 0;
        if (fd >= 0)
            ::close(fd);
        return whole && WIFSIGNALED(status);
    }

  private:
    pid_t pid_ = -1;
};

// The whole picture area offered again and again, header words only; false when a picture was not
// acknowledged within five seconds.
bool OfferWhileCut(Writer& writer, int seconds, uint64_t* offered) {
    void* v = writer.view();
    for (const auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; ++*offered) {
        VID_WORD(v, FrameWidth).store(3000);
        VID_WORD(v, FrameLines).store(2000);
        VID_WORD(v, FrameColour).store(1);
        VID_WORD(v, FrameReady).store(2);
        if (!writer.Taken(std::chrono::seconds(5)))
            return false;
    }
    return true;
}

// The reader alone (the sanitizer run takes it for 60 s): it refuses what the cuts took away and
// goes on taking pictures once the block is whole again.
TEST_F(HostileWriter, ReaderSurvivesTheBlockCutDuringItsCopies) {
    Writer writer(1, 16);
    CVidDataLink link(nullptr);
    ASSERT_TRUE(link.IsAttached());
    link.SetIntake(true);
    BlockCutter cutter;
    uint64_t offered = 0;
    const bool answered = OfferWhileCut(writer, Seconds(), &offered);
    ASSERT_TRUE(cutter.Stop());
    EXPECT_TRUE(answered) << "picture " << offered << " was not answered";
    std::printf("%llu pictures offered, %llu taken, %llu refused\n", (unsigned long long)offered,
                (unsigned long long)link.PicturesTaken(), (unsigned long long)link.PicturesRefused());
    const uint64_t taken = link.PicturesTaken();
    writer.Mark(1, 16);
    EXPECT_TRUE(writer.Offer({768, 576, 1, kIpCamera, true}));
    EXPECT_EQ(link.PicturesTaken(), taken + 1);
}

// The real program, as ZelTest starts it, against the same cutter: it keeps running and still ends
// cleanly when the link is ended.
TEST_F(HostileWriter, MeterProgramSurvivesTheBlockCutDuringItsCopies) {
    Writer writer(1, 16);
    const zel::os::StartResult meter = zel::os::startProgram("ZEL_SGM.exe", {}, false);
    ASSERT_TRUE(meter.started) << meter.error;
    bool attached = false;
    for (auto end = Clock::now() + std::chrono::seconds(20); !attached && Clock::now() < end;) {
        attached = VID_WORD(writer.view(), ReaderMark).load() == kVidReaderPresent;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!attached)
        kill(meter.pid, SIGKILL);
    ASSERT_TRUE(attached) << "the meter did not answer the link";
    BlockCutter cutter;
    uint64_t offered = 0;
    const bool answered = OfferWhileCut(writer, Seconds(), &offered);
    ASSERT_TRUE(cutter.Stop());
    const std::optional<int> early = zel::os::waitProgram(meter.pid, 0);
    EXPECT_FALSE(early.has_value()) << "the meter ended with " << *early << " after " << offered
                                    << " pictures";
    EXPECT_TRUE(answered) << "picture " << offered << " was not answered";
    VID_WORD(writer.view(), WriterMark).store(kVidLinkEnd);
    const std::optional<int> code = zel::os::waitProgram(meter.pid, 20000);
    if (!code)
        kill(meter.pid, SIGKILL);
    EXPECT_EQ(code, std::optional<int>(0));
}

} // namespace
