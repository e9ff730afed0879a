// AviTitler under twm on a private X server of the size the binary is built for: a window manager
// that frames windows but speaks none of the EWMH, so that a window learns its frame only once it
// is shown. The window (844 x 673, centred) stands within the screen, frame and all, its title bar
// on it: placed and sized before it knew its frame, it is placed again by it.
#include "avititler/tests/under_openbox.h"

#include "platform/ui/tests/user_hands.h"

namespace avititler::testing {
namespace {

using UnderTwm = UnderOpenbox;

TEST_F(UnderTwm, TheWindowStandsWithinTheScreen) {
    QWidget* window = zel::ui::testing::windowOf(*form);
    EXPECT_TRUE(hand->serveUntil([&] { return hand->screen().contains(hand->frame(window)); }))
        << "the window stands past the screen: " << hand->where(window);
}

} // namespace
} // namespace avititler::testing
