// ZelTest's test windows moved by the user, closed and opened again, on the desktop the binary is
// built for (KDE's kwin on X11 and through its XWayland, GNOME's mutter, openbox, twm, weston's
// XWayland, on screens whose edges the windows meet): each comes back where the user left it, every
// time it opens again, and a window that its form centres comes back centred. A desktop that keeps
// a window's title bar on the screen moves a window asked to stand where its title bar would not;
// one placed by its frame stands where its frame was put, whatever the desktop knew of the frame
// before. A window that the desktop opens maximised by its own rule (GNOME's auto-maximise, KDE's
// of a window as large as the screen) comes back maximised.
#include <optional>
#include <string>
#include <tuple>

#include "platform/ui/tests/compositor_screen.h"
#include "platform/ui/tests/private_display.h"
#include "zeltest/tests/test_window_under_openbox.h"

#ifndef ZEL_WINDOW_MANAGER
#define ZEL_WINDOW_MANAGER Openbox
#endif

namespace zeltest_test {
namespace {

// How the user moved the window.
enum class Move {
    Drag,  // its title bar dragged with the mouse
    Pager, // a pager's request to the window manager
};
struct MoveCase {
    const char* name;
    Move how;
};
using Manager = zel::ui::testing::PrivateDisplay::Manager;
constexpr bool kWeston = Manager::ZEL_WINDOW_MANAGER == Manager::WestonNested;
// Neither weston's X window manager nor twm (which speaks none of the EWMH) takes a pager's
// request to move a window.
constexpr bool kPagers = !kWeston && Manager::ZEL_WINDOW_MANAGER != Manager::Twm;
const MoveCase kMoves[] = {
    {"Dragged", Move::Drag},
    {"MovedByAPager", Move::Pager},
};
const auto kMovesHere = kPagers ? ::testing::ValuesIn(kMoves) : ::testing::ValuesIn(kMoves, kMoves + 1);

void PrintTo(const MoveCase& m, std::ostream* os) {
    *os << m.name;
}

// The telemetry window, the board test window (centred whenever it opens), the DI and the WD board
// test windows.
const TestWindow kWindows[] = {kTestWindows[0], kTestWindows[2], kBoardWindows[0], kBoardWindows[1]};

class MovedWindow : public TestWindowUnderOpenbox,
                    public ::testing::WithParamInterface<std::tuple<TestWindow, MoveCase>> {
  protected:
    const TestWindow& testWindow() const override { return std::get<0>(GetParam()); }
    // Whether the user sees the window where the X server has it (within the 2 pixels a place may
    // be off). weston's X window manager does not always tell the X server where weston shows a
    // window: there the screen, not the X server, says where the user left it and where it came
    // back; elsewhere the X server is what the screen shows.
    bool seenWhereTheServerHasIt() { return seenWhereTheServerHasIt(window()); }
    bool seenWhereTheServerHasIt(QWidget* w) {
        if (!kWeston)
            return true;
        const std::optional<QRect> seen = zel::ui::testing::CompositorScreen::ownArea(w);
        const QRect server = hand->geometry(w);
        return seen && seen->size() == server.size() && (seen->topLeft() - server.topLeft()).manhattanLength() <= 2;
    }
    std::string seenAt() {
        const std::optional<QRect> seen = zel::ui::testing::CompositorScreen::ownArea(window());
        return seen ? std::to_string(seen->x()) + "," + std::to_string(seen->y()) : std::string("nowhere");
    }
};

TEST_P(MovedWindow, ComesBackWhereTheUserLeftItEveryTime) {
    const Move how = std::get<1>(GetParam()).how;
    const bool centred = form().Position == zel::ui::vcl::TPosition::poScreenCenter;
    ASSERT_TRUE(hand->settle(main()));
    // weston may show a new window elsewhere than its X window manager first put it: the user
    // clicks once the screen shows the main window where the program has it.
    ASSERT_TRUE(hand->serveUntil([&] { return seenWhereTheServerHasIt(zel::ui::testing::windowOf(main())); }))
        << "the screen never showed the main window where the program has it";
    ASSERT_TRUE(hand->settle(main()));
    QRect left;
    // GNOME's mutter opens maximised a new window that takes most of the screen (its auto-maximise,
    // on by default), and KDE's kwin one whose frame is as large as the screen, every time it opens:
    // there the user meets it maximised, and it comes back so.
    bool maximisedByTheDesktop = false;
    open([&] {
        ASSERT_TRUE(hand->settle(form()));
        maximisedByTheDesktop = hand->inState(window(), "_NET_WM_STATE_MAXIMIZED_VERT") &&
                                hand->inState(window(), "_NET_WM_STATE_MAXIMIZED_HORZ");
        if (!maximisedByTheDesktop)
            left = how == Move::Drag ? hand->dragTowardsMiddle(window()) : hand->movedByPager(window());
        EXPECT_TRUE(hand->serveUntil([&] { return seenWhereTheServerHasIt(); }))
            << "moved " << hand->where(window()) << "; the screen shows it at " << seenAt();
    });
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("opened again, " + std::to_string(i));
        open([&] {
            const auto back = [&] {
                return window()->isVisible() && (maximisedByTheDesktop ? hand->shown(window()) &&
                                                                             hand->inState(window(), "_NET_WM_STATE_MAXIMIZED_VERT")
                                                 : centred            ? hand->centred(window())
                                                                      : hand->standsAt(window(), left));
            };
            EXPECT_TRUE(hand->serveUntil(back)) << "opened " << hand->where(window()) << "; the user left it at "
                                                << left.x() << "," << left.y();
            EXPECT_TRUE(hand->serveUntil([&] { return seenWhereTheServerHasIt(); }))
                << "opened " << hand->where(window()) << "; the screen shows it at " << seenAt();
            EXPECT_TRUE(hand->frameOnScreen(window())) << "the frame is off the screen: " << hand->where(window());
        });
    }
}

INSTANTIATE_TEST_SUITE_P(TestWindows, MovedWindow,
                         ::testing::Combine(::testing::ValuesIn(kWindows), kMovesHere),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
} // namespace zeltest_test
