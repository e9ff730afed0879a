#pragma once
// A user's hands on the real widgets of a form shown by the Qt backend: widgets are found by their
// control's name, and every action is a QTest event on the widget itself.
#include "platform/ui/vcl/application.h"

#include <QPoint>
#include <QRect>

#include <functional>
#include <string>

class QListWidget;
class QScrollBar;
class QWidget;

namespace zel::ui::testing {

// The form's window (nullptr before the backend showed it).
QWidget* windowOf(const zel::ui::vcl::TForm& form);
// The widget of the form's control with that name; fails the test when there is none.
QWidget* widgetOf(const zel::ui::vcl::TForm& form, const std::string& name);
template <class W>
W* widgetOf(const zel::ui::vcl::TForm& form, const std::string& name) {
    return dynamic_cast<W*>(widgetOf(form, name));
}

// The left button pressed on (and later released over) the middle of a widget.
void press(QWidget* w);
void release(QWidget* w);
// The left button pressed at `from`, the mouse moved to `to` with it held, and released there.
void drag(QWidget* w, QPoint from, QPoint to);
// Where a list's line shows its check mark, in the list's viewport.
QPoint checkMarkOf(QListWidget* list, int row);
// The thumb of a scroll bar, in its own pixels.
QRect thumbOf(QScrollBar* bar);
// The thumb dragged as a user drags it, until the bar stands as near `value` as the thumb's pixels
// reach.
void dragThumb(QScrollBar* bar, int value);
// The wheel turned by `notches` (away from the user when positive, else towards) with the
// pointer over the middle of a widget, as the window system delivers it: to the widget deepest
// under the pointer, passed on to its parents while they leave it.
void turnWheel(QWidget* w, int notches);
// A close request to the window, as its frame's close button sends it.
void closeWindow(QWidget* window);

// A scripted user who acts on the application's loop once `ready` holds (a window up, a state
// reached), looking again every few milliseconds of the loop's clock, never after a fixed time:
// `act` runs then, told whether `ready` held, or once `deadlineMs` of real time have passed
// without it (a bound for a busy machine that only a fault reaches).
void actWhen(zel::ui::vcl::TApplication& app, std::function<bool()> ready, std::function<void(bool ready)> act,
             int deadlineMs = 60'000);

} // namespace zel::ui::testing
