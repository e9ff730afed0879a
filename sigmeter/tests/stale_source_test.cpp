// The stale-readings table, carried on to a source that stops: the video server killed, ZelTest's
// shared picture area no longer offering pictures, or cut to 0 bytes for good. The whole meter runs
// in real time on a live source until its figures read; then the source stops, and within ten turns
// of a half-second timer on the meter's own loop (5 s on a machine at rest) the picture window (or in
// lines mode the graph) names the silent source and every figure of the last picture reads as not
// measured (0). The meter counts the turns of its own half-second timer before it tells a silent
// source; counted so, a busy machine that holds the loop back holds both counts back alike. A video
// server that answered and went before its first picture is named the same way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/VidDataHeader.h"
#include "outside/zeldll/tests/scripted_server.h"
#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/os/object_name.h"
#include "platform/os/shared_memory.h"
#include "sigmeter/CServerList.h"
#include "sigmeter/Capp01App.h"
#include "sigmeter/tests/pal_signal.h"
#include "sigmeter/tests/target_picture.h"
#include "sigmeter/tests/video_server.h"

namespace {

using namespace zel::ui::mfc;
using Clock = std::chrono::steady_clock;
using Figures = std::vector<std::pair<std::string, double>>;

constexpr int kLinesBox = 1044, kCamerasBox = 1045, kDirectDrawBox = 1056;

// A source the meter takes pictures from, until the case stops it.
class Source {
  public:
    virtual ~Source() = default;
    virtual void Stop() = 0;
};

// The simulated video server of the meter's list, killed with SIGKILL.
class Server : public Source {
  public:
    Server() : server_({"--cameras", "0-3"}) {
        EXPECT_TRUE(SaveServerRows({{"127.0.0.1", "", "524288", std::to_string(server_.port())}}));
    }
    void Stop() override { server_.Stop(); }

  private:
    sgm::test::VideoServer server_;
};

// ZelTest's side of "VIDDATA": one grey picture offered again each time the meter took the last,
// until it stops offering (or, `cut`, also cuts the block to 0 bytes).
class SharedArea : public Source {
  public:
    SharedArea(std::vector<uint8_t> picture, int width, int height, bool cut)
        : picture_(std::move(picture)), width_(width), height_(height), cut_(cut) {
        memory_ = zel::os::SharedMemory::create(kVidDataName, kVidDataBytes);
        EXPECT_TRUE(memory_);
        Set(offsetof(VidDataHeader, FirstChan), 1);
        Set(offsetof(VidDataHeader, LastChan), 16);
        Set(offsetof(VidDataHeader, SourceMode), 3);
        Set(offsetof(VidDataHeader, WriterMark), kVidWriterPresent);
        thread_ = std::thread([this] { Offer(); });
    }
    ~SharedArea() override { Stop(); }
    void Stop() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (cut_) {
            const int fd = ::shm_open(zel::os::detail::shmName("mem", kVidDataName).c_str(), O_RDWR, 0);
            EXPECT_EQ(ftruncate(fd, 0), 0);
            ::close(fd);
            cut_ = false;
        }
    }

