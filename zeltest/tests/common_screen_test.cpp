// ZelTest on a screen of 1366 x 768, the commonest, under a real window manager (openbox on a
// private X server): the window (1114 x 743 in openbox's frame) shows all but the last 19 px of
// the form, and one click of the mouse on a control near the view's edge acts the first time, on
// the machine as installed and on one with four DI boards and the WD board.
#include "zeltest/tests/first_click.h"

namespace zeltest_test {
namespace {

using CommonScreen = FirstClick;

TEST_F(CommonScreen, EveryClickActsTheFirstTimeOnTheDefaultMachine) {
    everyClickActsTheFirstTime("default.json", 1);
}

TEST_F(CommonScreen, EveryClickActsTheFirstTimeWithFourDiBoardsAndTheWdBoard) {
    everyClickActsTheFirstTime("di4-wd.json", 4);
}

} // namespace
} // namespace zeltest_test
