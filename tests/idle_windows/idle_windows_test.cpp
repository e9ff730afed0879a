// Processor time of idle windows, measured over ten seconds of real time. What counts is the time
// the processes used, not how fast the machine is: a loaded machine gives the same answer.
#include "platform/os/machine_root.h"
#include "platform/ui/qt/qt_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace zel::ui::vcl;

constexpr int kMeasureMs = 10'000;
// Under 1 % of one core.
constexpr double kMostCpuMs = kMeasureMs / 100.0;

double ticksToMs(long ticks) { return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK)); }

// User and system time of another process, in ms (fields 14 and 15 of its stat line).
double processCpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i)
        rest >> field;
    long user = 0, system = 0;
    rest >> user >> system;
    return ticksToMs(user + system);
}

double ownCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

TEST(IdleWindows, AviTitlerAndAPlainWindowUseNoProcessorWhileIdle) {
    zel::os::ScopedMachineRoot root;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // AviTitler on its own machine root, started and left to settle.
    pid_t avi = 0;
    char* argv[] = {const_cast<char*>(AVITITLER_PATH), nullptr};
    ASSERT_EQ(posix_spawn(&avi, AVITITLER_PATH, nullptr, nullptr, argv, environ), 0);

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
    // Both start up first: AviTitler has settled once half a second passes without its using the
    // processor (a loaded machine may take long to start it).
    app.runFor(500);
    for (int i = 0; i < 120; ++i) {
        const double before = processCpuMs(avi);
        app.runFor(500);
        if (processCpuMs(avi) == before)
            break;
    }

    const double aviBefore = processCpuMs(avi), ownBefore = ownCpuMs();
    app.runFor(kMeasureMs);
    const double aviUsed = processCpuMs(avi) - aviBefore, ownUsed = ownCpuMs() - ownBefore;
    int status = 0;
    const bool aviRunning = waitpid(avi, &status, WNOHANG) == 0;
    kill(avi, SIGTERM);
    waitpid(avi, &status, 0);

    EXPECT_TRUE(aviRunning) << "AviTitler ended on its own";
    EXPECT_LT(aviUsed, kMostCpuMs) << "AviTitler used " << aviUsed << " ms of processor time in 10 s";
    EXPECT_LT(ownUsed, kMostCpuMs) << "the idle window used " << ownUsed << " ms of processor time in 10 s";
}

} // namespace
