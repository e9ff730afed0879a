#pragma once
// The meter's dialog on real windows, through the Qt backend (the test sets QT_QPA_PLATFORM to
// offscreen): its widgets take QTest events as a user's hands give them.
#include <functional>
#include <memory>

#include "platform/ui/qt/qt_backend.h"
#include "sigmeter/Capp01App.h"

namespace sgm_test {

// The backend takes the message boxes when it comes in: `takeBoxesBack` hands them back to the test.
struct MeterOnScreen {
    explicit MeterOnScreen(const std::function<void()>& takeBoxesBack) : backend(app.loop()) {
        app.loop().setBackend(&backend);
        takeBoxesBack();
        meter = std::make_unique<CMeterRun>();
    }
    Capp01App app;
    zel::ui::qt::QtBackend backend;
    std::unique_ptr<CMeterRun> meter;
};

} // namespace sgm_test
