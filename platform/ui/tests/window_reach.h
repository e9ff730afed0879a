#pragma once
// Whether a user can see and reach a window's controls: a control outside its window (or a part of
// it), even with the window scrolled to it with its scroll bars, under the edge of a control that
// holds it, or off the screen is out of sight (one larger than what the window shows of the form
// is in sight where it covers all of that); a control that takes clicks is out of reach where a
// click on its middle lands on another one. For any program's window tests on a screen of Qt's
// (the offscreen one or an X server).
#include "platform/ui/vcl/forms.h"

#include <Qt>

#include <functional>
#include <string>
#include <vector>

class QScrollBar;
class QWidget;

namespace zel::ui::testing {

// The named controls of a form shown by the Qt backend that are out of sight or reach, each as
// "name: why"; a control that is not shown counts. Scrolls the window to each control that is not
// wholly in view, dragging the thumbs of its scroll bars as a user does.
std::vector<std::string> outOfSight(const zel::ui::vcl::TForm& form, const std::vector<std::string>& names);

// The names of the form's controls that are shown (with every control that holds them), bevels
// left out.
std::vector<std::string> shownControls(const zel::ui::vcl::TForm& form);

// Whether the widget stands wholly in the part of its window that shows the form (the window less
// its scroll bars), or wholly at the window's foot below that part with nothing over it.
bool inView(const QWidget* w);

// Presses Tab in the form's window until the named control has the focus. Each control that the
// focus stops at out of view is named ("name: focused out of view"), as is a control that Tab
// never reaches.
std::vector<std::string> tabTo(const zel::ui::vcl::TForm& form, const std::string& name);

// Presses Tab (pressTab: a key of the user's) in the form's window round its controls, until the
// focus comes back to the first control it stopped at. Each control that the focus stops at out of
// view is named ("name: focused out of view").
std::vector<std::string> tabAround(const zel::ui::vcl::TForm& form, const std::function<void()>& pressTab);

// The form's scroll bar of that orientation, nullptr when the window shows none.
QScrollBar* formBar(const zel::ui::vcl::TForm& form, Qt::Orientation orientation);

// A button in each corner of the form ("TopLeft", "TopRight", "BottomLeft", "BottomRight"), a
// margin in from its edges: what a user has to reach of a window however the screen cuts it.
void addCornerButtons(zel::ui::vcl::TForm& form);

// Every control of the form's window within reach by Qt's own events on its widgets, where the
// window system's input is not the test's to give (Qt's wayland platform): each shown control
// brought into view with the scroll bars' thumbs, where a click on it lands on it; the wheel over
// the window scrolls it to the form's end; Tab round the window stops at no control out of view.
void expectEveryControlWithinReachByQt(const zel::ui::vcl::TForm& form);

} // namespace zel::ui::testing
