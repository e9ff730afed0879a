// CapHub's picture moves beside memcpy of the same bytes in the same run: the Bt878 frame copy,
// the weave of two fields, the TW6801 copy and the notebook card's byte swap. Each benchmark
// times the move and memcpy of the same lines by turns and reports their bandwidth ratio as
// "vs_memcpy" (1 is as fast as memcpy). Hot: one picture, in the caches; cold: the pictures
// rotate over slot sets that together are larger than the caches.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "caphub/frame_copy.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kColdSlots = 128; // 128 x 1 MB: beyond any last-level cache

// One capture slot: the flat picture of the SAA7134 cards, whose start the segmented view of
// the Bt878 and TW6801 (nine segments of 32 lines at a 2048-byte stride) also covers.
struct Slot {
    std::vector<uint8_t> memory = std::vector<uint8_t>(caphub::kFlatSlotBytes);
    caphub::SlotView view{};
    explicit Slot(int seed)
    {
        for (size_t n = 0; n < memory.size(); ++n)
            memory[n] = static_cast<uint8_t>(n * 7 + 3 + seed);
        for (int s = 0; s < 9; ++s)
            view.seg[s] = memory.data() + static_cast<size_t>(s) * 65536;
    }
};

std::deque<Slot>& slots(int count)
{
    static std::deque<Slot> all;
    while (static_cast<int>(all.size()) < count)
        all.emplace_back(static_cast<int>(all.size()));
    return all;
}

// Times `move` and `reference` on the same slots by turns (cold: each on slots the other did
// not just read); reports the move's bandwidth and the ratio.
template <class Move, class Reference>
void paired(benchmark::State& state, size_t bytes, Move move, Reference reference)
{
    const bool cold = state.range(1) != 0;
    const int count = cold ? kColdSlots : 2;
    std::deque<Slot>& pool = slots(count);
    std::vector<uint8_t> out(2 * caphub::kFlatSlotBytes);
    double moveSeconds = 0, referenceSeconds = 0;
    int next = 0;
    auto pick = [&] {
        Slot& s = pool[static_cast<size_t>(next)];
        next = cold ? (next + 1) % count : next;
        return &s;
    };
    for (auto _ : state) {
        Slot* a = pick();
        Slot* b = cold ? pick() : &pool[1];
        auto t0 = Clock::now();
        move(*a, *b, out.data());
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        Slot* c = cold ? pick() : a;
        Slot* d = cold ? pick() : b;
        auto t2 = Clock::now();
        reference(*c, *d, out.data());
        benchmark::ClobberMemory();
        auto t3 = Clock::now();
        const double m = std::chrono::duration<double>(t1 - t0).count();
        moveSeconds += m;
        referenceSeconds += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["vs_memcpy"] = moveSeconds > 0 ? referenceSeconds / moveSeconds : 0;
}

// The lines of one field, one memcpy each: what every segmented move copies.
size_t memcpyLines(const caphub::SlotView& v, size_t bpl, int lines, size_t outStride, uint8_t* out)
{
    for (int k = 0; k < lines; ++k)
        std::memcpy(out + k * outStride, v.line(k), bpl);
    return bpl * lines;
}

// range(0): bytes per line (768 grey, 1536 colour); range(1): cold.
void BM_Bt878FrameCopy(benchmark::State& state)
{
    const size_t bpl = static_cast<size_t>(state.range(0));
    paired(
        state, 288 * bpl,
        [&](Slot& a, Slot&, uint8_t* out) { caphub::copyFrameLines(a.view, bpl, false, out); },
        [&](Slot& a, Slot&, uint8_t* out) { memcpyLines(a.view, bpl, 288, bpl, out); });
}

void BM_Weave(benchmark::State& state)
{
    const size_t bpl = static_cast<size_t>(state.range(0));
    paired(
        state, 576 * bpl,
        [&](Slot& a, Slot& b, uint8_t* out) { caphub::interleaveFields(a.view, bpl, false, b.view, bpl, false, out); },
        [&](Slot& a, Slot& b, uint8_t* out) {
            memcpyLines(a.view, bpl, 288, 2 * bpl, out);
            memcpyLines(b.view, bpl, 288, 2 * bpl, out + bpl);
        });
}

// The TW6801 copy is the same line move; range(0): 720 grey, 1440 colour.
void BM_TW6801FrameCopy(benchmark::State& state) { BM_Bt878FrameCopy(state); }

// The notebook card in colour: 720 x 576 pixels of two bytes, each pair exchanged.
void BM_NotebookSwap16(benchmark::State& state)
{
    constexpr size_t kPixels = 720 * 576;
    paired(
        state, 2 * kPixels, [](Slot& a, Slot&, uint8_t* out) { caphub::copySwap16(a.memory.data(), kPixels, out); },
        [](Slot& a, Slot&, uint8_t* out) { std::memcpy(out, a.memory.data(), 2 * kPixels); });
}

BENCHMARK(BM_Bt878FrameCopy)->ArgsProduct({{768, 1536}, {0, 1}})->UseManualTime();
BENCHMARK(BM_Weave)->ArgsProduct({{768, 1536}, {0, 1}})->UseManualTime();
BENCHMARK(BM_TW6801FrameCopy)->ArgsProduct({{720, 1440}, {0, 1}})->UseManualTime();
BENCHMARK(BM_NotebookSwap16)->ArgsProduct({{0}, {0, 1}})->UseManualTime();

} // namespace

BENCHMARK_MAIN();
