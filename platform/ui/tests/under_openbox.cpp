// The window-manager test binaries run under openbox on a private X server of their own, started
// before the first test and ended after the last, with the screen size the binary is built for;
// under twm instead where the binary is built for that (ZEL_UNDER_TWM).
#include <gtest/gtest.h>

#include "platform/ui/tests/private_display.h"

#ifndef ZEL_SCREEN_WIDTH
#define ZEL_SCREEN_WIDTH 1280
#define ZEL_SCREEN_HEIGHT 1024
#endif

namespace {

using zel::ui::testing::PrivateDisplay;

#ifdef ZEL_UNDER_TWM
constexpr auto kManager = PrivateDisplay::Manager::Twm;
#else
constexpr auto kManager = PrivateDisplay::Manager::Openbox;
#endif

[[maybe_unused]] ::testing::Environment* const display = ::testing::AddGlobalTestEnvironment(
    new PrivateDisplay(kManager, ZEL_SCREEN_WIDTH, ZEL_SCREEN_HEIGHT));

} // namespace
