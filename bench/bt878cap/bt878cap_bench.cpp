// Four chips of the default installation's four-chip board capture in real time: each chip
// alternates the two fields of one camera and CapHub weaves them, so a chip that keeps up
// delivers 25 frames a second. The counters give the frames per second per chip; beside it the
// same picture bytes moved by memcpy, the least any delivery costs.
//
// Run on two cores, as the installation's computers have: taskset -c 0,1 bench-bin/bt878cap_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "caphub/CapHub.h"
#include "drivers/bt878cap/tests/driver_fixture.h"

namespace {

constexpr int kChips = 4;
constexpr int kWidth = 768;
constexpr int kLastLine = 255;

void BM_FourChipsRealTime(benchmark::State& state) {
    bt878cap::test::DriverMachine host(bt878cap::test::defaultMachine(), zel::kernel::ClockMode::RealTime);
    if (host.startStatus() != 0) {
        state.SkipWithError("driver host did not start");
        return;
    }
    // The benchmark lives in a folder of its own: hand the os layer the host already running.
    zel::os::setDeviceProvider(
        std::shared_ptr<zel::os::DeviceProvider>(&zel::kernel::hostProvider(), [](zel::os::DeviceProvider*) {}));
    DDLLInit(1);
    TDdllOpenInfo info{};
    if (DDLLOpen(&info) < kChips) {
        state.SkipWithError("CapHub found too few Bt878 devices");
        return;
    }
    for (int chip = 0; chip < kChips; ++chip) {
        DDLLDigInit(chip, 3, 0, 0, 0, 0);
        TDigReq pair[2] = {};
        for (int k = 0; k < 2; ++k) {
            pair[k].Tag = uint32_t(chip);
            pair[k].Input = 1;
            pair[k].Width = kWidth;
            pair[k].LastLine = kLastLine;
            pair[k].Parity = -1;
            pair[k].Kind = uint8_t(k + 1);
        }
        DDLLDigReq(chip, 2, pair, 0);
    }
    std::vector<uint8_t> pixels(size_t(576) * kWidth * 2);
    // Let the measurement warm-up of every camera pass.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<int64_t> frames(kChips, 0);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            bool any = false;
            for (int chip = 0; chip < kChips; ++chip) {
                TVideoOut d{};
                if (DDLLGetVideoOut(chip, &d, pixels.data()) == 1) {
                    ++frames[size_t(chip)];
                    any = true;
                }
            }
            if (!any)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    for (int chip = 0; chip < kChips; ++chip)
        state.counters["fps_chip" + std::to_string(chip)] = double(frames[size_t(chip)]) / seconds;
    for (int chip = 0; chip < kChips; ++chip)
        DDLLDigInit(chip, 0, 0, 0, 0, 0);
    DDLLClose();
    zel::os::setDeviceProvider(nullptr);
}
BENCHMARK(BM_FourChipsRealTime)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the bytes of 25 woven frames a second of four chips, copied with memcpy.
void BM_MemcpyFourChipsOneSecond(benchmark::State& state) {
    std::vector<uint8_t> src(size_t(576) * kWidth), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 7);
    for (auto _ : state) {
        for (int n = 0; n < kChips * 25; ++n) {
            std::memcpy(dst.data(), src.data(), src.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChips * 25 * int64_t(src.size()));
}
BENCHMARK(BM_MemcpyFourChipsOneSecond)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