  private:
    void Set(size_t offset, int32_t value) { memory_->writeAt(offset, &value, sizeof value); }
    void Offer() {
        while (!stop_) {
            int32_t ready = 0;
            memory_->readAt(offsetof(VidDataHeader, FrameReady), &ready, sizeof ready);
            if (ready == 0) {
                memory_->writeAt(sizeof(VidDataHeader), picture_.data(), picture_.size());
                Set(offsetof(VidDataHeader, FrameWidth), width_);
                Set(offsetof(VidDataHeader, FrameLines), height_);
                Set(offsetof(VidDataHeader, FrameColour), 0);
                Set(offsetof(VidDataHeader, FrameReady), 2);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::unique_ptr<zel::os::SharedMemory> memory_;
    std::vector<uint8_t> picture_;
    int width_, height_;
    bool cut_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Figures CameraFigures(CMeterRun& r) {
    return r.info2.Figures();
}

Figures LineFigures(CMeterRun& r) {
    Figures figures;
    for (const CInfoWnd::Row& row : r.info.Rows())
        figures.push_back({row.name, std::atof(row.value.c_str())});
    return figures;
}

std::string PictureNotice(CMeterRun& r) {
    return r.view.NoticeShown();
}

// On the DirectDraw path the overlay shows wherever the picture window holds the colour key: the
// notice must take the key's place, or the overlay's last picture stays on screen.
std::string NoticeOverTheOverlay(CMeterRun& r) {
    const zel::ui::Bitmap& window = r.graph.Picture();
    if (window.empty() || window.pixel(window.width() / 2, 5) == zel::ui::toPixel(CDDrawView::kColourKey))
        return "";
    return r.view.NoticeShown();
}

std::string GraphNotice(CMeterRun& r) {
    return r.graph.MessageShown();
}

struct Case {
    const char* tag; // the case's name among the tests
    const char* name;
    std::function<std::unique_ptr<Source>()> source;
    int mode;
    std::function<Figures(CMeterRun&)> figures;
    std::function<std::string(CMeterRun&)> notice;
    std::string text;
    bool directDraw = false;
};

std::unique_ptr<Source> Target(bool cut) {
    const sgm::test::TargetPicture t;
    return std::make_unique<SharedArea>(sgm::test::RenderTarget(t), t.width, t.height, cut);
}

std::unique_ptr<Source> Lines() {
    sgm::test::PalLines p;
    p.barMv = 300;
    return std::make_unique<SharedArea>(sgm::test::RenderPal(p), p.width, p.height, false);
}

const Case kCases[] = {
    {"ServerKilled", "the video server killed", [] { return std::make_unique<Server>(); }, kCamerasBox,
     CameraFigures, PictureNotice, "Видеосервер не отвечает"},
    {"ServerKilledOnTheDirectDrawPath", "the video server killed, on the DirectDraw path",
     [] { return std::make_unique<Server>(); }, kCamerasBox, CameraFigures, NoticeOverTheOverlay,
     "Видеосервер не отвечает", true},
    {"NoMorePictures", "ZelTest offers no more pictures", [] { return Target(false); }, kCamerasBox,
     CameraFigures, PictureNotice, "ZelTest не передает изображение"},
    {"AreaCutForGood", "ZelTest's picture area cut to 0 bytes for good", [] { return Target(true); },
     kCamerasBox, CameraFigures, PictureNotice, "ZelTest не передает изображение"},
    {"NoMorePicturesInLinesMode", "ZelTest offers no more pictures in lines mode", Lines, kLinesBox,
     LineFigures, GraphNotice, "ZelTest не передает изображение"},
};

bool AllZero(const Figures& figures) {
    for (const auto& [name, value] : figures)
        if (value != 0)
            return false;
    return true;
}

// Runs `step` on the dialog's loop every 100 ms until it returns true or `over` does, then `done`
// with whether `step` did.
void Poll(Capp01App& app, std::function<bool()> over, std::function<bool()> step,
          std::function<void(bool)> done) {
    app.loop().after(100, [&app, over, step, done] {
        if (step())
            return done(true);
        if (over())
            return done(false);
        Poll(app, over, step, done);
    });
}

// Counts the turns of a half-second timer on the dialog's loop into `turns` until `stop` is set.
void CountTurns(Capp01App& app, const bool& stop, int& turns) {
    app.loop().after(500, [&app, &stop, &turns] {
        if (stop)
            return;
        ++turns;
        CountTurns(app, stop, turns);
    });
}

constexpr int kTurnsToTell = 10;

// The meter on Qt's offscreen platform, every message box answered.
class HeadlessMeter : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        zel::os::setMessageBoxHook([](const std::string&, const std::string&, uint32_t) { return IDOK; });
    }
    void TearDown() override { zel::os::setMessageBoxHook({}); }
};

// Each case runs in a process of its own (CTest runs each test so), as the meter does: the noise
// histogram that dmax is read from belongs to the program, and a case run after another would find
// the other's dmax standing before its own source gave a picture, and stop the source too early.
class StaleReadings : public HeadlessMeter, public ::testing::WithParamInterface<Case> {};

TEST_P(StaleReadings, ASourceThatStopsIsNamedOnScreenAndItsFiguresGo) {
    const Case& c = GetParam();
    zel::os::ScopedMachineRoot root;
    std::unique_ptr<Source> source = c.source();
    Capp01App app;
    auto run = std::make_unique<CMeterRun>();
    CMeterRun& r = *run;
    Figures good, after;
    std::string notice;
    bool read = false, told = false, finished = false;
    int turns = 0;
    std::chrono::milliseconds took{0};
    Clock::time_point stopped;
    app.loop().after(300, [&] {
        r.dialog.GetDlgItem(c.mode)->control()->Click();
        if (c.directDraw)
            r.dialog.GetDlgItem(kDirectDrawBox)->control()->Click();
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
        Poll(
            app, [limit] { return Clock::now() > limit; },
            [&, since = std::optional<Clock::time_point>()]() mutable {
                // Read for a second and a half: the table fills its rows on timers of its own.
                good = c.figures(r);
                if (AllZero(good) || !c.notice(r).empty())
                    since.reset();
                else if (!since)
                    since = Clock::now();
                return since && Clock::now() - *since > std::chrono::milliseconds(1500);
            },
            [&](bool ok) {
                read = ok;
                source->Stop();
                stopped = Clock::now();
                CountTurns(app, finished, turns);
                Poll(
                    app, [&] { return turns > kTurnsToTell; },
                    [&] {
                        after = c.figures(r);
                        notice = c.notice(r);
                        return notice == c.text && AllZero(after);
                    },
                    [&](bool ok) {
                        told = ok;
                        finished = true;
                        took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped);
                        r.dialog.PostMessage(WM_CLOSE);
                    });
            });
    });
    r.dialog.DoModal();
    run.reset();
    std::printf("%s: %s after %d turns, %lld ms\n", c.name, told ? "told" : "not told", turns,
                static_cast<long long>(took.count()));
    ASSERT_TRUE(read) << "no figure of the live source read";
    EXPECT_TRUE(told) << "not told within " << kTurnsToTell << " turns: notice \"" << notice << "\"";
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].second, 0) << after[i].first << " stayed from the last picture (was " << good[i].second
                                      << ")";
}

