#pragma once
// A user's hand on a program's windows under a real window manager (openbox on a private X
// server): the mouse clicked and its wheel turned, keys pressed, the close, minimise and maximise
// boxes and a taskbar used through the X server, each act waited for until it reached the window,
// with the program served meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/ui/tests/user_hands.h"
#include "platform/ui/vcl/application.h"
#include "platform/ui/tests/desktop_user.h"

namespace zel::ui::testing {

class DesktopHand : public QObject {
  public:
    // Made once the program has made Qt's application.
    explicit DesktopHand(zel::ui::vcl::TApplication& app) : app_(app) { qApp->installEventFilter(this); }

    // Serves the program and the window system until `done` holds, for at most a minute of a busy
    // machine; whether it came to hold. It is judged right after the program was served, and once
    // it holds the program is served once more, so that what the window system brought with it
    // (the input a click or a turn of the wheel gave a control) reaches the program: a state that
    // held only until the program's next pass (a window it was about to size again) does not
    // count.
    bool serveUntil(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            app_.ProcessMessages();
            if (done()) {
                app_.ProcessMessages();
                if (done())
                    return true;
            }
            if (waited.elapsed() >= 60'000)
                return false;
            QTest::qWait(5);
        }
    }
    // Serves the program's loop and Qt's events for a while, as the program runs on while the user
    // waits.
    void serveFor(int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            app_.ProcessMessages();
            QTest::qWait(5);
        }
    }
    // Serves until the form's window is the active one and the X server has it where the program
    // has it: the window manager has carried out what it was asked before (the user's last act
    // too, whose steps may come to the program late: a restore), and the program has caught up
    // with what the window system told it (Desktop::answers), so that nothing it asks of the
    // manager on the window's showing (an activation) comes after the user's next act. Says
    // why not when it never comes to that.
    bool settle(const zel::ui::vcl::TForm& form) {
        const auto settled = [&] {
            QWidget* window = windowOf(form);
            return window && QApplication::activeWindow() == window &&
                   desktop_.geometry(xcb_window_t(window->winId())) ==
                       QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
        };
        const bool done = serveUntil(settled) && desktop_.managerCaughtUp() && desktop_.answers(windowOf(form)) &&
                          serveUntil(settled);
        EXPECT_TRUE(done) << "the window manager never settled the window: "
                          << where(windowOf(form));
        return done;
    }
    // A click of the left button at a point of the screen once the user sees the program's window
    // there (seen), until its release reached the window.
    void click(QPoint at) {
        if (!seen(at))
            return;
        const int before = releases_;
        desktop_.click(at);
        EXPECT_TRUE(serveUntil([&] { return releases_ > before; }))
            << "the click never reached the window; under it " << under(at);
    }
    // Notches of the wheel at a point of the screen, away from the user (up) or towards, each once
    // the user sees the program's window there (seen) and until it reached the window.
    void wheel(QPoint at, bool up, int notches) {
        for (int i = 0; i < notches; ++i) {
            if (!seen(at))
                return;
            const int before = turns_;
            desktop_.wheel(at, up);
            EXPECT_TRUE(serveUntil([&] { return turns_ > before; }))
                << "the wheel never reached the window; under it " << under(at);
        }
    }

