// One 768 x 576 picture into the picture window of the meter's main dialog at its minimum size
// (603 x 523): the live view's own conversion against libswscale (nearest-neighbour scaling, the
// same as ours, and bilinear).
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <vector>

#include "sigmeter/CLiveView.h"

namespace {

constexpr int kWidth = 768, kHeight = 576, kOutWidth = 603, kOutHeight = 523;

std::vector<uint8_t> Picture(int bytesPerPixel) {
    std::vector<uint8_t> p(size_t(kWidth) * kHeight * size_t(bytesPerPixel));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(i * 7 + i / 1000);
    return p;
}

void Ours(benchmark::State& state, CLiveView::Form form, int bytesPerPixel) {
    const auto picture = Picture(bytesPerPixel);
    zel::ui::Bitmap out(kOutWidth, kOutHeight);
    for (auto _ : state) {
        CLiveView::Scale(form, picture.data(), kWidth, kHeight, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void Swscale(benchmark::State& state, AVPixelFormat from, int bytesPerPixel, int flags) {
    const auto picture = Picture(bytesPerPixel);
    zel::ui::Bitmap out(kOutWidth, kOutHeight);
    SwsContext* context =
        sws_getContext(kWidth, kHeight, from, kOutWidth, kOutHeight, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    const uint8_t* source[4] = {picture.data()};
    const int sourceStride[4] = {kWidth * bytesPerPixel};
    uint8_t* target[4] = {reinterpret_cast<uint8_t*>(out.data())};
    const int targetStride[4] = {kOutWidth * 4};
    for (auto _ : state) {
        sws_scale(context, source, sourceStride, 0, kHeight, target, targetStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(context);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(Ours, Yuyv, CLiveView::Form::Yuyv, 2);
BENCHMARK_CAPTURE(Swscale, YuyvNearest, AV_PIX_FMT_YUYV422, 2, SWS_POINT);
BENCHMARK_CAPTURE(Swscale, YuyvBilinear, AV_PIX_FMT_YUYV422, 2, SWS_BILINEAR);
BENCHMARK_CAPTURE(Ours, Grey, CLiveView::Form::Grey, 1);
BENCHMARK_CAPTURE(Swscale, GreyNearest, AV_PIX_FMT_GRAY8, 1, SWS_POINT);

} // namespace

BENCHMARK_MAIN();