INSTANTIATE_TEST_SUITE_P(Sources, StaleReadings, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.tag); });

// A server that gave its camera range and went before its first picture: the meter, which waits on a
// server that answers while it opens the camera, tells one whose connection has gone within the
// same ten turns. The meter's loop is held until the server is asked for a picture, which the meter
// does only once the server answered; so none of the meter's turns passes before that, however
// late the answer comes on a busy machine, and the server then goes.
class SilentServer : public HeadlessMeter {};

TEST_F(SilentServer, OneThatAnsweredAndWentBeforeItsFirstPictureIsNamedOnScreen) {
    zel::os::ScopedMachineRoot root;
    using zeldll::test::ScriptedServer;
    std::optional<ScriptedServer> server(std::in_place, ScriptedServer::Mode::NoPictures);
    ASSERT_TRUE(SaveServerRows({{"127.0.0.1", "", "524288", std::to_string(server->port())}}));
    Capp01App app;
    auto run = std::make_unique<CMeterRun>();
    CMeterRun& r = *run;
    bool asked = false, told = false, finished = false;
    int turns = 0;
    std::string notice;
    app.loop().after(100, [&] {
        for (const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
             server->PictureRequests() == 0 && Clock::now() < limit;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        asked = server->PictureRequests() > 0;
        server.reset();
        CountTurns(app, finished, turns);
        Poll(
            app, [&] { return turns > kTurnsToTell; },
            [&] {
                notice = r.view.NoticeShown();
                return notice == CLiveView::kNoServerText;
            },
            [&](bool ok) {
                told = ok;
                finished = true;
                r.dialog.PostMessage(WM_CLOSE);
            });
    });
    r.dialog.DoModal();
    run.reset();
    std::printf("%s after %d turns\n", told ? "told" : "not told", turns);
    ASSERT_TRUE(asked) << "the meter never asked the server for a picture";
    EXPECT_TRUE(told) << "not told within " << kTurnsToTell << " turns: notice \"" << notice << "\"";
}

} // namespace
