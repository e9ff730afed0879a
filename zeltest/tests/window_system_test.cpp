// ZelTest's windows on a real X server (a private Xvfb) through Qt's X11 platform, as `make run`
// shows them on a machine without a display: the close box of a window is the window manager's
// WM_DELETE_WINDOW message, which Qt's X11 layer drops for a window that a modal window blocks.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/perf_counter.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/private_display.h"
#include "platform/ui/tests/user_hands.h"
#include "zeltest/Pause.h"
#include "zeltest/ZelTI_TestBt.h"
#include "platform/ui/tests/desktop_user.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {

using zel::ui::testing::settle;
using zel::ui::testing::settleUntil;
using zel::ui::testing::CloseRequests;
using zel::ui::testing::X11Connection;
namespace {

[[maybe_unused]] ::testing::Environment* const xServer =
    ::testing::AddGlobalTestEnvironment(new zel::ui::testing::PrivateDisplay);

// The window manager's side: the close box's message to a window, and the windows' stacking.
class WindowManager : public X11Connection {
  public:
    void close(QWidget* window) {
        const auto id = xcb_window_t(window->winId());
        send(id, id, atom("WM_PROTOCOLS"), {atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME});
    }
    // Whether `upper` stands above `lower` among the screen's windows.
    bool above(QWidget* upper, QWidget* lower) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (!tree)
            return false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        int up = -1, low = -1;
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) { // bottom first
            if (children[i] == xcb_window_t(upper->winId()))
                up = i;
            if (children[i] == xcb_window_t(lower->winId()))
                low = i;
        }
        free(tree);
        return up >= 0 && low >= 0 && up > low;
    }
};

class ZelTestOnX : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        boards->btModels = {1, 1};
    }
    void TearDown() override {
        zeltest::VirtualPauseHook() = nullptr;
        if (program)
            program->app().setBackend(nullptr);
        backend.reset();
        ZelTestFixture::TearDown();
    }
    void startOnScreen() {
        ASSERT_TRUE(start());
        backend = std::make_unique<zel::ui::qt::QtBackend>(program->app());
        runStartPass();
    }
    std::unique_ptr<zel::ui::qt::QtBackend> backend;
    WindowManager wm;
};

// The close box pressed at a moment of the hardware search, while the program takes no input;
// the final box is answered by a click on its button. Whenever the close came, the window closes
// once the search is done.
TEST_F(ZelTestOnX, CloseBoxPressedDuringTheSearchClosesTheWindowAfterIt) {
    startOnScreen();
    QWidget* window = zel::ui::testing::windowOf(main());
    ASSERT_TRUE(window);
    settle(200);
    int paused = 0;
    bool closed = false, searching = false;
    zeltest::VirtualPauseHook() = [&](int ms) {
        zel::os::advanceVirtualCounter(std::chrono::milliseconds(ms));
        paused += ms;
        if (!closed && paused >= 1500) { // the switcher search on the COM ports
            closed = true;
            searching = main().SearchRunning != 0;
            wm.close(window);
            // The message reaches Qt's X11 layer while the search goes on.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    };
    std::string boxText;
    QTimer user; // reads the box for half a second, then presses its button
    int reading = 0;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || ++reading < 10)
            return;
        boxText = box->text().toStdString();
        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    });
    user.start(50);
    main().TestBtn->Click();
    user.stop();
    // The close that Qt took during the search is carried out after it.
    program->app().runUntil([&] { return !main().Visible; }, 30'000);

    ASSERT_TRUE(closed && searching);
    EXPECT_EQ(boxText, "Поиск оборудования закончен");
    EXPECT_FALSE(main().Visible) << "the close during the search was dropped";
    EXPECT_EQ(main().CapHubOpened, 0);
}

// The close box of the main window while a board test window is open, behind another program's
// window: the close is refused, and the test window comes to the front to say why.
TEST_F(ZelTestOnX, RefusedCloseBringsTheOpenTestWindowToTheFront) {
    startOnScreen();
    QWidget* mainWindow = zel::ui::testing::windowOf(main());
    QWidget other; // another program's window, in front of ZelTest's
    other.setWindowTitle("other");
    other.resize(1280, 1024);
    bool inFront = false, stillOpen = false, mainShown = false;
    QWidget* testWindow = nullptr;
    auto& app = program->app();
    app.after(300, [&] {
        testWindow = zel::ui::testing::windowOf(*zeltest::TestForm);
        other.show();
        other.raise();
        other.activateWindow();
        settle(300);
    });
    app.after(400, [&] {
        ASSERT_TRUE(testWindow);
        EXPECT_TRUE(settleUntil([&] { return wm.above(&other, testWindow); })) << "the other window is not in front";
        const CloseRequests closes(mainWindow, wm);
        wm.close(mainWindow);
        inFront = settleUntil([&] {
            app.ProcessMessages();
            return closes.count() > 0 && wm.above(testWindow, &other);
        });
        stillOpen = zeltest::TestForm->Visible;
        mainShown = main().Visible;
        zeltest::TestForm->Close();
    });
    main().BTestB[0]->Click();
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(mainShown);
    EXPECT_TRUE(inFront) << "the test window stayed behind the other window";
}

} // namespace
} // namespace zeltest_test
