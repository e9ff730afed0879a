// ZelTest's modal windows under a real window manager (openbox on a private X server): a close of
// the main window while a message box or a test window is open is refused, and that window comes
// forward, restored when it was minimised.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/user_hands.h"
#include "zeltest/ZelTI_TestBt.h"
#include "platform/ui/tests/desktop_user.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {

using zel::ui::testing::settle;
using zel::ui::testing::settleUntil;
using zel::ui::testing::CloseRequests;
using zel::ui::testing::Desktop;
namespace {

using zel::ui::testing::widgetOf;
using zel::ui::testing::windowOf;

QMessageBox* openBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() ? box : nullptr;
}

// What the user saw when they pressed the main window's close box under the modal window.
struct Seen {
    std::string text;          // the box's text
    bool otherInFront = false; // before the close: another program's window covered the modal one
    bool minimised = false;    // before the close, as the user left it
    bool inFront = false, stillMinimised = true, mainOpen = false;
};

class ClosesUnderModalWindows : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        boards->btModels = {1, 1};
        // A watchdog on the first board's bus: "Тест WD внутр. типа" is shown.
        boards->watchdogChips = {0};
        ASSERT_TRUE(start());
        backend = std::make_unique<zel::ui::qt::QtBackend>(program->app());
        runStartPass();
        config().WdInt[0] = 0x81;
        main().initMForm();
        settle(300);
    }
    void TearDown() override {
        if (program)
            program->app().setBackend(nullptr);
        backend.reset();
        ZelTestFixture::TearDown();
    }
    // The user presses `control`; once the modal window it opens is up, another program's window
    // is put in front of it (or, with `minimise`, the user minimises it), then the user presses
    // the main window's close box; `answer` ends the modal window.
    Seen closeUnder(const char* control, const std::function<QWidget*()>& modal, bool minimise,
                    const std::function<void(QWidget*)>& answer) {
        Seen seen;
        bool acted = false, done = false;
        xcb_window_t other = XCB_WINDOW_NONE; // another program's window
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* m = modal();
            if (acted || !m || !m->isVisible())
                return;
            acted = true;
            EXPECT_TRUE(settleUntil([&] { return desktop.managed(m); })) << "the window manager never took it over";
            EXPECT_TRUE(desktop.answers(m)) << "the program never caught up with its window";
            if (auto* box = qobject_cast<QMessageBox*>(m))
                seen.text = box->text().toStdString();
            if (minimise) {
                desktop.minimise(m);
                seen.minimised = settleUntil([&] { return m->isMinimized(); });
            } else {
                other = desktop.coverScreen();
                seen.otherInFront = settleUntil([&] { return desktop.topmost() == other; });
            }
            const CloseRequests closes(windowOf(main()), desktop);
            desktop.close(windowOf(main()));
            // Heard and refused, the close brings the modal window forward, restored; the loop
            // that the modal window runs is served meanwhile.
            seen.inFront = settleUntil([&] {
                program->app().ProcessMessages();
                return closes.count() > 0 && desktop.onTop(m) && !m->isMinimized();
            });
            seen.stillMinimised = m->isMinimized();
            if (other != XCB_WINDOW_NONE)
                desktop.destroy(other);
            answer(m);
            done = true;
        });
        user.start(50);
        QTest::mouseClick(widgetOf(main(), control), Qt::LeftButton);
        program->app().runUntil([&] { return done || !main().Visible; }, 600'000);
        user.stop();
        program->app().runFor(500);
        settle(300);
        program->app().runFor(500);
        seen.mainOpen = main().Visible;
        return seen;
    }
    static void press(QWidget* box, QMessageBox::StandardButton button) {
        QTest::mouseClick(static_cast<QMessageBox*>(box)->button(button), Qt::LeftButton);
    }

    std::unique_ptr<zel::ui::qt::QtBackend> backend;
    Desktop desktop;
};

void expectRefusedAndInFront(const Seen& seen) {
    EXPECT_TRUE(seen.inFront) << "the modal window did not come forward";
    EXPECT_TRUE(seen.mainOpen) << "the close under the modal window was carried out";
}

// Each kind of box: a warning, the reboot question (answered "Да"), the search's closing box.
TEST_F(ClosesUnderModalWindows, CloseUnderAMessageBoxIsRefusedAndTheBoxComesForward) {
    struct Case {
        const char* control;
        QMessageBox::StandardButton answer;
        const char* text; // the start of the box's text
    };
    const Case cases[] = {
        {"ButtSync1", QMessageBox::Ok, "Количество камер должно быть 2 и более"},
        {"BuTestWDI", QMessageBox::Yes, "  Запуск этого теста"},
        {"TestBtn", QMessageBox::Ok, "Поиск оборудования закончен"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        const Seen seen = closeUnder(c.control, openBox, false, [&](QWidget* box) { press(box, c.answer); });
        EXPECT_EQ(seen.text.rfind(c.text, 0), 0u) << seen.text;
        EXPECT_TRUE(seen.otherInFront);
        expectRefusedAndInFront(seen);
    }
    // The reboot test runs, and its button stops it.
    EXPECT_EQ(main().BuTestWDI->Caption.rfind("                Стоп", 0), 0u) << main().BuTestWDI->Caption;
    main().BuTestWDI->Click();
    EXPECT_EQ(main().BuTestWDI->Caption, "Тест WD внутр. типа");
}

TEST_F(ClosesUnderModalWindows, CloseUnderAMinimisedTestWindowRestoresItInFront) {
    const Seen seen = closeUnder(
        "BTestB1", [] { return zeltest::TestForm ? windowOf(*zeltest::TestForm) : nullptr; }, true,
        [this](QWidget*) { program->app().post([] { zeltest::TestForm->Close(); }); });
    EXPECT_TRUE(seen.minimised) << "the test window could not be minimised";
    EXPECT_FALSE(seen.stillMinimised) << "the refused close left the test window minimised";
    expectRefusedAndInFront(seen);
}

} // namespace
} // namespace zeltest_test
