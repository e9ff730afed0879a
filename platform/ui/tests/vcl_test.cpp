/*
 * Tests the controls and the application's loop with no Qt backend set up: clicks, timers, modal
 * dialogs, idle passes, closing, destruction and typed text. Most tests run on a virtual clock,
 * which lets them expect exact tick counts and times. Forms are made through CreateForm, which
 * fills in the test's pointer, and events are scripted either by direct calls or by after(), which
 * runs them inside the loop.
 */
#include "platform/ui/vcl/application.h"
#include "platform/os/machine_root.h"
#include "platform/os/perf_counter.h"

#include <gtest/gtest.h>

using namespace zel::ui::vcl;

namespace {

// The clock is switched back after each test because RealTimeLoop, in the same binary, needs the
// real one.
struct VirtualTime : ::testing::Test {
    zel::os::ScopedMachineRoot root;
    void SetUp() override { zel::os::setVirtualCounter(true); }
    void TearDown() override { zel::os::setVirtualCounter(false); }
};

// One form for several tests: a button that ends a modal loop, a button nested in a panel to test
// what a parent passes on, a spin edit with a range and a timer.
class DemoForm : public TForm {
public:
    DemoForm() {
        SetBounds(0, 0, 300, 200);
        ok = add<TButton>("OK", 10, 10, 80, 25, "OK");
        // Clicking it ends ShowModal, which then returns mrOk.
        ok->ModalResult = mrOk;
        box = add<TCheckBox>("Box", 10, 40, 80, 20, "x");
        panel = add<TPanel>("Panel", 100, 10, 100, 100);
        inner = panel->add<TButton>("Inner", 5, 5, 50, 20, "in");
        spin = add<TCSpinEdit>("Spin", 10, 70, 50, 20);
        spin->MinValue = 1;
        spin->MaxValue = 32;
        spin->Value = 1;
        timer.Interval = 100;
    }
    TButton* ok;
    TCheckBox* box;
    TPanel* panel;
    TButton* inner;
    TCSpinEdit* spin;
    TTimer timer;
};

} // namespace

TEST_F(VirtualTime, ClicksReachOnlyControlsAUserCouldReach) {
    TApplication app;
    DemoForm* f;
    app.CreateForm(f);
    int clicks = 0;
    f->inner->Click();  // the form is not shown yet
    EXPECT_EQ(clicks, 0);
    f->Show();
    f->inner->OnClick = [&](TObject*) { ++clicks; };
    f->inner->Click();
    EXPECT_EQ(clicks, 1);
    f->panel->Enabled = false;  // a disabled parent disables its children
    f->inner->Click();
    f->panel->Enabled = true;
    f->panel->Visible = false;
    f->inner->Click();
    // Still 1: neither the click under the disabled panel nor the one under the hidden panel
    // arrived, though the button's own flags were never touched.
    EXPECT_EQ(clicks, 1);

    f->box->Click();
    EXPECT_TRUE(f->box->Checked);
    int changes = 0;
    f->spin->OnChange = [&](TObject*) { ++changes; };
    // 99 is brought down to MaxValue, 32, which is one change from 1. Entering 32 again changes
    // nothing, so the count stays at 1.
    f->spin->enter(99);
    EXPECT_EQ(f->spin->Value, 32);
    f->spin->enter(32);  // no change, no event
    EXPECT_EQ(changes, 1);
    // The button is the panel's child, so the search has to go below the form's direct children.
    EXPECT_EQ(f->find("Inner"), f->inner);
}

TEST_F(VirtualTime, TimersTickOnTheClockAndInsideModalLoops) {
    TApplication app;
    DemoForm* f;
    app.CreateForm(f);
    DemoForm* dialog;
    app.CreateForm(dialog);
    int ticks = 0;
    f->timer.OnTimer = [&](TObject*) { ++ticks; };
    app.runFor(1000);
    // An interval of 100 ms gives ten ticks in 1000 ms.
    EXPECT_EQ(ticks, 10);

    // A modal dialog ended by a scripted click after 550 ms: the main window's timer kept ticking.
    app.after(550, [&] { dialog->ok->Click(); });
    // The dialog opens at 1000 ms and is clicked at 1550. The first form's timer ticks at 1100,
    // 1200, 1300, 1400 and 1500 in between, which makes 15 with the earlier ten.
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_FALSE(dialog->Visible);
    EXPECT_EQ(ticks, 15);

    f->timer.Enabled = false;
    app.runFor(500);
    EXPECT_EQ(ticks, 15);
}

