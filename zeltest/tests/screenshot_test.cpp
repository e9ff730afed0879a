// The main window through the Qt backend (offscreen), judged by its pixels: the boards it found,
// greyed disabled buttons, texts not cut, and what the screen shows while the search runs.
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

QImage shot(zel::ui::qt::QtBackend& backend, zel::ui::vcl::TForm& form, const std::filesystem::path& png) {
    backend.screenshot(form, png);
    return QImage(QString::fromStdString(png.string()));
}

// No shown label's text is cut by its control: drawn 40 pixels wider, a label changes no pixel
// beyond its own width.
void expectNoCutLabels(zel::ui::qt::QtBackend& backend, zel::ui::vcl::TForm& form, zel::ui::vcl::TWinControl* parent,
                       int left, int top, const std::filesystem::path& png) {
    for (auto& child : parent->children()) {
        if (!child->showing())
            continue;
        if (auto* w = dynamic_cast<zel::ui::vcl::TWinControl*>(child.get()))
            expectNoCutLabels(backend, form, w, left + w->Left, top + w->Top, png);
        if (!dynamic_cast<zel::ui::vcl::TLabel*>(child.get()) || child->Caption.empty())
            continue;
        // Controls beside the label would cover what runs past its edge: they are hidden for this.
        std::vector<zel::ui::vcl::TControl*> hidden;
        for (auto& other : parent->children())
            if (other.get() != child.get() && other->Visible && other->Left < child->Left + child->Width + 40 &&
                other->Left + other->Width > child->Left + child->Width && other->Top < child->Top + child->Height &&
                other->Top + other->Height > child->Top)
                hidden.push_back(other.get()), other->Visible = false;
        const QImage normal = shot(backend, form, png);
        child->Width += 40;
        const QImage wide = shot(backend, form, png);
        child->Width -= 40;
        for (auto* other : hidden)
            other->Visible = true;
        const int x0 = left + child->Left + child->Width, y0 = top + child->Top;
        // Letters, not the label's own background, which a static text paints over what lies beside.
        const QColor ink(QRgb(zel::ui::toPixel(child->Font.Color)));
        auto isInk = [&](QRgb p) {
            const QColor c(p);
            return std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 150;
        };
        int letters = 0;
        for (int y = y0; y < y0 + child->Height && y < normal.height(); ++y)
            for (int x = x0; x < x0 + 40 && x < normal.width(); ++x)
                letters += normal.pixel(x, y) != wide.pixel(x, y) && isInk(wide.pixel(x, y));
        EXPECT_EQ(letters, 0) << child->Name << " \"" << child->Caption << "\" is cut";
    }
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
    expectNoCutLabels(backend, main(), &main(), 0, 0, root.path() / "label.png");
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
    // The switcher shows its camera count in bold, which must still fit.
    expectNoCutLabels(backend, main(), &main(), 0, 0, root.path() / "label.png");
    program->app().setBackend(nullptr);

    EXPECT_EQ(box, "Поиск оборудования закончен");
    EXPECT_GT(statusInk, 40) << "the status bar is blank during the search";
    EXPECT_TRUE(komm->Visible);
    EXPECT_GT(kommInk, 40) << "the found switcher is not on the screen behind the closing box";
}

// Panel captions keep clear of the controls on the panel: removing a caption changes no pixel of
// them.
TEST_F(ZelTestScreenshot, PanelCaptionsDoNotOverprintTheirControls) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    boards->btModels = {4, 1};
    std::vector<uint8_t> dib(128, 0);
    std::memset(dib.data() + 8, 0xAA, 24);
    dib[0] = 5, dib[1] = 2, dib[2] = 9, dib[3] = 8;
    store("DIBs", dib.data(), dib.size());
    storeRecord("_Bls1", BlsRec{4, {}});
    storeRecord("_Bls2", BlsRec{1, {}});
    storeRecord("_Bls3", BlsRec{160, {}});
    program = std::make_unique<zeltest::ZelTestApp>(std::vector<std::string>{});
    zel::ui::qt::QtBackend backend(program->app());
    recordBoxes();
    ASSERT_TRUE(program->start());
    main().Show();
    program->app().runFor(1000);
    main().ButKon->Click(); // editing shows the digital-input board's "все" boxes
    program->app().runFor(500);
    ASSERT_TRUE(main().pDIB[0]->showing());

    const auto shot = root.path() / "panel.png";
    int checked = 0;
    for (auto& control : main().children()) {
        auto* panel = dynamic_cast<zel::ui::vcl::TPanel*>(control.get());
        if (!panel || !panel->showing() || panel->Caption.empty() || panel->children().empty())
            continue;
        backend.screenshot(main(), shot);
        const QImage with(QString::fromStdString(shot.string()));
        const std::string caption = panel->Caption;
        panel->Caption.clear();
        backend.screenshot(main(), shot);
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
    program->app().setBackend(nullptr);
}

} // namespace
} // namespace zeltest_test
