#pragma once
// What a user does on ZelTest's main window on machines with DI boards and the WD board, under a
// real window manager: during the search the status bar's steps stand on the screen and the form
// scrolls; after it and after a restart every control is brought into view with the scroll bars
// and reached by a click, the WD board's "тест" opens its test window from a real mouse's click,
// Tab takes the view along to the control it stops at and the page keys move the form.
#include <QAbstractSpinBox>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"
#include "zeltest/ZelT_TestDIB.h"
#include "zeltest/tests/search_under_openbox.h"

namespace zeltest_test {

// ZelTest's window is designed this wide.
inline constexpr int kDesignedWidth = 1100;

// What the user saw of the status bar and did with the form's scrolling during the search.
struct DuringSearch {
    int stepsOnScreen = 0;              // looks at which a step's text stood on the screen
    std::vector<std::string> misplaced; // looks at which the bar was not wholly on the screen
    bool tried = false;                 // the user scrolled (once, at their first look)
    bool wheelScrolled = false, spinKept = false, endScrolled = false, thumbScrolled = false;
};

class WithinReach : public SearchUnderOpenbox {
  protected:
    // Where the status bar stands: "" when wholly on the screen, in its window, under nothing.
    std::string statusBarPlace() {
        auto* bar = zel::ui::testing::widgetOf<QLabel>(main(), "StatusBar");
        QWidget* window = zel::ui::testing::windowOf(main());
        const QRect inWindow(bar->mapTo(window, QPoint(0, 0)), bar->size());
        if (!window->rect().contains(inWindow))
            return "outside its window at " + std::to_string(inWindow.y());
        if (!window->screen()->geometry().contains(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())))
            return "off the screen at " + std::to_string(bar->mapToGlobal(QPoint(0, 0)).y());
        if (window->childAt(inWindow.topLeft() + QPoint(8, bar->height() / 2)) != bar)
            return "covered";
        return "";
    }
    // The dark pixels that the screen shows where the bar writes its text.
    int statusInk() {
        auto* bar = zel::ui::testing::widgetOf<QLabel>(main(), "StatusBar");
        const QPoint at = bar->mapToGlobal(QPoint(3, 3));
        const QImage shown =
            zel::ui::testing::windowOf(main())
                ->screen()
                ->grabWindow(0, at.x(), at.y(), std::min(400, bar->width() - 6), bar->height() - 6)
                .toImage();
        int ink = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                ink += qRed(shown.pixel(x, y)) + qGreen(shown.pixel(x, y)) + qBlue(shown.pixel(x, y)) < 300;
        return ink;
    }
    // A look during the search: the bar's place and text; at the first look the user turns the
    // wheel over the camera count's spin box, presses End and drags the thumb back to the top.
    void look(DuringSearch& d) {
        if (const std::string place = statusBarPlace(); !place.empty())
            d.misplaced.push_back(place);
        else if (!zel::ui::testing::widgetOf<QLabel>(main(), "StatusBar")->text().trimmed().isEmpty() &&
                 statusInk() > 20)
            ++d.stepsOnScreen;
        QScrollBar* bar = zel::ui::testing::formBar(main(), Qt::Vertical);
        if (d.tried || !bar)
            return;
        d.tried = true;
        // From the top (the view may have followed the focus down).
        zel::ui::testing::dragThumb(bar, 0);
        auto* spin = zel::ui::testing::widgetOf<QAbstractSpinBox>(main(), "CSpinBN");
        const QString count = spin->text();
        const int before = bar->value();
        const QPoint at = spin->rect().center();
        QWheelEvent wheel(at, spin->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(spin, &wheel);
        d.wheelScrolled = bar->value() > before;
        d.spinKept = spin->text() == count;
        QWidget* window = zel::ui::testing::windowOf(main());
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_End);
        d.endScrolled = bar->value() == bar->maximum() && bar->maximum() > 0;
        zel::ui::testing::dragThumb(bar, 0);
        d.thumbScrolled = bar->value() == 0;
    }
    // The user tabs to the WD board's "тест" and moves the form with Home, Page Down and End.
    void byKeyboard() {
        QWidget* window = zel::ui::testing::windowOf(main());
        if (QApplication::activeWindow() != window)
            window->activateWindow();
        ASSERT_TRUE(serveUntil([&] { return QApplication::activeWindow() == window; }))
            << "the main window never became the active one";
        EXPECT_EQ(zel::ui::testing::tabTo(main(), "BTestWD"), std::vector<std::string>{});
        QScrollBar* bar = zel::ui::testing::formBar(main(), Qt::Vertical);
        ASSERT_TRUE(bar);
        QWidget* focus = window->focusWidget();
        struct Key {
            Qt::Key key;
            int value;
        };
        for (const Key& k :
             {Key{Qt::Key_Home, 0}, Key{Qt::Key_PageDown, std::min(bar->pageStep(), bar->maximum())},
              Key{Qt::Key_End, bar->maximum()}}) {
            QTest::keyClick(window->focusWidget(), k.key);
            EXPECT_EQ(bar->value(), k.value) << QTest::toString(k.key);
        }
        EXPECT_EQ(window->focusWidget(), focus) << "a page key moved the focus";
        EXPECT_GT(bar->maximum(), 0);
    }
    // Every control is brought into view with the scroll bars and reached by a click; the WD
    // board's "тест", clicked with the mouse through the X server, opens its test window.
    void byMouse() {
        EXPECT_EQ(zel::ui::testing::outOfSight(main(), zel::ui::testing::shownControls(main())),
                  std::vector<std::string>{});
        ASSERT_EQ(zel::ui::testing::outOfSight(main(), {"BTestWD"}), std::vector<std::string>{});
        QWidget* button = zel::ui::testing::widgetOf(main(), "BTestWD");
        bool opened = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* test = zel::ui::testing::windowOf(*zeltest::FTestDIB);
            if (!opened && test && test->isVisible()) {
                opened = true;
                program->app().post([] { zeltest::FTestDIB->Close(); });
            }
        });
        user.start(50);
        // Its test window is modal: no later move of the pointer reaches the main window.
        serveUntil([&] { return settled(); }, 10'000);
        desktop.click(button->mapToGlobal(button->rect().center()));
        EXPECT_TRUE(serveUntil([&] { return opened && !zeltest::FTestDIB->Visible; }))
            << "the WD board's test window did not open";
        user.stop();
    }
    // On the machine: the search, looked at and scrolled; everything by keyboard and by mouse
    // after it and after a restart, where `alsoCheck` checks more.
    void everyControlWithinReach(
        const std::string& machine, int diBoards, const std::function<void()>& alsoCheck = [] {}) {
        startSerial(machine);
        ASSERT_NO_FATAL_FAILURE(showMain());
        DuringSearch during;
        const Seen seen = search(diBoards, {}, [&] { look(during); });
        EXPECT_EQ(seen.boxes, std::vector<std::string>{kSearchDone});
        EXPECT_TRUE(seen.outOfSight.empty()) << ::testing::PrintToString(seen.outOfSight);
        EXPECT_EQ(during.misplaced, std::vector<std::string>{}) << "the status bar during the search";
        EXPECT_GT(during.stepsOnScreen, 0) << "no step of the search was read on the screen";
        EXPECT_TRUE(during.tried);
        EXPECT_TRUE(during.wheelScrolled) << "the wheel did not scroll during the search";
        EXPECT_TRUE(during.spinKept) << "the wheel changed the camera count during the search";
        EXPECT_TRUE(during.endScrolled) << "End did not scroll during the search";
        EXPECT_TRUE(during.thumbScrolled) << "the scroll bar's thumb did not move during the search";

        for (const char* when : {"after the search", "after a restart"}) {
            SCOPED_TRACE(when);
            if (std::string(when) == "after a restart") {
                closeProgram();
                ASSERT_NO_FATAL_FAILURE(showMain());
            }
            EXPECT_EQ(main().Width, kDesignedWidth);
            alsoCheck();
            ASSERT_NO_FATAL_FAILURE(byKeyboard());
            ASSERT_NO_FATAL_FAILURE(byMouse());
        }
    }
};

} // namespace zeltest_test
