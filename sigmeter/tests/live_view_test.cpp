// The live view: its measuring marks, the DirectDraw path on the software overlay (clipping at the
// screen's edges, pictures too large for a work surface, lost surfaces, a display without
// DirectDraw), the main dialog with the "DirectDraw" box through the Qt backend, and keeping up
// with 25 pictures a second while measuring.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/os/clock_wait.h"
#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/os/perf_counter.h"
#include "platform/ui/ddraw/ddraw.h"
#include "platform/ui/qt/qt_backend.h"
#include "sigmeter/CDDrawView.h"
#include "sigmeter/CLiveView.h"
#include "sigmeter/Capp01App.h"
#include "sigmeter/MeterShared.h"

using namespace zel::ui::mfc;
namespace ddraw = zel::ui::ddraw;

namespace {

constexpr int kDirectDrawBox = 1056, kCamerasBox = 1045;
const uint32_t kKeyPixel = zel::ui::toPixel(CDDrawView::kColourKey);

// A grey picture whose value at column x is x mod 256 (rows alike).
std::vector<uint8_t> ColumnRamp(int width, int height) {
    std::vector<uint8_t> p(size_t(width) * size_t(height));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(i % size_t(width) % 256);
    return p;
}

uint32_t Grey(int y) {
    return ddraw::yuvToArgb(y, 128, 128);
}

// What the screen shows of a window at `r` filled with the colour key.
zel::ui::Bitmap Screen(const CRect& r) {
    zel::ui::Bitmap window(r.Width(), r.Height(), kKeyPixel);
    ddraw::composeOverlay(window, r.left, r.top);
    return window;
}

} // namespace

TEST(LiveViewMarks, GreyPictureGetsFourBandsAndTheCross) {
    std::vector<uint8_t> p(720 * 576, 0);
    CLiveView::Mark(CLiveView::Form::Grey, p.data(), 720, 576);
    auto at = [&](int x, int y) { return p[size_t(y) * 720 + size_t(x)]; };
    for (int row = 0; row < 576; ++row) {
        const bool band = row == 192 || row == 193 || row == 230 || row == 231 || row == 345 || row == 346 ||
                          row == 384 || row == 385;
        EXPECT_EQ(at(0, row) == 255 && at(719, row) == 255, band) << "row " << row;
    }
    // The cross: 60 columns of row 288 from 330, 48 rows of column 360 from 264.
    EXPECT_EQ(at(329, 288), 0);
    EXPECT_EQ(at(330, 288), 255);
    EXPECT_EQ(at(389, 288), 255);
    EXPECT_EQ(at(390, 288), 0);
    EXPECT_EQ(at(360, 263), 0);
    EXPECT_EQ(at(360, 264), 255);
    EXPECT_EQ(at(360, 311), 255);
    EXPECT_EQ(at(360, 312), 0);
    EXPECT_EQ(at(361, 300), 0);
}

// A packed picture of odd width ends on a pixel without a V sample of its own: it takes its
// neighbour's, never a byte past its row (here the next row's Y or the zeros behind the picture).
TEST(LiveViewScale, TheLastPixelOfAnOddWidthColourPictureStaysInsideItsRow) {
    for (int width : {1, 3, 767}) {
        const int height = 5;
        std::vector<uint8_t> picture(size_t(width) * height * 2 + 4, 0); // zeros behind the picture
        for (size_t i = 0; i < size_t(width) * height * 2; ++i)
            picture[i] = i % 2 ? 128 : 200;
        zel::ui::Bitmap out(width, height);
        CLiveView::Scale(CLiveView::Form::Yuyv, picture.data(), width, height, out);
        for (int y = 0; y < height; ++y)
            for (int x : {0, width - 1})
                EXPECT_EQ(out.pixel(x, y), ddraw::yuvToArgb(200, 128, 128)) << width << " wide, at " << x << "," << y;
    }
}

class DirectDrawView : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(view.Init());
        ASSERT_TRUE(view.CreateOverlay(kScreenWidth, kScreenHeight));
    }
    CDDrawView view;
};

