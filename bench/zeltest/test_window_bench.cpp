// ZelTest on the default installation in real time, each figure beside a bare window of the same
// window layer (the reference: what a window that does nothing costs):
// - the program at rest with its main window alone, as a process of its own: the share of a core
//   of the whole process (the window loop, the driver host's clock and deferred threads, the
//   simulated serial devices, CapHub's and ZelTele's threads), and of its clock threads alone;
// - the board test window showing four live cameras, in this process: how often the loop passes,
//   how many pictures a second reach the window, the share of a core of the loop's thread and of
//   the whole process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"
#include "platform/ui/qt/qt_backend.h"
#include "tests/idle_windows/live_board_window.h"
#include "tests/idle_windows/process_cpu.h"

namespace {

constexpr int kMeasureMs = 5000;

// User and system time in ms of the threads of process `pid` whose name is `name`.
double threadsCpuMs(pid_t pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double ms = 0;
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos ||
            line.substr(open + 1, close - open - 1) != name)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        for (int i = 3; i < 14; ++i)
            rest >> field;
        long user = 0, system = 0;
        rest >> user >> system;
        ms += double(user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    closedir(dir);
    return ms;
}

void BM_BareWindow(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    zel::ui::vcl::TApplication app;
    zel::ui::qt::QtBackend backend(app);
    zel::ui::vcl::TForm* form = nullptr;
    app.CreateForm(form);
    form->SetBounds(0, 0, 400, 300);
    form->Caption = "Проба";
    form->Show();
    app.runFor(500);
    double used = 0;
    for (auto _ : state) {
        const double before = zel_idle::ownCpuMs();
        app.runFor(kMeasureMs);
        used = zel_idle::ownCpuMs() - before;
    }
    state.counters["process_core_share"] = used / kMeasureMs;
}

void BM_ZelTestMainWindowAlone(benchmark::State& state) {
    zel::os::ScopedMachineRoot root;
    zel_idle::installDefaultMachine(ZEL_SOURCE_DIR);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    zel_idle::ChildProgram zeltest(ZELTEST_PATH, zel_idle::ChildProgram::Measure::Process);
    if (!zeltest.started()) {
        state.SkipWithError("ZelTest did not start");
        return;
    }
    zeltest.settle();
    double used = 0, clock = 0;
    for (auto _ : state) {
        const double clockBefore = threadsCpuMs(zeltest.pid(), "zel-clock");
        used = zeltest.cpuMsOver(kMeasureMs);
        clock = threadsCpuMs(zeltest.pid(), "zel-clock") - clockBefore;
    }
    if (!zeltest.running())
        state.SkipWithError("ZelTest ended on its own");
    state.counters["process_core_share"] = used / kMeasureMs;
    state.counters["clock_threads_core_share"] = clock / kMeasureMs;
}

void BM_BoardTestWindowFourCameras(benchmark::State& state) {
    zel_idle::LiveZelTest program(ZEL_SOURCE_DIR);
    zel_idle::LiveFigures f;
    for (auto _ : state)
        f = program.boardTestWindow(1, 4, kMeasureMs);
    const double s = f.seconds > 0 ? f.seconds : 1;
    state.counters["passes_per_s"] = double(f.passes) / s;
    state.counters["pictures_per_s"] = double(f.pictures) / s;
    state.counters["loop_core_share"] = f.mainCpuMs / (s * 1000.0);
    state.counters["process_core_share"] = f.processCpuMs / (s * 1000.0);
}

} // namespace

BENCHMARK(BM_BareWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZelTestMainWindowAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoardTestWindowFourCameras)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
