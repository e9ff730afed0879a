// The telemetry window under a real window manager (openbox on a private X server) and a real
// mouse and keyboard: the speed bars take the wheel only once the user gave them the focus, and the
// next move carries the speed that the bar shows; the window, made once and opened again on each
// "Телеметрия", gives the focus back to the control that had it as it closed, and that focus is not
// the user's.
#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>

#include <functional>
#include <memory>

#include "platform/ui/tests/user_hands.h"
#include "zeltest/tests/telemetry_under_openbox.h"

namespace zeltest_test {

using zel::ui::testing::settle;
using zel::ui::testing::kShiftKey;
using zel::ui::testing::kTabKey;
namespace {

class TelemetryWheel : public TelemetryUnderOpenbox {
  protected:
    // "Телеметрия" clicked: `inside` runs while the window is open, then the window closes, unless
    // the user closed it. No message box came up.
    void openTelemetry(const std::function<void()>& inside) {
        program->app().after(200, [&] {
            inside();
            if (form->ModalResult == zel::ui::vcl::mrNone)
                form->Close();
        });
        main().Telem->Click();
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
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
};

TEST_F(TelemetryWheel, SpeedBarsTakeTheWheelOnlyFocusedAndTheNextMoveGoesAtTheSpeedShown) {
    storeRows();
    openTelemetry([&] { drive(); });
}

// How the user gives a control of the settings its focus, and the wheel's way that steps it.
struct Taking {
    const char* name;
    const char* control;
    bool byClick; // a click, and a click on the item that the combo box's list shows; else Tab
    bool up;      // the notches that step it: away from the user, else towards
    int (*value)(const zeltest::TZelTM&);
};

void PrintTo(const Taking& t, std::ostream* os) { *os << t.name; }

const Taking kTakings[] = {
    {"ProtocolClicked", "cmbPRO", true, false, [](const zeltest::TZelTM& f) { return f.cmbPRO->ItemIndex; }},
    {"AddressTabbedTo", "speADD", false, true, [](const zeltest::TZelTM& f) { return f.speADD->Value; }},
};

// The window on the first camera's row (Pelco-D, address entry 2), a control of its settings given
// the focus by the user, the window closed by its close box and opened again, or minimised and
// restored.
class TelemetrySettings : public TelemetryWheel, public ::testing::WithParamInterface<Taking> {
  protected:
    QWidget* control() { return widget(GetParam().control); }
    int value() { return GetParam().value(*form); }
    void turn(int notches, bool up) { hand->wheel(middleOf(GetParam().control), up, notches); }
    // The user gives the control the focus: a click on it, and a click on the item its list opens
    // on (the value stays); or Tab onto it, where it has the focus already away and back.
    void take() {
        QWidget* w = control();
        if (GetParam().byClick) {
            auto* list = static_cast<QComboBox*>(w)->view();
            hand->click(middleOf(GetParam().control));
            ASSERT_TRUE(hand->serveUntil([&] { return list->isVisible(); })) << "the list did not open";
            hand->click(list->viewport()->mapToGlobal(list->visualRect(list->currentIndex()).center()));
            ASSERT_TRUE(hand->serveUntil([&] { return !list->isVisible(); })) << "the list did not close";
        } else if (w->hasFocus()) {
            hand->key(kTabKey);
            hand->key(kTabKey, kShiftKey);
        } else {
            for (int i = 0; i < 30 && !w->hasFocus(); ++i)
                hand->key(kTabKey);
        }
        ASSERT_TRUE(w->hasFocus()) << "the user's " << (GetParam().byClick ? "click" : "Tab")
                                   << " did not focus it";
    }
    // The window settled with its settings on, as its timer shows the row.
    void opened() {
        ASSERT_TRUE(hand->settle(*form));
        ASSERT_TRUE(hand->serveUntil([&] { return control()->isEnabled(); })) << "the settings stay off";
    }
    // The focus is the user's: notches step the control, as many back put it back.
    void steps(int notches) {
        const int shown = value();
        turn(notches, GetParam().up);
        EXPECT_NE(value(), shown) << "the control the user focused did not step";
        turn(notches, !GetParam().up);
        EXPECT_EQ(value(), shown);
    }
    void openAndTake() {
        opened();
        take();
        steps(1);
    }
    // "Сохранить" stores the row as it was: the window's timer took what the settings show into
    // the row first, as it does every 100 ms.
    void saveKeepsTheRow() {
        program->app().runFor(300);
        hand->click(middleOf("bbSave"));
        // The registry's rows are empty until the save.
        std::vector<uint8_t> data;
        ASSERT_TRUE(hand->serveUntil([&] {
            data = stored("TeleData");
            return data.size() == 1024 && data[0] != 0;
        })) << "nothing saved";
        const Camera& c = kCameras[0];
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 8),
                  (std::vector<uint8_t>{uint8_t(c.protocol), uint8_t(c.address), uint8_t(c.com),
                                        baudCode(c.baud), 0, 0, 0, 0}));
    }
    // Opened again, the window gave the focus back to the control, not as the user's: two notches
    // change nothing, and the row saved is the one shown. Taken again by the user, the control
    // steps.
    void visitAgain() {
        opened();
        ASSERT_TRUE(control()->hasFocus()) << "the window did not give the focus back to the control";
        const int shown = value();
        turn(2, GetParam().up);
        EXPECT_EQ(value(), shown) << "the wheel changed the control the window gave the focus back to";
        saveKeepsTheRow();
        take();
        steps(1);
    }
    // Restored, the window gave the focus back to the control as the user's: two notches step it.
    void minimisedAndRestored() {
        openAndTake();
        hand->minimiseAndRestore(zel::ui::testing::windowOf(*form));
        ASSERT_TRUE(control()->hasFocus()) << "the window did not give the focus back to the control";
        steps(2);
        saveKeepsTheRow();
    }
};

// The window is made once and opened again on each "Телеметрия": the control that the user focused
// before it closed holds the focus again as it opens again, but not as the user's, until the user
// clicks or tabs into it.
TEST_P(TelemetrySettings, OpenedAgainGivesTheWheelNoFocusUntilTheUserTakesIt) {
    storeRows();
    bool closed = false;
    openTelemetry([&] {
        openAndTake();
        hand->close(zel::ui::testing::windowOf(*form));
        closed = hand->serveUntil([&] { return form->ModalResult != zel::ui::vcl::mrNone; });
    });
    ASSERT_TRUE(closed) << "the close box did not close the window";
    QWidget* window = zel::ui::testing::windowOf(*form);
    ASSERT_TRUE(hand->serveUntil([&] { return !window->isVisible(); })) << "the window stays open";
    ASSERT_TRUE(hand->settle(main()));
    openTelemetry([&] { visitAgain(); });
}

// Minimised and restored, the window keeps the user's focus on the control.
TEST_P(TelemetrySettings, MinimisedAndRestoredKeepsTheUsersFocus) {
    storeRows();
    openTelemetry([&] { minimisedAndRestored(); });
}

INSTANTIATE_TEST_SUITE_P(Telemetry, TelemetrySettings, ::testing::ValuesIn(kTakings),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zeltest_test
