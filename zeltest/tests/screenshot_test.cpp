// The main window rendered through the Qt backend (offscreen) shows the boards it found.
#include <QColor>
#include <QImage>

#include <cstdlib>
#include <map>

#include "platform/ui/qt/qt_backend.h"
#include "zeltest/tests/zeltest_fixture.h"

// Fontconfig keeps caches for the life of the process, which the leak checker of the sanitizer
// build would count against the test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace zeltest_test {
namespace {

using ZelTestScreenshot = ZelTestFixture;

// Pixels in a rectangle that differ clearly from the rectangle's most common colour.
int markedPixels(const QImage& img, int l, int t, int r, int b) {
    std::map<QRgb, int> counts;
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x)
            ++counts[img.pixel(x, y)];
    QRgb common = 0;
    int best = 0;
    for (auto [c, n] : counts)
        if (n > best)
            best = n, common = c;
    const QColor bg(common);
    int marked = 0;
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x) {
            const QColor c(img.pixel(x, y));
            if (std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) +
                    std::abs(c.blue() - bg.blue()) >
                120)
                ++marked;
        }
    return marked;
}

TEST_F(ZelTestScreenshot, MainWindowShowsTheBoardsFound) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    boards->btModels = {4, 1, 1};
    boards->p7134 = 1;
    program = std::make_unique<zeltest::ZelTestApp>(std::vector<std::string>{});
    zel::ui::qt::QtBackend backend(program->app());
    recordBoxes();
    ASSERT_TRUE(program->start());
    main().Show();
    program->app().runFor(1000);
    ASSERT_TRUE(boxes.empty());

    const char* keep = std::getenv("ZELTEST_SCREENSHOT");
    const auto png = keep ? std::filesystem::path(keep) : root.path() / "main.png";
    backend.screenshot(main(), png);
    program->app().setBackend(nullptr);
    QImage img(QString::fromStdString(png.string()));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), main().Width);
    ASSERT_GE(img.height(), 740);

    // The five boards (three chips, the SAA7134 board, the IP pseudo-board) have their panels with
    // captions; the rows below them are empty.
    for (int b = 0; b < 8; ++b) {
        const zel::ui::vcl::TPanel* p = main().Blast[b];
        const int marks = markedPixels(img, p->Left, p->Top, p->Left + p->Width, p->Top + p->Height);
        if (b < 5)
            EXPECT_GT(marks, 40) << "board " << b + 1;
        else
            EXPECT_EQ(marks, 0) << "row " << b + 1;
    }
    // Each found board's camera count stands beside it.
    const zel::ui::vcl::TCSpinEdit* spin = main().CSpinBn[3];
    EXPECT_GT(markedPixels(img, spin->Left, spin->Top, spin->Left + spin->Width, spin->Top + spin->Height),
              10);
}

} // namespace
} // namespace zeltest_test
