// The windows of both faces of the window layer under a real window manager (openbox on a private
// X server): a window made once that closed in any state (normal, maximised, minimised from either,
// moved by the user; by its close box, as a taskbar's "Close" does, or hidden by its program) opens
// again, when the program shows it, as it was before the close (normal, or maximised where the user
// maximised it, under a minimise too), in front and with its whole frame on the screen, its boxes at
// hand; its restore box puts it back at its own place (where the user moved it) and size, centred
// where its form asks for that. A window larger than the screen, or whose program puts it past the
// screen's edge, opens and comes back with its frame on the screen as far as it fits (from the
// screen's top left where it is larger). The user's minimise of a window that stays open stays.
#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/ui/mfc/afxwin.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/desktop_hand.h"
#include "platform/ui/tests/private_display.h"
#include "platform/ui/tests/user_hands.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace zel::ui::vcl;

namespace {

using zel::ui::testing::Desktop;
using zel::ui::testing::kReturnKey;
using zel::ui::testing::PrivateDisplay;
using zel::ui::testing::windowOf;

[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay(PrivateDisplay::Manager::Openbox));

const zel::ui::mfc::DialogTemplate kPopup{
    600, "Сообщение", 120, 40, {{1, zel::ui::mfc::ControlKind::Static, "", 4, 6, 100, 10}}};

// A modeless dialog that its program hides when the user cancels it (its close box).
class Popup : public zel::ui::mfc::CDialog {
  public:
    Popup() : CDialog(kPopup) {}
    void OnCancel() override { ShowWindow(zel::ui::mfc::SW_HIDE); }
};

// The window that goes and comes back.
enum class Kind {
    Form,         // a form at its own place, closed by the user with its close box
    CentredForm,  // the same, centred on the screen whenever it opens
    LargeForm,    // the same, larger than the screen both ways
    FormPastEdge, // a form whose place stands past the screen's right and bottom edges
    Dialog,       // a modeless dialog (centred as it is made) that its program hides and shows again
    WideDialog,   // the same, as wide as the screen less its frame, which its program moves to 100,100
};
constexpr Kind kKinds[] = {Kind::Form,         Kind::CentredForm, Kind::LargeForm,
                           Kind::FormPastEdge, Kind::Dialog,      Kind::WideDialog};
// The state the user left the window in as it went; Moved: normal, dragged by its title bar.
enum class Left { Normal, Maximised, Minimised, MinimisedFromMaximised, Moved };

struct Case {
    Kind kind;
    Left left;
    bool maximised() const { return left == Left::Maximised || left == Left::MinimisedFromMaximised; }
    bool minimised() const { return left == Left::Minimised || left == Left::MinimisedFromMaximised; }
    bool dialog() const { return kind == Kind::Dialog || kind == Kind::WideDialog; }
    // Whether the window stands in the middle of the screen: its form asks for that whenever it
    // opens, or its program put it there as it made it and the user did not move it; and it fits.
    bool centred() const {
        return kind == Kind::CentredForm || (kind == Kind::Dialog && left != Left::Moved);
    }
    std::string name() const {
        static const char* const kinds[] = {"Form",         "CentredForm", "LargeForm",
                                            "FormPastEdge", "Dialog",      "WideDialog"};
        static const char* const states[] = {"Normal", "Maximised", "Minimised", "MinimisedFromMaximised",
                                             "Moved"};
        return std::string(kinds[int(kind)]) + (dialog() ? "Hidden" : "Closed") + states[int(left)];
    }
};

const char* name(TWindowState state) {
    static const char* const names[] = {"normal", "minimised", "maximised"};
    return names[int(state)];
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name();
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const Kind kind : kKinds)
        for (const Left left :
             {Left::Normal, Left::Maximised, Left::Minimised, Left::MinimisedFromMaximised, Left::Moved})
            cases.push_back({kind, left});
    return cases;
}

