// The window-manager test binaries run under openbox on a private X server of their own, started
// before the first test and ended after the last, with the screen size the binary is built for.
#include <gtest/gtest.h>

#include "platform/ui/tests/private_display.h"

#ifndef ZEL_SCREEN_WIDTH
#define ZEL_SCREEN_WIDTH 1280
#define ZEL_SCREEN_HEIGHT 1024
#endif

namespace {

using zel::ui::testing::PrivateDisplay;

[[maybe_unused]] ::testing::Environment* const display = ::testing::AddGlobalTestEnvironment(
    new PrivateDisplay(PrivateDisplay::Manager::Openbox, ZEL_SCREEN_WIDTH, ZEL_SCREEN_HEIGHT));

} // namespace
