#pragma once
// Whether a user reaches every control of a window with their own hands under a real window
// manager: the mouse (the scroll bars' thumbs, the wheel, a click) and the keyboard (Tab) through
// the X server. For any program's window tests on a private X server (desktop_hand.h).
#include "platform/ui/tests/desktop_hand.h"
#include "platform/ui/tests/window_reach.h"

#include <QScrollBar>

#include <string>
#include <vector>

namespace zel::ui::testing {

// The wheel turned towards the user over the middle of the form's window, from the form's top
// left, notch by notch while the view moves. "" when the view then stands at the form's end along
// the side that the wheel scrolls (down, or across where the window scrolls only across), or when
// the window does not scroll; else why not.
inline std::string wheelToTheEnd(const zel::ui::vcl::TForm& form, DesktopHand& hand) {
    QScrollBar* down = formBar(form, Qt::Vertical);
    QScrollBar* across = formBar(form, Qt::Horizontal);
    QScrollBar* bar = down ? down : across;
    if (!bar)
        return "";
    for (QScrollBar* b : {down, across})
        if (b)
            dragThumb(b, 0);
    // The part of the window that shows the form: left of the bar down its side, above the one
    // across its foot.
    QWidget* window = windowOf(form);
    const QSize view(down ? down->x() : window->width(), across ? across->y() : down->height());
    const QPoint middle = window->mapToGlobal(QPoint(view.width() / 2, view.height() / 2));
    for (int notch = 0; notch < 100 && bar->value() < bar->maximum(); ++notch) {
        const int before = bar->value();
        hand.wheel(middle, false, 1);
        if (bar->value() <= before)
            return "a notch of the wheel did not scroll the window, at " + std::to_string(before) + " of " +
                   std::to_string(bar->maximum());
    }
    return bar->value() == bar->maximum() ? "" : "the wheel did not reach the form's end";
}

// Every control of the form's window within the user's reach: each shown control brought into
// view with the scroll bars' thumbs where the window scrolls, where a click on it lands on it; the
// wheel scrolls the window to the form's end; Tab round the window stops at no control out of view.
inline void expectEveryControlWithinReach(const zel::ui::vcl::TForm& form, DesktopHand& hand) {
    EXPECT_EQ(outOfSight(form, shownControls(form)), std::vector<std::string>{}) << "by the scroll bars";
    EXPECT_EQ(wheelToTheEnd(form, hand), "") << "by the wheel";
    EXPECT_EQ(tabAround(form, [&] { hand.key(kTabKey); }), std::vector<std::string>{}) << "by Tab";
}

} // namespace zel::ui::testing
