// The software DirectDraw: surfaces with a pitch, scaled blits, the overlay under its colour key on
// the screen image (directly and through the Qt backend), lost surfaces, and a display without it.
#include "platform/ui/ddraw/ddraw.h"

#include "platform/os/machine_root.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/qt/qt_backend.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>

using namespace zel::ui::ddraw;

namespace {

constexpr uint32_t kKey = 0x101110;         // COLORREF
constexpr uint32_t kKeyPixel = 0xFF101110u; // the same on the screen
constexpr uint32_t kShowFlags = DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE | DDOVER_DDFX;

// Fills a locked 4:2:2 surface: luma = the column's value of `luma`, chroma neutral.
template <class Luma> void Paint(Surface& s, Luma luma) {
    Locked m;
    ASSERT_EQ(s.Lock(&m), DD_OK);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            m.bits[size_t(y) * size_t(m.pitch) + 2 * size_t(x)] = uint8_t(luma(x, y)),
                                                     m.bits[size_t(y) * size_t(m.pitch) + 2 * size_t(x) + 1] =
                                                         128;
    ASSERT_EQ(s.Unlock(), DD_OK);
}

uint32_t Grey(int y) {
    return yuvToArgb(y, 128, 128);
}

class DirectDrawLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(DirectDraw::Create(&dd), DD_OK);
        ASSERT_EQ(dd->SetCooperativeLevel(0, DDSCL_NORMAL), DD_OK);
        ASSERT_EQ(dd->CreateSurface(SurfaceDesc{SurfaceKind::Primary}, &primary), DD_OK);
        ASSERT_EQ(dd->CreateSurface(SurfaceDesc{SurfaceKind::OffscreenPlain, 64, 32}, &work), DD_OK);
        ASSERT_EQ(
            dd->CreateSurface(SurfaceDesc{SurfaceKind::Overlay, kDisplayWidth, kDisplayHeight}, &overlay),
            DD_OK);
    }
    void TearDown() override {
        if (overlay)
            overlay->UpdateOverlay(nullptr, primary.get(), nullptr, DDOVER_HIDE, nullptr);
    }
    void Show() {
        OverlayFx fx;
        fx.destColorKey = ColorKey{kKey, 0};
        ASSERT_EQ(overlay->UpdateOverlay(nullptr, primary.get(), nullptr, kShowFlags, &fx), DD_OK);
    }

    std::unique_ptr<DirectDraw> dd;
    std::shared_ptr<Surface> primary, work, overlay;
};

} // namespace

TEST_F(DirectDrawLayer, ABlitScalesIntoTheOverlayWhichShowsOnlyThroughTheKey) {
    Locked m;
    ASSERT_EQ(work->Lock(&m), DD_OK);
    EXPECT_GT(m.pitch, 2 * m.width); // rows lie a pitch apart, not a row's bytes
    work->Unlock();
    Paint(*work, [](int x, int) { return x < 32 ? 60 : 200; });
    // Twice the size at (100, 50): the left half dark, the right half light.
    const Rect to{100, 50, 228, 114};
    ASSERT_EQ(overlay->Blt(&to, work.get(), nullptr), DD_OK);
    EXPECT_EQ(overlayStamp(), 0u); // not shown yet
    zel::ui::Bitmap window(200, 100, kKeyPixel);
    EXPECT_FALSE(composeOverlay(window, 0, 0));
    Show();
    EXPECT_NE(overlayStamp(), 0u);

    // A window at (90, 40) on the screen: a white stripe in it keeps its own colour.
    for (int y = 0; y < window.height(); ++y)
        window.setPixel(70, y, 0xFFFFFFFFu);
    ASSERT_TRUE(composeOverlay(window, 90, 40));
    EXPECT_EQ(window.pixel(10 + 10, 10 + 5), Grey(60));   // screen (110, 55)
    EXPECT_EQ(window.pixel(10 + 63, 10 + 63), Grey(60));  // the last dark column
    EXPECT_EQ(window.pixel(10 + 64, 10 + 63), Grey(200)); // the first light one
    EXPECT_EQ(window.pixel(70, 20), 0xFFFFFFFFu);         // not the key: the window's own
    EXPECT_EQ(window.pixel(5, 5), Grey(16));              // the overlay's black outside the blit

    // Hidden again: the key stays the key.
    const uint64_t shown = overlayStamp();
    ASSERT_EQ(overlay->Blt(&to, work.get(), nullptr), DD_OK);
    EXPECT_NE(overlayStamp(), shown); // each blit into the shown overlay is a change to the screen
    ASSERT_EQ(overlay->UpdateOverlay(nullptr, primary.get(), nullptr, DDOVER_HIDE, nullptr), DD_OK);
    zel::ui::Bitmap plain(10, 10, kKeyPixel);
    EXPECT_FALSE(composeOverlay(plain, 100, 50));
    EXPECT_EQ(plain.pixel(5, 5), kKeyPixel);
}