TEST_F(VirtualTime, BusyIdleHandlerMovesVirtualTimeAndClosingTheMainFormEndsTheLoop) {
    TApplication app;
    DemoForm* f;
    app.CreateForm(f);
    int idles = 0;
    app.OnIdle = [&](TObject*, bool& done) {
        ++idles;
        // Asks for another pass each time, so the loop never comes to rest. The virtual clock has
        // to move all the same, or the close at 200 ms would never come due.
        done = false;
    };
    const int64_t start = app.now();
    app.after(200, [&] { f->Close(); });
    // Returns only because closing the form ends the application; nothing else in the test stops
    // the loop.
    app.Run();
    EXPECT_TRUE(app.Terminated);
    EXPECT_GE(app.now() - start, 200);
    EXPECT_GE(idles, 150);
}

// A timer switched on by a user's action ticks one interval later, also when nothing else happens
// in between (the loop then waits for that very tick).
TEST_F(VirtualTime, ATimerSwitchedOnByAnActionTicksAfterOneInterval) {
    TApplication app;
    DemoForm* f;
    app.CreateForm(f);
    f->timer.Enabled = false;
    f->timer.Interval = 1000;
    int64_t enabledAt = -1, tickedAt = -1;
    f->timer.OnTimer = [&](TObject*) {
        // Only the first tick is kept. Enabled at 10 ms, the timer is due at 1010 and again at
        // 2010, both within the 3000 ms.
        if (tickedAt < 0)
            tickedAt = app.now();
    };
    app.after(10, [&] {
        enabledAt = app.now();
        f->timer.Enabled = true;
    });
    app.runFor(3000);
    ASSERT_GE(enabledAt, 0);
    EXPECT_EQ(tickedAt - enabledAt, 1000);
}

// In real time an idle handler that always asks for more is called again after a short rest, not
// in a busy loop: at most one pass every kIdlePollMs, and the loop's thread mostly sleeps.
TEST(RealTimeLoop, AnIdleHandlerThatAsksForMoreDoesNotSpin) {
    // Not built on the VirtualTime fixture, since the rests between passes are to be measured in
    // real time.
    zel::os::ScopedMachineRoot root;
    TApplication app;
    DemoForm* f;
    app.CreateForm(f);
    f->Show();
    int passes = 0;
    app.OnIdle = [&](TObject*, bool& done) {
        ++passes;
        done = false;
    };
    const int64_t start = app.now();
    app.runFor(300);
    const int64_t took = app.now() - start;
    EXPECT_GE(passes, 10);
    // The bound uses the time really taken, as a busy machine may run past 300 ms, and 2 more
    // passes allow for the ends of the run. Were kIdlePollMs 10, 300 ms would allow 32.
    EXPECT_LE(passes, took / TApplication::kIdlePollMs + 2) << passes << " passes in " << took << " ms";
}

TEST_F(VirtualTime, CloseHandlerCanRefuse) {
    TApplication app;
    DemoForm* f;
    app.CreateForm(f);
    f->Show();
    // caNone refuses the close: the form stays visible and the application goes on, though this is
    // its only form.
    f->OnClose = [](TObject*, TCloseAction& a) { a = TCloseAction::caNone; };
    f->Close();
    EXPECT_TRUE(f->Visible);
    EXPECT_FALSE(app.Terminated);
}

TEST_F(VirtualTime, OnDestroyRunsWhileTheDerivedFormStillExists) {
    // The handler reads a member of the derived class. Run from the base class's destructor it
    // would come too late, as `state` would already be destroyed.
    struct Owned : TForm {
        std::string state = "alive";
        std::string* seen;
        explicit Owned(std::string* s) : seen(s) {
            OnDestroy = [this](TObject*) { *seen = state; };
        }
    };
    std::string seen;
    {
        // The inner scope ends the application, and the form with it, before `seen` is checked.
        // The address given to CreateForm reaches the form's constructor.
        TApplication app;
        Owned* f;
        app.CreateForm(f, &seen);
    }
    EXPECT_EQ(seen, "alive");
}

TEST_F(VirtualTime, DropDownComboTakesTypedTextAndListComboDoesNot) {
    TApplication app;
    TForm* f;
    app.CreateForm(f);
    f->Show();
    auto* combo = f->add<TComboBox>("Fonts", 0, 0, 100, 20);
    combo->Items = {"Arial", "System"};
    int changes = 0;
    combo->OnChange = [&](TObject*) { ++changes; };
    combo->type("System");
    EXPECT_EQ(combo->ItemIndex, 1);
    // Matches no item, so the index becomes -1 while the typed text stays.
    combo->type("Courier");
    EXPECT_EQ(combo->ItemIndex, -1);
    EXPECT_EQ(combo->Text, "Courier");
    combo->Style = TComboBoxStyle::csDropDownList;
    // Ignored although "Arial" is an item: in this style typing changes neither the text nor the
    // count, which stays at the two earlier changes.
    combo->type("Arial");
    EXPECT_EQ(combo->Text, "Courier");
    EXPECT_EQ(changes, 2);
}
