// AviTitler on screens that its window (844 x 673 and centred) is larger than, under a real window
// manager (openbox on a private X server): 800 x 600, and 1024 x 600 where it is cut in height only.
// The window opens with its frame on the screen as far as it fits, from the screen's top left, so
// that its title bar and boxes are on the screen, and comes back so from a minimise; it scrolls to
// every control, by the mouse and by the keyboard.
#include "avititler/tests/under_openbox.h"

#include "platform/ui/tests/reach_by_hand.h"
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

// "Сохранить текущие параметры", "Перерисовать", "ВЫХОД" and the fill colour box at the form's foot
// among them; the form keeps its own size.
TEST_F(SmallScreen, EveryControlWithinReachByMouseAndKeyboard) {
    zel::ui::testing::expectEveryControlWithinReach(*form, *hand);
    EXPECT_EQ(form->Width, 844);
    EXPECT_EQ(form->Height, 673);
}

} // namespace
} // namespace avititler::testing
