// A test program under openbox on a private display of its own, run by the tests of the private
// display: its one test passes once the display has started.
#include <gtest/gtest.h>

#include "platform/ui/tests/private_display.h"

namespace {

using zel::ui::testing::PrivateDisplay;

[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay(PrivateDisplay::Manager::Openbox));

TEST(PrivateDisplayProbe, RunsOnTheDisplay) {
    EXPECT_NE(getenv("DISPLAY"), nullptr);
}

} // namespace
