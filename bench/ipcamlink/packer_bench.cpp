// The decoder library's 4:2:0 to packed 4:2:2 step beside libswscale's conversion of the same
// picture, at the sizes the cameras send.
#include "outside/zelavcdec/ycbcr_packer.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// A 4:2:0 picture with lines padded as libavcodec pads them.
struct Planar420 {
    // The fixed seed gives both converters the same bytes at a given size. Chroma planes round up,
    // so an odd last column or row still has its sample.
    Planar420(int w, int h) : width(w), height(h) {
        std::mt19937 rng(1);
        for (int i = 0; i < 3; ++i) {
            const int pw = i ? (w + 1) / 2 : w;
            const int ph = i ? (h + 1) / 2 : h;
            // Rounds up to a multiple of 64: a 641 pixel line takes 704 bytes and its 321 chroma
            // samples 384. The widths registered below, 640 and 1920, are already multiples, as
            // are their halves.
            stride[i] = (pw + 63) & ~63;
            data[i].resize(static_cast<size_t>(stride[i]) * ph);
            for (uint8_t& b : data[i])
                b = static_cast<uint8_t>(rng());
        }
    }
    int width, height;
    int stride[3];
    std::vector<uint8_t> data[3];
};

// The PlanarPicture only points into src, which therefore has to outlive the loop. The output is
// allocated once, outside the timing.
void BM_PackZelavcdec(benchmark::State& state) {
    const Planar420 src(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    zelavcdec::PlanarPicture p;
    p.width = src.width;
    p.height = src.height;
    for (int i = 0; i < 3; ++i) {
        p.plane[i] = src.data[i].data();
        p.stride[i] = src.stride[i];
    }
    std::vector<uint8_t> out(zelavcdec::packedSize(src.width, src.height));
    for (auto _ : state) {
        zelavcdec::packYCbCr422(p, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

void BM_PackSwscale(benchmark::State& state) {
    const Planar420 src(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Source and destination sizes are equal and SWS_POINT takes the nearest sample, so the work
    // is the change of layout without a smoothing filter. The context is made once, outside the
    // timing.
    SwsContext* sws = sws_getContext(src.width, src.height, AV_PIX_FMT_YUV420P, src.width, src.height,
                                     AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(src.width) * src.height * 2);
    const uint8_t* in[3] = {src.data[0].data(), src.data[1].data(), src.data[2].data()};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {src.width * 2};
    for (auto _ : state) {
        sws_scale(sws, in, src.stride, 0, src.height, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

// Each pair arrives as range(0) and range(1), width then height. Keep the two lists alike, so that
// every size has its counterpart.
BENCHMARK(BM_PackZelavcdec)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackSwscale)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

} // namespace
