#pragma once
// ZelTest's windows shown for real by the Qt backend on the offscreen platform, for tests that
// drive their widgets as a user's hands do (platform/ui/tests/user_hands.h).
#include <cstdlib>
#include <memory>

#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/user_hands.h"

namespace zeltest_test {

struct OnScreen {
    explicit OnScreen(zel::ui::vcl::TApplication& app) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        backend = std::make_unique<zel::ui::qt::QtBackend>(app);
    }
    std::unique_ptr<zel::ui::qt::QtBackend> backend;
};

} // namespace zeltest_test
