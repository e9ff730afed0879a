/*
 * Finds the Qt widgets behind a form's controls and sends them the mouse, wheel and close events a
 * user would cause. Lookups by control name go through windowOf, which picks the form's top-level
 * window. The scroll bar helpers ask the widget's style for the geometry, so they follow the style
 * in use. actWhen polls a condition on the application's loop, with lookAfter scheduling itself
 * again until it holds or the deadline passes.
 */
#include "platform/ui/tests/user_hands.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <memory>

namespace zel::ui::testing {

QWidget* windowOf(const zel::ui::vcl::TForm& form) {
    // A form without a name shares the empty one with Qt's own unnamed top-level widgets, which come
    // in no fixed order: of those named alike, the one with the form's title, then a shown one.
    QWidget* found = nullptr;
    // Below the lowest score, so that a window with neither the title nor visibility is still
    // found when it is the only one of that name.
    int best = -1;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != QString::fromStdString(form.Name))
            continue;
        // The title counts 2 and being shown 1, so a hidden window with the right title beats a
        // shown one with another. Among equal scores the first one stays.
        const int score = 2 * (w->windowTitle() == QString::fromStdString(form.Caption)) + w->isVisible();
        if (score > best)
            found = w, best = score;
    }
    return found;
}

QWidget* widgetOf(const zel::ui::vcl::TForm& form, const std::string& name) {
    QWidget* window = windowOf(form);
    QWidget* w = window ? window->findChild<QWidget*>(QString::fromStdString(name)) : nullptr;
    // The expectation marks the test as failed but does not stop it, so the caller still receives
    // nullptr.
    EXPECT_TRUE(w) << form.Name << " shows no " << name;
    return w;
}

void press(QWidget* w) {
    QTest::mousePress(w, Qt::LeftButton, {}, w->rect().center());
}

void release(QWidget* w) {
    QTest::mouseRelease(w, Qt::LeftButton, {}, w->rect().center());
}

void drag(QWidget* w, QPoint from, QPoint to) {
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    // Moved in steps with the button held, as a hand moves it.
    for (int i = 1; i <= 4; ++i) {
        // From 0 to 100 the steps are 25, 50, 75 and 100: the last move ends exactly at `to`,
        // before the release.
        const QPoint at = from + (to - from) * i / 4;
        // No button causes a move, so the held left button is given only in the set of pressed
        // ones.
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

void turnWheel(QWidget* w, int notches) {
    QWidget* window = w->window();
    const QPoint at = w->mapTo(window, w->rect().center());
    // Null when no child lies there; the window itself then takes the wheel.
    QWidget* under = window->childAt(at);
    if (!under)
        under = window;
    const QPointF local = under->mapFrom(window, at);
    // Qt counts 120 for one notch of a usual wheel, so two notches give 240 and one towards the
    // user gives -120.
    QWheelEvent wheel(local, under->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Spontaneous, as from the window system: only such a wheel is passed on to the parents.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(under, &wheel);
}

QPoint checkMarkOf(QListWidget* list, int row) {
    QStyleOptionViewItem opt;
    opt.initFrom(list);
    // The row must exist, as its item is passed on unchecked.
    opt.rect = list->visualItemRect(list->item(row));
    // Tells the style that the line has a check mark to place.
    opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list).center();
}

namespace {

// Filled by hand because the scroll bar's own initStyleOption is protected. The style needs the
// range, page step and position to work out where the thumb is and how long.
QStyleOptionSlider sliderOption(QScrollBar* bar) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    if (bar->orientation() == Qt::Horizontal)
        opt.state |= QStyle::State_Horizontal;
    return opt;
}

QRect partOf(QScrollBar* bar, QStyle::SubControl part) {
    const QStyleOptionSlider opt = sliderOption(bar);
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
}

} // namespace

QRect thumbOf(QScrollBar* bar) {
    return partOf(bar, QStyle::SC_ScrollBarSlider);
}

void dragThumb(QScrollBar* bar, int value) {
    const QRect groove = partOf(bar, QStyle::SC_ScrollBarGroove), thumb = thumbOf(bar);
    const bool vertical = bar->orientation() == Qt::Vertical;
    // The pixels the thumb can travel: a groove of 100 with a thumb of 20 leaves 80.
    const int span = vertical ? groove.height() - thumb.height() : groove.width() - thumb.width();
    const auto pixel = [&](int v) {
        return QStyle::sliderPositionFromValue(bar->minimum(), bar->maximum(),
                                               std::clamp(v, bar->minimum(), bar->maximum()), span);
    };
    // With a range of 0 to 160 over 80 pixels, going from 0 to 80 drags by 40. Values that fall on
    // the same pixel cannot be told apart, so no drag is sent then.
    const int by = pixel(value) - pixel(bar->value());
    if (by != 0)
        drag(bar, thumb.center(), thumb.center() + (vertical ? QPoint(0, by) : QPoint(by, 0)));
}

void closeWindow(QWidget* window) {
    QCloseEvent close;
    // Delivered at once, so the window has handled the request when this returns.
    QApplication::sendEvent(window, &close);
}

namespace {

// Shared by the successive looks, so the callbacks live until the last one is done.
struct Awaited {
    std::function<bool()> ready;
    std::function<void(bool ready)> act;
    std::chrono::steady_clock::time_point deadline;
};

// Each look either acts or schedules the next, so `act` runs once at most. `ready` is asked before
// the deadline is compared, so a condition that holds at a late look still counts. The application
// is held by reference and must outlive the wait.
void lookAfter(zel::ui::vcl::TApplication& app, int64_t ms, std::shared_ptr<Awaited> awaited) {
    app.after(ms, [&app, awaited] {
        if (awaited->ready())
            awaited->act(true);
        else if (std::chrono::steady_clock::now() >= awaited->deadline)
            awaited->act(false);
        else
            lookAfter(app, 5, awaited);
    });
}

} // namespace

void actWhen(zel::ui::vcl::TApplication& app, std::function<bool()> ready, std::function<void(bool ready)> act,
             int deadlineMs) {
    lookAfter(app, 0,
              std::make_shared<Awaited>(Awaited{std::move(ready), std::move(act),
                                                std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs)}));
}

} // namespace zel::ui::testing
