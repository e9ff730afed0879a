// The hardware search under a real window manager (openbox on a private X server), driven as a
// user drives it: the window answers the manager's pings throughout, closes during the search are
// remembered and said, clicks on the window's buttons are not taken, and every board found stands
// on a screen of 1600 x 1000 after the search and after a restart, within reach by mouse and by
// keyboard, in a window just as wide as the form. The COM ports answer on the wall clock: each
// search takes some seconds.
#include <QScrollBar>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"
#include "zeltest/tests/search_under_openbox.h"
#include "zeltest/tests/within_reach.h"

namespace zeltest_test {
namespace {

using LargeScreen = WithinReach;

// The window shows the whole width of the form and nothing beside it: the form keeps its width,
// and the window is that wide with the vertical bar that the screen's height calls for.
void expectNoEmptyStrip(const zeltest::TMainFormT& form) {
    EXPECT_EQ(form.Width, kDesignedWidth);
    const QScrollBar* bar = zel::ui::testing::formBar(form, Qt::Vertical);
    EXPECT_EQ(zel::ui::testing::windowOf(form)->width(), kDesignedWidth + (bar ? bar->width() : 0));
    EXPECT_FALSE(zel::ui::testing::formBar(form, Qt::Horizontal)) << "the whole width does not fit";
}

// Two closes and three clicks during the search: the search ends and stores what it found, the
// window says it will close and closes after the final box, and no click opens anything. After a
// restart every control is within reach.
TEST_F(LargeScreen, ThreeDiBoardsWithClosesAndClicksDuringTheSearch) {
    startSerial("di3-wd.json");
    ASSERT_NO_FATAL_FAILURE(showMain());
    const Seen seen = search(3, closesAndClicks());

    EXPECT_TRUE(seen.closeSaid) << "the close during the search was not said on the status bar";
    EXPECT_EQ(seen.boxes, std::vector<std::string>{kSearchDone});
    EXPECT_TRUE(seen.otherWindows.empty())
        << "a click during the search opened " << seen.otherWindows.front();
    EXPECT_TRUE(seen.outOfSight.empty()) << ::testing::PrintToString(seen.outOfSight);
    EXPECT_FALSE(main().Visible) << "the close during the search was dropped";
    EXPECT_EQ(storedDiPorts(), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(stored("DIBWD").at(0), 6);

    closeProgram();
    ASSERT_NO_FATAL_FAILURE(showMain());
    expectNoEmptyStrip(main());
    ASSERT_NO_FATAL_FAILURE(byKeyboard());
    ASSERT_NO_FATAL_FAILURE(byMouse());
}

// As many DI boards as the search records, and the WD board: the window is taller than the
// screen, and every control is within reach in it, by mouse and by keyboard, after the search and
// after a restart, in a window as wide as the form.
TEST_F(LargeScreen, FourDiBoardsAndTheWdBoardAllWithinReach) {
    everyControlWithinReach("di4-wd.json", 4, [this] { expectNoEmptyStrip(main()); });
    EXPECT_EQ(storedDiPorts(), (std::vector<int>{1, 2, 5, 7}));
    EXPECT_EQ(stored("DIBWD").at(0), 6);
}

} // namespace
} // namespace zeltest_test
