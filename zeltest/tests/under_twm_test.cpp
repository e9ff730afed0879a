// ZelTest under twm on a private X server of the size the binary is built for: a window manager
// that frames windows but speaks none of the EWMH, so that a window learns its frame only once it
// is shown. The main window and the board test window stand within the screen, frames and all,
// their title bars on it: a window placed and sized before it knew its frame is placed again by it.
#include <string>

#include "zeltest/ZelTI_TestAll.h"
#include "zeltest/tests/test_window_under_openbox.h"

namespace zeltest_test {
namespace {

using zel::ui::testing::windowOf;

const TestWindow kBoardTest{
    "BoardTest", "BTestB1", []() -> zel::ui::vcl::TForm* { return zeltest::TestForm; }, Wiring::None};

class UnderTwm : public TestWindowUnderOpenbox {
  protected:
    const TestWindow& testWindow() const override { return kBoardTest; }
    // Whether the window's frame stands wholly on the screen.
    bool within(QWidget* window) {
        if (!window || !window->isVisible())
            return false;
        const QRect frame = hand->frame(window);
        return frame.isValid() && hand->screen().contains(frame);
    }
};

TEST_F(UnderTwm, TheMainWindowAndTheBoardTestWindowStandWithinTheScreen) {
    EXPECT_TRUE(hand->serveUntil([&] { return within(windowOf(main())); }))
        << "the main window stands past the screen: " << hand->where(windowOf(main()));
    open([&] {
        EXPECT_TRUE(hand->serveUntil([&] { return within(window()); }))
            << "the board test window stands past the screen: " << hand->where(window());
    });
}

} // namespace
} // namespace zeltest_test
