#pragma once
// One click of a real mouse (through the X server, under openbox) on a control of ZelTest's main
// window acts the first time wherever the control stands in the scrolled window: within 50 px of
// an edge of the view, or cut by an edge with the click on its visible part, in a fresh window and
// after the search; the press moves no view. The search itself starts from one click on
// "Поиск нового оборудования" where a fresh window shows it.
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "zeltest/tests/within_reach.h"

namespace zeltest_test {

class FirstClick : public WithinReach {
  protected:
    // How near an edge of the view a control stands for the view to have followed the focus to it
    // (the view's margin), and how far inside the edge it is put.
    static constexpr int kEdge = 50, kInset = 6;

    // The buttons below the switchers and boards.
    static std::vector<std::string> bottomButtons() {
        return {"ButKon", "SetKonf",   "DelKonf", "TestBtn", "DelOldBtn",
                "Telem",  "BuTestWDI", "BuVS",    "OKBitBtn"};
    }
    // Each DI board's "тест" and the WD board's "тест".
    static std::vector<std::string> diButtons(int diBoards) {
        std::vector<std::string> names;
        for (int k = 0; k < diBoards; ++k)
            names.push_back("BTestDB" + std::to_string(k));
        names.push_back("BTestWD");
        return names;
    }

    QWidget* window() { return zel::ui::testing::windowOf(main()); }
    // Where the scrolled view stands: the values of the form's bars (0 where there is none).
    std::pair<int, int> viewAt() {
        const QScrollBar* h = zel::ui::testing::formBar(main(), Qt::Horizontal);
        const QScrollBar* v = zel::ui::testing::formBar(main(), Qt::Vertical);
        return {h ? h->value() : 0, v ? v->value() : 0};
    }
    // The part of the window that shows the scrolled form: without its bars and its foot.
    QRect view() {
        QRect r = window()->rect();
        if (const QScrollBar* v = zel::ui::testing::formBar(main(), Qt::Vertical))
            r.setRight(v->x() - 1), r.setBottom(v->geometry().bottom());
        if (const QScrollBar* h = zel::ui::testing::formBar(main(), Qt::Horizontal))
            r.setBottom(h->y() - 1);
        return r;
    }
    QRect inWindow(const QWidget* w) { return QRect(w->mapTo(window(), QPoint(0, 0)), w->size()); }
    // The visible part of a control, or an empty rectangle where something else stands over it.
    QRect visiblePart(QWidget* w) {
        const QRect part = inWindow(w) & view();
        if (part.isEmpty())
            return {};
        QWidget* hit = window()->childAt(part.center());
        return hit == w || w->isAncestorOf(hit) ? part : QRect();
    }

    // One real click, through the X server, at the middle of the widget's visible part; once it
    // has reached the window, the program is served until its control took the click or 1.5 s went
    // by, and for a double click's time after it (so that the next click is a click of its own).
    void clickOnce(QWidget* w, const std::function<bool()>& taken) {
        clickAt(window()->mapToGlobal(visiblePart(w).center()));
        serveUntil(taken, 1500);
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        program->app().ProcessMessages();
    }

    // A place of a control in the view: where along the bar of `orientation` it stands.
    struct Place {
        const char* name;
        Qt::Orientation orientation;
        bool atEnd; // at the bottom or right edge (else the top or left)
        bool cut;   // its middle on the edge: half of it shows
    };
    static std::vector<Place> places() {
        return {{"within 50 px of the bottom edge", Qt::Vertical, true, false},
                {"within 50 px of the top edge", Qt::Vertical, false, false},
                {"cut by the bottom edge", Qt::Vertical, true, true},
                {"cut by the top edge", Qt::Vertical, false, true},
                {"within 50 px of the right edge", Qt::Horizontal, true, false},
                {"within 50 px of the left edge", Qt::Horizontal, false, false},
                {"cut by the right edge", Qt::Horizontal, true, true},
                {"cut by the left edge", Qt::Horizontal, false, true}};
    }
    // Scrolls with the thumbs as a user does so that the control stands at the place (as near as
    // the form's scrolling lets it, in the middle across); whether it stands there with a part of
    // it to click within 50 px of that edge.
    bool putAt(QWidget* w, const Place& p) {
        QScrollBar* along = zel::ui::testing::formBar(main(), p.orientation);
        if (!along)
            return false;
        const bool vertical = p.orientation == Qt::Vertical;
        const Qt::Orientation acrossOrientation = vertical ? Qt::Horizontal : Qt::Vertical;
        const auto span = [&](const QRect& r, bool alongBar) {
            return (alongBar == vertical) ? std::pair{r.top(), r.bottom()} : std::pair{r.left(), r.right()};
        };
        if (QScrollBar* across = zel::ui::testing::formBar(main(), acrossOrientation)) {
            const auto [first, last] = span(inWindow(w), false);
            const auto [viewFirst, viewLast] = span(view(), false);
            zel::ui::testing::dragThumb(across,
                                        across->value() + (first + last) / 2 - (viewFirst + viewLast) / 2);
        }
        const auto [first, last] = span(inWindow(w), true);
        const auto [viewFirst, viewLast] = span(view(), true);
        const int middle = (first + last) / 2;
        const int by = p.cut ? (p.atEnd ? middle - viewLast : middle - viewFirst)
                             : (p.atEnd ? last - (viewLast - kInset) : first - (viewFirst + kInset));
        zel::ui::testing::dragThumb(along, along->value() + by);
        if (visiblePart(w).isEmpty())
            return false;
        const auto [nowFirst, nowLast] = span(inWindow(w), true);
        return p.atEnd ? viewLast - nowLast < kEdge : nowFirst - viewFirst < kEdge;
    }

