// The signal meter's work per picture on one core: frame store, measurement and frequency-response
// set, for an 896-sample lines-mode picture and a 768 x 576 camera picture; the reader's copy of a
// picture out of the shared block beside a plain memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/os/machine_root.h"
#include "platform/os/shared_memory.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/CMeasureCtrl.h"
#include "sigmeter/CMtfSet.h"
#include "sigmeter/MeterShared.h"
#include "sigmeter/tests/pal_signal.h"
#include "sigmeter/tests/target_picture.h"

namespace {

// A curve graph that takes every update, as a window that is never busy painting.
class FreeGraph : public sgm::CurveGraphView {
  public:
    bool SetRange(double, double, double, double) override { return true; }
    void SetAxes(double, double, const std::string&, const std::string&, double, double, const std::string&,
                 const std::string&) override {}
    bool BeginCurves() override { return true; }
    int AddCurve(const double*, const double*, int n, int) override { return n; }
    void EndCurves() override {}
};

// A line set with every reading present: sync, burst, noise, and a bright bar for type 2.
void BM_LinesPicture(benchmark::State& state) {
    sgm::test::PalLines lines;
    lines.syncMv = 250;
    lines.noiseMv = 2;
    lines.minus12dBMHz = 4;
    lines.barMv = 300;
    const auto picture = sgm::test::RenderPal(lines);
    FreeGraph graph;
    CMeasureCtrl measure(nullptr, &graph);
    CFrameStore store(&measure, nullptr, nullptr, nullptr);
    store.signalMeasurement = true;
    sgm::SourceKind = 1;
    for (auto _ : state)
        store.OnGreyFrame(picture.data(), lines.width, lines.height);
}
BENCHMARK(BM_LinesPicture)->Unit(benchmark::kMillisecond);

void BM_CameraPicture(benchmark::State& state) {
    sgm::test::TargetPicture target;
    target.noise = 2;
    const auto picture = sgm::test::RenderTarget(target);
    FreeGraph graph;
    CMtfSet first(&graph), second(&graph);
    CFrameStore store(nullptr, &first, &second, nullptr);
    store.frequencyResponse = true;
    sgm::SourceKind = 3;
    for (auto _ : state)
        store.OnGreyFrame(picture.data(), target.width, target.height);
}
BENCHMARK(BM_CameraPicture)->Unit(benchmark::kMillisecond);

// Reference: the one copy of each picture out of the shared memory that the reader makes anyway.
void BM_PictureCopy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> from(bytes, 7), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_PictureCopy)->Arg(896 * 256)->Arg(768 * 576)->Unit(benchmark::kMillisecond);

// The reader's own copy: the picture read through the shared block's descriptor (which a block cut
// short cannot fault), beside the plain memcpy above.
void BM_PictureReadFromTheBlock(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    zel::os::ScopedMachineRoot root;
    auto block = zel::os::SharedMemory::create("BenchPicture", bytes);
    if (!block) {
        state.SkipWithError("no shared memory");
        return;
    }
    std::memset(block->data(), 7, bytes);
    std::vector<uint8_t> to(bytes);
    for (auto _ : state) {
        if (block->readAt(0, to.data(), bytes) != bytes)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_PictureReadFromTheBlock)->Arg(896 * 256)->Arg(768 * 576)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
