// A test program under openbox on a private display of its own, run by the tests of the private
// display: its one test passes once the display has started.
#include <gtest/gtest.h>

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
}

} // namespace
