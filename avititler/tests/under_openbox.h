#pragma once
// AviTitler's window shown for real under a real window manager (openbox on a private X server that
// under_openbox.cpp starts for the test binary), a user's hand on it through the X server.
#include "avititler/tests/avititler_fixture.h"

#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/desktop_hand.h"

#include <cstdlib>
#include <memory>

namespace avititler::testing {

class UnderOpenbox : public AviTitlerTest {
  protected:
    void SetUp() override {
        AviTitlerTest::SetUp();
        setenv("QT_QPA_PLATFORM", "xcb", 1); // the private display's
        backend = std::make_unique<zel::ui::qt::QtBackend>(*app);
        build();
        hand = std::make_unique<zel::ui::testing::DesktopHand>(*app);
        ASSERT_TRUE(hand->settle(*form));
    }
    void TearDown() override {
        hand.reset();
        app->setBackend(nullptr);
        backend.reset();
        AviTitlerTest::TearDown();
    }

    std::unique_ptr<zel::ui::qt::QtBackend> backend;
    std::unique_ptr<zel::ui::testing::DesktopHand> hand;
};

} // namespace avititler::testing
