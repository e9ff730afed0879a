// AviTitler on a screen of 800 x 600 under a real window manager (openbox on a private X server),
// which its window (844 x 673 and centred) is larger than: the window opens with its frame on the
// screen as far as it fits, from the screen's top left, so that its title bar and boxes are on the
// screen, and comes back so from a minimise.
#include "avititler/tests/under_openbox.h"

#include "platform/ui/tests/user_hands.h"

namespace avititler::testing {
namespace {

using SmallScreen = UnderOpenbox;

TEST_F(SmallScreen, TheWindowOpensAndComesBackFromAMinimiseWithItsFrameOnTheScreen) {
    QWidget* window = zel::ui::testing::windowOf(*form);
    EXPECT_TRUE(hand->frameOnScreen(window))
        << "opened with its frame off the screen: " << hand->where(window);
    hand->minimiseAndRestore(window);
    EXPECT_TRUE(hand->frameOnScreen(window))
        << "restored with its frame off the screen: " << hand->where(window);
}

} // namespace
} // namespace avititler::testing
