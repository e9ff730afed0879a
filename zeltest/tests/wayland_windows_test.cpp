// ZelTest on Qt's wayland platform, on the compositor of a private Wayland desktop (weston, kwin or
// mutter, on the screen size the binary is built for), where no program places its windows nor
// learns where they stand: the main window after the hardware search, on the default machine and
// on one with four DI boards and the WD board, and each test window opened by the user's click on
// its button, stand whole on the screen with the frame that the desktop draws around them (Qt's own
// title bar under weston and mutter, the compositor's under kwin) and show every control of their
// forms, scrolled where the screen is too small for them: by the scroll bars, the wheel and Tab, as
// Qt's own events give them. What the user sees is read off the compositor's pictures of its screen.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <ostream>
#include <string>
#include <vector>

#include "platform/ui/tests/compositor_screen.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"
#include "zeltest/tests/search_under_openbox.h"
#include "zeltest/tests/test_window_under_openbox.h"

namespace zeltest_test {
namespace {

using zel::ui::testing::windowOf;

// The screen, seen before the program shows a window.
zel::ui::testing::CompositorScreen& screen() {
    static zel::ui::testing::CompositorScreen seen;
    return seen;
}

// The window stands whole on the screen with its frame, and every control of its form is within
// reach.
void expectWholeWithEveryControlWithinReach(const zel::ui::vcl::TForm& form) {
    EXPECT_EQ(screen().offScreen(windowOf(form)), "") << form.Name;
    zel::ui::testing::expectEveryControlWithinReachByQt(form);
}

// A machine and its DI boards.
struct Machine {
    const char* name;
    const char* file;
    int diBoards;
};

void PrintTo(const Machine& m, std::ostream* os) {
    *os << m.name;
}

const Machine kMachines[] = {{"DefaultMachine", "default.json", 1},
                             {"FourDiBoardsAndTheWdBoard", "di4-wd.json", 4}};

class MainWindowOnWayland : public SearchUnderOpenbox, public ::testing::WithParamInterface<Machine> {
  protected:
    // The user presses "Поиск нового оборудования" (brought into view first) and answers every box
    // with its first button, until the search has ended.
    void searchByQt() {
        bool ended = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isVisible()) {
                ended = ended || box->text().toStdString() == kSearchDone;
                QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
            }
        });
        user.start(50);
        ASSERT_EQ(zel::ui::testing::outOfSight(main(), {"TestBtn"}), std::vector<std::string>{});
        QTest::mouseClick(zel::ui::testing::widgetOf(main(), "TestBtn"), Qt::LeftButton);
        program->app().runUntil([&] { return ended && !main().SearchRunning; }, 600'000);
        user.stop();
        ASSERT_TRUE(ended) << "the search never ended";
    }
};

TEST_P(MainWindowOnWayland, StandsWholeWithItsTitleBarOnTheScreenAndEveryControlWithinReach) {
    screen();
    startSerial(GetParam().file);
    ASSERT_TRUE(start());
    backend = std::make_unique<zel::ui::qt::QtBackend>(program->app());
    runStartPass();
    ASSERT_NO_FATAL_FAILURE(searchByQt());
    program->app().runFor(300);
    expectWholeWithEveryControlWithinReach(main());
}

INSTANTIATE_TEST_SUITE_P(Machines, MainWindowOnWayland, ::testing::ValuesIn(kMachines),
                         [](const auto& info) { return std::string(info.param.name); });

class TestWindowOnWayland : public TestWindowUnderOpenbox, public ::testing::WithParamInterface<TestWindow> {
  protected:
    const TestWindow& testWindow() const override { return GetParam(); }
    void SetUp() override {
        screen();
        TestWindowUnderOpenbox::SetUp();
    }
    // The user clicks the window's button on the main window (brought into view first); `inside`
    // runs once the window is open, on its loop. The window closes after it.
    void openByQt(const std::function<void()>& inside) {
        ASSERT_TRUE(program->app().runUntil([&] { return windowOf(main()) && windowOf(main())->isVisible(); },
                                            60'000))
            << "the main window is not shown";
        bool done = false;
        zel::ui::testing::actWhen(
            program->app(), [&] { return form().Visible; },
            [&](bool) {
                inside();
                if (!closed())
                    form().Close();
                done = true;
            });
        const char* button = testWindow().button;
        ASSERT_EQ(zel::ui::testing::outOfSight(main(), {button}), std::vector<std::string>{});
        QTest::mouseClick(zel::ui::testing::widgetOf(main(), button), Qt::LeftButton);
        ASSERT_TRUE(program->app().runUntil([&] { return done && !form().Visible; }, 600'000));
        EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    }
};

TEST_P(TestWindowOnWayland, OpensWholeWithItsTitleBarOnTheScreenAndEveryControlWithinReach) {
    openByQt([&] {
        ASSERT_TRUE(hand->serveUntil([&] { return window() && window()->isVisible(); })) << "never shown";
        expectWholeWithEveryControlWithinReach(form());
    });
}

std::vector<TestWindow> allTestWindows() {
    std::vector<TestWindow> all(std::begin(kTestWindows), std::end(kTestWindows));
    all.insert(all.end(), std::begin(kBoardWindows), std::end(kBoardWindows));
    return all;
}

INSTANTIATE_TEST_SUITE_P(TestWindows, TestWindowOnWayland, ::testing::ValuesIn(allTestWindows()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zeltest_test