TEST_F(DirectDrawLayer, RefusesWrongRectanglesAndLostSurfacesUntilRestored) {
    const Rect outside{-1, 0, 10, 10}, empty{5, 5, 5, 10}, past{0, 0, 65, 32};
    EXPECT_EQ(overlay->Blt(&outside, work.get(), nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(overlay->Blt(&empty, work.get(), nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(overlay->Blt(nullptr, work.get(), &past), DDERR_INVALIDRECT);
    EXPECT_EQ(work->Blt(nullptr, primary.get(), nullptr), DDERR_UNSUPPORTED);
    std::shared_ptr<Surface> odd;
    EXPECT_EQ(dd->CreateSurface(SurfaceDesc{SurfaceKind::OffscreenPlain, 0, 10}, &odd), DDERR_INVALIDPARAMS);
    EXPECT_EQ(
        dd->CreateSurface(SurfaceDesc{SurfaceKind::OffscreenPlain, 64, 64, 0x32424752 /* RGB2 */}, &odd),
        DDERR_INVALIDPARAMS);

    Show();
    loseSurfaces();
    Locked m;
    EXPECT_EQ(work->Lock(&m), DDERR_SURFACELOST);
    EXPECT_EQ(overlay->Blt(nullptr, work.get(), nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(work->IsLost(), DDERR_SURFACELOST);
    ASSERT_EQ(dd->RestoreAllSurfaces(), DD_OK);
    EXPECT_EQ(work->IsLost(), DD_OK);
    ASSERT_EQ(work->Lock(&m), DD_OK);
    work->Unlock();
    EXPECT_EQ(overlay->Blt(nullptr, work.get(), nullptr), DD_OK);
}

TEST(DirectDrawMissing, CreationFailsWhenTheDisplayHasNone) {
    setenv("ZEL_DIRECTDRAW", "off", 1);
    std::unique_ptr<DirectDraw> dd;
    EXPECT_EQ(DirectDraw::Create(&dd), DDERR_UNSUPPORTED);
    EXPECT_FALSE(dd);
    unsetenv("ZEL_DIRECTDRAW");
    EXPECT_EQ(DirectDraw::Create(&dd), DD_OK);
}

// The Qt backend puts the overlay into a picture control wherever it holds the key.
TEST_F(DirectDrawLayer, TheQtBackendShowsTheOverlayThroughAPictureControl) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    zel::os::ScopedMachineRoot root;
    zel::ui::vcl::TApplication app;
    zel::ui::qt::QtBackend backend{app};
    zel::ui::vcl::TForm* f = nullptr;
    app.CreateForm(f);
    f->SetBounds(200, 100, 160, 120);
    auto* image = f->add<zel::ui::vcl::TImage>("picture", 20, 10, 100, 80);
    image->Picture.resize(100, 80, kKeyPixel);
    image->Picture.setPixel(50, 40, 0xFFFF0000u);
    f->Show();
    Paint(*work, [](int, int y) { return y < 16 ? 235 : 81; });
    const Rect to{220, 110, 320, 190}; // exactly the picture control
    ASSERT_EQ(overlay->Blt(&to, work.get(), nullptr), DD_OK);
    Show();
    const auto png = root.path() / "overlay.png";
    backend.screenshot(*f, png);
    QImage shot(QString::fromStdString(png.string()));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixel(20 + 10, 10 + 5), Grey(235));
    EXPECT_EQ(shot.pixel(20 + 10, 10 + 70), Grey(81));
    EXPECT_EQ(shot.pixel(20 + 50, 10 + 40), 0xFFFF0000u); // the control's own pixel
}