// The visible part of a window that reaches past the screen's edges keeps the picture's scale.
TEST_F(DirectDrawView, AWindowPastTheScreensEdgesShowsItsVisiblePartUndistorted) {
    const auto picture = ColumnRamp(720, 576);
    ASSERT_TRUE(view.LoadSurface(1, picture.data(), 720, 576, false));
    struct Case {
        CRect window;
        int scale; // window pixels per picture column, times two
    } cases[] = {
        {{-200, 100, 520, 676}, 2}, // off the left edge, 1:1
        {{-100, -50, 260, 238}, 1}, // off the left and top edges, half size
        {{-100, 0, 1340, 576}, 4},  // past both sides, twice the size
        {{700, 400, 1420, 976}, 2}, // off the right and bottom edges
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(view.ShowSurface(1, 720, 576, c.window));
        const zel::ui::Bitmap shown = Screen(c.window);
        int checked = 0;
        for (int x = 0; x < shown.width(); x += 7) {
            const int sx = c.window.left + x;
            if (sx < 0 || sx >= kScreenWidth)
                continue;
            const int column = x * 2 / c.scale;
            const int y = std::clamp(-c.window.top, 0, shown.height() - 1);
            ASSERT_EQ(shown.pixel(x, y), Grey(column % 256)) << "window " << c.window.left << ", x " << x;
            ++checked;
        }
        EXPECT_GT(checked, 20);
    }
}

TEST_F(DirectDrawView, RefusesPicturesLargerThanAWorkSurfaceAndSkipsALostOne) {
    const auto big = ColumnRamp(1922, 1082);
    EXPECT_FALSE(view.LoadSurface(1, big.data(), 1922, 1080, false));
    EXPECT_FALSE(view.LoadSurface(1, big.data(), 1920, 1081, false));
    EXPECT_TRUE(view.LoadSurface(1, big.data(), 1920, 1080, false));
    EXPECT_FALSE(view.LoadSurface(0, big.data(), 64, 64, false));
    EXPECT_FALSE(view.LoadSurface(5, big.data(), 64, 64, false));
    EXPECT_FALSE(view.ShowSurface(1, 720, 576, CRect{10, 10, 10, 300})); // an empty window

    // Through the live view: a picture of 3000 x 2000 is stored but not drawn.
    CLiveView live;
    live.SetDDrawView(&view);
    live.SetDirectDraw(true);
    live.SetTargetRect(CRect{0, 0, 400, 300});
    live.ShowGreyFrame(big.data(), 1922, 1082, true, true);
    EXPECT_EQ(live.Drawn(), 0u);
    const auto picture = ColumnRamp(720, 576);
    live.ShowGreyFrame(picture.data(), 720, 576, true, true);
    EXPECT_EQ(live.Drawn(), 1u);

    // A display mode change: the picture is skipped, the surfaces restored, the next one shows.
    ddraw::loseSurfaces();
    live.ShowGreyFrame(picture.data(), 720, 576, true, true);
    EXPECT_EQ(live.Drawn(), 1u);
    live.ShowGreyFrame(picture.data(), 720, 576, true, true);
    EXPECT_EQ(live.Drawn(), 2u);
    EXPECT_EQ(Screen(CRect{0, 0, 400, 300}).pixel(200, 10), Grey(360 % 256));
}

// A 24-bit picture goes to 4:2:2 with its marks drawn in 4:2:2.
TEST_F(DirectDrawView, ColourPicturesAreConvertedAndMarked) {
    std::vector<uint8_t> bgr(size_t(240) * 120 * 3, 0);
    for (size_t i = 0; i < bgr.size(); i += 3)
        bgr[i + 2] = 200; // red
    CLiveView live;
    live.SetDDrawView(&view);
    live.SetDirectDraw(true);
    live.SetMarks(true);
    live.SetTargetRect(CRect{0, 0, 240, 120});
    live.ShowRgbFrame(bgr.data(), 240, 120, true, true);
    const zel::ui::Bitmap shown = Screen(CRect{0, 0, 240, 120});
    EXPECT_EQ(shown.pixel(100, 40), ddraw::yuvToArgb(20, 40, 40)); // the band at h/3 in the marks' 4:2:2
    const uint32_t red = shown.pixel(100, 10);
    EXPECT_GT((red >> 16) & 0xFF, 150u);
    EXPECT_LT((red >> 8) & 0xFF, 60u);
}

