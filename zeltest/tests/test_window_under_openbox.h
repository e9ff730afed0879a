#pragma once
// ZelTest's test windows on the telemetry window's installation under a real window manager, each
// opened by the user's click on its button in the main window.
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"
#include "zeltest/ZelTI_TestAll.h"
#include "zeltest/ZelT_TestDIB.h"
#include "zeltest/tests/telemetry_under_openbox.h"

namespace zeltest_test {

// What the installation has besides the telemetry window's cameras for a test window to open.
enum class Wiring {
    None,
    Switcher, // board 1 stands behind a switcher: its "тест" opens the switcher's test window
    DiWd,     // the digital-input board on COM 5 and the WD board on COM 6, as the search stores them
};

// A test window and the main window's button that opens it.
struct TestWindow {
    const char* name;
    const char* button;
    zel::ui::vcl::TForm* (*form)();
    Wiring wiring;
};

inline void PrintTo(const TestWindow& w, std::ostream* os) {
    *os << w.name;
}

// The telemetry window, a switcher's test window and a board's test window.
inline const TestWindow kTestWindows[] = {
    {"Telemetry", "Telem", []() -> zel::ui::vcl::TForm* { return zeltest::ZelTM; }, Wiring::None},
    {"SwitcherTest", "BTestB1", []() -> zel::ui::vcl::TForm* { return zeltest::ZELForm; }, Wiring::Switcher},
    // Centred on the screen whenever it opens.
    {"BoardTest", "BTestB1", []() -> zel::ui::vcl::TForm* { return zeltest::TestForm; }, Wiring::None},
};
// The digital-input and WD board test window, by each board's button.
inline const TestWindow kBoardWindows[] = {
    {"DiTest", "BTestDB0", []() -> zel::ui::vcl::TForm* { return zeltest::FTestDIB; }, Wiring::DiWd},
    {"WdTest", "BTestWD", []() -> zel::ui::vcl::TForm* { return zeltest::FTestDIB; }, Wiring::DiWd},
};

// A test window opened by the user's clicks on the main window.
class TestWindowUnderOpenbox : public TelemetryUnderOpenbox {
  protected:
    virtual const TestWindow& testWindow() const = 0;
    void SetUp() override {
        TelemetryUnderOpenbox::SetUp();
        if (HasFatalFailure())
            return;
        storeRows();
        // Board 1 behind the first output of the Nx4 switcher on COM 4: its "тест" opens the
        // switcher's test window, else the board's own.
        if (testWindow().wiring == Wiring::Switcher)
            wire(1, 1, 1, 416, 4);
        if (testWindow().wiring == Wiring::DiWd)
            storeDiWd();
    }
    // The DI board (one module of 11 lines on COM 5: the window polls it between its passes) and
    // the WD board (COM 6) in the main window's rows.
    void storeDiWd() {
        const uint8_t record[6] = {5, 1, 11, 0, 0, 0};
        std::memcpy(config().Dib[0], record, sizeof record);
        std::memset(config().Dib[0] + 8, 0x55, 16);
        config().DibCount = 1;
        config().DibState[0] = 2;
        main().DibNumFirst[0] = 1;
        main().DibNumLast[0] = 28;
        config().DibWd[0] = 6;
        config().DibWd[1] = 1;
        config().DibWd[2] = 8;
        std::memset(config().DibWd + 8, 0x55, 4);
        main().ViewConfig();
        main().TestButtons(0);
    }
    zel::ui::vcl::TForm& form() { return *testWindow().form(); }
    QWidget* window() { return zel::ui::testing::windowOf(form()); }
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
        QWidget* w = zel::ui::testing::widgetOf(main(), name);
        hand->click(w->mapToGlobal(w->rect().center()));
    }
    // The user clicks the window's button on the main window; `inside` runs once the window is
    // open, on its loop. The window closes after it unless the user closed it.
    void open(const std::function<void()>& inside) {
        bool done = false;
        // As soon as its program opened it: a window that polls its board passes its loop's
        // milliseconds at the board's pace.
        zel::ui::testing::actWhen(program->app(), [&] { return form().Visible; }, [&](bool) {
            inside();
            if (!closed())
                form().Close();
            done = true;
        });
        ASSERT_NO_FATAL_FAILURE(clickOnMain(testWindow().button));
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

} // namespace zeltest_test
