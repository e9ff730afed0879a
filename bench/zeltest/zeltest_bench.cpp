// The test windows' picture conversions beside libswscale doing the same work: a captured packed
// YCbCr 4:2:2 picture (Y0 Cb Y1 Cr) into a 32-bit bitmap (blue, green, red, 0), and a luma picture
// into grey 32-bit pixels, at the board test's size and at a full frame. Also the meter link's
// offer of a picture: written into "VIDDATA" through the block's descriptor from ZelTest's own
// buffer, beside the copy into a view of the block that fetching straight into it cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "common/VidDataBlock.h"
#include "platform/os/machine_root.h"
#include "platform/os/shared_memory.h"
#include "zeltest/ZelTI_TestBt.h"

namespace {

struct Picture {
    int width, height;
    std::vector<uint8_t> src;
    std::vector<uint8_t> dst;
    Picture(int w, int h, int bytesPerPixel)
        : width(w), height(h), src(size_t(w) * h * bytesPerPixel), dst(size_t(w) * h * 4) {
        std::mt19937 random(7);
        for (uint8_t& b : src)
            b = uint8_t(16 + random() % 220);
    }
};

void setSize(benchmark::State& state, const Picture& p) {
    state.SetItemsProcessed(int64_t(state.iterations()) * p.width * p.height);
    state.counters["pixels"] = double(p.width) * p.height;
}

void BM_DrawYCbCrRow(benchmark::State& state) {
    zeltest::BuildConversionTables();
    Picture p(int(state.range(0)), int(state.range(1)), 2);
    for (auto _ : state) {
        for (int r = 0; r < p.height; ++r)
            zeltest::DrawYCbCrRow(p.src.data() + size_t(r) * p.width * 2,
                                  p.dst.data() + size_t(r) * p.width * 4, p.width);
        benchmark::DoNotOptimize(p.dst.data());
        benchmark::ClobberMemory();
    }
    setSize(state, p);
}

// libswscale converting a picture of `bytesPerPixel` in `format` to 32-bit blue, green, red, 0.
void swsToBgr0(benchmark::State& state, AVPixelFormat format, int bytesPerPixel) {
    Picture p(int(state.range(0)), int(state.range(1)), bytesPerPixel);
    SwsContext* sws = sws_getContext(p.width, p.height, format, p.width, p.height, AV_PIX_FMT_BGR0, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    const uint8_t* in[1] = {p.src.data()};
    const int inStride[1] = {p.width * bytesPerPixel};
    uint8_t* out[1] = {p.dst.data()};
    const int outStride[1] = {p.width * 4};
    for (auto _ : state) {
        sws_scale(sws, in, inStride, 0, p.height, out, outStride);
        benchmark::DoNotOptimize(p.dst.data());
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    setSize(state, p);
}

void BM_SwsYuyvToBgr0(benchmark::State& state) {
    swsToBgr0(state, AV_PIX_FMT_YUYV422, 2);
}

void BM_DrawGreyRows(benchmark::State& state) {
    Picture p(int(state.range(0)), int(state.range(1)), 1);
    TVideoOut d{};
    d.Width = p.width;
    d.LastLine = p.height;
    d.Colour = 0;
    zel::ui::Bitmap pic(p.width, p.height);
    std::copy(p.src.begin(), p.src.end(), zeltest::FrameBuf);
    for (auto _ : state) {
        zeltest::DrawFrameRows(d, pic, p.height, false);
        benchmark::DoNotOptimize(pic.data());
        benchmark::ClobberMemory();
    }
    setSize(state, p);
}

void BM_SwsGreyToBgr0(benchmark::State& state) {
    swsToBgr0(state, AV_PIX_FMT_GRAY8, 1);
}

// The board test's picture, a switcher test thumbnail, a full frame.
void sizes(benchmark::internal::Benchmark* b) {
    b->Args({384, 256})->Args({120, 256})->Args({768, 576});
}

// Reference: a picture copied into a view of a shared block, as the device's copy into the block
// cost when the picture was fetched straight into it.
void BM_PictureIntoTheView(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0));
    zel::os::ScopedMachineRoot root;
    auto block = zel::os::SharedMemory::create("BenchView", bytes);
    if (!block) {
        state.SkipWithError("no shared memory");
        return;
    }
    const std::vector<uint8_t> picture(bytes, 7);
    for (auto _ : state) {
        std::memcpy(block->data(), picture.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The meter link's extra step now: the picture fetched into ZelTest's buffer is written into
// "VIDDATA" through the block's descriptor.
void BM_PictureThroughTheBlock(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0));
    zel::os::ScopedMachineRoot root;
    const auto block = VidDataBlock::Create();
    if (!block) {
        state.SkipWithError("no VIDDATA");
        return;
    }
    const std::vector<uint8_t> picture(bytes, 7);
    for (auto _ : state)
        if (!block->WritePicture(picture.data(), bytes))
            state.SkipWithError("short write");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// A grey field of 896 x 256, a colour frame of 768 x 576.
void pictureSizes(benchmark::internal::Benchmark* b) {
    b->Arg(896 * 256)->Arg(768 * 576 * 2)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_PictureIntoTheView)->Apply(pictureSizes);
BENCHMARK(BM_PictureThroughTheBlock)->Apply(pictureSizes);
BENCHMARK(BM_DrawYCbCrRow)->Apply(sizes);
BENCHMARK(BM_SwsYuyvToBgr0)->Apply(sizes);
BENCHMARK(BM_DrawGreyRows)->Apply(sizes);
BENCHMARK(BM_SwsGreyToBgr0)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
