// The main window through the Qt backend (offscreen), judged by its pixels: the boards it found,
// greyed disabled buttons, texts not cut, and what the screen shows while the search runs.
#include <QColor>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "platform/os/message_box.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/screen_checks.h"
#include "platform/ui/tests/user_hands.h"
#include "zeltest/tests/zeltest_fixture.h"

// Fontconfig keeps caches for the life of the process, which the leak checker of the sanitizer
// build would count against the test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace zeltest_test {
namespace {

// ZelTest with the Qt backend on the offscreen platform.
class ZelTestScreenshot : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        backend.reset();
        ZelTestFixture::TearDown();
    }
    // Starts the program and shows its main window, message boxes recorded.
    void showMain() {
        program = std::make_unique<zeltest::ZelTestApp>(std::vector<std::string>{});
        backend = std::make_unique<zel::ui::qt::QtBackend>(program->app());
        recordBoxes();
        ASSERT_TRUE(program->start());
        main().Show();
        program->app().runFor(1000);
    }
    std::unique_ptr<zel::ui::qt::QtBackend> backend;
};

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

int darkest(const QImage& img, const zel::ui::vcl::TControl* c) {
    return zel::ui::testing::darkest(img, c->Left + 4, c->Top + 4, c->Left + c->Width - 4, c->Top + c->Height - 4);
}

TEST_F(ZelTestScreenshot, MainWindowShowsTheBoardsFound) {
    boards->btModels = {4, 1, 1};
    boards->p7134 = 1;
    ASSERT_NO_FATAL_FAILURE(showMain());
    ASSERT_TRUE(boxes.empty());

    const char* keep = std::getenv("ZELTEST_SCREENSHOT");
    const auto png = keep ? std::filesystem::path(keep) : root.path() / "main.png";
    backend->screenshot(main(), png);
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
    zel::ui::testing::expectNoCutLabels(*backend, main(), root.path() / "label.png");
}

// What the screen shows during the search and behind its closing box.
TEST_F(ZelTestScreenshot, SearchShowsItsStepsAndItsFindings) {
    // A link-chain switcher on the first chip.
    boards->btModels = {1, 1};
    boards->probeFlags = {{{0, 2}, 1}, {{0, 11}, 0}, {{1, 2}, 0}};
    ASSERT_NO_FATAL_FAILURE(showMain());

    const zel::ui::vcl::TStatusBar* bar = main().StatusBar;
    const zel::ui::vcl::TPanel* komm = main().Komm[0];
    int statusInk = -1, kommInk = -1;
    std::string box;
    // Looks at the search's pauses until its first status text is set, then reads the screen.
    std::function<void()> look = [&] {
        if (bar->SimpleText.empty())
            return program->app().after(1, look);
        // Where the window shows the bar (a window that the screen makes smaller scrolls the rest).
        const QImage shown = backend->onScreen(main());
        QWidget* widget = zel::ui::testing::widgetOf(main(), "StatusBar");
        const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
        statusInk = markedPixels(shown, at.x() + 2, at.y() + 2, at.x() + 400, at.y() + bar->Height - 2);
    };
    program->app().after(0, look);
    zel::os::setMessageBoxHook([&](const std::string& text, const std::string&, uint32_t) {
        box = text;
        const QImage shown = backend->onScreen(main());
        kommInk = markedPixels(shown, komm->Left, komm->Top, komm->Left + komm->Width, komm->Top + komm->Height);
        return zel::os::IDOK;
    });
    main().TestBtn->Click();
    // The switcher shows its camera count in bold, which must still fit.
    zel::ui::testing::expectNoCutLabels(*backend, main(), root.path() / "label.png");

    EXPECT_EQ(box, "Поиск оборудования закончен");
    EXPECT_GT(statusInk, 40) << "the status bar is blank during the search";
    EXPECT_TRUE(komm->Visible);
    EXPECT_GT(kommInk, 40) << "the found switcher is not on the screen behind the closing box";
}

// Panel captions keep clear of the controls on the panel: removing a caption changes no pixel of
// them.
TEST_F(ZelTestScreenshot, PanelCaptionsDoNotOverprintTheirControls) {
    boards->btModels = {4, 1};
    std::vector<uint8_t> dib(128, 0);
    std::memset(dib.data() + 8, 0xAA, 24);
    dib[0] = 5, dib[1] = 2, dib[2] = 9, dib[3] = 8;
    store("DIBs", dib.data(), dib.size());
    storeRecord("_Bls1", BlsRec{4, {}});
    storeRecord("_Bls2", BlsRec{1, {}});
    storeRecord("_Bls3", BlsRec{160, {}});
    ASSERT_NO_FATAL_FAILURE(showMain());
    main().ButKon->Click(); // editing shows the digital-input board's "все" boxes
    program->app().runFor(500);
    ASSERT_TRUE(main().pDIB[0]->showing());

    const auto shot = root.path() / "panel.png";
    int checked = 0;
    for (auto& control : main().children()) {
        auto* panel = dynamic_cast<zel::ui::vcl::TPanel*>(control.get());
        if (!panel || !panel->showing() || panel->Caption.empty() || panel->children().empty())
            continue;
        backend->screenshot(main(), shot);
        const QImage with(QString::fromStdString(shot.string()));
        const std::string caption = panel->Caption;
        panel->Caption.clear();
        backend->screenshot(main(), shot);
        const QImage without(QString::fromStdString(shot.string()));
        panel->Caption = caption;
        for (auto& child : panel->children()) {
            if (!child->showing())
                continue;
            ++checked;
            int changed = 0;
            for (int y = panel->Top + child->Top; y < panel->Top + child->Top + child->Height; ++y)
                for (int x = panel->Left + child->Left; x < panel->Left + child->Left + child->Width; ++x)
                    changed += with.pixel(x, y) != without.pixel(x, y);
            EXPECT_EQ(changed, 0) << caption << " over " << child->Name;
        }
    }
    EXPECT_GT(checked, 4);
}

} // namespace
} // namespace zeltest_test
