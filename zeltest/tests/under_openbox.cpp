// The window-manager test binaries run under openbox on a private X server of their own, started
// before the first test and ended after the last.
#include <gtest/gtest.h>

#include "platform/ui/tests/private_display.h"

namespace {

using zel::ui::testing::PrivateDisplay;

[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay(PrivateDisplay::Manager::Openbox));

} // namespace
