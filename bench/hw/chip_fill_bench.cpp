// The Bt878 model filling capture lines for 32 chips (each on its own camera, a driver-like
// program of 257 YCbCr lines of 768 pixels a field), beside memcpy of the same bytes.
// Real time needs 32 x 50 = 1600 fields a second; run with 2 threads to see it on 2 cores.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/hw/bt878_chip.h"
#include "platform/hw/bt878_registers.h"
#include "platform/hw/camera.h"
#include "platform/hw/machine.h"
#include "platform/hw/tests/chip_fixture.h"

using namespace zel::hw;
using namespace zel::hw::bt878;
using namespace zel::hw::testing;

namespace {

constexpr int kChips = 32;
constexpr int kWidth = 768;
constexpr int kLastLine = 256; // 257 lines, as the capture programs ask
constexpr uint32_t kBytesPerLine = 2 * kWidth;
constexpr uint32_t kStride = 2048;
constexpr uint32_t kProgram = TestMemory::kBase;
constexpr uint32_t kLines = TestMemory::kBase + 0x1000;

struct Rig {
    Rig()
    {
        nlohmann::json doc;
        for (int c = 0; c < kChips; ++c)
            doc["cameras"].push_back({{"id", "c" + std::to_string(c)}, {"number", c}, {"phaseLines", (c * 19) % 625},
                                      {"noiseMv", c % 2 ? 3.0 : 0.0}});
        for (int b = 0; b < kChips / 4; ++b) {
            nlohmann::json board = {{"type", "bt878-quad"}, {"bus", b + 1}, {"slot", 0}};
            for (int k = 0; k < 4; ++k)
                board["chips"].push_back({{"inputs", {"c" + std::to_string(b * 4 + k)}}});
            doc["pci"].push_back(board);
        }
        machine = Machine::fromJson(doc, "bench");
        for (Bt878Chip* chip : machine->bt878Chips()) {
            auto mem = std::make_unique<TestMemory>(0x1000 + kStride * (kLastLine + 1));
            chip->setBusResolver(mem.get());
            chip->write8(IFORM, 0x5B);
            setFormat(*chip, kWidth, true);
            writeProgram(*mem, kProgram, kLines, kStride, kLastLine, kBytesPerLine);
            // The driver's part: at each vertical sync restart the program, acknowledge the rest.
            chip->setInterruptLine([this, chip](bool up) {
                if (!up)
                    return;
                uint32_t s = chip->read32(INT_STAT);
                chip->write32(INT_STAT, s);
                if ((s & INT_RISCI) && ((s >> INT_RISCS_SHIFT) & 2))
                    ++completed;
                if (s & INT_VSYNC) {
                    chip->write16(GPIO_DMA_CTL, 0);
                    startDma(*chip, kProgram);
                }
            });
            chip->write32(INT_MASK, INT_VSYNC | INT_RISCI);
            mems.push_back(std::move(mem));
        }
        // Warm up: the first fields render each camera's picture once.
        for (Bt878Chip* chip : machine->bt878Chips())
            for (int f = 0; f < 4; ++f)
                chip->advanceTo(1'000'000'000 + f * kFieldPeriodNs);
    }
    std::atomic<int64_t> completed{0};
    std::unique_ptr<Machine> machine;
    std::vector<std::unique_ptr<TestMemory>> mems;
};

Rig& rig()
{
    static Rig r;
    return r;
}

void BM_ChipFillsFields(benchmark::State& state)
{
    Rig& r = rig();
    auto& chips = r.machine->bt878Chips();
    int threads = state.threads();
    int first = state.thread_index() * kChips / threads;
    int last = (state.thread_index() + 1) * kChips / threads;
    Nanoseconds t = chips[first]->currentTime();
    int64_t before = r.completed;
    for (auto _ : state) {
        t += kFieldPeriodNs;
        for (int c = first; c < last; ++c)
            chips[c]->advanceTo(t);
    }
    state.SetItemsProcessed(state.iterations() * (last - first));
    state.SetBytesProcessed(state.iterations() * (last - first) * int64_t(kBytesPerLine) * (kLastLine + 1));
    state.counters["fields/s needed"] = 1600.0 / threads;
    if (state.thread_index() == 0)
        state.counters["completed fields"] = static_cast<double>(r.completed - before);
}
BENCHMARK(BM_ChipFillsFields)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The raw path (the signal meter's pictures): one chip synthesising 257 composite lines of 896
// samples a field; real time needs 50 fields a second.
void BM_RawField(benchmark::State& state)
{
    CameraSettings settings;
    settings.noiseMv = 3;
    Camera cam("raw", settings);
    LineSampling sampling{896, -188 * (1 + 64 / 4096.0), 1 + 64 / 4096.0};
    std::vector<uint8_t> line(896);
    uint64_t rng = 1;
    int64_t field = 100;
    for (auto _ : state) {
        for (int j = 0; j < 257; ++j)
            cam.rawLine(sampling, field, 22 + j, line.data(), &rng);
        ++field;
        benchmark::DoNotOptimize(line.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fields/s needed"] = 50;
}
BENCHMARK(BM_RawField)->Unit(benchmark::kMillisecond);

// Reference: copying the same bytes (a field of every chip) line by line with memcpy.
void BM_MemcpySameBytes(benchmark::State& state)
{
    int threads = state.threads();
    int chips = kChips / threads;
    std::vector<uint8_t> src(kBytesPerLine * (kLastLine + 1), 0x80);
    std::vector<uint8_t> dst(size_t(kStride) * (kLastLine + 1) * chips);
    for (auto _ : state) {
        for (int c = 0; c < chips; ++c)
            for (int j = 0; j <= kLastLine; ++j)
                std::memcpy(dst.data() + (size_t(c) * (kLastLine + 1) + j) * kStride, src.data() + j * kBytesPerLine,
                            kBytesPerLine);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * chips);
    state.SetBytesProcessed(state.iterations() * chips * int64_t(kBytesPerLine) * (kLastLine + 1));
}
BENCHMARK(BM_MemcpySameBytes)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
