// ZelTest on a screen of 1024 x 768 under a real window manager (openbox on a private X server),
// on machines with three and four DI boards and the WD board, whose window is taller and wider than
// the screen: every control within reach by mouse and by keyboard, and the search's steps on the
// screen; one click of the mouse on a control near an edge of the view acts the first time; the
// wheel of a real mouse scrolls the form over the camera counts and steps only the focused one.
#include "zeltest/tests/first_click.h"
#include "zeltest/tests/within_reach.h"

namespace zeltest_test {
namespace {

using SmallScreen = WithinReach;
using SmallScreenClicks = FirstClick;

class SmallScreenWheel : public FirstClick {
  protected:
    // The camera count of each board.
    std::vector<int> counts() {
        std::vector<int> values;
        for (const zel::ui::vcl::TCSpinEdit* spin : main().CSpinBn)
            values.push_back(spin->Value);
        return values;
    }
    // The cameras that the stored channel table gives board 1.
    int storedOnBoard1() {
        const std::vector<ChanRec> chan = storedChannels();
        return int(std::count_if(chan.begin(), chan.end(), [](const ChanRec& c) { return c.Board == 1; }));
    }
    // One real click on a button, brought into view with the scroll bars, until its work is done.
    void clickButton(const std::string& name, const std::function<bool()>& done) {
        QWidget* button = zel::ui::testing::widgetOf(main(), name);
        putAt(button, {"near the bottom edge", Qt::Vertical, true, false});
        ASSERT_FALSE(visiblePart(button).isEmpty()) << name << " out of sight";
        clickOnce(button, done);
        ASSERT_TRUE(done()) << name << " did not act";
    }
    // One notch of a real mouse's wheel at a point of the screen; served until the view moved or
    // a count changed, or for a second.
    void notch(QPoint at, bool up) {
        const auto view = viewAt();
        const std::vector<int> before = counts();
        clickAt(at, [&](QPoint p) { desktop.wheel(p, up); });
        serveUntil([&] { return viewAt() != view || counts() != before; }, 1000);
        program->app().ProcessMessages();
    }
};

// The click on "Редактировать" disables it and Qt passes the focus on to "камер с": a notch over
// that count scrolls the form and leaves it. In edit mode, with the pointer resting on board 1's
// camera count, unfocused: each notch of the wheel (down, up, down) scrolls the form, no count
// changes, none takes the focus, and "Применить" stores the count as it was. Clicked into, the
// count steps with a notch and the form stays.
TEST_F(SmallScreenWheel, TheWheelScrollsTheFormAndStepsOnlyTheFocusedCameraCount) {
    startSerial("di4-wd.json");
    ASSERT_NO_FATAL_FAILURE(showMain());
    QScrollBar* bar = zel::ui::testing::formBar(main(), Qt::Vertical);
    ASSERT_TRUE(bar) << "the window does not scroll";
    ASSERT_NO_FATAL_FAILURE(clickButton("ButKon", [&] { return main().EditMode == 1; }));
    // Disabled by its click, "Редактировать" passes the focus on to "камер с", which the user did
    // not focus: a notch up over it, with the view a little down from the top, scrolls the form
    // and leaves the value.
    QWidget* passed = zel::ui::testing::widgetOf(main(), "CSpinBN");
    ASSERT_EQ(QApplication::focusWidget(), passed);
    putAt(passed, {"near the top edge", Qt::Vertical, false, false});
    ASSERT_FALSE(visiblePart(passed).isEmpty());
    const int unfocused = main().CSpinBN->Value, from = bar->value();
    ASSERT_LT(unfocused, main().CSpinBN->MaxValue);
    ASSERT_GT(from, 0);
    notch(window()->mapToGlobal(visiblePart(passed).center()), true);
    EXPECT_EQ(main().CSpinBN->Value, unfocused) << "the wheel stepped the count that the user did not focus";
    EXPECT_LT(bar->value(), from) << "the form did not scroll";

    zel::ui::vcl::TCSpinEdit* count = main().CSpinBn[0];
    ASSERT_TRUE(count->Enabled);
    const std::vector<int> before = counts();
    QWidget* spin = zel::ui::testing::widgetOf(main(), "CSpinBn1");
    if (QWidget* had = window()->focusWidget())
        had->clearFocus();
    zel::ui::testing::dragThumb(bar, 0);
    ASSERT_FALSE(visiblePart(spin).isEmpty());
    const QPoint resting = window()->mapToGlobal(visiblePart(spin).center());
    for (const bool up : {false, true, false}) {
        SCOPED_TRACE(up ? "a notch up" : "a notch down");
        const int at = bar->value();
        notch(resting, up);
        const int moved = bar->value() - at;
        EXPECT_TRUE(up ? moved < 0 : moved > 0) << "the form did not scroll";
        EXPECT_EQ(counts(), before);
        EXPECT_EQ(qobject_cast<QAbstractSpinBox*>(QApplication::focusWidget()), nullptr)
            << "the wheel gave a count the focus";
    }
    ASSERT_NO_FATAL_FAILURE(clickButton("SetKonf", [&] { return main().EditMode == 0; }));
    EXPECT_EQ(storedOnBoard1(), before[0]);

    ASSERT_NO_FATAL_FAILURE(clickButton("ButKon", [&] { return main().EditMode == 1; }));
    zel::ui::testing::dragThumb(bar, 0);
    clickOnce(spin, [&] { return spin->hasFocus(); });
    ASSERT_TRUE(spin->hasFocus()) << "a click did not focus the count";
    const int value = count->Value, at = bar->value();
    const bool up = value < count->MaxValue;
    notch(window()->mapToGlobal(visiblePart(spin).center()), up);
    EXPECT_EQ(count->Value, value + (up ? 1 : -1)) << "the focused count did not step";
    EXPECT_EQ(bar->value(), at) << "the form scrolled under the focused count";
}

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
