// CapHub's picture moves beside memcpy of the same bytes: the Bt878 frame copy in 16-byte blocks,
// the TW6801 byte copy, the weave of two fields and the notebook card's byte swap.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "caphub/frame_copy.h"

namespace {

// A segmented capture slot (nine segments of 32 lines at a 2048-byte stride) with a pattern.
struct Slot {
    std::vector<uint8_t> memory = std::vector<uint8_t>(9 * 65536);
    caphub::SlotView view{};
    Slot()
    {
        for (size_t n = 0; n < memory.size(); ++n)
            memory[n] = static_cast<uint8_t>(n * 7 + 3);
        for (int s = 0; s < 9; ++s)
            view.seg[s] = memory.data() + static_cast<size_t>(s) * 65536;
    }
};

// range(0): bytes per line (768 grey, 1536 colour).
void BM_Bt878FrameCopy(benchmark::State& state)
{
    Slot slot;
    const size_t bpl = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> out(288 * bpl);
    for (auto _ : state) {
        benchmark::DoNotOptimize(caphub::copyFrameBlocks(slot.view, bpl, false, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 288 * bpl));
}

void BM_TW6801FrameCopy(benchmark::State& state)
{
    Slot slot;
    const size_t bpl = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> out(288 * bpl);
    for (auto _ : state) {
        benchmark::DoNotOptimize(caphub::copyFrameBytes(slot.view, bpl, false, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 288 * bpl));
}

// Reference: the same 288 lines, one memcpy per line.
void BM_MemcpyFrameLines(benchmark::State& state)
{
    Slot slot;
    const size_t bpl = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> out(288 * bpl);
    for (auto _ : state) {
        for (int k = 0; k < 288; ++k)
            std::memcpy(out.data() + k * bpl, slot.view.line(k), bpl);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 288 * bpl));
}

// Reference: the same number of bytes in one piece.
void BM_MemcpyFlat(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1));
    std::vector<uint8_t> in(bytes, 1), out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Weave(benchmark::State& state)
{
    Slot a, b;
    const size_t bpl = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> out(576 * bpl);
    for (auto _ : state) {
        benchmark::DoNotOptimize(caphub::interleaveFields(a.view, bpl, false, b.view, bpl, false, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 576 * bpl));
}

void BM_NotebookSwap16(benchmark::State& state)
{
    const size_t pixels = 720 * 576;
    std::vector<uint8_t> in(pixels * 2, 5), out(pixels * 2);
    for (auto _ : state) {
        caphub::copySwap16(in.data(), pixels, out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels * 2));
}

BENCHMARK(BM_Bt878FrameCopy)->Arg(768)->Arg(1536);
BENCHMARK(BM_TW6801FrameCopy)->Arg(720)->Arg(1440);
BENCHMARK(BM_MemcpyFrameLines)->Arg(768)->Arg(1536);
BENCHMARK(BM_Weave)->Arg(768)->Arg(1536);
BENCHMARK(BM_NotebookSwap16);
// Flat references: frame (288 lines), weave (576 lines), notebook picture (576 lines of 1440 bytes).
BENCHMARK(BM_MemcpyFlat)->Args({288, 768})->Args({288, 1536})->Args({576, 768})->Args({576, 1536})->Args({576, 1440});

} // namespace

BENCHMARK_MAIN();
