// Command to first byte: a pan or stop handed to the library until its first byte is read at the
// camera end of a pseudo-terminal, with the real sender thread and wake-up event. The reference
// writes one byte straight into the same line. p99 and max are reported as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/os/machine_root.h"
#include "pty_device.h"
#include "tele_test_rig.h"
#include "zeltele/tele_library.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCom = 4;
constexpr int kFrameBytes = 7;

// Sorts the caller's vector in place and picks by index, so each figure is a measured sample, not
// an interpolated one: of 2000 samples, p50 is index 1000, p99 index 1980 and max index 1999.
void reportTail(benchmark::State& state, std::vector<double>& us) {
    // An empty vector has no last element, and size() - 1 would wrap around.
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
}

void BM_CommandToFirstByte(benchmark::State& state) {
    zel::os::ScopedMachineRoot root;
    zeltele::test::PtyCamera cam(kCom);
    zeltele::SteadyTeleClock clock;
    zeltele::MachineTelePlatform platform;
    zeltele::TeleLibrary lib(clock, platform);
    TTeleCommand r = zeltele::test::camera(3, 5, 50, 30, kCom);
    r.BaudCode = 38;
    // Opening must put two whole frames on the line. Their 14 bytes are read here, or the first
    // timed read would return at once with one of them.
    if (lib.open(&r, 0) != 0 || cam.read(2 * kFrameBytes).size() != 2 * kFrameBytes) {
        state.SkipWithError("camera line did not open");
        return;
    }
    std::vector<double> us;
    bool pan = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Pan and stop take turns, so no command repeats the one before it.
        lib.writeTele(&r, pan ? tfPanLeft : tfStop);
        const auto first = cam.read(1);
        const auto end = Clock::now();
        if (first.size() != 1) {
            state.SkipWithError("no byte reached the camera");
            return;
        }
        // Takes the other six bytes of the frame, after the clock has stopped; left on the line,
        // they would pass for the next command's first byte.
        cam.read(kFrameBytes - 1);
        const double t = std::chrono::duration<double>(end - start).count();
        // Google Benchmark wants seconds here, while the samples for reportTail are in
        // microseconds.
        state.SetIterationTime(t);
        us.push_back(t * 1e6);
        pan = !pan;
    }
    reportTail(state, us);
}
// With manual time only the measured span counts, not the draining read.
BENCHMARK(BM_CommandToFirstByte)->UseManualTime()->Iterations(2000);

void BM_ReferenceDirectByte(benchmark::State& state) {
    zel::os::ScopedMachineRoot root;
    zeltele::test::PtyCamera cam(kCom);
    auto port = zel::serial::SerialPort::openCom(kCom);
    if (!port) {
        state.SkipWithError("line did not open");
        return;
    }
    std::vector<double> us;
    const uint8_t b = 0xFF;
    for (auto _ : state) {
        // The same span as in BM_CommandToFirstByte without the library in it; one byte goes out
        // and one is read, so nothing is left to drain.
        const auto start = Clock::now();
        port->write(&b, 1, 100);
        const auto first = cam.read(1);
        const auto end = Clock::now();
        const double t = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(t);
        us.push_back(t * 1e6);
        benchmark::DoNotOptimize(first);
    }
    reportTail(state, us);
}
BENCHMARK(BM_ReferenceDirectByte)->UseManualTime()->Iterations(2000);

} // namespace

BENCHMARK_MAIN();
