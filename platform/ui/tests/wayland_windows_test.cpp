// Windows on Qt's wayland platform, on a compositor of a private Wayland desktop (weston, kwin or
// mutter as the binary is built for) with a small screen (800 x 600): no program places its windows
// there nor learns where they stand, and the screen's available geometry is the whole output. Each
// window, smaller and larger than the screen, as tall as it, of each kind, opens whole on the
// screen with the frame that the desktop draws around it (Qt's own title bar under weston and
// mutter, the compositor's under kwin) and shows every control of its form, scrolled where the
// screen is too small for it: by the scroll bars, the wheel and Tab, as Qt's own events give them.
// So it does when its program opens it again. What the user sees is read off the compositor's
// pictures of its screen.
#include "platform/os/machine_root.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/compositor_screen.h"
#include "platform/ui/tests/desktop_user.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <ostream>
#include <string>

using namespace zel::ui::vcl;

namespace {

using zel::ui::testing::windowOf;

struct Case {
    const char* name;
    int left, top, width, height;
    TFormBorderStyle border;
    TPosition position;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Forms of each kind on an 800 x 600 screen: smaller, as tall as the screen (a window that
// keeps no room for a title bar has it past the screen's edge), larger.
const Case kCases[] = {
    {"SizeableAtItsPlace", 60, 40, 640, 250, TFormBorderStyle::bsSizeable, TPosition::poDesigned},
    {"FixedCentred", 0, 0, 520, 380, TFormBorderStyle::bsSingle, TPosition::poScreenCenter},
    {"SizeableAsTallAsTheScreen", 0, 0, 700, 600, TFormBorderStyle::bsSizeable, TPosition::poDesigned},
    {"DialogAsTallAsTheScreen", 0, 0, 600, 600, TFormBorderStyle::bsDialog, TPosition::poScreenCenter},
    {"SizeableLargerThanTheScreen", 60, 40, 934, 700, TFormBorderStyle::bsSizeable, TPosition::poDesigned},
    {"FixedLargerThanTheScreen", 0, 0, 844, 673, TFormBorderStyle::bsSingle, TPosition::poScreenCenter},
};

class WaylandWindow : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const Case& c = GetParam();
        app.CreateForm(form);
        form->Name = "Window";
        form->Caption = "Окно";
        form->SetBounds(c.left, c.top, c.width, c.height);
        form->BorderStyle = c.border;
        form->Position = c.position;
        zel::ui::testing::addCornerButtons(*form);
    }
    // The screen, seen before the program shows a window.
    static zel::ui::testing::CompositorScreen& screen() {
        static zel::ui::testing::CompositorScreen seen;
        return seen;
    }
    // Opened by its program, until it is shown.
    void open() {
        form->Show();
        ASSERT_TRUE(serveUntil([&] { return windowOf(*form) && windowOf(*form)->isVisible(); }));
    }
    void close() {
        form->Close();
        ASSERT_TRUE(serveUntil([&] { return !windowOf(*form)->isVisible(); }));
    }
    bool serveUntil(const std::function<bool()>& done) {
        return zel::ui::testing::settleUntil(
            [&] {
                app.ProcessMessages();
                return done();
            },
            60'000);
    }

    zel::os::ScopedMachineRoot root;
    TApplication app;
    zel::ui::qt::QtBackend backend{app};
    TForm* form = nullptr;
};

TEST_P(WaylandWindow, OpensWholeWithItsTitleBarOnTheScreenAndEveryControlWithinReach) {
    zel::ui::testing::CompositorScreen& seen = screen();
    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        ASSERT_NO_FATAL_FAILURE(open());
        EXPECT_EQ(seen.offScreen(windowOf(*form)), "") << "framed by " << seen.frame().top() << " px above";
        zel::ui::testing::expectEveryControlWithinReachByQt(*form);
        ASSERT_NO_FATAL_FAILURE(close());
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, WaylandWindow, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
