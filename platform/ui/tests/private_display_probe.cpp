// A test program under openbox on a private display of its own, run by the tests of the private
// display and of the suite's environment: its one test passes once the display has started and a
// window of Qt's is shown on it, as every window test shows one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "platform/ui/tests/private_display.h"

namespace {

using zel::ui::testing::PrivateDisplay;

[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay(PrivateDisplay::Manager::Openbox));

TEST(PrivateDisplayProbe, RunsOnTheDisplay) {
    const char* display = getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    // For the tests of which display it took.
    std::printf("The private display is %s\n", display);
    int argc = 1;
    char name[] = "probe";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget window;
    // Shown, the window has Qt look for the session bus (for its accessibility bridge) at once.
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
}

} // namespace
