// AviTitler on the desktops besides openbox, on a private X server of the size the binary is built
// for: twm, which frames windows but speaks none of the EWMH, so that a window learns its frame only
// once it is shown, or no window manager at all. The window (844 x 673, centred) stands within the
// screen, frame and all, its title bar on it (placed and sized before it knew its frame, it is
// placed again by it), and shows every control of its form, scrolled where the screen cut it: by
// the scroll bars, the wheel and Tab.
#include "avititler/tests/under_openbox.h"

#include "platform/ui/tests/reach_by_hand.h"
#include "platform/ui/tests/user_hands.h"

namespace avititler::testing {
namespace {

using OtherDesktop = UnderOpenbox;

TEST_F(OtherDesktop, TheWindowStandsWithinTheScreenWithEveryControlWithinReach) {
    QWidget* window = zel::ui::testing::windowOf(*form);
    // Its frame, or the window itself where nothing frames it.
    const auto shown = [&] {
        const QRect frame = hand->frame(window);
        return frame.isValid() ? frame : hand->geometry(window);
    };
    EXPECT_TRUE(hand->serveUntil([&] { return hand->screen().contains(shown()); }))
        << "the window stands past the screen: " << hand->where(window);
    zel::ui::testing::expectEveryControlWithinReach(*form, *hand);
}

} // namespace
} // namespace avititler::testing
