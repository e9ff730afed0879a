#pragma once
// ZelTest on machines with COM devices under a real window manager (openbox on a private X server),
// the hardware search driven as a user drives it. The COM ports answer on the wall clock: each
// search takes some seconds.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/hw/machine.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"
#include "platform/ui/tests/desktop_user.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {

using zel::ui::testing::Desktop;
using zel::ui::testing::Hands;
using zel::ui::testing::PointerWatch;
using zel::ui::testing::TitleWatch;

inline constexpr const char* kSearchDone = "Поиск оборудования закончен";

// What the user saw and did during one search.
struct Seen {
    bool started = false;                  // the search ran (it may end between two looks)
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
    // Serves the program and the window system until `done` holds (false when it never does
    // within `ms`).
    bool serveUntil(const std::function<bool()>& done, int ms = 60'000) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < ms) {
            program->app().runFor(1);
            QTest::qWait(5);
        }
        return done();
    }
    // The program started, once the window manager has framed its window and the window has taken
    // the room the screen leaves it (it is shown before its frame is known).
    void showMain() {
        ASSERT_TRUE(start());
        backend = std::make_unique<zel::ui::qt::QtBackend>(program->app());
        runStartPass();
        QWidget* window = zel::ui::testing::windowOf(main());
        ASSERT_TRUE(serveUntil([&] {
            return window->frameGeometry() != window->geometry() &&
                   window->screen()->availableGeometry().contains(window->frameGeometry());
        })) << "the window does not fit the screen in its frame";
        ASSERT_TRUE(serveUntil([&] { return settled(); })) << "the window manager never settled the window";
        if (!pointer)
            pointer = std::make_unique<PointerWatch>(); // once the program has made Qt's application
    }
    // The main window is the active one and the X server has it where the program has it: the
    // window manager has carried out what the program asked of it (on a busy machine it lags).
    bool settled() {
        QWidget* window = zel::ui::testing::windowOf(main());
        return QApplication::activeWindow() == window &&
               desktop.geometry(xcb_window_t(window->winId())) ==
                   QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    }
    // A real click (or what `act` does there instead) at a point of the main window, once the
    // window is settled; returns once it has reached the window: a move of the pointer that came
    // after it is seen there. A busy machine's X server and window manager take their time, but
    // keep the order.
    void clickAt(QPoint at, const std::function<void(QPoint)>& act = {}) {
        serveUntil([&] { return settled(); }, 10'000);
        act ? act(at) : desktop.click(at);
        const QPoint after = at + QPoint(at.x() > 0 ? -1 : 1, 0);
        desktop.moveTo(after);
        // Only the window system is served: what the click asks of the program waits for the test.
        QElapsedTimer waited;
        waited.start();
        while (!pointer->seenAt(after) && waited.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(pointer->seenAt(after)) << "the click never reached the window";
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
    // During the search the user closes the window twice and clicks "тест" and "синхр" of the
    // first board and "Анализ видеосигнала", with the mouse, on the wall clock.
    std::vector<Hands::Step> closesAndClicks() {
        std::vector<Hands::Step> steps;
        const auto id = xcb_window_t(zel::ui::testing::windowOf(main())->winId());
        const auto closeBox = [id](Desktop& d) { d.close(id); };
        steps.push_back({1000, closeBox});
        for (const char* name : {"BTestB1", "ButtSync1", "BuVS"}) {
            QWidget* w = zel::ui::testing::widgetOf(main(), name);
            const QPoint at = w->mapToGlobal(w->rect().center());
            steps.push_back({2500, [at](Desktop& d) { d.click(at); }});
        }
        steps.push_back({5000, closeBox});
        return steps;
    }
    // The user presses "Поиск нового оборудования" (with `press`, else on the widget itself);
    // `hands` act during the search, and `looking` runs at each of the user's looks while it runs.
    // The final box is read, the DI area behind it looked at, and answered; any other box or
    // window is noted and closed. A search that has not started 10 s after the press is given up.
    Seen search(int diBoards, std::vector<Hands::Step> hands = {}, const std::function<void()>& looking = {},
                const std::function<void()>& press = {}) {
        Seen seen;
        QWidget* window = zel::ui::testing::windowOf(main());
        bool answered = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (auto* status = zel::ui::testing::widgetOf<QLabel>(main(), "StatusBar"))
                seen.closeSaid =
                    seen.closeSaid || status->text().contains("программа закроется после его окончания");
            seen.started = seen.started || main().SearchRunning;
            if (looking && main().SearchRunning && !answered)
                looking();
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
        TitleWatch title(window);
        user.start(50);
        if (press)
            press();
        else
            QTest::mouseClick(zel::ui::testing::widgetOf(main(), "TestBtn"), Qt::LeftButton);
        Hands user_hands(std::move(hands));
        QElapsedTimer pressed;
        pressed.start();
        program->app().runUntil(
            [&] {
                seen.started = seen.started || main().SearchRunning || !seen.boxes.empty();
                return (answered && !main().SearchRunning) || (!seen.started && pressed.elapsed() > 10'000);
            },
            3'600'000);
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
    std::unique_ptr<PointerWatch> pointer;
};

} // namespace zeltest_test
