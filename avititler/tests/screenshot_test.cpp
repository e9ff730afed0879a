// The window through the real Qt backend, offscreen, to a PNG.
#include "avititler/tests/avititler_fixture.h"

#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/screen_checks.h"

#include <QImage>

#include <cstdlib>

namespace avititler::testing {
namespace {

TEST_F(AviTitlerTest, WindowRendersWithItsPreview) {
    // Kept for the life of the process: the backend does not free a form's child widgets safely.
    static zel::ui::qt::QtBackend* backend = new zel::ui::qt::QtBackend(*app);
    app->setBackend(backend);
    TForm1& f = build();
    app->runFor(200);
    const char* keep = std::getenv("AVITITLER_SCREENSHOT");
    const auto png = keep ? std::filesystem::path(keep) : root.path() / "avititler.png";
    backend->screenshot(f, png);
    // In the window's bold font every label still shows its whole text.
    zel::ui::testing::expectNoCutLabels(*backend, f, root.path() / "label.png");
    app->setBackend(nullptr);

    QImage img(QString::fromStdString(png.string()));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), 844);
    EXPECT_EQ(img.height(), 673);
    // The preview is black with the overlay in its bottom right corner.
    const QRgb corner = img.pixel(f.Image1->Left + 10, f.Image1->Top + 10);
    EXPECT_EQ(qRed(corner) + qGreen(corner) + qBlue(corner), 0);
    int lit = 0;
    for (int y = f.Image1->Top + 350; y < f.Image1->Top + 450; ++y)
        for (int x = f.Image1->Left + 250; x < f.Image1->Left + 500; ++x)
            lit += img.pixel(x, y) != corner;
    EXPECT_GT(lit, 50);
}

} // namespace
} // namespace avititler::testing
