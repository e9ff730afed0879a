#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/screen_checks.h"
#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace zel::ui::vcl;

namespace {

// An application with the Qt backend on the offscreen platform and one form of 320 x 200.
class QtBackend : public ::testing::Test {
protected:
    QtBackend() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app.CreateForm(f);
        f->SetBounds(0, 0, 320, 200);
        f->Caption = "Проба";
    }
    zel::os::ScopedMachineRoot root;
    TApplication app;
    zel::ui::qt::QtBackend backend{app};
    TForm* f = nullptr;
};

} // namespace

TEST_F(QtBackend, ScreenshotShowsTheFormsControlsAndPainting) {
    auto* panel = f->add<TPanel>("Blast1", 10, 10, 200, 30, "Kappa-4");
    panel->Color = zel::ui::clTeal;
    f->add<TCheckBox>("Bls11", 220, 15, 20, 20)->Checked = true;
    f->OnPaint = [f = f](TObject*) {
        f->Canvas.Pen.Color = zel::ui::clRed;
        f->Canvas.Pen.Width = 3;
        f->Canvas.MoveTo(10, 150);
        f->Canvas.LineTo(300, 150);
    };
    f->Show();
    const auto png = root.path() / "form.png";
    backend.screenshot(*f, png);
    QImage img(QString::fromStdString(png.string()));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), 320);
    // The painted line and the teal panel are in the picture.
    EXPECT_EQ(img.pixelColor(100, 150), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(100, 38).rgb() & 0xFFFFFF, 0x008080u);
}

namespace {

// The widget the backend made for a form: the top-level window with the form's title.
QWidget* windowOf(const TForm& f) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QString::fromStdString(f.Caption))
            return w;
    return nullptr;
}

} // namespace

// A fixed window cannot be resized or maximised; a centred one stands in the screen's middle.
TEST_F(QtBackend, FormsKeepTheirBorderStyleAndPosition) {
    TForm* fixed = f;
    TForm* free;
    app.CreateForm(free);
    fixed->Caption = "Фиксированное";
    fixed->SetBounds(0, 0, 300, 200);
    fixed->BorderStyle = TFormBorderStyle::bsSingle;
    fixed->BorderIcons = biSystemMenu | biMinimize;
    fixed->Position = TPosition::poScreenCenter;
    free->Caption = "Свободное";
    free->SetBounds(0, 0, 300, 200);
    fixed->Show();
    free->Show();
    app.runFor(100);

    QWidget* f = windowOf(*fixed);
    QWidget* s = windowOf(*free);
    ASSERT_TRUE(f && s);
    EXPECT_EQ(f->minimumSize(), QSize(300, 200));
    EXPECT_EQ(f->maximumSize(), QSize(300, 200));
    EXPECT_FALSE(f->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_LE((f->frameGeometry().center() - f->screen()->availableGeometry().center()).manhattanLength(), 2);
    EXPECT_NE(s->maximumSize(), QSize(300, 200));
    EXPECT_TRUE(s->windowFlags() & Qt::WindowMaximizeButtonHint);
}

// Disabled text is greyed; a left-justified caption starts at the left; a control takes the form's
// font; a colour box shows its colours.
TEST_F(QtBackend, ControlsShowStateAlignmentFontAndColours) {
    f->Font.Style = zel::ui::fsBold;
    auto* on = f->add<TButton>("On", 10, 10, 120, 30, "Применить");
    auto* off = f->add<TButton>("Off", 140, 10, 120, 30, "Применить");
    off->Enabled = false;
    auto* left = f->add<TPanel>("Left", 10, 50, 300, 30, "Слева");
    left->Alignment = TAlignment::LeftJustify;
    auto* colors = f->add<TColorBox>("Colors", 10, 90, 150, 24);
    colors->setSelected(zel::ui::clRed);
    EXPECT_EQ(on->Font.Style, unsigned(zel::ui::fsBold));
    f->Show();
    const auto png = root.path() / "controls.png";
    backend.screenshot(*f, png);
    const QImage img(QString::fromStdString(png.string()));
    ASSERT_FALSE(img.isNull());

    auto darkest = [&](const TControl* c, int fromX, int toX) {
        return zel::ui::testing::darkest(img, fromX, c->Top + 4, toX, c->Top + c->Height - 4);
    };
    EXPECT_LT(darkest(on, on->Left + 4, on->Left + on->Width - 4), 150);
    EXPECT_GT(darkest(off, off->Left + 4, off->Left + off->Width - 4), 250);
    // The caption's letters lie in the panel's left third only.
    EXPECT_LT(darkest(left, left->Left + 2, left->Left + 100), 150);
    EXPECT_GT(darkest(left, left->Left + 100, left->Left + left->Width - 2), 450);
    // The red swatch of the selected colour.
    int red = 0;
    for (int y = colors->Top; y < colors->Top + colors->Height; ++y)
        for (int x = colors->Left; x < colors->Left + 40; ++x)
            red += img.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_GT(red, 50);
}

// An action posted from another thread ends the loop's wait for window-system events (which lasts
// up to a minute when nothing is due), as a posted message wakes a waiting program.
TEST_F(QtBackend, AnActionPostedFromAnotherThreadEndsTheWait) {
    f->Show();
    app.runOnce(false);
    std::atomic<bool> ran{false};
    std::thread poster([this, &ran] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        app.post([&ran] { ran = true; });
    });
    const auto start = std::chrono::steady_clock::now();
    while (!ran && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        app.runOnce(true);
    const auto waited = std::chrono::steady_clock::now() - start;
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(waited, std::chrono::seconds(30)); // not the minute of an idle wait
}
