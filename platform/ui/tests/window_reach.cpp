#include "platform/ui/tests/window_reach.h"

#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/user_hands.h"

#include <QCoreApplication>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

namespace zel::ui::testing {

namespace {

QRect inWindow(const QWidget* w, const QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

std::vector<QScrollBar*> formBars(QWidget* window) {
    std::vector<QScrollBar*> bars;
    for (QScrollBar* bar :
         window->findChildren<QScrollBar*>(zel::ui::qt::kFormScrollBar, Qt::FindDirectChildrenOnly))
        if (bar->isVisibleTo(window))
            bars.push_back(bar);
    return bars;
}

// The part of the window that shows the form: without its scroll bars.
QRect view(QWidget* window) {
    QRect r = window->rect();
    for (QScrollBar* bar : formBars(window))
        bar->orientation() == Qt::Vertical ? r.setRight(bar->x() - 1) : r.setBottom(bar->y() - 1);
    return r;
}

// Scrolls the window so that the control stands in the middle of what it shows.
void scrollTo(QWidget* window, QWidget* w) {
    const QRect shown = view(window);
    for (QScrollBar* bar : formBars(window)) {
        const QRect r = inWindow(w, window);
        const bool vertical = bar->orientation() == Qt::Vertical;
        const int at = (vertical ? r.top() : r.left()) + bar->value();
        const int room = vertical ? shown.height() - r.height() : shown.width() - r.width();
        bar->setValue(at - room / 2);
    }
    QCoreApplication::processEvents();
}

} // namespace

std::vector<std::string> outOfSight(const zel::ui::vcl::TForm& form, const std::vector<std::string>& names) {
    QWidget* window = windowOf(form);
    if (!window || !window->isVisible())
        return {form.Name + ": the window is not shown"};
    std::vector<std::string> out;
    for (const std::string& name : names) {
        QWidget* w = window->findChild<QWidget*>(QString::fromStdString(name));
        if (!w || !w->isVisibleTo(window)) {
            out.push_back(name + ": not shown");
            continue;
        }
        scrollTo(window, w);
        const QRect r = inWindow(w, window);
        for (QWidget* holder = w->parentWidget(); holder && holder != window; holder = holder->parentWidget())
            if (!inWindow(holder, window).contains(r))
                out.push_back(name + ": beyond the edge of " + holder->objectName().toStdString());
        if (!view(window).contains(r))
            out.push_back(name + ": outside its window");
        else if (QScreen* screen = window->screen();
                 screen && !screen->geometry().contains(QRect(window->mapToGlobal(r.topLeft()), r.size())))
            out.push_back(name + ": off the screen");
    }
    return out;
}

} // namespace zel::ui::testing
