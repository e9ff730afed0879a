// The window-manager test binaries run under openbox on a private X server of their own, started
// before the first test and ended after the last, with the screen size the binary is built for;
// under another desktop where the binary is built for that (ZEL_WINDOW_MANAGER: Twm, None or
// Weston, as PrivateDisplay::Manager names them); on Qt's wayland platform, on that desktop's
// compositor, where the binary is built with ZEL_QT_WAYLAND.
#include <gtest/gtest.h>

#include "platform/ui/tests/private_display.h"

#ifndef ZEL_SCREEN_WIDTH
#define ZEL_SCREEN_WIDTH 1280
#define ZEL_SCREEN_HEIGHT 1024
#endif

namespace {

using zel::ui::testing::PrivateDisplay;

#ifndef ZEL_WINDOW_MANAGER
#define ZEL_WINDOW_MANAGER Openbox
#endif
constexpr auto kManager = PrivateDisplay::Manager::ZEL_WINDOW_MANAGER;

#ifdef ZEL_QT_WAYLAND
constexpr auto kQt = PrivateDisplay::Platform::Wayland;
#else
constexpr auto kQt = PrivateDisplay::Platform::X11;
#endif

[[maybe_unused]] ::testing::Environment* const display = ::testing::AddGlobalTestEnvironment(
    new PrivateDisplay(kManager, ZEL_SCREEN_WIDTH, ZEL_SCREEN_HEIGHT, kQt));

} // namespace
