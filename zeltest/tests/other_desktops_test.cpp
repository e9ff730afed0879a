// ZelTest on the desktops besides openbox, on a private X server of the size the binary is built
// for: twm, a window manager that frames windows but speaks none of the EWMH, so that a window
// learns its frame only once it is shown, or no window manager at all. The main window and the board test window stand within the screen, frames and all,
// their title bars on it (a window placed and sized before it knew its frame is placed again by
// it), and show every control of their forms, scrolled where the screen cut them: by the scroll
// bars, the wheel and Tab.
#include <string>

#include "platform/ui/tests/reach_by_hand.h"
#include "zeltest/ZelTI_TestAll.h"
#include "zeltest/tests/test_window_under_openbox.h"

namespace zeltest_test {
namespace {

using zel::ui::testing::windowOf;

const TestWindow kBoardTest{
    "BoardTest", "BTestB1", []() -> zel::ui::vcl::TForm* { return zeltest::TestForm; }, Wiring::None};

class OtherDesktop : public TestWindowUnderOpenbox {
  protected:
    const TestWindow& testWindow() const override { return kBoardTest; }
    // Whether the window is on the screen with its frame (the window itself where nothing frames
    // it) wholly on it. twm frames a window before it maps it: until then the window has no frame
    // to judge.
    bool within(QWidget* window) {
        if (!window || !window->isVisible() || !hand->shown(window))
            return false;
        const QRect frame = hand->frame(window);
        return hand->screen().contains(frame.isValid() ? frame : hand->geometry(window));
    }
};

TEST_F(OtherDesktop, TheMainWindowAndTheBoardTestWindowStandWithinTheScreenWithEveryControlWithinReach) {
    EXPECT_TRUE(hand->serveUntil([&] { return within(windowOf(main())); }))
        << "the main window stands past the screen: " << hand->where(windowOf(main()));
    zel::ui::testing::expectEveryControlWithinReach(main(), *hand);
    open([&] {
        EXPECT_TRUE(hand->serveUntil([&] { return within(window()); }))
            << "the board test window stands past the screen: " << hand->where(window());
        ASSERT_TRUE(hand->settle(form()));
        zel::ui::testing::expectEveryControlWithinReach(form(), *hand);
    });
}

} // namespace
} // namespace zeltest_test
