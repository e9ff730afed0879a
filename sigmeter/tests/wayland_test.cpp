// The meter's dialog on Qt's wayland platform, on the compositor of a private Wayland desktop
// (weston, kwin or mutter, on a screen of 800 x 600 that the dialog is larger than), where no
// program places its windows nor learns where they stand: the dialog stands whole on the screen
// with the frame that the desktop draws around it, its title bar on the screen, and shows every
// control of its form, scrolled: by the scroll bars, the wheel and Tab, as Qt's own events give
// them. What the user sees is read off the compositor's pictures of its screen.
#include <gtest/gtest.h>

#include <QWidget>

#include <string>

#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/ui/tests/compositor_screen.h"
#include "platform/ui/tests/desktop_user.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"
#include "sigmeter/tests/meter_on_screen.h"

namespace {

using zel::ui::testing::windowOf;

// "Сохранить", "Печать" and the comment box at the dialog's right edge among them.
TEST(MeterOnWayland, TheDialogStandsWholeWithItsTitleBarOnTheScreenWithEveryControlWithinReach) {
    zel::os::ScopedMachineRoot root;
    const zel::ui::testing::CompositorScreen seen;
    sgm_test::MeterOnScreen screen([] {
        zel::os::setMessageBoxHook(
            [](const std::string&, const std::string&, uint32_t) { return zel::os::IDOK; });
    });
    zel::ui::vcl::TApplication& loop = screen.app.loop();
    loop.after(200, [&] {
        const zel::ui::vcl::TForm& form = *screen.meter->dialog.form();
        const bool shown = zel::ui::testing::settleUntil(
            [&] {
                loop.ProcessMessages();
                return windowOf(form) && windowOf(form)->isVisible();
            },
            60'000);
        EXPECT_TRUE(shown) << "the dialog is not shown";
        if (shown) {
            EXPECT_EQ(seen.offScreen(windowOf(form)), "");
            zel::ui::testing::expectEveryControlWithinReachByQt(form);
        }
        screen.meter->dialog.PostMessage(zel::ui::mfc::WM_CLOSE);
    });
    screen.meter->dialog.DoModal();
    zel::os::setMessageBoxHook({});
}

} // namespace