// A main window in front; a form, a centred form, one larger than the screen, one placed past the
// screen's edges and two modeless dialogs made and hidden.
class WindowsUnderOpenbox : public ::testing::Test {
  protected:
    void SetUp() override {
        const QRect screen = QApplication::primaryScreen()->geometry();
        // Named, the windows are found by their names (user_hands.h).
        app.loop().CreateForm(main);
        main->Name = "Main";
        main->Caption = "Главное окно";
        main->SetBounds(20, 20, 400, 300);
        app.loop().CreateForm(reused);
        reused->Name = "Reused";
        reused->Caption = "Окно";
        reused->SetBounds(60, 60, 320, 200);
        app.loop().CreateForm(centred);
        centred->Name = "Centred";
        centred->Caption = "Окно по центру";
        centred->SetBounds(0, 0, 480, 360);
        centred->Position = TPosition::poScreenCenter;
        app.loop().CreateForm(large);
        large->Name = "Large";
        large->Caption = "Окно больше экрана";
        large->SetBounds(0, 0, screen.width() + 63, screen.height() + 92);
        large->Position = TPosition::poScreenCenter;
        app.loop().CreateForm(pastEdge);
        pastEdge->Name = "PastEdge";
        pastEdge->Caption = "Окно за краем";
        pastEdge->SetBounds(screen.right() - 100, screen.bottom() - 50, 320, 200);
        ASSERT_TRUE(dialog.Create(nullptr));
        dialog.form()->Name = "Popup";
        ASSERT_TRUE(wide.Create(nullptr));
        wide.form()->Name = "Wide";
        wide.MoveWindow(100, 100, screen.width() - 2, 200);
        main->Show();
        ASSERT_TRUE(hand.settle(*main));
    }

    zel::os::ScopedMachineRoot root;
    zel::ui::mfc::CWinApp app{"Проба"};
    zel::ui::qt::QtBackend backend{app.loop()};
    zel::ui::testing::DesktopHand hand{app.loop()};
    Popup dialog, wide;
    TForm* main = nullptr;
    TForm* reused = nullptr;
    TForm* centred = nullptr;
    TForm* large = nullptr;
    TForm* pastEdge = nullptr;
};

class ReusedWindow : public WindowsUnderOpenbox, public ::testing::WithParamInterface<Case> {
  protected:
    bool isDialog() const { return GetParam().dialog(); }
    Popup& shownDialog() { return GetParam().kind == Kind::WideDialog ? wide : dialog; }
    TForm& form() {
        switch (GetParam().kind) {
        case Kind::Form: return *reused;
        case Kind::CentredForm: return *centred;
        case Kind::LargeForm: return *large;
        case Kind::FormPastEdge: return *pastEdge;
        case Kind::Dialog:
        case Kind::WideDialog: break;
        }
        return *shownDialog().form();
    }
    void show() { isDialog() ? void(shownDialog().ShowWindow(zel::ui::mfc::SW_SHOW)) : form().Show(); }
    // Gone from the screen, as the user sees it before the next showing.
    void expectGone(QWidget* window) {
        EXPECT_TRUE(hand.serveUntil([&] {
            return !form().Visible && !window->isVisible() && hand.released(window);
        })) << "the window stays open";
    }
    // The window goes: its program hides the dialog; the user closes the form (a taskbar's "Close").
    void close() {
        QWidget* window = windowOf(form());
        if (isDialog())
            shownDialog().ShowWindow(zel::ui::mfc::SW_HIDE);
        else
            hand.close(window);
        expectGone(window);
    }
    // The state the program reads: the form's, and the dialog's own questions.
    void expectRead(TWindowState state) {
        EXPECT_TRUE(form().WindowState == state)
            << "the program reads " << name(form().WindowState) << ", not " << name(state) << "; "
            << hand.where(windowOf(form()));
        if (isDialog()) {
            EXPECT_EQ(shownDialog().IsIconic(), state == TWindowState::wsMinimized);
            EXPECT_EQ(shownDialog().IsZoomed(), state == TWindowState::wsMaximized);
        }
    }
};

