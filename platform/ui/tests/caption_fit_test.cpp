// The checks of what a window draws within its places, on windows made to fail them and to pass.
#include "platform/ui/tests/caption_fit.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/machine_root.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/user_hands.h"

using namespace zel::ui::vcl;

namespace {

// A form without a name of its own, as a program's dialog is, beside Qt's own unnamed top-level
// widgets: the checks must look at the form's window, not at whichever unnamed one comes first.
class CaptionFit : public ::testing::Test {
  protected:
    CaptionFit() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app.CreateForm(f);
        f->Name.clear();
        f->SetBounds(0, 0, 320, 200);
        f->Caption = "Проба";
        for (auto& w : strays)
            w = std::make_unique<QWidget>();
    }
    zel::os::ScopedMachineRoot root;
    TApplication app;
    zel::ui::qt::QtBackend backend{app};
    TForm* f = nullptr;
    std::unique_ptr<QWidget> strays[12];
};

// Which of the names start an entry of the list.
std::vector<std::string> Named(const std::vector<std::string>& found, const std::vector<std::string>& names) {
    std::vector<std::string> hit;
    for (const std::string& n : names)
        if (std::any_of(found.begin(), found.end(),
                        [&](const std::string& s) { return s.rfind(n + " ", 0) == 0; }))
            hit.push_back(n);
    return hit;
}

} // namespace

TEST_F(CaptionFit, FindsEveryKindOfControlWhoseCaptionIsWiderThanItself) {
    const std::string caption = "IP (3000 x 2000)";
    f->add<TRadioButton>("narrowRadio", 10, 10, 60, 18, caption);
    f->add<TCheckBox>("narrowCheck", 10, 30, 60, 18, caption);
    f->add<TButton>("narrowButton", 10, 50, 40, 24, caption);
    f->add<TLabel>("narrowLabel", 10, 80, 40, 16, caption);
    f->add<TRadioButton>("wideRadio", 100, 10, 200, 18, caption);
    f->add<TCheckBox>("wideCheck", 100, 30, 200, 18, caption);
    f->add<TButton>("wideButton", 100, 50, 200, 24, caption);
    f->add<TLabel>("wideLabel", 100, 80, 200, 16, caption);
    f->Show();
    const std::vector<std::string> found =
        zel::ui::testing::captionsWiderThanTheirControls(backend, *f, root.path() / "captions.png");
    ASSERT_NE(zel::ui::testing::windowOf(*f), nullptr);
    EXPECT_EQ(zel::ui::testing::windowOf(*f)->windowTitle().toStdString(), "Проба");
    EXPECT_EQ(found.size(), 4u);
    EXPECT_EQ(Named(found, {"narrowRadio", "narrowCheck", "narrowButton", "narrowLabel"}),
              (std::vector<std::string>{"narrowRadio", "narrowCheck", "narrowButton", "narrowLabel"}));
    EXPECT_EQ(Named(found, {"wideRadio", "wideCheck", "wideButton", "wideLabel"}),
              std::vector<std::string>{});
}

TEST(DrawnOutside, NamesThePixelsChangedPastTheArea) {
    QImage before(40, 30, QImage::Format_RGB32);
    before.fill(Qt::white);
    QImage after = before;
    const QRect area(10, 0, 30, 20);   // right of 10, above 20
    after.setPixel(20, 10, 0xFF0000u); // inside
    EXPECT_EQ(zel::ui::testing::drawnOutside(before, after, before.rect(), area), std::vector<std::string>{});
    after.setPixel(15, 25, 0x0000FFu); // below the area
    after.setPixel(5, 5, 0x0000FFu);   // left of it
    EXPECT_EQ(zel::ui::testing::drawnOutside(before, after, before.rect(), area),
              (std::vector<std::string>{"5,5", "15,25"}));
    // Only the region asked about counts.
    EXPECT_EQ(zel::ui::testing::drawnOutside(before, after, QRect(0, 0, 40, 20), area),
              std::vector<std::string>{"5,5"});
}
