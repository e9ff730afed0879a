// A window manager's restore comes to the program in steps: the window's state (it is no longer
// maximised), its size and its place, in an order and at times of the manager's. The test plays
// such a manager on a private X server of its own (no other manager there), with the program's
// loop running between the steps, as a busy machine gives it time to: until the manager has
// carried all of it out (the program's round trip through the manager comes back to it), the
// window's sizes and places are the manager's passage, not ones the user gave it, and the window
// then comes back at its own size and place, wherever and at whatever size the manager left it.
#include "platform/os/machine_root.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/desktop_hand.h"
#include "platform/ui/tests/private_display.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/vcl/application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include <functional>

#include <vector>

using namespace zel::ui::vcl;

namespace {

using zel::ui::testing::PrivateDisplay;
using zel::ui::testing::windowOf;

[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay(PrivateDisplay::Manager::None));

// The manager's side: it takes the display's windows over as a window manager does (substructure
// redirection), and carries out what the program asks of its windows (to map them, to move and
// size them) only when the test has it do so, in its turn after its own steps; the window's state
// as the EWMH names it, and its place and size.
class PlayedManager : public zel::ui::testing::X11Connection {
  public:
    PlayedManager() {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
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
    // Carries out what the program asked of its windows since the last time, in the order it asked.
    void carryOut() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            const uint8_t type = e->response_type & 0x7F;
            if (type == XCB_MAP_REQUEST)
                xcb_map_window(c_, reinterpret_cast<xcb_map_request_event_t*>(e)->window);
            if (type == XCB_CONFIGURE_REQUEST) {
                const auto* r = reinterpret_cast<xcb_configure_request_event_t*>(e);
                const int32_t fields[] = {r->x, r->y, r->width, r->height, r->border_width, int32_t(r->sibling),
                                          r->stack_mode};
                std::vector<uint32_t> values;
                for (int bit = 0; bit < 7; ++bit)
                    if (r->value_mask & (1 << bit))
                        values.push_back(uint32_t(fields[bit]));
                xcb_configure_window(c_, r->window, r->value_mask, values.data());
                ++carried_;
            }
            free(e);
        }
        xcb_flush(c_);
    }
    // How many asks to move or size a window it carried out so far.
    int carried() const { return carried_; }

  private:
    int carried_ = 0;
};

// A form of the program's, and the manager played beside it.
class ManagersRestore : public ::testing::Test {
  protected:
    void SetUp() override {
        app.CreateForm(form);
        form->Caption = "Окно";
    }
    // Serves the program, the manager carrying out what it asks meanwhile, until `done` holds.
    bool serveUntil(const std::function<bool()>& done) {
        return hand.serveUntil([&] {
            manager.carryOut();
            return done();
        });
    }
    // Shows the form and waits until its window stands on the screen; the window's geometry there.
    QRect show() {
        form->Show();
        QWidget* w = nullptr;
        EXPECT_TRUE(serveUntil([&] { return (w = windowOf(*form)) && w->isVisible() && hand.geometry(w).isValid(); }));
        return w ? hand.geometry(w) : QRect();
    }
    // The window stands at `r`, for the X server and for the program.
    bool stands(QRect r) {
        QWidget* w = windowOf(*form);
        return w && w->isVisible() && hand.geometry(w) == r && w->geometry() == r;
    }
    // The window maximised by the manager, until the form heard of it.
    void maximise(xcb_window_t window) {
        const QRect screen = QApplication::primaryScreen()->geometry();
        manager.setMaximised(window, true);
        manager.configure(window, screen);
        ASSERT_TRUE(serveUntil([&] { return form->WindowState == TWindowState::wsMaximized && stands(screen); }))
            << hand.where(windowOf(*form));
    }
    QRect formBounds() const { return QRect(form->Left, form->Top, form->Width, form->Height); }

    zel::os::ScopedMachineRoot root;
    PlayedManager manager;
    TApplication app;
    zel::ui::qt::QtBackend backend{app};
    zel::ui::testing::DesktopHand hand{app};
    TForm* form = nullptr;
};