TEST_P(ReusedWindow, OpensAgainAsBeforeTheCloseInFrontWithItsBoxesAtHand) {
    const Case& c = GetParam();
    const TWindowState before = c.maximised() ? TWindowState::wsMaximized : TWindowState::wsNormal;
    show();
    ASSERT_TRUE(hand.settle(form()));
    QWidget* window = windowOf(form());
    // Where the window stands normal: where its restore box puts it back, however it went.
    QRect normal = hand.geometry(window);
    EXPECT_TRUE(hand.frameOnScreen(window)) << "the frame is off the screen: " << hand.where(window);
    if (c.centred() || c.kind == Kind::Dialog) {
        EXPECT_TRUE(hand.centred(window)) << "not centred: " << hand.where(window);
    }
    if (c.left == Left::Moved) {
        const QRect kept = hand.dragTowardsMiddle(window);
        ASSERT_FALSE(HasFatalFailure());
        // A form centred whenever it opens comes back centred; the rest where the user left them.
        if (c.kind != Kind::CentredForm)
            normal = kept;
        const auto heard = [&] { return QPoint(form().Left, form().Top) == hand.frame(window).topLeft(); };
        ASSERT_TRUE(hand.serveUntil(heard)) << "the program never heard of the move: " << hand.where(window);
    }
    if (c.maximised()) {
        hand.maximise(window);
        ASSERT_TRUE(hand.serveUntil([&] { return form().WindowState == TWindowState::wsMaximized; }));
    }
    if (c.minimised()) {
        hand.minimise(window);
        // Minimised by the user, the window stays so while the program runs on.
        app.loop().runFor(300);
        EXPECT_TRUE(window->isMinimized()) << "the program undid the user's minimise";
        expectRead(TWindowState::wsMinimized);
    }

    close();
    show();
    EXPECT_TRUE(hand.serveUntil([&] {
        return hand.inFront(window) && window->isMaximized() == c.maximised() && hand.frameOnScreen(window);
    })) << "opened again " << hand.where(window);
    EXPECT_EQ(window->isMaximized(), c.maximised()) << hand.where(window);
    EXPECT_TRUE(hand.frameOnScreen(window)) << "the frame is off the screen: " << hand.where(window);
    // The program hears of the window on its loop.
    hand.serveUntil([&] { return form().WindowState == before; });
    expectRead(before);

    if (c.maximised()) {
        ASSERT_NO_FATAL_FAILURE(hand.clickBox(window, Desktop::Box::Maximise));
        EXPECT_TRUE(hand.serveUntil([&] {
            return !window->isMaximized() && form().WindowState == TWindowState::wsNormal &&
                   hand.standsAt(window, normal);
        })) << "restored " << hand.where(window);
    }
    EXPECT_TRUE(hand.standsAt(window, normal))
        << "not at its own place and size: " << hand.where(window) << "; it stood at " << normal.x() << ","
        << normal.y() << " " << normal.width() << "x" << normal.height();
    EXPECT_TRUE(hand.frameOnScreen(window)) << "the frame is off the screen: " << hand.where(window);
    if (c.centred()) {
        EXPECT_TRUE(hand.centred(window)) << "not centred: " << hand.where(window);
    }
    ASSERT_NO_FATAL_FAILURE(hand.clickBox(window, Desktop::Box::Close));
    expectGone(window);
}

INSTANTIATE_TEST_SUITE_P(BothFaces, ReusedWindow, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return info.param.name(); });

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

// A message box that the program opens over a window larger than the screen stands with its frame
// on the screen, and its answer reaches the program.
TEST_F(WindowsUnderOpenbox, AMessageBoxOverAWindowLargerThanTheScreenStandsOnTheScreen) {
    large->Show();
    ASSERT_TRUE(hand.settle(*large));
    bool judged = false;
    // The box waits for its answer in its own loop: it is judged from the window system's events.
    std::function<void()> judge = [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || !box->isVisible() || !hand.inFront(box)) {
            QTimer::singleShot(20, judge);
            return;
        }
        EXPECT_TRUE(hand.frameOnScreen(box)) << "the box's frame is off the screen: " << hand.where(box);
        judged = true;
        hand.key(kReturnKey);
    };
    QTimer::singleShot(20, judge);
    EXPECT_EQ(zel::os::messageBox("Проверка", "Сообщение", zel::os::MB_OK), zel::os::IDOK);
    EXPECT_TRUE(judged) << "the box was never seen in front";
}

} // namespace
