// The meter against a hostile writer of "VIDDATA" playing ZelTest's side: pictures of every shape at
// the area's bounds, a channel range at the ends of int32, sizes flipping while the meter reads, a
// writer killed in the middle of a picture, a block cut short under the meter, and one table of
// writers that cut the block to 0 bytes, toggle it, make it anew or cut it under the copy. The meter
// is the reader alone, the whole program in this process (its dialog, frame store and live view) or
// the program itself, in real time; whatever the writer does, it takes or refuses each picture and
// goes on.
#include <gtest/gtest.h>

#include <QSlider>
#include <QTest>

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
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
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
#include "platform/ui/tests/user_hands.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/CVidDataLink.h"
#include "sigmeter/Capp01App.h"
#include "sigmeter/tests/block_hand.h"
#include "sigmeter/tests/meter_on_screen.h"

using namespace zel::ui::mfc;
using Clock = std::chrono::steady_clock;
using viddata_test::BlockHand;

namespace {

constexpr int kCameraLabel = 1036, kNumberEdit = 1003;
constexpr int32_t kIpCamera = 3, kBoard = 1;

// A bound that only ends a hang: the meter's start, its answer to a picture and its end take what a
// busy machine gives them (beside four busy processes a core the program's start alone took 20 s).
constexpr std::chrono::seconds kHang{60};

struct Shape {
    int32_t width, height, colour, kind;
    bool shown; // the live view draws it
};

// ZelTest's side of the memory, scripted: it makes the block, puts pictures in and waits for the
// meter to take them, and may cut the block short. Its words and pictures go through the block's
// descriptor, as the meter's do: a block cut to 0 bytes under this writer never faults the test.
class Writer {
  public:
    Writer(int32_t first, int32_t last) {
        memory_ = zel::os::SharedMemory::create(kVidDataName, kVidDataBytes);
        EXPECT_TRUE(memory_);
        view_ = memory_->data();
        Mark(first, last);
    }
    void Mark(int32_t first, int32_t last) {
        Set(offsetof(VidDataHeader, FirstChan), first);
        Set(offsetof(VidDataHeader, LastChan), last);
        Set(offsetof(VidDataHeader, SourceMode), kIpCamera);
        Set(offsetof(VidDataHeader, WriterMark), kVidWriterPresent);
    }
    void Set(size_t offset, int32_t value) { memory_->writeAt(offset, &value, sizeof value); }
    // A header word, or -1 while the block does not hold it.
    int32_t Get(size_t offset) const {
        int32_t value = -1;
        return memory_->readAt(offset, &value, sizeof value) == sizeof value ? value : -1;
    }
    // The picture in place (as much of it as the block holds) and marked ready; true when the meter
    // acknowledged it within `within`.
    bool Offer(const Shape& s, std::chrono::milliseconds within = kHang) {
        Set(offsetof(VidDataHeader, SourceMode), s.kind);
        Set(offsetof(VidDataHeader, FrameWidth), s.width);
        Set(offsetof(VidDataHeader, FrameLines), s.height);
        Set(offsetof(VidDataHeader, FrameColour), s.colour);
        if (s.width > 0 && s.height > 0) {
            const uint64_t bytes = uint64_t(s.width) * uint64_t(s.height) * (s.colour ? 2 : 1);
            const size_t size = memory_->currentSize();
            const size_t room = size > sizeof(VidDataHeader) ? size - sizeof(VidDataHeader) : 0;
            picture_.resize(std::min<uint64_t>(bytes, room));
            for (size_t i = 0; i < picture_.size(); ++i)
                picture_[i] = s.colour && i % 2 ? kChroma : kLuma;
            memory_->writeAt(sizeof(VidDataHeader), picture_.data(), picture_.size());
        }
        Set(offsetof(VidDataHeader, FrameReady), 2);
        return Taken(within);
    }
    bool Taken(std::chrono::milliseconds within) {
        for (auto end = Clock::now() + within; Clock::now() < end;) {
            if (Get(offsetof(VidDataHeader, FrameReady)) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // The block cut to (or grown back to) `bytes`, as another process may do with ftruncate.
    void Cut(size_t bytes) { ASSERT_TRUE(viddata_test::CutBlock(bytes)); }
    // The header's words through the view: only for blocks never cut below their first page.
    void* view() const { return view_; }

    // The bytes every picture is made of: a picture holding any other byte was torn.
    static constexpr uint8_t kLuma = 200, kChroma = 128;

  private:
    std::unique_ptr<zel::os::SharedMemory> memory_;
    void* view_ = nullptr;
    std::vector<uint8_t> picture_;
};

// The meter program as ZelTest starts it, on the writer's block: started, waited for until it marks
// the block as read, and ended through the link. A program that is still running when the test
// ends (it hung) is killed.
class MeterProgram {
  public:
    MeterProgram(const std::string& program, const std::vector<std::string>& args)
        : start_(zel::os::startProgram(program, args, false)) {}
    ~MeterProgram() {
        if (start_.started && !ended_) {
            kill(start_.pid, SIGKILL);
            zel::os::waitProgram(start_.pid, int(std::chrono::milliseconds(kHang).count()));
        }
    }
    MeterProgram(const MeterProgram&) = delete;
    MeterProgram& operator=(const MeterProgram&) = delete;

    // Empty once the meter answered the link on the writer's block; else why not.
    std::string Attach(const Writer& writer) {
        if (!start_.started)
            return "the meter did not start: " + start_.error;
        for (const auto end = Clock::now() + kHang; Clock::now() < end;) {
            if (writer.Get(offsetof(VidDataHeader, ReaderMark)) == kVidReaderPresent)
                return {};
            if (const std::string ended = Ended(); !ended.empty())
                return ended + " before it answered the link";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "the meter did not answer the link";
    }
    // Empty while the program runs; else how it ended.
    std::string Ended() {
        if (!ended_)
            ended_ = zel::os::waitProgram(start_.pid, 0);
        return ended_ ? "the meter ended with " + std::to_string(*ended_) : std::string();
    }
    // The link ended from the writer's side; the program's exit code (none when it did not end).
    std::optional<int> End(Writer& writer) {
        writer.Set(offsetof(VidDataHeader, WriterMark), kVidLinkEnd);
        if (!ended_)
            ended_ = zel::os::waitProgram(start_.pid, int(std::chrono::milliseconds(kHang).count()));
        return ended_;
    }

  private:
    zel::os::StartResult start_;
    std::optional<int> ended_;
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
        return viddata_test::CutBlock(kVidDataBytes) && WIFSIGNALED(status);
    }

  private:
    pid_t pid_ = -1;
};

// The whole picture area offered again and again, header words only; false when a picture was not
// acknowledged (a hang).
bool OfferWhileCut(Writer& writer, int seconds, uint64_t* offered) {
    void* v = writer.view();
    for (const auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; ++*offered) {
        VID_WORD(v, FrameWidth).store(3000);
        VID_WORD(v, FrameLines).store(2000);
        VID_WORD(v, FrameColour).store(1);
        VID_WORD(v, FrameReady).store(2);
        if (!writer.Taken(kHang))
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
    MeterProgram meter("ZEL_SGM.exe", {});
    const std::string attach = meter.Attach(writer);
    ASSERT_EQ(attach, "");
    BlockCutter cutter;
    uint64_t offered = 0;
    const bool answered = OfferWhileCut(writer, Seconds(), &offered);
    ASSERT_TRUE(cutter.Stop());
    EXPECT_EQ(meter.Ended(), "") << "after " << offered << " pictures";
    EXPECT_TRUE(answered) << "picture " << offered << " was not answered";
    EXPECT_EQ(meter.End(writer), std::optional<int>(0));
}

// The hostile writers, each against the reader alone, the whole program in this process with its
// spin and slider turned all the while, and the program ZEL_SGM itself: the other process cuts the
// block to 0 bytes and back, toggles its size, cuts it for good, makes it anew under the name, and
// cuts and regrows it under the meter's copy. The meter lives through each, follows the block made
// anew, and hands on no picture holding bytes the writer never wrote.

const Shape kWhole{3000, 2000, 1, kIpCamera, true}; // the whole picture area
const Shape kSmall{768, 576, 1, kIpCamera, true};

// What a case works with: the writer (a new one once the block is made anew), the user's hand on
// the spin and the slider, how long the hostility lasts, and the pictures the writer offers.
struct Scene {
    std::unique_ptr<Writer> writer;
    std::function<void()> poke;
    std::chrono::milliseconds span;
    std::vector<std::unique_ptr<Writer>> gone;
    Shape small = kSmall, whole = kWhole;
};

// The spin and slider turned every 20 ms for `span`.
void PokeFor(Scene& s, std::chrono::milliseconds span) {
    for (auto end = Clock::now() + span; Clock::now() < end;) {
        s.poke();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Pictures offered for the scene's span beside a hand, the spin and slider turned between them; each
// offer marks the block again (a cut to 0 takes the marks with it).
void OfferBeside(Scene& s, const Shape& shape) {
    for (auto end = Clock::now() + s.span; Clock::now() < end;) {
        s.writer->Mark(1, 16);
        s.writer->Offer(shape, std::chrono::milliseconds(30));
        s.poke();
    }
}

void Whole(Scene& s) {
    s.writer->Cut(kVidDataBytes);
    s.writer->Mark(1, 16);
}

struct Hostility {
    const char* name;
    void (*act)(Scene&);
    bool forGood;  // the block stays at 0 bytes: no picture after it
    bool madeAnew; // the meter must go over to a new block
};

constexpr Hostility kHostile[] = {
    {"cut to 0 and back",
     [](Scene& s) {
         s.writer->Cut(0);
         PokeFor(s, std::chrono::milliseconds(300));
         Whole(s);
     },
     false, false},
    {"size toggled between 0 and full",
     [](Scene& s) {
         BlockHand hand(viddata_test::ToggleSize);
         OfferBeside(s, s.small);
         EXPECT_TRUE(hand.Stop());
         Whole(s);
     },
     false, false},
    {"cut to 0 for good",
     [](Scene& s) {
         s.writer->Cut(0);
         PokeFor(s, s.span);
     },
     true, false},
    {"unlinked and made anew",
     [](Scene& s) {
         ::shm_unlink(zel::os::detail::shmName("mem", kVidDataName).c_str());
         s.gone.push_back(std::move(s.writer));
         s.writer = std::make_unique<Writer>(1, 16);
         PokeFor(s, std::chrono::milliseconds(100));
     },
     false, true},
    {"cut and regrown at once during the copy",
     [](Scene& s) {
         // Once a picture is offered, a moment later (inside the meter's copy of the whole area, or
         // before or after it) the block goes to 0 bytes and straight back.
         BlockHand hand([](int fd, unsigned turn) {
             int32_t ready = 0;
             if (pread(fd, &ready, sizeof ready, offsetof(VidDataHeader, FrameReady)) != sizeof ready ||
                 ready != 2) {
                 usleep(50);
                 return;
             }
             usleep(turn * 397 % 4000);
             ftruncate(fd, 0);
             ftruncate(fd, off_t(kVidDataBytes));
         });
         OfferBeside(s, s.whole);
         EXPECT_TRUE(hand.Stop());
         Whole(s);
     },
     false, false},
};

std::chrono::milliseconds Span() {
    const char* s = std::getenv("ZEL_VIDDATA_HOSTILE_SECONDS");
    return std::chrono::seconds(s && std::atoi(s) > 0 ? std::atoi(s) : 2);
}

// Offers a picture until the meter takes one (a block made anew is looked for after a second without
// pictures; the bound only ends a hang).
bool OfferUntilTaken(Writer& writer, const std::function<bool()>& taken, const Shape& shape = kSmall) {
    for (auto end = Clock::now() + kHang; Clock::now() < end;)
        if (writer.Offer(shape, std::chrono::milliseconds(200)) && taken())
            return true;
    return false;
}

// The pictures the frame store hands on, each checked byte by byte against the writer's.
class TornProbe : public sgm::LiveView {
  public:
    void SetMarks(bool) override {}
    void ShowYuyvFrame(const uint8_t* p, int w, int h, bool, bool) override {
        Check(p, size_t(w) * h * 2, true);
    }
    void ShowGreyFrame(const uint8_t* p, int w, int h, bool, bool) override {
        Check(p, size_t(w) * h, false);
    }
    void ShowRgbFrame(const uint8_t*, int, int, bool, bool) override { ++torn; }
    std::atomic<uint64_t> shown{0}, torn{0};

  private:
    void Check(const uint8_t* p, size_t n, bool packed) {
        ++shown;
        for (size_t i = 0; i < n; ++i)
            if (p[i] != (packed && i % 2 ? Writer::kChroma : Writer::kLuma)) {
                ++torn;
                return;
            }
    }
};

TEST_F(HostileWriter, ReaderLivesThroughEveryHostileWriter) {
    for (const Hostility& h : kHostile) {
        SCOPED_TRACE(h.name);
        TornProbe probe;
        CFrameStore store(nullptr, nullptr, nullptr, &probe);
        Scene s{std::make_unique<Writer>(1, 16), {}, Span(), {}};
        {
            CVidDataLink link(&store);
            ASSERT_TRUE(link.IsAttached());
            link.SetIntake(true);
            ASSERT_TRUE(s.writer->Offer(kSmall));
            int turn = 0;
            s.poke = [&] {
                link.SelectChannel(++turn % 20);
                link.SetCorrection(turn % 10);
            };
            h.act(s);
            if (!h.forGood) {
                const uint64_t before = link.PicturesTaken();
                EXPECT_TRUE(OfferUntilTaken(*s.writer, [&] { return link.PicturesTaken() > before; }));
            }
            EXPECT_EQ(link.BlocksFollowed(), h.madeAnew ? 1u : 0u);
            std::printf("%s: %llu taken, %llu refused\n", h.name, (unsigned long long)link.PicturesTaken(),
                        (unsigned long long)link.PicturesRefused());
        }
        EXPECT_EQ(probe.torn, 0u) << "of " << probe.shown << " pictures";
    }
}

// The whole program in this process on real windows: a user's hand clicks the camera spin's arrows
// and keys the "Коррекция АЧХ" slider every 20 ms while the writer does its worst. The writer plays an
// analogue board (the dialog hides the slider for an IP camera). After each writer that leaves a
// block, one more turn puts the dialog's camera and correction into the block's words.
TEST_F(HostileWriter, MeterLivesThroughEveryHostileWriterWithItsSpinAndSliderTurned) {
    using namespace zel::ui::testing;
    for (const Hostility& h : kHostile) {
        SCOPED_TRACE(h.name);
        Scene s{std::make_unique<Writer>(1, 16), {}, Span(), {}, {768, 576, 0, kBoard, true},
                {3000, 2000, 1, kBoard, false}};
        sgm_test::MeterOnScreen screen([this] { SetUp(); });
        CMeterRun& r = *screen.meter;
        const auto script = [&] {
            ASSERT_TRUE(s.writer->Offer(s.small));
            const zel::ui::vcl::TForm& form = *r.dialog.form();
            QWidget* up = widgetOf(form, "id1037up");
            QWidget* down = widgetOf(form, "id1037");
            auto* slider = widgetOf<QSlider>(form, "id1032");
            ASSERT_TRUE(up && down && slider);
            // A click on an arrow and a key on the slider, then the loop hands them to the dialog.
            const auto hand = [&](QWidget* arrow, Qt::Key key) {
                QTest::mouseClick(arrow, Qt::LeftButton);
                QTest::keyClick(slider, key);
                screen.app.loop().ProcessMessages();
            };
            int turn = 0;
            s.poke = [&] {
                ++turn;
                hand(turn % 4 < 2 ? up : down, turn % 16 < 8 ? Qt::Key_Right : Qt::Key_Left);
            };
            h.act(s);
            if (h.forGood)
                return;
            const uint64_t before = r.view.Shown();
            EXPECT_TRUE(OfferUntilTaken(
                *s.writer, [&] { return r.view.Shown() > before; }, s.small));
            hand(up, slider->value() < slider->maximum() ? Qt::Key_Right : Qt::Key_Left);
            EXPECT_EQ(s.writer->Get(offsetof(VidDataHeader, ReqChan)),
                      std::atoi(r.dialog.GetDlgItemText(kNumberEdit).c_str()));
            EXPECT_EQ(s.writer->Get(offsetof(VidDataHeader, ReqOptions)) & 0xFFFF, slider->value() - 1);
        };
        screen.app.loop().after(200, [&] {
            script();
            r.dialog.PostMessage(WM_CLOSE);
        });
        r.dialog.DoModal();
    }
}

// The program as ZelTest starts it, and the same program with a user's hand on its spin and slider
// all the while (the scripted meter): each lives through every writer in turn, takes pictures again
// after each, and ends cleanly, on the block it follows, when the link is ended. One start of each
// program meets all the writers (a start is what costs on a busy machine), and the writer that makes
// the block anew is not the last: the writers after it and the end work on the block followed.
TEST_F(HostileWriter, MeterProgramLivesThroughEveryHostileWriter) {
    const std::string report = (root.path() / "report.txt").string();
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> args;
    } programs[] = {
        {"ZEL_SGM", "ZEL_SGM.exe", {}},
        {"spin and slider turning",
         std::string(ZEL_BIN_DIR) + "/zel_sgm_scripted",
         {report, "-", "turning", "zeltest"}},
    };
    static_assert(!kHostile[std::size(kHostile) - 1].madeAnew);
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        Scene s{std::make_unique<Writer>(1, 16), [] {}, Span(), {}};
        MeterProgram meter(p.program, p.args);
        const std::string attach = meter.Attach(*s.writer);
        ASSERT_EQ(attach, "");
        for (const Hostility& h : kHostile) {
            SCOPED_TRACE(h.name);
            EXPECT_TRUE(s.writer->Offer(kSmall));
            h.act(s);
            const std::string ended = meter.Ended();
            ASSERT_EQ(ended, "");
            if (h.forGood)
                Whole(s); // the block back for the writers after it and the end
            ASSERT_TRUE(OfferUntilTaken(*s.writer, [] { return true; }));
        }
        EXPECT_EQ(meter.End(*s.writer), std::optional<int>(0));
    }
}

// Held at its header, the block refuses every picture, and pictures too large for any block come
// between them: the error stream has each kind of refusal once, and then its count, not a line for
// every picture.
TEST_F(HostileWriter, EachKindOfRefusalIsToldOnceAndThenCounted) {
    Writer writer(1, 16);
    const std::string log = (root.path() / "stderr.txt").string();
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    ::close(file);
    uint64_t refused = 0;
    {
        CVidDataLink link(nullptr);
        link.SetIntake(true);
        writer.Cut(sizeof(VidDataHeader));
        for (int i = 0; i < 200; ++i)
            writer.Offer(i % 2 ? kSmall : Shape{3000, 2001, 1, kIpCamera, false});
        refused = link.PicturesRefused();
    }
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    std::ifstream text(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    EXPECT_EQ(refused, 200u);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("does not fit"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("199 more times"), std::string::npos) << lines[1];
}

} // namespace
