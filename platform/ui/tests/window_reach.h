#pragma once
// Whether a user can see a window's controls: a control outside its window (or a part of it), even
// with the window scrolled to it, under the edge of a control that holds it, or off the screen is
// out of sight. For any program's window tests on a screen of Qt's (the offscreen one or an X server).
#include "platform/ui/vcl/forms.h"

#include <string>
#include <vector>

namespace zel::ui::testing {

// The named controls of a form shown by the Qt backend that are out of sight, each as "name: why";
// a control that is not shown counts. Scrolls the window to each control as a user would.
std::vector<std::string> outOfSight(const zel::ui::vcl::TForm& form, const std::vector<std::string>& names);

} // namespace zel::ui::testing
