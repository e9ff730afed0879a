// AviTitler on Qt's wayland platform, on the compositor of a private Wayland desktop (weston, kwin
// or mutter, on the screen size the binary is built for), where no program places its windows nor
// learns where they stand: the window (844 x 673) stands whole on the screen with the frame that
// the desktop draws around it, its title bar on the screen, and shows every control of its form,
// scrolled where the screen is too small for it: by the scroll bars, the wheel and Tab, as Qt's own
// events give them. What the user sees is read off the compositor's pictures of its screen.
#include "avititler/tests/avititler_fixture.h"

#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/compositor_screen.h"
#include "platform/ui/tests/desktop_user.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"

#include <QWidget>

#include <cstdlib>
#include <memory>

namespace avititler::testing {
namespace {

class OnWayland : public AviTitlerTest {
  protected:
    void SetUp() override {
        AviTitlerTest::SetUp();
        setenv("QT_QPA_PLATFORM", "wayland", 1); // the private desktop's compositor
        screen = std::make_unique<zel::ui::testing::CompositorScreen>();
        backend = std::make_unique<zel::ui::qt::QtBackend>(*app);
        build();
    }
    void TearDown() override {
        app->setBackend(nullptr);
        backend.reset();
        AviTitlerTest::TearDown();
    }

    std::unique_ptr<zel::ui::testing::CompositorScreen> screen;
    std::unique_ptr<zel::ui::qt::QtBackend> backend;
};

// "Сохранить текущие параметры", "Перерисовать", "ВЫХОД" and the fill colour box at the form's foot
// among them.
TEST_F(OnWayland, TheWindowStandsWholeWithItsTitleBarOnTheScreenWithEveryControlWithinReach) {
    ASSERT_TRUE(zel::ui::testing::settleUntil(
        [&] {
            app->ProcessMessages();
            QWidget* window = zel::ui::testing::windowOf(*form);
            return window && window->isVisible();
        },
        60'000))
        << "the window is not shown";
    EXPECT_EQ(screen->offScreen(zel::ui::testing::windowOf(*form)), "");
    zel::ui::testing::expectEveryControlWithinReachByQt(*form);
}

} // namespace
} // namespace avititler::testing
