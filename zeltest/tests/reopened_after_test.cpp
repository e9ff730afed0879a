// ZelTest's test windows under a real window manager (openbox on a private X server of a small
// screen, which the larger windows meet the edges of), whatever the user did to one before its
// close box closed it (maximised it, restored it, minimised and restored it, dragged it by its title
// bar): it opens again as it was then, with its frame on the screen, and its restore box puts it
// back at the place it stood at normal with its title bar and boxes on the screen.
#include <string>
#include <tuple>
#include <vector>

#include "zeltest/tests/test_window_under_openbox.h"

namespace zeltest_test {
namespace {

// What the user does to a window, one act of a path.
enum class Act {
    Maximise,           // its maximise box
    Restore,            // its restore box
    MinimiseAndRestore, // its minimise box, then its button in a taskbar
    Move,               // its title bar dragged
};
// What the user did to the window before its close box closed it.
struct PathCase {
    const char* name;
    std::vector<Act> acts;
    // The state the window was left in: maximised after a maximise that no restore box undid.
    bool reopensMaximised() const {
        bool maximised = false;
        for (const Act act : acts)
            maximised = act == Act::Maximise || (maximised && act != Act::Restore);
        return maximised;
    }
};
const PathCase kPaths[] = {
    {"ClosedMaximised", {Act::Maximise}},
    {"MaximisedRestoredClosed", {Act::Maximise, Act::Restore}},
    {"MaximisedMinimisedRestoredClosed", {Act::Maximise, Act::MinimiseAndRestore}},
    {"MovedClosed", {Act::Move}},
    {"MovedMaximisedClosed", {Act::Move, Act::Maximise}},
};

void PrintTo(const PathCase& p, std::ostream* os) {
    *os << p.name;
}

class ReopenedWindowAfter : public TestWindowUnderOpenbox,
                            public ::testing::WithParamInterface<std::tuple<TestWindow, PathCase>> {
  protected:
    const TestWindow& testWindow() const override { return std::get<0>(GetParam()); }
    // Restored by its restore box to its normal place.
    bool restoredTo(const QRect& normal) {
        return !window()->isMaximized() && hand->standsAt(window(), normal);
    }
    // The user's act on the open window; `normal` follows where its restore box puts it back.
    void take(Act act, QRect& normal) {
        using Box = zel::ui::testing::Desktop::Box;
        switch (act) {
        case Act::Maximise: hand->maximise(window()); break;
        case Act::Restore:
            ASSERT_NO_FATAL_FAILURE(hand->clickBox(window(), Box::Maximise));
            EXPECT_TRUE(hand->serveUntil([&] { return restoredTo(normal); }))
                << "restored " << hand->where(window());
            break;
        case Act::MinimiseAndRestore: {
            const bool maximised = window()->isMaximized();
            hand->minimiseAndRestore(window());
            EXPECT_EQ(window()->isMaximized(), maximised) << hand->where(window());
            break;
        }
        case Act::Move: {
            const QRect kept = hand->dragTowardsMiddle(window());
            ASSERT_FALSE(HasFatalFailure());
            // A window centred whenever it opens comes back centred.
            if (form().Position != zel::ui::vcl::TPosition::poScreenCenter)
                normal = kept;
            break;
        }
        }
        // The user takes the next act on what the screen shows, once the manager is done with this
        // one: not within the instant a drag ended.
        ASSERT_TRUE(hand->settle(form()));
    }
};

// However the user left the window as it closed, it opens again as it was then (maximised or not)
// with its frame on the screen; its restore box puts it back at the size and place it stood at
// normal (where the user moved it; centred again where its form asks for that) with its title bar
// and boxes on the screen, and it stands there when it opens a third time.
TEST_P(ReopenedWindowAfter, OpensAndRestoresWithItsTitleBarOnTheScreen) {
    using Box = zel::ui::testing::Desktop::Box;
    const PathCase& path = std::get<1>(GetParam());
    ASSERT_TRUE(hand->settle(main()));
    QRect normal;
    open([&] {
        ASSERT_TRUE(hand->settle(form()));
        normal = hand->geometry(window());
        for (const Act act : path.acts)
            ASSERT_NO_FATAL_FAILURE(take(act, normal));
        closeBox();
    });
    open([&] {
        SCOPED_TRACE("opened again");
        EXPECT_TRUE(hand->serveUntil([&] {
            return hand->inFront(window()) && window()->isMaximized() == path.reopensMaximised() &&
                   hand->frameOnScreen(window());
        })) << "opened again " << hand->where(window());
        if (path.reopensMaximised()) {
            ASSERT_NO_FATAL_FAILURE(hand->clickBox(window(), Box::Maximise));
            EXPECT_TRUE(hand->serveUntil([&] { return restoredTo(normal); }))
                << "restored " << hand->where(window());
        }
        EXPECT_TRUE(hand->serveUntil([&] { return hand->standsAt(window(), normal); }))
            << "not at its own place: " << hand->where(window()) << "; it stood at " << normal.x() << ","
            << normal.y();
        EXPECT_TRUE(hand->frameOnScreen(window()))
            << "the frame is off the screen: " << hand->where(window());
        ASSERT_NO_FATAL_FAILURE(hand->clickBox(window(), Box::Close));
        EXPECT_TRUE(hand->serveUntil([&] { return closed(); })) << "the close box did not close the window";
    });
    open([&] {
        SCOPED_TRACE("opened a third time");
        const auto opened = [&] { return hand->inFront(window()) && hand->standsAt(window(), normal); };
        EXPECT_TRUE(hand->serveUntil(opened))
            << "opened " << hand->where(window()) << "; it stood at " << normal.x() << "," << normal.y();
        EXPECT_TRUE(hand->frameOnScreen(window()))
            << "the frame is off the screen: " << hand->where(window());
        closeBox();
    });
    expectMainTakesClicks();
}

const auto kPathName = [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
};
INSTANTIATE_TEST_SUITE_P(TestWindows, ReopenedWindowAfter,
                         ::testing::Combine(::testing::ValuesIn(kTestWindows), ::testing::ValuesIn(kPaths)),
                         kPathName);
INSTANTIATE_TEST_SUITE_P(BoardWindows, ReopenedWindowAfter,
                         ::testing::Combine(::testing::ValuesIn(kBoardWindows), ::testing::ValuesIn(kPaths)),
                         kPathName);

} // namespace
} // namespace zeltest_test
