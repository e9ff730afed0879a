#pragma once
// The telemetry window's installation (telemetry_fixture.h) shown for real under a real window
// manager (openbox on a private X server), a user's hand on it through the X server.
#include <memory>

#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/desktop_hand.h"
#include "zeltest/tests/telemetry_fixture.h"

namespace zeltest_test {

class TelemetryUnderOpenbox : public TelemetryWindow {
  protected:
    void SetUp() override {
        TelemetryWindow::SetUp();
        if (HasFatalFailure())
            return;
        backend = std::make_unique<zel::ui::qt::QtBackend>(program->app());
        recordBoxes(); // the backend put its own box hook in place
        hand = std::make_unique<zel::ui::testing::DesktopHand>(program->app());
    }
    void TearDown() override {
        hand.reset();
        if (program)
            program->app().setBackend(nullptr);
        backend.reset();
        TelemetryWindow::TearDown();
    }

    std::unique_ptr<zel::ui::qt::QtBackend> backend;
    std::unique_ptr<zel::ui::testing::DesktopHand> hand;
};

} // namespace zeltest_test
