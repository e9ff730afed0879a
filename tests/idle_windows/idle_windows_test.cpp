// Processor time of idle windows, measured over ten seconds of real time. What counts is the time
// the processes used, not how fast the machine is: a loaded machine gives the same answer.
#include "platform/os/machine_root.h"
#include "platform/ui/qt/qt_backend.h"
#include "tests/idle_windows/process_cpu.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::ui::vcl;

constexpr int kMeasureMs = 10'000;
// Under 1 % of one core.
constexpr double kMostCpuMs = kMeasureMs / 100.0;

TEST(IdleWindows, AviTitlerAndAPlainWindowUseNoProcessorWhileIdle) {
    zel::os::ScopedMachineRoot root;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // AviTitler on its own machine root, started and left to settle.
    zel_idle::ChildProgram avi(AVITITLER_PATH);
    ASSERT_TRUE(avi.started());

    // A window of the layer with a few controls and no idle handler.
    TApplication app;
    zel::ui::qt::QtBackend backend(app);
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
    // Both start up first.
    const auto loop = [&app](int ms) { app.runFor(ms); };
    avi.settle(loop);

    const double ownBefore = zel_idle::ownCpuMs();
    const double aviUsed = avi.cpuMsOver(kMeasureMs, loop);
    const double ownUsed = zel_idle::ownCpuMs() - ownBefore;

    EXPECT_TRUE(avi.running()) << "AviTitler ended on its own";
    EXPECT_LT(aviUsed, kMostCpuMs) << "AviTitler used " << aviUsed << " ms of processor time in 10 s";
    EXPECT_LT(ownUsed, kMostCpuMs) << "the idle window used " << ownUsed << " ms of processor time in 10 s";
}

} // namespace
