// The windows of both faces of the window layer under a real window manager (openbox on a private
// X server): a window made once that the user minimised and that then closed (by its close box, as
// a taskbar's "Close" does, or hidden by its program) opens again, when the program shows it, as it
// was before the minimise (normal, or maximised where the user maximised it) and in front; the
// user's minimise of a window that stays open stays.
#include "platform/os/machine_root.h"
#include "platform/ui/mfc/afxwin.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/desktop_hand.h"
#include "platform/ui/tests/private_display.h"
#include "platform/ui/tests/user_hands.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace zel::ui::vcl;

namespace {

using zel::ui::testing::PrivateDisplay;
using zel::ui::testing::windowOf;

[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay(PrivateDisplay::Manager::Openbox));

const zel::ui::mfc::DialogTemplate kPopup{
    600, "Сообщение", 120, 40, {{1, zel::ui::mfc::ControlKind::Static, "", 4, 6, 100, 10}}};

// How the window went and came back.
struct Case {
    const char* name;
    bool dialog;    // a modeless dialog that its program hides and shows again (ShowWindow), else a
                    // form that the user closes with its close box and that its program shows again
    bool maximised; // maximised by the user before the minimise
};

const char* name(TWindowState state) {
    static const char* const names[] = {"normal", "minimised", "maximised"};
    return names[int(state)];
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"FormClosed", false, false},
    {"MaximisedFormClosed", false, true},
    {"DialogHidden", true, false},
    {"MaximisedDialogHidden", true, true},
};

// A main window in front, a form and a modeless dialog made and hidden.
class WindowsUnderOpenbox : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named, the windows are found by their names (user_hands.h).
        app.loop().CreateForm(main);
        main->Name = "Main";
        main->Caption = "Главное окно";
        main->SetBounds(20, 20, 400, 300);
        app.loop().CreateForm(reused);
        reused->Name = "Reused";
        reused->Caption = "Окно";
        reused->SetBounds(60, 60, 320, 200);
        ASSERT_TRUE(dialog.Create(nullptr));
        dialog.form()->Name = "Popup";
        main->Show();
        ASSERT_TRUE(hand.settle(*main));
    }

    zel::os::ScopedMachineRoot root;
    zel::ui::mfc::CWinApp app{"Проба"};
    zel::ui::qt::QtBackend backend{app.loop()};
    zel::ui::testing::DesktopHand hand{app.loop()};
    zel::ui::mfc::CDialog dialog{kPopup};
    TForm* main = nullptr;
    TForm* reused = nullptr;
};

class ReusedWindow : public WindowsUnderOpenbox, public ::testing::WithParamInterface<Case> {
  protected:
    TForm& form() { return GetParam().dialog ? *dialog.form() : *reused; }
    void show() { GetParam().dialog ? void(dialog.ShowWindow(zel::ui::mfc::SW_SHOW)) : reused->Show(); }
    // The window goes while minimised: its program hides the dialog; the user closes the form.
    void close() {
        if (GetParam().dialog)
            dialog.ShowWindow(zel::ui::mfc::SW_HIDE);
        else
            hand.close(windowOf(form()));
        // Gone from the screen, as the user sees it before the next showing.
        QWidget* window = windowOf(form());
        EXPECT_TRUE(hand.serveUntil([&] {
            return !form().Visible && !window->isVisible() && hand.released(window);
        })) << "the window stays open";
    }
    // The state the program reads: the form's, and the dialog's own questions.
    void expectRead(TWindowState state) {
        EXPECT_TRUE(form().WindowState == state)
            << "the program reads " << name(form().WindowState) << ", not " << name(state) << "; "
            << hand.where(windowOf(form()));
        if (GetParam().dialog) {
            EXPECT_EQ(dialog.IsIconic(), state == TWindowState::wsMinimized);
            EXPECT_EQ(dialog.IsZoomed(), state == TWindowState::wsMaximized);
        }
    }
};

TEST_P(ReusedWindow, MinimisedAndClosedOpensAgainAsBeforeTheMinimiseAndInFront) {
    const bool maximised = GetParam().maximised;
    const TWindowState before = maximised ? TWindowState::wsMaximized : TWindowState::wsNormal;
    show();
    ASSERT_TRUE(hand.settle(form()));
    QWidget* window = windowOf(form());
    if (maximised) {
        hand.maximise(window);
        ASSERT_TRUE(hand.serveUntil([&] { return form().WindowState == TWindowState::wsMaximized; }));
    }
    hand.minimise(window);
    // Minimised by the user, the window stays so while the program runs on.
    app.loop().runFor(300);
    EXPECT_TRUE(window->isMinimized()) << "the program undid the user's minimise";
    expectRead(TWindowState::wsMinimized);

    close();
    show();
    EXPECT_TRUE(hand.serveUntil([&] { return hand.inFront(window); }))
        << "opened again " << hand.where(window);
    EXPECT_EQ(window->isMaximized(), maximised);
    // The program hears of the window on its loop.
    hand.serveUntil([&] { return form().WindowState == before; });
    expectRead(before);
}

INSTANTIATE_TEST_SUITE_P(BothFaces, ReusedWindow, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Windows the program opens together (a dialog that opens its own window beside it as it opens)
// stand as the program opened them: the one opened last is in front, whichever was made first.
TEST_F(WindowsUnderOpenbox, OfWindowsOpenedTogetherTheOneOpenedLastIsInFront) {
    struct Order {
        const char* name;
        bool dialogFirst;
    };
    for (const Order order :
         {Order{"the dialog, then the form", true}, Order{"the form, then the dialog", false}}) {
        SCOPED_TRACE(order.name);
        const auto showDialog = [&] { dialog.ShowWindow(zel::ui::mfc::SW_SHOW); };
        const auto showForm = [&] { reused->Show(); };
        order.dialogFirst ? (showDialog(), showForm()) : (showForm(), showDialog());
        QWidget* last = windowOf(order.dialogFirst ? *reused : *dialog.form());
        EXPECT_TRUE(hand.serveUntil([&] { return last && hand.inFront(last); })) << hand.where(last);
        dialog.ShowWindow(zel::ui::mfc::SW_HIDE);
        reused->Hide();
        ASSERT_TRUE(hand.settle(*main));
    }
}

} // namespace
