// A window manager's restore comes to the program in two steps: the window's state first (it is no
// longer maximised), its size and place after. The test plays such a manager on a private X server
// of its own (no other manager there), with the program's loop running between the two steps, as
// a busy machine gives it time to: the maximised size it has then is the manager's passage, not a
// size the user gave the window, and the window comes back at its own size and place, wherever the
// manager puts it back. A restore that brings the size with the state is no such passage, however
// large the form: the window is the user's again at once.
#include "platform/os/machine_root.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/desktop_hand.h"
#include "platform/ui/tests/private_display.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/vcl/application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include <vector>

using namespace zel::ui::vcl;

namespace {

using zel::ui::testing::PrivateDisplay;
using zel::ui::testing::windowOf;

[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay(PrivateDisplay::Manager::None));

// The manager's side: the window's state as the EWMH names it, and its place and size.
class PlayedManager : public zel::ui::testing::X11Connection {
  public:
    void setMaximised(xcb_window_t w, bool maximised) {
        std::vector<xcb_atom_t> states;
        if (maximised)
            states = {atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ")};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                            uint32_t(states.size()), states.data());
        xcb_flush(c_);
    }
    // The X server has carried out all that was asked of it.
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    void configure(xcb_window_t w, QRect r) {
        const uint32_t values[] = {uint32_t(r.x()), uint32_t(r.y()), uint32_t(r.width()), uint32_t(r.height())};
        xcb_configure_window(c_, w,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(c_);
    }
};

// A form of the program's, and the manager played beside it.
class ManagersRestore : public ::testing::Test {
  protected:
    void SetUp() override {
        app.CreateForm(form);
        form->Caption = "Окно";
    }

    zel::os::ScopedMachineRoot root;
    TApplication app;
    zel::ui::qt::QtBackend backend{app};
    zel::ui::testing::DesktopHand hand{app};
    TForm* form = nullptr;
    PlayedManager manager;
};

TEST_F(ManagersRestore, TheMaximisedSizeBeforeTheRestoredOneIsNotTakenForTheUsers) {
    const QRect normal(60, 60, 320, 200);
    form->SetBounds(normal.x(), normal.y(), normal.width(), normal.height());
    form->Show();
    const auto stands = [&](QRect r) {
        QWidget* w = windowOf(*form);
        return w && w->isVisible() && hand.geometry(w) == r && w->geometry() == r;
    };
    ASSERT_TRUE(hand.serveUntil([&] { return stands(normal); })) << hand.where(windowOf(*form));
    const auto window = xcb_window_t(windowOf(*form)->winId());

    const QRect screen = QApplication::primaryScreen()->geometry();
    manager.setMaximised(window, true);
    manager.configure(window, screen);
    ASSERT_TRUE(hand.serveUntil([&] { return form->WindowState == TWindowState::wsMaximized && stands(screen); }))
        << hand.where(windowOf(*form));

    // The state goes first, with a move at the maximised size; the program hears them, and its
    // loop turns on before the size comes.
    manager.setMaximised(window, false);
    manager.configure(window, screen.translated(1, 1));
    manager.sync();
    ASSERT_TRUE(hand.serveUntil([&] { return form->WindowState == TWindowState::wsNormal; }));
    hand.serveFor(300);
    EXPECT_TRUE(QRect(form->Left, form->Top, form->Width, form->Height) == normal)
        << "the program took the maximised size for the user's: the form at " << form->Left << ","
        << form->Top << " " << form->Width << "x" << form->Height;
    // The manager restores the window to a place of its own choice (as openbox does one that
    // opened maximised): the window stands at its own place.
    manager.configure(window, QRect(screen.topLeft(), normal.size()));
    EXPECT_TRUE(hand.serveUntil([&] {
        return stands(normal) && QRect(form->Left, form->Top, form->Width, form->Height) == normal;
    })) << "the window did not come back: " << hand.where(windowOf(*form)) << "; the form at " << form->Left
        << "," << form->Top << " " << form->Width << "x" << form->Height;
}

// A form larger than the screen, whose window shows it scrolled: maximised and restored by a manager
// that brings the size with the state (just before it), its window is the user's again at once, and
// a move the manager then makes (a drag) reaches the program, which keeps the form's own size.
TEST_F(ManagersRestore, ARestoreThatBringsItsSizeWithItsStateEndsAtOnce) {
    const QRect screen = QApplication::primaryScreen()->geometry();
    const QSize own = screen.size() + QSize(200, 150);
    form->SetBounds(0, 0, own.width(), own.height());
    form->Show();
    QWidget* w = nullptr;
    ASSERT_TRUE(hand.serveUntil([&] { return (w = windowOf(*form)) && w->isVisible() && hand.geometry(w).isValid(); }));
    const QRect normal = hand.geometry(w);
    ASSERT_LT(normal.width(), own.width()) << "the window is not held to the screen: " << hand.where(w);
    const auto window = xcb_window_t(w->winId());
    manager.setMaximised(window, true);
    manager.configure(window, screen);
    ASSERT_TRUE(hand.serveUntil([&] { return form->WindowState == TWindowState::wsMaximized; })) << hand.where(w);

    // The size first, the state right after it.
    manager.configure(window, normal);
    manager.setMaximised(window, false);
    ASSERT_TRUE(hand.serveUntil([&] { return form->WindowState == TWindowState::wsNormal; })) << hand.where(w);
    const QRect dragged = normal.translated(-40, -30);
    manager.configure(window, dragged);
    EXPECT_TRUE(hand.serveUntil([&] { return QPoint(form->Left, form->Top) == dragged.topLeft(); }))
        << "the program never heard of the move: " << hand.where(w) << "; the form at " << form->Left << ","
        << form->Top;
    EXPECT_EQ(QSize(form->Width, form->Height), own);
}

} // namespace
