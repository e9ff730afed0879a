// The telemetry window under a real window manager (openbox on a private X server) and a real
// mouse: the speed bars take the wheel only once the user gave them the focus, and the next move
// carries the speed that the bar shows.
#include <QScrollBar>

#include <memory>

#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/desktop_hand.h"
#include "zeltest/tests/telemetry_fixture.h"

namespace zeltest_test {

using zel::ui::testing::settle;
using zel::ui::testing::DesktopHand;
namespace {

class TelemetryWheel : public TelemetryWindow {
  protected:
    void SetUp() override {
        TelemetryWindow::SetUp();
        if (HasFatalFailure())
            return;
        backend = std::make_unique<zel::ui::qt::QtBackend>(program->app());
        recordBoxes(); // the backend put its own box hook in place
        hand = std::make_unique<DesktopHand>(program->app());
    }
    void TearDown() override {
        hand.reset();
        if (program)
            program->app().setBackend(nullptr);
        backend.reset();
        TelemetryWindow::TearDown();
    }
    QPoint middleOf(const std::string& name) {
        QWidget* w = widget(name);
        return w->mapToGlobal(w->rect().center());
    }
    // The pan speed of the move that a hold of the left-arrow button sends to the camera.
    int panSpeedOfAMove(zel::hw::PtzCamera& cam) {
        size_t before = cam.frames().size();
        zel::ui::testing::press(widget("sbLF"));
        hand->serveUntil([&] { return cam.frames().size() > before; });
        const int speed = cam.frames().size() > before ? panSpeed(cam.frames()[before]) : -1;
        before = cam.frames().size();
        zel::ui::testing::release(widget("sbLF"));
        hand->serveUntil([&] { return cam.frames().size() > before; });
        return speed;
    }
    // Control switched on for the Pelco-D camera on COM 7 by a click on "Включить": the bars stand
    // at 50 without the focus. Notches over each leave both, and a move goes at speed 50. A click
    // on the pan bar's thumb gives it the focus and leaves its value; a notch then steps it, and
    // the next move goes at the speed that the bar shows.
    void drive() {
        zel::hw::PtzCamera& cam = camera(7);
        ASSERT_TRUE(hand->settle(*form));
        form->clbCams->choose(0);
        hand->click(middleOf("bbONOFF"));
        ASSERT_TRUE(hand->serveUntil([&] { return form->CtrlOn == 1 && widget("SBLR")->isEnabled(); }))
            << "control did not switch on";
        hand->serveUntil([&] { return cam.frames().size() > 1; }); // the switch-on's stop and lens stop
        for (const char* name : {"SBLR", "SBUD"}) {
            SCOPED_TRACE(name);
            auto* bar = zel::ui::testing::widgetOf<QScrollBar>(*form, name);
            ASSERT_FALSE(bar->hasFocus());
            for (const bool up : {false, true, false})
                hand->wheel(middleOf(name), up, 1);
            EXPECT_EQ(bar->value(), 50);
        }
        EXPECT_EQ(form->SBLR->Position, 50);
        EXPECT_EQ(form->SBUD->Position, 50);
        EXPECT_EQ(panSpeedOfAMove(cam), 50 * 63 / 100);

        auto* pan = zel::ui::testing::widgetOf<QScrollBar>(*form, "SBLR");
        hand->click(pan->mapToGlobal(zel::ui::testing::thumbOf(pan).center()));
        ASSERT_TRUE(pan->hasFocus()) << "a click did not focus the bar";
        EXPECT_EQ(form->SBLR->Position, 50);
        hand->wheel(middleOf("SBLR"), false, 1);
        const int shown = pan->value();
        EXPECT_NE(shown, 50) << "the focused bar did not step";
        EXPECT_EQ(form->SBLR->Position, shown);
        EXPECT_EQ(panSpeedOfAMove(cam), shown * 63 / 100) << "the move does not go at the speed shown";
    }

    std::unique_ptr<zel::ui::qt::QtBackend> backend;
    std::unique_ptr<DesktopHand> hand;
};

TEST_F(TelemetryWheel, SpeedBarsTakeTheWheelOnlyFocusedAndTheNextMoveGoesAtTheSpeedShown) {
    storeRows();
    program->app().after(200, [&] {
        drive();
        form->Close();
    });
    main().Telem->Click();
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
}

} // namespace
} // namespace zeltest_test
