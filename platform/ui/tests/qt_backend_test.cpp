#include "platform/ui/qt/qt_backend.h"
#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace zel::ui::vcl;

TEST(QtBackend, ScreenshotShowsTheFormsControlsAndPainting) {
    zel::os::ScopedMachineRoot root;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication app;
    zel::ui::qt::QtBackend backend(app);
    TForm* f;
    app.CreateForm(f);
    f->SetBounds(0, 0, 320, 200);
    f->Caption = "Проба";
    auto* panel = f->add<TPanel>("Blast1", 10, 10, 200, 30, "Kappa-4");
    panel->Color = zel::ui::clTeal;
    f->add<TCheckBox>("Bls11", 220, 15, 20, 20)->Checked = true;
    f->OnPaint = [f](TObject*) {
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