namespace {

// The meter's main dialog, headless in virtual time unless a test gives it the Qt backend.
class LiveViewDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        zel::os::setVirtualCounter(true);
        zel::os::setMessageBoxHook([](const std::string&, const std::string&, uint32_t) { return IDOK; });
    }
    void TearDown() override {
        zel::os::setMessageBoxHook({});
        zel::os::setVirtualCounter(false);
        unsetenv("ZEL_DIRECTDRAW");
    }
    static void Click(CDialog& d, int id) { d.GetDlgItem(id)->control()->Click(); }
    static CRect PictureWindow(CMeterRun& r) {
        CRect rect{};
        r.graph.GetWindowRect(&rect);
        return rect;
    }

    zel::os::ScopedMachineRoot root;
};

} // namespace

TEST_F(LiveViewDialog, WithoutDirectDrawThePictureWindowShowsOnlyTheColourKey) {
    setenv("ZEL_DIRECTDRAW", "0", 1);
    Capp01App app;
    auto run = std::make_unique<CMeterRun>();
    bool ready = true, allKey = false, composed = true;
    uint64_t drawn = 1;
    app.loop().after(200, [&] {
        CMeterRun& r = *run;
        ready = r.ddraw.IsReady();
        Click(r.dialog, kDirectDrawBox);
        const auto picture = ColumnRamp(720, 576);
        r.store.OnGreyFrame(picture.data(), 720, 576);
        app.loop().after(200, [&] {
            const zel::ui::Bitmap& shown = r.graph.Picture();
            allKey = !shown.empty();
            for (int y = 0; y < shown.height(); y += 5)
                for (int x = 0; x < shown.width(); x += 5)
                    allKey = allKey && shown.pixel(x, y) == kKeyPixel;
            zel::ui::Bitmap screen = shown;
            composed = ddraw::composeOverlay(screen, 0, 0);
            drawn = r.view.Drawn();
            r.dialog.PostMessage(WM_CLOSE);
        });
    });
    run->dialog.DoModal();
    EXPECT_FALSE(ready);
    EXPECT_TRUE(allKey);
    EXPECT_FALSE(composed);
    EXPECT_EQ(drawn, 0u);
}

