// ZelTest's test windows under a real window manager (openbox on a private X server): a window made
// once and opened again on each press of its button, closed while minimised (as a taskbar's "Close"
// does), opens again as it was before the minimise (normal, or maximised) and in front, modal as
// the manager holds it, with its frame on the screen as far as it fits (the board test window is
// larger than the small screens) and its boxes at hand, and once the user closed it the main window
// takes the user's clicks again.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"
#include "zeltest/ZelTI_TestAll.h"
#include "zeltest/tests/telemetry_under_openbox.h"

namespace zeltest_test {
namespace {

using zel::ui::testing::widgetOf;
using zel::ui::testing::windowOf;
using zel::ui::vcl::TForm;

// A test window and the main window's button that opens it.
struct TestWindow {
    const char* name;
    const char* button;
    TForm* (*form)();
    bool switcher; // board 1 stands behind a switcher: its "тест" opens the switcher's test window
};

void PrintTo(const TestWindow& w, std::ostream* os) {
    *os << w.name;
}

const TestWindow kWindows[] = {
    {"Telemetry", "Telem", []() -> TForm* { return zeltest::ZelTM; }, false},
    {"SwitcherTest", "BTestB1", []() -> TForm* { return zeltest::ZELForm; }, true},
    // Centred on the screen whenever it opens.
    {"BoardTest", "BTestB1", []() -> TForm* { return zeltest::TestForm; }, false},
};

class ReopenedWindow : public TelemetryUnderOpenbox, public ::testing::WithParamInterface<TestWindow> {
  protected:
    void SetUp() override {
        TelemetryUnderOpenbox::SetUp();
        if (HasFatalFailure())
            return;
        storeRows();
        // Board 1 behind the first output of the Nx4 switcher on COM 4: its "тест" opens the
        // switcher's test window, else the board's own.
        if (GetParam().switcher)
            wire(1, 1, 1, 416, 4);
    }
    TForm& form() { return *GetParam().form(); }
    QWidget* window() { return windowOf(form()); }
    // Closed by the user: a window shown modally closes once its loop sees it.
    bool closed() { return !form().Visible || form().ModalResult != zel::ui::vcl::mrNone; }
    // Gone from the screen, as the user sees it: the window manager let the test window go as it
    // closed (a modal window that it still holds would take a click on the main window), or it
    // never had one.
    bool gone() {
        QWidget* w = window();
        return !form().Visible && (!w || !w->internalWinId() || hand->released(w));
    }
    // A real click on a control of the main window once the test window is gone, the form
    // scrolled to the control first with its scroll bars where the screen is too small to show it.
    void clickOnMain(const char* name) {
        ASSERT_TRUE(hand->serveUntil([&] { return gone(); }))
            << "the test window stays: " << hand->where(window());
        const std::vector<std::string> out = zel::ui::testing::outOfSight(main(), {name});
        ASSERT_TRUE(out.empty()) << out[0];
        QWidget* w = widgetOf(main(), name);
        hand->click(w->mapToGlobal(w->rect().center()));
    }
    // The user clicks the window's button on the main window; `inside` runs while the window is
    // open, on its loop. The window closes after it unless the user closed it.
    void open(const std::function<void()>& inside) {
        bool done = false;
        program->app().after(200, [&] {
            inside();
            if (!closed())
                form().Close();
            done = true;
        });
        ASSERT_NO_FATAL_FAILURE(clickOnMain(GetParam().button));
        ASSERT_TRUE(program->app().runUntil([&] { return done && !form().Visible; }, 600'000));
        EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    }
    // The window's close box, as a taskbar's "Close" carries it out, until the window closed.
    void closeBox() {
        hand->close(window());
        EXPECT_TRUE(hand->serveUntil([&] { return closed(); })) << "the close box did not close the window";
    }
    // The window stands in front as it opens, its frame on the screen as far as it fits, and the
    // window manager holds it modal as its program shows it.
    void expectOpenInFront() {
        EXPECT_TRUE(hand->serveUntil([&] { return hand->inFront(window()); }))
            << "opened " << hand->where(window());
        EXPECT_TRUE(hand->frameOnScreen(window()))
            << "the frame is off the screen: " << hand->where(window());
        EXPECT_TRUE(hand->inState(window(), "_NET_WM_STATE_MODAL"))
            << "the window manager does not hold it modal";
    }
    // Closed, the window no longer holds the main window: "Редактировать" takes a click.
    void expectMainTakesClicks() {
        ASSERT_NO_FATAL_FAILURE(clickOnMain("ButKon"));
        EXPECT_TRUE(hand->serveUntil([&] { return main().EditMode == 1; })) << "the main window took no click";
    }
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

INSTANTIATE_TEST_SUITE_P(TestWindows, ReopenedWindow, ::testing::ValuesIn(kWindows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zeltest_test