    // A key pressed and released (with another held for it when given: a shift) once the keyboard
    // types into the program (typesIntoProgram), until its release reached the window that has the
    // focus.
    void key(xcb_keysym_t key, xcb_keysym_t held = XCB_NO_SYMBOL) {
        const bool focused = serveUntil([&] { return typesIntoProgram(); });
        EXPECT_TRUE(focused) << "the keyboard's focus never came to the program; active "
                             << where(QApplication::activeWindow());
        if (!focused)
            return;
        const int before = keyReleases_;
        desktop_.key(key, held);
        const int released = before + (held == XCB_NO_SYMBOL ? 1 : 2);
        EXPECT_TRUE(serveUntil([&] { return keyReleases_ >= released; }))
            << "the key never reached a window; active " << where(QApplication::activeWindow());
    }
    // The close box of the window's frame, until the close request reached the window.
    void close(QWidget* window) {
        const int before = closes_;
        desktop_.close(window);
        EXPECT_TRUE(serveUntil([&] { return closes_ > before; }))
            << "the close never reached the window " << where(window);
    }
    // The maximise box of the window's frame, until the window is maximised.
    void maximise(QWidget* window) {
        desktop_.maximise(window);
        EXPECT_TRUE(serveUntil([&] { return window->isMaximized(); })) << "not maximised: " << where(window);
    }
    // The minimise box of the window's frame, until the window is minimised.
    void minimise(QWidget* window) {
        desktop_.minimise(window);
        EXPECT_TRUE(serveUntil([&] { return window->isMinimized(); })) << "not minimised: " << where(window);
    }
    // The minimise box, then the window's button in a taskbar, until the window is restored and in
    // front again (the window manager may draw it growing back from the taskbar first).
    void minimiseAndRestore(QWidget* window) {
        minimise(window);
        desktop_.activate(window);
        EXPECT_TRUE(serveUntil([&] { return inFront(window); })) << "not restored: " << where(window);
    }
    // A click on a box of the window's frame where the user sees it on the screen, once the window
    // manager shows it there (on a loaded machine it draws a new frame's title bar a while after the
    // frame); fails the test when the frame never shows such a box there. What the box does is the
    // caller's to wait for.
    void clickBox(QWidget* window, Desktop::Box box) {
        std::optional<QPoint> at;
        const bool shown = serveUntil([&] {
            at = desktop_.box(window, box);
            return at && desktop_.screen().contains(*at);
        });
        ASSERT_TRUE(shown) << "the box is not on the screen: " << where(window);
        desktop_.click(*at);
    }
    // The window's title bar dragged by `by` with the left button, as a user moves a window, until
    // the window manager moved the window (it may hold it at an edge on its way, or snap it to one).
    // On weston's desktop the user drags the window by its middle with the Super key held, as
    // weston's shell moves a window.
    void dragTitleBar(QWidget* window, QPoint by) {
        const QRect frame = desktop_.frame(window), client = geometry(window), screen = desktop_.screen();
        // Left of the middle of the bar's part on the screen: on its title, clear of the boxes.
        const int left = std::max(frame.left(), screen.left());
        const int right = std::min(frame.right(), screen.right());
        const bool weston = desktop_.managerName() == "Weston WM";
        const QPoint grip = weston ? client.intersected(screen).center()
                                   : QPoint(left + (right - left) / 3, (frame.top() + client.top()) / 2);
        ASSERT_TRUE(screen.contains(grip)) << "the title bar is off the screen: " << where(window);
        // The user sees the window right below where they take its title bar before taking it: a
        // compositor shows a window and its frame a while after the X server maps them, and where
        // the X server put them a while after that (mutter, nested, on a busy machine, gives a
        // press on the title bar to the window that it still shows there, the main window).
        if (!seen(QPoint(grip.x(), client.top())))
            return;
        // The hand goes down a little first: a window manager takes a drag for one only once it
        // went past a few pixels. It holds the button until it sees the window follow, moving the
        // mouse a pixel to and fro meanwhile: a compositor that hears a press on a frame through
        // its own X server (nested mutter) starts the move only once it heard it there, refuses
        // it when the button went up by then, and moves the window only with the mouse's later
        // moves.
        const xcb_keysym_t held = weston ? kSuperKey : XCB_NO_SYMBOL;
        const QPoint past = grip + QPoint(0, 24), to = grip + by;
        bool taken = desktop_.press(grip, held) && desktop_.moveHeld(grip, past) && desktop_.moveHeld(past, to);
        int wiggles = 0;
        const bool followed = taken && serveUntil([&] {
            if (geometry(window).topLeft() != client.topLeft())
                return true;
            desktop_.moveTo(to + QPoint(0, ++wiggles % 2));
            return false;
        });
        taken = (wiggles == 0 || desktop_.moveHeld(to, to)) && desktop_.release(to, held) && taken;
        EXPECT_TRUE(taken) << "the window manager never took the drag";
        EXPECT_TRUE(followed) << "the window never followed the drag: " << where(window);
        EXPECT_TRUE(serveUntil([&] {
            return geometry(window).topLeft() != client.topLeft() &&
                   geometry(window) == QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
        })) << "the drag did not move the window: " << where(window);
    }
    // The window's title bar dragged by the user (towardsMiddle). Where the window comes back to:
    // its frame where the drag left it, moved onto the screen as far as it fits (from the screen's
    // top left along a side where it is larger), the window's own area within it.
    QRect dragTowardsMiddle(QWidget* window) {
        dragTitleBar(window, towardsMiddle(window));
        return comesBackTo(window);
    }
    // The window moved by a pager's request (_NET_MOVERESIZE_WINDOW, as a pager, a taskbar or a
    // script asks the window manager to move a window) by as much as towardsMiddle, until the
    // manager moved it. Where the window comes back to, as after a drag.
    QRect movedByPager(QWidget* window) {
        const QRect client = geometry(window);
        const QPoint by = towardsMiddle(window);
        desktop_.moveByPager(window, client.topLeft() + by);
        EXPECT_TRUE(serveUntil([&] {
            return geometry(window).topLeft() != client.topLeft() &&
                   geometry(window) == QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
        })) << "the pager's request did not move the window: " << where(window);
        return comesBackTo(window);
    }
    // How far the user moves the window: towards the middle of the screen by up to 40 pixels along
    // a side where its frame has room for that, else 40 pixels towards the far edge and past it
    // (the title bar stays on the screen).
    QPoint towardsMiddle(QWidget* window) {
        const QRect frame = desktop_.frame(window), screen = desktop_.screen();
        const auto step = [](int at, int length, int start, int room) {
            const int free = room - length, by = std::min(40, free / 2);
            return free < 16 ? 40 : at - start < free / 2 ? by : -by;
        };
        return QPoint(step(frame.x(), frame.width(), screen.x(), screen.width()),
                      step(frame.y(), frame.height(), screen.y(), screen.height()));
    }
    // Where a window the user moved comes back to: its frame where it stands now, moved onto the
    // screen as far as it fits, the window's own area within it.
    QRect comesBackTo(QWidget* window) {
        const QRect moved = desktop_.frame(window), screen = desktop_.screen();
        const auto onScreen = [](int at, int length, int start, int room) {
            return length >= room ? start : std::clamp(at, start, start + room - length);
        };
        const QPoint back(onScreen(moved.x(), moved.width(), screen.x(), screen.width()),
                          onScreen(moved.y(), moved.height(), screen.y(), screen.height()));
        return geometry(window).translated(back - moved.topLeft());
    }
    // Whether the window's frame stands on the screen as far as it fits: wholly, or from the
    // screen's top left along a side where the frame is larger than the screen. Its title bar and
    // boxes are then all on the screen. The frame's thin border may stand past the edge: a window
    // that opened maximised and that the user restored stands to its frame's border (standsAt), a
    // pixel up and left of its place, which puts the border of one that fits the screen just past it.
    bool frameOnScreen(QWidget* window) {
        const QRect frame = desktop_.frame(window), screen = desktop_.screen();
        const int border = std::max(0, geometry(window).x() - frame.x());
        const auto fits = [border](int at, int length, int start, int room) {
            return length >= room ? std::abs(at - start) <= border
                                  : at >= start - border && at + length <= start + room + border;
        };
        return frame.isValid() && fits(frame.x(), frame.width(), screen.x(), screen.width()) &&
               fits(frame.y(), frame.height(), screen.y(), screen.height());
    }
    // Whether the window stands in the middle of its screen's work area: its own area's middle or
    // its frame's, which differ by the frame's share (the title bar above it).
    bool centred(QWidget* window) {
        const QRect area = window->screen()->availableGeometry(), frame = desktop_.frame(window);
        const QPoint off = frame.center() - area.center();
        const QSize share = (frame.size() - geometry(window).size()) / 2 + QSize(1, 1);
        return frame.isValid() && std::abs(off.x()) <= share.width() && std::abs(off.y()) <= share.height();
    }
    // Whether the window stands at `place` (its own area, as geometry gives it) with its size. A
    // window that opened maximised and that the user restored stands there to its frame's border:
    // on a busy machine openbox may put it a pixel up and left of it.
    bool standsAt(QWidget* window, const QRect& place) {
        const QRect r = geometry(window);
        return r.size() == place.size() && (r.topLeft() - place.topLeft()).manhattanLength() <= 2;
    }
    // Whether the window manager holds the window in a state of _NET_WM_STATE (Desktop::inState).
    bool inState(QWidget* window, const char* state) { return desktop_.inState(window, state); }
    // Whether the window is on the screen: the window manager has mapped it (Desktop::shown).
    bool shown(QWidget* window) { return desktop_.shown(window); }
    // Where the X server has the window now (its own area, without the frame).
    QRect geometry(QWidget* window) { return desktop_.geometry(xcb_window_t(window->winId())); }
    // The window manager's frame around the window where the X server has it now (Desktop::frame).
    QRect frame(QWidget* window) { return desktop_.frame(window); }
    QRect screen() { return desktop_.screen(); }
    // Whether the window manager has let a window that its program hid go (Desktop::released).
    bool released(QWidget* window) { return desktop_.released(window); }
    // Whether the window stands in front, as the user sees it: not minimised, the active window,
    // above every other and shown whole where it is.
    bool inFront(QWidget* window) {
        if (!window->isVisible() || window->isMinimized() || QApplication::activeWindow() != window ||
            !desktop_.onTop(window))
            return false;
        const QRect r(window->mapToGlobal(QPoint(0, 0)), window->size());
        for (const QPoint at : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(), r.center()})
            if (!desktop_.showsAt(window, at))
                return false;
        return true;
    }
    // Where the window stands for Qt and for the X server, and which window is the active one: why
    // it is not settled.
    std::string where(QWidget* window) {
        const auto text = [](const QRect& r) {
            return QString::asprintf("%d,%d %dx%d", r.x(), r.y(), r.width(), r.height()).toStdString();
        };
        if (!window)
            return "no window";
        QWidget* active = QApplication::activeWindow();
        return "at " + text(QRect(window->mapToGlobal(QPoint(0, 0)), window->size())) + " in Qt, " +
               text(desktop_.geometry(xcb_window_t(window->winId()))) + " in the server, framed " +
               text(desktop_.frame(window)) + (window->isMaximized() ? ", maximised" : "") +
               (window->isMinimized() ? ", minimised" : "") + (desktop_.onTop(window) ? ", on top" : "") +
               "; active " + (active ? "\"" + active->windowTitle().toStdString() + "\"" : std::string("none")) +
               (desktop_.activeWindow() == xcb_window_t(window->winId()) ? ", the manager's active one"
                                                                         : ", not the manager's active one") +
               (desktop_.focusWindow() == xcb_window_t(window->winId()) ? ", with the keyboard's focus"
                                                                        : ", without the keyboard's focus");
    }

  protected:
    // The window system's releases of a mouse button or a key, turns of the wheel and close
    // requests, as they reach a window of the program (before the window hands them to its widgets).
    bool eventFilter(QObject* to, QEvent* e) override {
        if (to->isWindowType()) {
            releases_ += e->type() == QEvent::MouseButtonRelease;
            turns_ += e->type() == QEvent::Wheel;
            keyReleases_ += e->type() == QEvent::KeyRelease;
            closes_ += e->type() == QEvent::Close;
            if (e->type() == QEvent::MouseMove)
                pointerSeen_ = PointerSeen{static_cast<QMouseEvent*>(e)->globalPosition().toPoint(), to};
        }
        return false;
    }

  private:
    // Serves the program until the user sees its window at the point of the screen (showsProgramAt),
    // as a hand acts on what the eyes see; fails the test when that never comes.
    bool seen(QPoint at) {
        pointerSeen_.reset();
        const bool shown = serveUntil([&] { return showsProgramAt(at) && pointerReaches(at); });
        EXPECT_TRUE(shown) << "the screen never showed the program's window at " << at.x() << "," << at.y()
                           << "; under it " << under(at);
        return shown;
    }
    // Whether the screen shows at the point what the program shows there: each window of the
    // program that stands there for Qt is on the screen, and the X server shows one of them on top
    // there. A window that the program shows is on the screen only once the window manager has
    // mapped it, which a busy manager does a while later (twm frames it first): until then a click
    // or a turn of the wheel there goes to whatever the screen shows, the desktop's root window.
    // Where the program shows no window, the user acts on what the screen shows.
    bool showsProgramAt(QPoint at) {
        bool stands = false, onTop = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w->isMinimized() || !QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(at))
                continue;
            if (!desktop_.shown(w))
                return false;
            stands = true;
            onTop = onTop || desktop_.showsAt(w, at);
        }
        return !stands || onTop;
    }
    // Whether the mouse over the point reaches the program's window there: the one that the X
    // server shows on top. A compositor shows a window that the X server has mapped a while later
    // (once it has its surface): until then it gives a click there to whatever it shows, another
    // window of the program behind it too (a test window's main window), and the click is lost or
    // goes to that one. The hand moves the mouse there, a pixel aside and back, and sees the window
    // take the move, as the user sees the pointer over the window before clicking. Where the hand
    // acts on the X server itself, what it maps is what the screen shows (showsProgramAt).
    bool pointerReaches(QPoint at) {
        QWidget* aimed = onTopAt(at);
        if (!desktop_.nested() || !aimed ||
            (pointerSeen_ && pointerSeen_->at == at && pointerSeen_->by == aimed->windowHandle()))
            return true;
        desktop_.moveTo(at + QPoint(nudged_ ? 0 : 1, 0));
        nudged_ = !nudged_;
        return false;
    }
    // The program's window that the X server shows on top at the point; none where it shows none.
    QWidget* onTopAt(QPoint at) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !w->isMinimized() && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(at) &&
                desktop_.showsAt(w, at))
                return w;
        return nullptr;
    }
    // Whether the keys typed now go to the program: the X server has the keyboard's focus on a window
    // of the program (Qt hands the keys to its active one), or on the pointer's window with the
    // pointer over one. A window manager gives a window that the program shows the focus only once
    // it mapped it (twm once the pointer came into it); until then the keys go to the window that had
    // the focus, or to none, and the user types once they see the focus on the window.
    bool typesIntoProgram() {
        const xcb_window_t focus = desktop_.focusWindow();
        if (focus == XCB_INPUT_FOCUS_POINTER_ROOT)
            return QApplication::topLevelAt(QCursor::pos()) != nullptr;
        return focus != XCB_WINDOW_NONE && QWidget::find(WId(focus)) != nullptr;
    }
    std::string under(QPoint at) {
        QWidget* w = QApplication::widgetAt(at);
        return w ? w->objectName().toStdString() + " of a window " + where(w->window()) : "nothing";
    }

    zel::ui::vcl::TApplication& app_;
    Desktop desktop_;
    int releases_ = 0, turns_ = 0, keyReleases_ = 0, closes_ = 0;
    // Where a move of the mouse last reached a window of the program (since seen() began), and
    // which window it reached; whether the hand last put the mouse a pixel aside of where it aims.
    struct PointerSeen {
        QPoint at;
        const QObject* by;
    };
    std::optional<PointerSeen> pointerSeen_;
    bool nudged_ = false;
};

} // namespace zel::ui::testing