// The screen image through the Qt backend: with the box checked the picture window holds the key
// and the picture shows through it.
TEST_F(LiveViewDialog, ScreenshotWithTheDirectDrawBoxShowsThePictureThroughTheKey) {
    Capp01App app;
    zel::ui::qt::QtBackend backend(app.loop());
    app.loop().setBackend(&backend);
    zel::os::setMessageBoxHook([](const std::string&, const std::string&, uint32_t) { return IDOK; });
    const std::filesystem::path folder = std::filesystem::path(ZEL_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    const auto png = folder / "zel_sgm-directdraw.png";
    auto run = std::make_unique<CMeterRun>();
    CRect window{}, form{};
    bool keyed = false;
    app.loop().after(300, [&] {
        CMeterRun& r = *run;
        Click(r.dialog, kDirectDrawBox);
        const auto picture = ColumnRamp(720, 576);
        r.store.OnGreyFrame(picture.data(), 720, 576);
        app.loop().after(300, [&] {
            window = PictureWindow(r);
            form = CRect{r.dialog.form()->Left, r.dialog.form()->Top, 0, 0};
            keyed = r.graph.Picture().pixel(window.Width() / 2, 20) == kKeyPixel;
            backend.screenshot(*r.dialog.form(), png);
            r.dialog.PostMessage(WM_CLOSE);
        });
    });
    run->dialog.DoModal();
    app.loop().setBackend(nullptr);
    EXPECT_TRUE(keyed);
    const QImage shot(QString::fromStdString(png.string()));
    ASSERT_FALSE(shot.isNull());
    ASSERT_GT(window.Width(), 100);
    for (int x : {2, window.Width() / 3, window.Width() / 2, window.Width() - 3}) {
        const int column = int(int64_t(x) * 720 / window.Width());
        EXPECT_EQ(shot.pixel(window.left - form.left + x, window.top - form.top + 20), Grey(column % 256))
            << x;
    }
}

// 25 pictures a second of 768 x 576 in "Камеры" mode (measuring the frequency response): every
// picture reaches the screen, on the window path and on the DirectDraw path. In real time: the
// dialog's network link moves a virtual clock on its own.
TEST_F(LiveViewDialog, KeepsUpWith25PicturesASecondWhileMeasuring) {
    zel::os::setVirtualCounter(false);
    constexpr int kPictures = 100, kWidth = 768, kHeight = 576;
    for (const bool directDraw : {false, true}) {
        Capp01App app;
        auto run = std::make_unique<CMeterRun>();
        uint64_t before = 0, after = 0;
        uint32_t lastShown = 0;
        std::thread feeder;
        app.loop().after(200, [&] {
            CMeterRun& r = *run;
            Click(r.dialog, kCamerasBox);
            if (directDraw)
                Click(r.dialog, kDirectDrawBox);
            before = r.view.Drawn();
            // The feeder stands for a picture thread: a picture every 40 ms, each of which must
            // reach the screen before the next one comes.
            feeder = std::thread([&r, first = before] {
                std::vector<uint8_t> yuyv(size_t(kWidth) * kHeight * 2);
                for (int i = 0; i < kPictures; ++i) {
                    for (size_t k = 0; k < yuyv.size(); k += 2)
                        yuyv[k] = uint8_t(16 + i % 200), yuyv[k + 1] = 128;
                    r.store.OnYuyvFrame(yuyv.data(), kWidth, kHeight);
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (r.view.Drawn() < first + uint64_t(i) + 1 && std::chrono::steady_clock::now() < end)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    std::this_thread::sleep_for(std::chrono::milliseconds(40));
                }
            });
            app.loop().runUntil([&] { return r.view.Drawn() >= before + kPictures; }, kPictures * 1000);
            app.loop().after(400, [&] {
                feeder.join();
                after = r.view.Drawn();
                const zel::ui::Bitmap screen = directDraw ? Screen(PictureWindow(r)) : r.graph.Picture();
                lastShown = screen.pixel(screen.width() / 4, 10);
                r.dialog.PostMessage(WM_CLOSE);
            });
        });
        run->dialog.DoModal();
        EXPECT_EQ(after - before, uint64_t(kPictures)) << (directDraw ? "DirectDraw" : "window");
        EXPECT_EQ(lastShown, Grey(16 + (kPictures - 1) % 200)) << (directDraw ? "DirectDraw" : "window");
    }
}

// A capture board's colour picture is measured but not drawn: the picture window says so in place of
// the picture it showed before, once, and the next picture that is drawn takes its place again.
TEST_F(LiveViewDialog, ABoardsColourPictureIsNotDrawnAndTheWindowSaysSo) {
    setenv("ZEL_DIRECTDRAW", "0", 1);
    Capp01App app;
    auto run = std::make_unique<CMeterRun>();
    const auto ramp = ColumnRamp(720, 576);
    const std::vector<uint8_t> yuyv(size_t(720) * 576 * 2, 128);
    struct Seen {
        uint32_t corner = 0;
        int textPixels = 0;
        uint64_t shown = 0;
    };
    const auto look = [](CMeterRun& r) {
        const zel::ui::Bitmap& p = r.graph.Picture();
        Seen s{p.pixel(p.width() - 3, 3), 0, r.view.Shown()};
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                s.textPixels += (p.pixel(x, y) & 0x808080) == 0x808080;
        return s;
    };
    Seen before, notice, again, after;
    app.loop().after(200, [&] {
        CMeterRun& r = *run;
        r.store.OnGreyFrame(ramp.data(), 720, 576);
        app.loop().after(200, [&] {
            before = look(r);
            sgm::SourceKind = 1; // pictures of a capture board
            r.store.OnYuyvFrame(yuyv.data(), 720, 576);
            app.loop().after(200, [&] {
                notice = look(r);
                r.store.OnYuyvFrame(yuyv.data(), 720, 576);
                app.loop().after(200, [&] {
                    again = look(r);
                    sgm::SourceKind = 0;
                    r.store.OnGreyFrame(ramp.data(), 720, 576);
                    app.loop().after(200, [&] {
                        after = look(r);
                        r.dialog.PostMessage(WM_CLOSE);
                    });
                });
            });
        });
    });
    run->dialog.DoModal();
    sgm::SourceKind = 0;
    EXPECT_NE(before.corner & 0xFFFFFF, 0u);
    EXPECT_EQ(notice.corner & 0xFFFFFF, 0u);
    EXPECT_GT(notice.textPixels, 200);
    EXPECT_EQ(notice.shown, before.shown);
    EXPECT_EQ(again.textPixels, notice.textPixels);
    EXPECT_EQ(after.corner, before.corner);
    EXPECT_EQ(after.shown, before.shown + 1);
}