// The state goes first, with a move at the maximised size, and the program's loop turns on a while
// before the size comes (the manager holds what the program asks meanwhile): the form keeps its own
// bounds. The manager then restores the
// window to a place of its own choice (as openbox does one that opened maximised): the window
// comes back at its own place.
TEST_F(ManagersRestore, TheMaximisedSizeBeforeTheRestoredOneIsNotTakenForTheUsers) {
    const QRect normal(60, 60, 320, 200);
    form->SetBounds(normal.x(), normal.y(), normal.width(), normal.height());
    ASSERT_EQ(show(), normal) << hand.where(windowOf(*form));
    const auto window = xcb_window_t(windowOf(*form)->winId());
    ASSERT_NO_FATAL_FAILURE(maximise(window));

    const QRect screen = QApplication::primaryScreen()->geometry();
    manager.setMaximised(window, false);
    manager.configure(window, screen.translated(1, 1));
    QWidget* w = windowOf(*form);
    ASSERT_TRUE(hand.serveUntil([&] { return !w->isMaximized() && w->geometry() == screen.translated(1, 1); }))
        << hand.where(w);
    hand.serveFor(300);
    const zel::ui::TRect own = form->normalBounds();
    EXPECT_EQ(QRect(own.Left, own.Top, own.width(), own.height()), normal)
        << "the program took the maximised size for the user's";
    manager.configure(window, QRect(screen.topLeft(), normal.size()));
    EXPECT_TRUE(serveUntil([&] {
        return stands(normal) && formBounds() == normal && form->WindowState == TWindowState::wsNormal;
    }))
        << "the window did not come back: " << hand.where(windowOf(*form)) << "; the form at " << form->Left << ","
        << form->Top << " " << form->Width << "x" << form->Height;
}

// A maximise whose size comes before its state, with the program's loop turning between them: the
// maximised size is no size the user gave the window, and the form's own bounds stay.
TEST_F(ManagersRestore, AMaximiseWhoseSizeComesFirstLeavesTheFormsOwnBounds) {
    const QRect normal(60, 60, 320, 200);
    form->SetBounds(normal.x(), normal.y(), normal.width(), normal.height());
    ASSERT_EQ(show(), normal) << hand.where(windowOf(*form));
    const auto window = xcb_window_t(windowOf(*form)->winId());
    const QRect screen = QApplication::primaryScreen()->geometry();
    manager.configure(window, screen);
    QWidget* w = windowOf(*form);
    ASSERT_TRUE(hand.serveUntil([&] { return w->geometry() == screen; })) << hand.where(w);
    hand.serveFor(300);
    manager.setMaximised(window, true);
    ASSERT_TRUE(serveUntil([&] { return form->WindowState == TWindowState::wsMaximized; })) << hand.where(w);
    const zel::ui::TRect own = form->normalBounds();
    EXPECT_EQ(QRect(own.Left, own.Top, own.width(), own.height()), normal)
        << "the program took the maximised size for the user's";
}

// A manager that restores no size (it leaves the window at the maximised one): once it has carried
// the restore out, the window has its own size and place again.
TEST_F(ManagersRestore, ARestoreThatLeavesTheMaximisedSizeEndsAtTheWindowsOwn) {
    const QRect normal(60, 60, 320, 200);
    form->SetBounds(normal.x(), normal.y(), normal.width(), normal.height());
    ASSERT_EQ(show(), normal) << hand.where(windowOf(*form));
    const auto window = xcb_window_t(windowOf(*form)->winId());
    ASSERT_NO_FATAL_FAILURE(maximise(window));

    manager.setMaximised(window, false);
    EXPECT_TRUE(serveUntil([&] { return form->WindowState == TWindowState::wsNormal && stands(normal) && formBounds() == normal; }))
        << "the window kept the maximised size: " << hand.where(windowOf(*form)) << "; the form at " << form->Left
        << "," << form->Top << " " << form->Width << "x" << form->Height;
}

// A form larger than the screen, whose window shows it scrolled: maximised and restored by a manager
// that brings the size with the state (just before it), its window is the user's again once the
// manager is done, and a move the manager then makes (a drag) reaches the program, which keeps the
// form's own size.
TEST_F(ManagersRestore, ARestoreThatBringsItsSizeWithItsStateEndsAtOnce) {
    const QRect screen = QApplication::primaryScreen()->geometry();
    const QSize own = screen.size() + QSize(200, 150);
    form->SetBounds(0, 0, own.width(), own.height());
    const QRect normal = show();
    QWidget* w = windowOf(*form);
    ASSERT_LT(normal.width(), own.width()) << "the window is not held to the screen: " << hand.where(w);
    const auto window = xcb_window_t(w->winId());
    ASSERT_NO_FATAL_FAILURE(maximise(window));

    // The size first, the state right after it; the manager then carries out what the program
    // asks on the restore, as it does everything in its turn, before the user drags the window.
    const int carried = manager.carried();
    manager.configure(window, normal);
    manager.setMaximised(window, false);
    ASSERT_TRUE(serveUntil([&] {
        return form->WindowState == TWindowState::wsNormal && stands(normal) && manager.carried() > carried;
    })) << hand.where(w);
    const QRect dragged = normal.translated(-40, -30);
    manager.configure(window, dragged);
    EXPECT_TRUE(serveUntil([&] { return QPoint(form->Left, form->Top) == dragged.topLeft(); }))
        << "the program never heard of the move: " << hand.where(w) << "; the form at " << form->Left << ","
        << form->Top;
    EXPECT_EQ(QSize(form->Width, form->Height), own);
}

} // namespace
