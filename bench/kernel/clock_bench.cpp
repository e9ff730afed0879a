// What the driver host's clock threads cost in real time with the machine otherwise idle: 32 Bt878
// chips, each weaving field pairs of its four cameras for a client that keeps up (CapHub's
// exports). "clock_cpu_pct" is the threads' processor time in percent of one core, all threads
// together. The reference is the least any stand-in for the chips' DMA costs: the same lines
// copied into slots of the same layout (every other line of a woven frame) with memcpy, as
// processor time per second of capture ("cpu_pct").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "caphub/CapHub.h"
#include "drivers/bt878cap/tests/driver_fixture.h"
#include "platform/kernel/host.h"
#include "tests/board_picture/large_machine.h"
#include "tests/capture_stress/woven_pairs.h"

namespace {

using zel::test::kStressChips;
using zel::test::kStressLastLine;
using zel::test::kStressWidth;

void BM_ClockThreadsThirtyTwoChips(benchmark::State& state) {
    zel::test::LargeMachineFile file(kStressChips);
    bt878cap::test::DriverMachine host(file.path(), zel::kernel::ClockMode::RealTime);
    // Outside the test tree the os layer has to be handed the host this process runs.
    zel::os::setDeviceProvider(
        std::shared_ptr<zel::os::DeviceProvider>(&zel::kernel::hostProvider(), [](zel::os::DeviceProvider*) {}));
    TDdllOpenInfo info{};
    DDLLInit(1);
    const int devices = host.startStatus() == 0 ? DDLLOpen(&info) : 0;
    if (devices < kStressChips) {
        state.SkipWithError("the driver host did not start or CapHub found too few Bt878 devices");
        zel::os::setDeviceProvider(nullptr);
        return;
    }
    for (int chip = 0; chip < kStressChips; ++chip) {
        std::vector<TDigReq> items = zel::test::wovenPairsOfChip(chip);
        DDLLDigInit(chip, 3, 0, 0, 0, 0);
        DDLLDigReq(chip, int(items.size()), items.data(), 0);
    }
    std::vector<uint8_t> pixels(size_t(576) * kStressWidth);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the cameras' pictures are made once
    int64_t frames = 0, cpuNs = 0;
    int threads = 0;
    double seconds = 0;
    for (auto _ : state) {
        const zel::kernel::ClockThreadUse before = zel::kernel::clockThreadUse();
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < start + std::chrono::seconds(3)) {
            for (int chip = 0; chip < kStressChips; ++chip) {
                TVideoOut d{};
                while (DDLLGetVideoOut(chip, &d, pixels.data()) == 1)
                    ++frames;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const zel::kernel::ClockThreadUse after = zel::kernel::clockThreadUse();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuNs += after.cpuNs - before.cpuNs;
        threads = after.threads;
    }
    state.counters["clock_cpu_pct"] = 100.0 * double(cpuNs) / 1e9 / seconds;
    state.counters["clock_threads"] = threads;
    state.counters["fields_per_s_chip"] = 2.0 * double(frames) / kStressChips / seconds;
    for (int chip = 0; chip < kStressChips; ++chip)
        DDLLDigInit(chip, 0, 0, 0, 0, 0);
    DDLLClose();
    zel::os::setDeviceProvider(nullptr);
}
BENCHMARK(BM_ClockThreadsThirtyTwoChips)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: one second of the chips' lines at 40 fields a second, into four woven slots a chip.
void BM_MemcpyOneSecondOfLines(benchmark::State& state) {
    constexpr size_t kLine = kStressWidth, kLines = kStressLastLine + 1, kSlots = 4;
    constexpr int kFields = 40;
    const size_t slotBytes = 2 * kLines * kLine;
    std::vector<uint8_t> src(kLines * kLine, 0x80);
    std::vector<uint8_t> dst(kStressChips * kSlots * slotBytes);
    int64_t field = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int f = 0; f < kFields; ++f, ++field)
            for (int chip = 0; chip < kStressChips; ++chip) {
                uint8_t* slot = dst.data() + (size_t(chip) * kSlots + size_t(field / 2) % kSlots) * slotBytes;
                for (size_t j = 0; j < kLines; ++j)
                    std::memcpy(slot + (2 * j + size_t(field & 1)) * kLine, src.data() + j * kLine, kLine);
            }
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpu_pct"] = 100.0 * seconds / double(state.iterations());
}
BENCHMARK(BM_MemcpyOneSecondOfLines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
