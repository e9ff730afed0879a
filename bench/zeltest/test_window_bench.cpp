// ZelTest's board test window showing four live cameras on the default installation, in real time:
// how often the window loop passes, how many pictures a second reach the window, and the share of
// a core the loop's thread takes. The reference is the main window alone, which should not pass at
// all while nothing happens.
#include <benchmark/benchmark.h>

#include "tests/idle_windows/live_board_window.h"

namespace {

constexpr int kMeasureMs = 3000;

void report(benchmark::State& state, const zel_idle::LiveFigures& f) {
    const double s = f.seconds > 0 ? f.seconds : 1;
    state.counters["passes_per_s"] = double(f.passes) / s;
    state.counters["pictures_per_s"] = double(f.pictures) / s;
    state.counters["loop_core_share"] = f.mainCpuMs / (s * 1000.0);
}

void BM_BoardTestWindowFourCameras(benchmark::State& state) {
    zel_idle::LiveZelTest program(ZEL_SOURCE_DIR);
    zel_idle::LiveFigures f;
    for (auto _ : state)
        f = program.boardTestWindow(1, 4, kMeasureMs);
    report(state, f);
}

void BM_MainWindowAlone(benchmark::State& state) {
    zel_idle::LiveZelTest program(ZEL_SOURCE_DIR);
    zel_idle::LiveFigures f;
    for (auto _ : state)
        f = program.idleMainWindow(kMeasureMs);
    report(state, f);
}

} // namespace

BENCHMARK(BM_BoardTestWindowFourCameras)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MainWindowAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
