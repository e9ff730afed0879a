#include "platform/ui/tests/window_reach.h"

#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/user_hands.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace zel::ui::testing {

namespace {

QRect inWindow(const QWidget* w, const QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

std::vector<QScrollBar*> formBars(const QWidget* window) {
    std::vector<QScrollBar*> bars;
    for (QScrollBar* bar :
         window->findChildren<QScrollBar*>(zel::ui::qt::kFormScrollBar, Qt::FindDirectChildrenOnly))
        if (bar->isVisibleTo(window))
            bars.push_back(bar);
    return bars;
}

// The part of the window that shows the form: without its scroll bars.
QRect view(const QWidget* window) {
    QRect r = window->rect();
    for (QScrollBar* bar : formBars(window))
        if (bar->orientation() == Qt::Vertical)
            r.setRight(bar->x() - 1), r.setBottom(std::min(r.bottom(), bar->geometry().bottom()));
        else
            r.setBottom(bar->y() - 1);
    return r;
}

// Whether the widget stands in the part of its window that shows the form as far as it fits there:
// wholly along a side where it fits, over the whole part along a side where it is larger.
bool inViewAsFarAsItFits(const QWidget* w) {
    const QRect r = inWindow(w, w->window()), shown = view(w->window());
    const auto fits = [](int first, int last, int from, int to) {
        return last - first <= to - from ? first >= from && last <= to : first <= from && last >= to;
    };
    return fits(r.left(), r.right(), shown.left(), shown.right()) &&
           fits(r.top(), r.bottom(), shown.top(), shown.bottom());
}

// Scrolls the window with its bars so that the control stands in the middle of what it shows.
void scrollTo(QWidget* window, QWidget* w) {
    const QRect shown = view(window);
    for (QScrollBar* bar : formBars(window)) {
        const QRect r = inWindow(w, window);
        const bool vertical = bar->orientation() == Qt::Vertical;
        const int at = (vertical ? r.top() : r.left()) + bar->value();
        const int room = vertical ? shown.height() - r.height() : shown.width() - r.width();
        dragThumb(bar, at - room / 2);
    }
}

// A control a user clicks: it takes the focus by a click.
bool takesClicks(const QWidget* w) {
    return w->focusPolicy() & Qt::ClickFocus;
}

// The name of the control a widget belongs to (a control's own parts have none).
std::string nameOf(const QWidget* w) {
    while (w && w->objectName().isEmpty())
        w = w->parentWidget();
    return w ? w->objectName().toStdString() : "nothing";
}

void collectShown(const zel::ui::vcl::TWinControl& parent, std::vector<std::string>& names) {
    for (auto& child : parent.children()) {
        if (!child->Visible)
            continue;
        // A bevel frames others: there is nothing in it to see or reach.
        if (std::string_view(child->className()) != "TBevel")
            names.push_back(child->Name);
        if (auto* holder = dynamic_cast<const zel::ui::vcl::TWinControl*>(child.get()))
            collectShown(*holder, names);
    }
}

} // namespace

QScrollBar* formBar(const zel::ui::vcl::TForm& form, Qt::Orientation orientation) {
    const QWidget* window = windowOf(form);
    for (QScrollBar* bar : window ? formBars(window) : std::vector<QScrollBar*>{})
        if (bar->orientation() == orientation)
            return bar;
    return nullptr;
}

bool inView(const QWidget* w) {
    const QWidget* window = w->window();
    const QRect r = inWindow(w, window), shown = view(window);
    if (shown.contains(r))
        return true;
    // At the window's foot, below the part that scrolls (a status bar): seen where nothing covers it.
    const QWidget* hit = window->childAt(r.center());
    return r.top() > shown.bottom() && window->rect().contains(r) && (hit == w || w->isAncestorOf(hit));
}

std::vector<std::string> shownControls(const zel::ui::vcl::TForm& form) {
    std::vector<std::string> names;
    collectShown(form, names);
    return names;
}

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
        if (!inView(w))
            scrollTo(window, w);
        const QRect r = inWindow(w, window);
        for (QWidget* holder = w->parentWidget(); holder && holder != window; holder = holder->parentWidget())
            if (!inWindow(holder, window).contains(r))
                out.push_back(name + ": beyond the edge of " + holder->objectName().toStdString());
        // What the user sees of it: all of it, or of one larger than the part of the window that
        // shows the form, the part it covers.
        const QRect seen = inView(w) ? r : r & view(window);
        if (!inView(w) && !inViewAsFarAsItFits(w))
            out.push_back(name + ": outside its window");
        else if (QScreen* screen = window->screen();
                 screen &&
                 !screen->geometry().contains(QRect(window->mapToGlobal(seen.topLeft()), seen.size())))
            out.push_back(name + ": off the screen");
        else if (QWidget* hit = window->childAt(seen.center());
                 takesClicks(w) && hit != w && !w->isAncestorOf(hit))
            out.push_back(name + ": a click on it lands on " + (hit ? nameOf(hit) : "the form"));
    }
    return out;
}

