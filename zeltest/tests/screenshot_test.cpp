// The main window through the Qt backend (offscreen), judged by its pixels: the boards it found,
// greyed disabled buttons, texts not cut, and what the screen shows while the search runs.
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "platform/os/message_box.h"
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

// The darkest pixel of a rectangle, as the sum of its channels: text on a button is near black
// when the button is enabled and grey when it is not.
int darkest(const QImage& img, const zel::ui::vcl::TControl* c) {
    int best = 3 * 255;
    for (int y = c->Top + 4; y < c->Top + c->Height - 4; ++y)
        for (int x = c->Left + 4; x < c->Left + c->Width - 4; ++x) {
            const QColor p(img.pixel(x, y));
            best = std::min(best, p.red() + p.green() + p.blue());
        }
    return best;
}

// A text cut by its control has ink in the control's last columns.
bool inkAtRightEdge(const QImage& img, const zel::ui::vcl::TControl* c, int left, int top) {
    return markedPixels(img, left + c->Left + c->Width - 2, top + c->Top, left + c->Left + c->Width,
                        top + c->Top + c->Height) > 0;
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

    // "Применить" and "Отменить" are disabled outside editing: grey text beside the black of
    // "Редактировать".
    EXPECT_LT(darkest(img, main().ButKon), 150);
    EXPECT_GT(darkest(img, main().SetKonf), 250);
    EXPECT_GT(darkest(img, main().DelKonf), 250);
    // No shown text is cut by its control.
    std::function<void(zel::ui::vcl::TWinControl*, int, int)> check = [&](zel::ui::vcl::TWinControl* parent,
                                                                         int left, int top) {
        for (auto& child : parent->children()) {
            if (!child->showing())
                continue;
            if (dynamic_cast<zel::ui::vcl::TLabel*>(child.get()) && !child->Caption.empty())
                EXPECT_FALSE(inkAtRightEdge(img, child.get(), left, top)) << child->Name << " " << child->Caption;
            if (auto* w = dynamic_cast<zel::ui::vcl::TWinControl*>(child.get()))
                check(w, left + w->Left, top + w->Top);
        }
    };
    check(&main(), 0, 0);
}

// What the screen shows during the search and behind its closing box.
TEST_F(ZelTestScreenshot, SearchShowsItsStepsAndItsFindings) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A link-chain switcher on the first chip.
    boards->btModels = {1, 1};
    boards->probeFlags = {{{0, 2}, 1}, {{0, 11}, 0}, {{1, 2}, 0}};
    program = std::make_unique<zeltest::ZelTestApp>(std::vector<std::string>{});
    zel::ui::qt::QtBackend backend(program->app());
    ASSERT_TRUE(program->start());
    main().Show();
    program->app().runFor(1000);

    const zel::ui::vcl::TStatusBar* bar = main().StatusBar;
    const zel::ui::vcl::TPanel* komm = main().Komm[0];
    int statusInk = -1, kommInk = -1;
    std::string box;
    // Runs at the search's first pass of the loop, after its first status text.
    program->app().after(0, [&] {
        const QImage shown = backend.onScreen(main());
        statusInk = markedPixels(shown, bar->Left + 2, bar->Top + 2, bar->Left + 400, bar->Top + bar->Height - 2);
    });
    zel::os::setMessageBoxHook([&](const std::string& text, const std::string&, uint32_t) {
        box = text;
        const QImage shown = backend.onScreen(main());
        kommInk = markedPixels(shown, komm->Left, komm->Top, komm->Left + komm->Width, komm->Top + komm->Height);
        return zel::os::IDOK;
    });
    main().TestBtn->Click();
    program->app().setBackend(nullptr);

    EXPECT_EQ(box, "Поиск оборудования закончен");
    EXPECT_GT(statusInk, 40) << "the status bar is blank during the search";
    EXPECT_TRUE(komm->Visible);
    EXPECT_GT(kommInk, 40) << "the found switcher is not on the screen behind the closing box";
}

} // namespace
} // namespace zeltest_test
