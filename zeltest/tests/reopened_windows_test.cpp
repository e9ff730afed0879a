// ZelTest's test windows under a real window manager (openbox on a private X server): a window made
// once and opened again on each press of its button, closed while minimised (as a taskbar's "Close"
// does), opens again as it was before the minimise (normal, or maximised) and in front, modal as
// the manager holds it, with its frame on the screen as far as it fits (the board test window is
// larger than the small screens) and its boxes at hand, and once the user closed it the main window
// takes the user's clicks again.
#include <string>

#include "zeltest/tests/test_window_under_openbox.h"

namespace zeltest_test {
namespace {

using zel::ui::testing::windowOf;

class ReopenedWindow : public TestWindowUnderOpenbox, public ::testing::WithParamInterface<TestWindow> {
  protected:
    const TestWindow& testWindow() const override { return GetParam(); }
};

TEST_P(ReopenedWindow, ClosedMinimisedOpensAgainNormalAndInFront) {
    ASSERT_TRUE(hand->settle(main()));
    EXPECT_TRUE(hand->frameOnScreen(windowOf(main()))) << "the main window's frame is off the screen";
    open([&] {
        ASSERT_TRUE(hand->settle(form()));
        expectOpenInFront();
        hand->minimise(window());
        closeBox();
    });
    open([&] {
        SCOPED_TRACE("opened again");
        expectOpenInFront();
        closeBox();
    });
    expectMainTakesClicks();
}

// Maximised, minimised and closed, the window opens again maximised with its whole frame on the
// screen; its restore box puts it back at its own size and place (centred where it asks for that),
// and its close box closes it.
TEST_P(ReopenedWindow, ClosedMinimisedFromMaximisedOpensAgainMaximisedWithItsBoxesAtHand) {
    using Box = zel::ui::testing::Desktop::Box;
    ASSERT_TRUE(hand->settle(main()));
    QRect normal;
    open([&] {
        ASSERT_TRUE(hand->settle(form()));
        normal = hand->geometry(window());
        hand->maximise(window());
        hand->minimise(window());
        closeBox();
    });
    open([&] {
        EXPECT_TRUE(hand->serveUntil([&] {
            return hand->inFront(window()) && window()->isMaximized() && hand->frameOnScreen(window());
        })) << "opened again " << hand->where(window());
        EXPECT_TRUE(hand->inState(window(), "_NET_WM_STATE_MODAL"))
            << "the window manager does not hold it modal";
        EXPECT_TRUE(hand->serveUntil([&] { return form().WindowState == zel::ui::vcl::TWindowState::wsMaximized; }))
            << "the program does not read the window maximised";
        ASSERT_NO_FATAL_FAILURE(hand->clickBox(window(), Box::Maximise));
        EXPECT_TRUE(hand->serveUntil([&] { return !window()->isMaximized() && hand->standsAt(window(), normal); }))
            << "restored " << hand->where(window());
        EXPECT_TRUE(hand->frameOnScreen(window()))
            << "the frame is off the screen: " << hand->where(window());
        if (form().Position == zel::ui::vcl::TPosition::poScreenCenter) {
            EXPECT_TRUE(hand->centred(window())) << "not centred: " << hand->where(window());
        }
        ASSERT_NO_FATAL_FAILURE(hand->clickBox(window(), Box::Close));
        EXPECT_TRUE(hand->serveUntil([&] { return closed(); })) << "the close box did not close the window";
    });
    expectMainTakesClicks();
}

INSTANTIATE_TEST_SUITE_P(TestWindows, ReopenedWindow, ::testing::ValuesIn(kTestWindows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zeltest_test
