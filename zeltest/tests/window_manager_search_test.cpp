// The hardware search under a real window manager (openbox on a private X server), driven as a
// user drives it: the window answers the manager's pings throughout, closes during the search are
// remembered and said, clicks on the window's buttons are not taken, and every board found stands
// on the screen after the search and after a restart. The COM ports answer on the wall clock: each
// search takes some seconds.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/hw/machine.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"
#include "zeltest/tests/desktop_user.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

using zel::ui::testing::widgetOf;
using zel::ui::testing::windowOf;

constexpr const char* kSearchDone = "Поиск оборудования закончен";

// What the user saw and did during one search.
struct Seen {
    bool closeSaid = false;                // the status bar said the window closes after the search
    std::vector<std::string> otherWindows; // windows other than the main one and the final box
    std::vector<std::string> boxes;        // the texts of the boxes, in order
    std::vector<std::string> outOfSight;   // DI/WD controls out of sight behind the final box
};

class SearchUnderOpenbox : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        boards->btModels = {1};
    }
    void TearDown() override {
        closeProgram();
        serial.reset();
        ZelTestFixture::TearDown();
    }
    void startSerial(const std::string& machine) {
        const std::string file = std::string(ZELTEST_SOURCE_DIR) + "/machines/" + machine;
        serial = zel::hw::Machine::fromJson(nlohmann::json::parse(std::ifstream(file)), file);
        serial->startSerial();
    }
    void showMain() {
        ASSERT_TRUE(start());
        backend = std::make_unique<zel::ui::qt::QtBackend>(program->app());
        runStartPass();
        settle(300);
    }
    void closeProgram() {
        if (program)
            program->app().setBackend(nullptr);
        backend.reset();
        program.reset();
    }
    // Every DI board's row with its "тест", and the WD board's panel with its "тест".
    static std::vector<std::string> diArea(int diBoards) {
        std::vector<std::string> names;
        for (int k = 0; k < diBoards; ++k)
            for (const char* name : {"pDIB%d0", "BTestDB%d", "lbDI%d", "lbOUT%d"})
                names.push_back(QString::asprintf(name, k).toStdString());
        names.insert(names.end(), {"PanWD", "BTestWD"});
        return names;
    }
    // The user presses "Поиск нового оборудования"; with `hands`, during the search they close the
    // window twice and click "тест" and "синхр" of the first board and "Анализ видеосигнала", with
    // the mouse, on the wall clock. The final box is read, the DI area behind it looked at, and
    // answered; any other box or window is noted and closed.
    Seen search(int diBoards, bool hands) {
        Seen seen;
        QWidget* window = windowOf(main());
        bool answered = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (auto* status = widgetOf<QLabel>(main(), "StatusBar"))
                seen.closeSaid =
                    seen.closeSaid || status->text().contains("программа закроется после его окончания");
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w != window && !qobject_cast<QMessageBox*>(w)) {
                    seen.otherWindows.push_back(w->windowTitle().toStdString());
                    w->close();
                }
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isVisible()) {
                seen.boxes.push_back(box->text().toStdString());
                if (seen.boxes.back() == kSearchDone) {
                    answered = true;
                    seen.outOfSight = zel::ui::testing::outOfSight(main(), diArea(diBoards));
                }
                QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
            }
        });
        std::vector<Hands::Step> steps;
        if (hands) {
            const auto id = xcb_window_t(window->winId());
            const auto closeBox = [id](Desktop& d) { d.close(id); };
            steps.push_back({1000, closeBox});
            for (const char* name : {"BTestB1", "ButtSync1", "BuVS"}) {
                QWidget* w = widgetOf(main(), name);
                const QPoint at = w->mapToGlobal(w->rect().center());
                steps.push_back({2500, [at](Desktop& d) { d.click(at); }});
            }
            steps.push_back({5000, closeBox});
        }
        TitleWatch title(window);
        user.start(50);
        QTest::mouseClick(widgetOf(main(), "TestBtn"), Qt::LeftButton);
        Hands user_hands(std::move(steps));
        program->app().runUntil([&] { return answered && !main().SearchRunning; }, 3'600'000);
        program->app().runFor(300);
        user_hands.join();
        user.stop();
        title.stop();
        EXPECT_GT(title.reads(), 10);
        for (const std::string& shown : title.shown())
            EXPECT_EQ(shown.find("Not Responding"), std::string::npos) << "openbox showed " << shown;
        return seen;
    }
    std::vector<int> storedDiPorts() {
        std::vector<int> ports;
        const std::vector<uint8_t> dibs = stored("DIBs");
        for (size_t k = 0; k + 32 <= dibs.size(); k += 32)
            if (dibs[k])
                ports.push_back(dibs[k]);
        return ports;
    }

    std::unique_ptr<zel::hw::Machine> serial;
    std::unique_ptr<zel::ui::qt::QtBackend> backend;
    Desktop desktop;
};

// Two closes and three clicks during the search: the search ends and stores what it found, the
// window says it will close and closes after the final box, and no click opens anything.
TEST_F(SearchUnderOpenbox, ThreeDiBoardsWithClosesAndClicksDuringTheSearch) {
    startSerial("di3-wd.json");
    ASSERT_NO_FATAL_FAILURE(showMain());
    const Seen seen = search(3, true);

    EXPECT_TRUE(seen.closeSaid) << "the close during the search was not said on the status bar";
    EXPECT_EQ(seen.boxes, std::vector<std::string>{kSearchDone});
    EXPECT_TRUE(seen.otherWindows.empty())
        << "a click during the search opened " << seen.otherWindows.front();
    EXPECT_TRUE(seen.outOfSight.empty()) << ::testing::PrintToString(seen.outOfSight);
    EXPECT_FALSE(main().Visible) << "the close during the search was dropped";
    EXPECT_EQ(storedDiPorts(), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(stored("DIBWD").at(0), 6);

    closeProgram();
    ASSERT_NO_FATAL_FAILURE(showMain());
    EXPECT_EQ(zel::ui::testing::outOfSight(main(), diArea(3)), std::vector<std::string>{});
}

// As many DI boards as the search records, and the WD board: the window is taller than the
// screen, and scrolls to each of them.
TEST_F(SearchUnderOpenbox, FourDiBoardsAndTheWdBoardAllStandOnTheScreen) {
    startSerial("di4-wd.json");
    ASSERT_NO_FATAL_FAILURE(showMain());
    const Seen seen = search(4, false);

    EXPECT_EQ(seen.boxes, std::vector<std::string>{kSearchDone});
    EXPECT_TRUE(seen.outOfSight.empty()) << ::testing::PrintToString(seen.outOfSight);
    EXPECT_EQ(storedDiPorts(), (std::vector<int>{1, 2, 5, 7}));
    EXPECT_EQ(stored("DIBWD").at(0), 6);

    closeProgram();
    ASSERT_NO_FATAL_FAILURE(showMain());
    EXPECT_EQ(zel::ui::testing::outOfSight(main(), diArea(4)), std::vector<std::string>{});
}

} // namespace
} // namespace zeltest_test