std::vector<std::string> tabTo(const zel::ui::vcl::TForm& form, const std::string& name) {
    QWidget* window = windowOf(form);
    QWidget* target = window ? window->findChild<QWidget*>(QString::fromStdString(name)) : nullptr;
    if (!target)
        return {name + ": not shown"};
    std::vector<std::string> out;
    // Each control that takes the focus by Tab once at most, and once more to come round.
    const auto stops = window->findChildren<QWidget*>().size() + 1;
    for (qsizetype i = 0; i < stops && window->focusWidget() != target; ++i) {
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Tab);
        QWidget* focus = window->focusWidget();
        if (focus && !inView(focus))
            out.push_back(nameOf(focus) + ": focused out of view");
    }
    if (window->focusWidget() != target)
        out.push_back(name + ": Tab never reaches it");
    return out;
}

std::vector<std::string> tabAround(const zel::ui::vcl::TForm& form, const std::function<void()>& pressTab) {
    QWidget* window = windowOf(form);
    if (!window)
        return {form.Name + ": the window is not shown"};
    std::vector<std::string> out;
    QWidget* first = nullptr;
    // Each control that takes the focus by Tab once at most, and once more to come round.
    const auto stops = window->findChildren<QWidget*>().size() + 1;
    for (qsizetype i = 0; i < stops; ++i) {
        pressTab();
        QWidget* focus = window->focusWidget();
        if (!focus || focus == first)
            break;
        if (!first)
            first = focus;
        if (!inView(focus))
            out.push_back(nameOf(focus) + ": focused out of view");
    }
    return out;
}

void addCornerButtons(zel::ui::vcl::TForm& form) {
    constexpr int kWidth = 75, kHeight = 22, kMargin = 8;
    constexpr const char* kCorners[] = {"TopLeft", "TopRight", "BottomLeft", "BottomRight"};
    for (int i = 0; i < 4; ++i)
        form.add<zel::ui::vcl::TButton>(kCorners[i], i % 2 ? form.Width - kWidth - kMargin : kMargin,
                                        i / 2 ? form.Height - kHeight - kMargin : kMargin, kWidth, kHeight,
                                        kCorners[i]);
}

void expectEveryControlWithinReachByQt(const zel::ui::vcl::TForm& form) {
    QWidget* window = windowOf(form);
    ASSERT_TRUE(window) << "the window is not shown";
    EXPECT_EQ(outOfSight(form, shownControls(form)), std::vector<std::string>{}) << "by the scroll bars";
    QScrollBar* down = formBar(form, Qt::Vertical);
    if (QScrollBar* bar = down ? down : formBar(form, Qt::Horizontal)) {
        dragThumb(bar, 0);
        for (int notch = 0; notch < 100 && bar->value() < bar->maximum(); ++notch)
            turnWheel(window, -1);
        EXPECT_EQ(bar->value(), bar->maximum()) << "the wheel does not reach the form's end";
    }
    QApplication::setActiveWindow(window);
    EXPECT_EQ(tabAround(form,
                        [&] {
                            QWidget* focus = window->focusWidget();
                            QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
                        }),
              std::vector<std::string>{})
        << "by Tab";
}

} // namespace zel::ui::testing