    // Each named control that is shown, clicked once at each place it can stand in (each click
    // the first since the focus was elsewhere): the places
    // where its click was not taken the first time or the view moved, and the controls that
    // never stood within 50 px of an edge. A control is enabled for its clicks (its own handler
    // counts them instead of acting), then left as it was.
    std::vector<std::string> clickEach(const std::vector<std::string>& names) {
        std::vector<std::string> faults;
        for (const std::string& name : names) {
            zel::ui::vcl::TControl* control = main().find(name);
            QWidget* w = window()->findChild<QWidget*>(QString::fromStdString(name));
            if (!control || !w) {
                faults.push_back(name + ": not found");
                continue;
            }
            if (!control->Visible)
                continue;
            const bool enabled = control->Enabled;
            auto handler = std::move(control->OnClick);
            int clicks = 0;
            control->OnClick = [&clicks](zel::ui::vcl::TObject*) { ++clicks; };
            control->Enabled = true;
            program->app().ProcessMessages();
            int nearEdge = 0;
            for (const Place& p : places()) {
                if (!putAt(w, p))
                    continue;
                ++nearEdge;
                // The focus elsewhere, as before the control's first click.
                if (QWidget* had = window()->focusWidget())
                    had->clearFocus();
                clicks = 0;
                const auto before = viewAt();
                const std::string state = clickState(w, window()->mapToGlobal(visiblePart(w).center()));
                clickOnce(w, [&] { return clicks > 0; });
                const auto after = viewAt();
                if (clicks != 1 || after != before)
                    faults.push_back(name + " " + p.name + ": " + std::to_string(clicks) +
                                     " clicks taken of one; the view at (" + std::to_string(before.first) +
                                     ", " + std::to_string(before.second) + ") before, (" +
                                     std::to_string(after.first) + ", " + std::to_string(after.second) +
                                     ") after; at the click " + state);
            }
            if (nearEdge == 0)
                faults.push_back(name + ": never stood within 50 px of an edge of the view");
            control->OnClick = std::move(handler);
            control->Enabled = enabled;
            program->app().ProcessMessages();
        }
        return faults;
    }

    // What a click at `at` (screen) meets: the button's state in the program and in the window, the
    // program's start steps, the window where Qt and the X server put it.
    std::string clickState(QWidget* target, QPoint at) {
        QWidget* w = window();
        const QRect server = desktop.geometry(xcb_window_t(w->winId()));
        QWidget* under = at.isNull() ? nullptr : QApplication::widgetAt(at);
        const auto rect = [](const QRect& r) {
            return QString::asprintf("%d,%d %dx%d", r.x(), r.y(), r.width(), r.height()).toStdString();
        };
        const zel::ui::vcl::TControl* control = main().find(target->objectName().toStdString());
        return target->objectName().toStdString() + " enabled " + std::to_string(control && control->Enabled) + "/" +
               std::to_string(target->isEnabled()) + ", start step " + std::to_string(main().StartTicks) +
               ", terminated " + std::to_string(program->app().Terminated) + ", visible " +
               std::to_string(w->isVisible()) + ", active " + std::to_string(w->isActiveWindow()) +
               ", window in Qt " + rect(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())) + ", in the server " +
               rect(server) + (at.isNull() ? "" : ", under the click " + (under ? under->objectName().toStdString() : std::string("nothing")));
    }

    // The machine's window, fresh: one click on each bottom button; fresh again: one click on
    // "Поиск нового оборудования" where the window shows it starts the search; after the search
    // one click on each bottom button and each DI and WD "тест"; the keyboard still takes the
    // view along.
    void everyClickActsTheFirstTime(const std::string& machine, int diBoards) {
        startSerial(machine);
        ASSERT_NO_FATAL_FAILURE(showMain());
        ASSERT_TRUE(zel::ui::testing::formBar(main(), Qt::Vertical)) << "the window does not scroll";
        EXPECT_EQ(clickEach(bottomButtons()), std::vector<std::string>{}) << "in a fresh window";

        closeProgram();
        ASSERT_NO_FATAL_FAILURE(showMain());
        QWidget* button = zel::ui::testing::widgetOf(main(), "TestBtn");
        const QRect shown = visiblePart(button);
        ASSERT_FALSE(shown.isEmpty()) << "a fresh window does not show the search's button";
        // Where a click was lost: within the margin that the view keeps around the focus.
        EXPECT_LT(view().bottom() - inWindow(button).bottom(), kEdge);
        const auto before = viewAt();
        std::pair<int, int> afterPress;
        std::string atPress;
        const Seen seen = search(diBoards, {}, {}, [&] {
            const QPoint at = window()->mapToGlobal(shown.center());
            atPress = clickState(button, at);
            clickAt(at);
            afterPress = viewAt();
        });
        EXPECT_TRUE(seen.started) << "one click on the search's button started no search; at the press "
                                  << atPress << "; after the search " << clickState(button, QPoint());
        EXPECT_EQ(afterPress, before) << "the press moved the view";
        if (seen.started) {
            EXPECT_EQ(seen.boxes, std::vector<std::string>{kSearchDone});
        }

        std::vector<std::string> names = bottomButtons();
        for (const std::string& name : diButtons(diBoards))
            names.push_back(name);
        EXPECT_EQ(clickEach(names), std::vector<std::string>{}) << "after the search";
        ASSERT_NO_FATAL_FAILURE(byKeyboard());
    }
};

} // namespace zeltest_test
