// Idle windows, watched for ten seconds of real time through the scheduler's own account: at rest
// a window sleeps between the few wakes its timers ask for, on a quiet machine as on one as busy as
// a shared build server (where every wake costs more processor time and waits longer to be served).
#include "platform/os/machine_root.h"
#include "platform/ui/qt/qt_backend.h"
#include "tests/idle_windows/process_cpu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

using namespace zel::ui::vcl;

constexpr int kMeasureMs = 10'000;

// A window of the layer with a few controls and no idle handler.
TForm* plainWindow(TApplication& app) {
    TForm* form = nullptr;
    app.CreateForm(form);
    form->SetBounds(0, 0, 400, 300);
    form->Caption = "Проба";
    form->add<TPanel>("Panel1", 10, 10, 200, 24, "Панель");
    form->add<TButton>("Button1", 10, 40, 100, 25, "Кнопка")->Enabled = false;
    form->add<TEdit>("Edit1", 10, 70, 100, 22)->Text = "текст";
    auto* image = form->add<TImage>("Image1", 10, 100, 160, 120);
    image->Picture.resize(160, 120, 0xFF336699u);
    form->Show();
    return form;
}

// The account of this process's window loop over `ms` of it.
zel_idle::SchedulerAccount ownLoopOver(TApplication& app, int ms) {
    const auto t0 = std::chrono::steady_clock::now();
    const zel_idle::SchedulerAccount before = zel_idle::schedulerAccount(::getpid(), true);
    app.runFor(ms);
    zel_idle::SchedulerAccount used = zel_idle::schedulerAccount(::getpid(), true) - before;
    used.spanMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return used;
}

TEST(IdleWindows, AviTitlerAndAPlainWindowSleepWhileIdle) {
    zel::os::ScopedMachineRoot root;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // AviTitler on its own machine root, started and left to settle.
    zel_idle::ChildProgram avi(AVITITLER_PATH);
    ASSERT_TRUE(avi.started());

    TApplication app;
    zel::ui::qt::QtBackend backend(app);
    plainWindow(app);
    // Both start up first.
    const auto loop = [&app](int ms) { app.runFor(ms); };
    avi.settle(loop);

    zel_idle::SchedulerAccount own;
    const zel_idle::SchedulerAccount aviUsed = avi.accountOver(kMeasureMs, [&](int ms) { own = ownLoopOver(app, ms); });

    EXPECT_TRUE(avi.running()) << "AviTitler ended on its own";
    EXPECT_TRUE(zel_idle::idleAsAWindowAtRest(aviUsed)) << "AviTitler " << aviUsed;
    EXPECT_TRUE(zel_idle::idleAsAWindowAtRest(own)) << "the idle window " << own;
}

// The measure tells a window that never rests: one that repaints at every pass of its loop, one
// that repaints by a fast timer, and one that repaints and works on at every pass without ever
// going to sleep. Each is caught on a quiet machine and on a busy one.
TEST(IdleWindows, AWindowThatRepaintsWithoutPauseIsNotIdle) {
    zel::os::ScopedMachineRoot root;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A new picture in the window's image: the window repaints it.
    const auto repaint = [](TForm* form) {
        auto* image = static_cast<TImage*>(form->find("Image1"));
        image->Picture.resize(160, 120, 0xFF000000u | uint32_t(image->Picture.stamp()));
    };
    const std::function<void(TApplication&, TForm*, std::unique_ptr<TTimer>&)> repainters[] = {
        [&](TApplication& app, TForm* form, std::unique_ptr<TTimer>&) {
            app.OnIdle = [&, form](TObject*, bool& done) {
                repaint(form);
                done = false;
            };
        },
        [&](TApplication&, TForm* form, std::unique_ptr<TTimer>& timer) {
            timer = std::make_unique<TTimer>();
            timer->Interval = 20;
            timer->OnTimer = [&, form](TObject*) { repaint(form); };
        },
        [&](TApplication& app, TForm* form, std::unique_ptr<TTimer>&) {
            app.OnIdle = [&, form](TObject*, bool& done) {
                repaint(form);
                for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
                     std::chrono::steady_clock::now() < end;) {
                }
                done = false;
            };
        },
    };
    for (const auto& repainter : repainters) {
        TApplication app;
        zel::ui::qt::QtBackend backend(app);
        std::unique_ptr<TTimer> timer;
        repainter(app, plainWindow(app), timer);
        app.runFor(500);
        const zel_idle::SchedulerAccount used = ownLoopOver(app, 3000);
        EXPECT_FALSE(zel_idle::idleAsAWindowAtRest(used)) << "the repainting window " << used;
    }
}

} // namespace
