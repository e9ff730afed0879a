// ZelTest on a screen of 1024 x 768 under a real window manager (openbox on a private X server),
// on machines with three and four DI boards and the WD board, whose window is taller and wider than
// the screen: every control within reach by mouse and by keyboard, and the search's steps on the
// screen; one click of the mouse on a control near an edge of the view acts the first time.
#include "zeltest/tests/first_click.h"
#include "zeltest/tests/within_reach.h"

namespace zeltest_test {
namespace {

using SmallScreen = WithinReach;
using SmallScreenClicks = FirstClick;

TEST_F(SmallScreen, ThreeDiBoardsAndTheWdBoardWithinReach) {
    everyControlWithinReach("di3-wd.json", 3);
}

TEST_F(SmallScreen, FourDiBoardsAndTheWdBoardWithinReach) {
    everyControlWithinReach("di4-wd.json", 4);
}

TEST_F(SmallScreenClicks, EveryClickActsTheFirstTimeOnTheDefaultMachine) {
    everyClickActsTheFirstTime("default.json", 1);
}

TEST_F(SmallScreenClicks, EveryClickActsTheFirstTimeWithFourDiBoardsAndTheWdBoard) {
    everyClickActsTheFirstTime("di4-wd.json", 4);
}

} // namespace
} // namespace zeltest_test
