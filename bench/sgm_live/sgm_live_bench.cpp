// One 768 x 576 picture into the picture window of the meter's main dialog at its minimum size
// (603 x 523): the live view's own conversion against libswscale (nearest-neighbour scaling, the
// same as ours, and bilinear). The DirectDraw path's steps beside libswscale too: 24-bit to 4:2:2
// at the same size (BgrToYuyv), and the overlay's 4:2:2 blit scaled into the window's place.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <vector>

#include "platform/ui/ddraw/ddraw.h"
#include "sigmeter/CFrameStore.h"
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

// libswscale from `from` into `to` (`toBytes` a pixel), scaled into the window or at the same size.
void Swscale(benchmark::State& state, AVPixelFormat from, int bytesPerPixel, AVPixelFormat to, int toBytes,
             bool scaled, int flags) {
    const auto picture = Picture(bytesPerPixel);
    const int ow = scaled ? kOutWidth : kWidth, oh = scaled ? kOutHeight : kHeight;
    std::vector<uint8_t> out(size_t(ow) * size_t(oh) * size_t(toBytes));
    SwsContext* context = sws_getContext(kWidth, kHeight, from, ow, oh, to, flags, nullptr, nullptr, nullptr);
    const uint8_t* source[4] = {picture.data()};
    const int sourceStride[4] = {kWidth * bytesPerPixel};
    uint8_t* target[4] = {out.data()};
    const int targetStride[4] = {ow * toBytes};
    for (auto _ : state) {
        sws_scale(context, source, sourceStride, 0, kHeight, target, targetStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(context);
    state.SetItemsProcessed(state.iterations());
}

// 24-bit to packed 4:2:2, same size.
void OursBgrToYuyv(benchmark::State& state) {
    const auto picture = Picture(3);
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 2);
    for (auto _ : state) {
        CFrameStore::BgrToYuyv(picture.data(), out.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The overlay's part: a 4:2:2 work surface blitted, scaled, into the overlay (software DirectDraw).
void OursOverlayBlt(benchmark::State& state) {
    using namespace zel::ui::ddraw;
    std::unique_ptr<DirectDraw> dd;
    std::shared_ptr<Surface> work, overlay;
    if (DirectDraw::Create(&dd) != DD_OK ||
        dd->CreateSurface(SurfaceDesc{SurfaceKind::OffscreenPlain, 1920, 1080}, &work) != DD_OK ||
        dd->CreateSurface(SurfaceDesc{SurfaceKind::Overlay, kDisplayWidth, kDisplayHeight}, &overlay) !=
            DD_OK) {
        state.SkipWithError("no DirectDraw");
        return;
    }
    const Rect source{0, 0, kWidth, kHeight}, target{100, 100, 100 + kOutWidth, 100 + kOutHeight};
    for (auto _ : state)
        benchmark::DoNotOptimize(overlay->Blt(&target, work.get(), &source));
    state.SetItemsProcessed(state.iterations());
}

// What the screen image costs: the overlay put into the window where it holds the colour key.
void OursOverlayCompose(benchmark::State& state) {
    using namespace zel::ui::ddraw;
    std::unique_ptr<DirectDraw> dd;
    std::shared_ptr<Surface> primary, overlay;
    if (DirectDraw::Create(&dd) != DD_OK ||
        dd->CreateSurface(SurfaceDesc{SurfaceKind::Primary}, &primary) != DD_OK ||
        dd->CreateSurface(SurfaceDesc{SurfaceKind::Overlay, kDisplayWidth, kDisplayHeight}, &overlay) !=
            DD_OK) {
        state.SkipWithError("no DirectDraw");
        return;
    }
    OverlayFx fx;
    fx.destColorKey = ColorKey{0x101110, 0};
    overlay->UpdateOverlay(nullptr, primary.get(), nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
    zel::ui::Bitmap window(kOutWidth, kOutHeight);
    for (auto _ : state) {
        state.PauseTiming();
        window.resize(kOutWidth, kOutHeight, 0xFF101110u);
        state.ResumeTiming();
        composeOverlay(window, 100, 100);
        benchmark::DoNotOptimize(window.data());
    }
    overlay->UpdateOverlay(nullptr, primary.get(), nullptr, DDOVER_HIDE, nullptr);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(OursBgrToYuyv);
BENCHMARK_CAPTURE(Swscale, BgrToYuyv, AV_PIX_FMT_BGR24, 3, AV_PIX_FMT_YUYV422, 2, false, SWS_POINT);
BENCHMARK(OursOverlayBlt);
BENCHMARK_CAPTURE(Swscale, YuyvToYuyvNearest, AV_PIX_FMT_YUYV422, 2, AV_PIX_FMT_YUYV422, 2, true, SWS_POINT);
BENCHMARK(OursOverlayCompose);

BENCHMARK_CAPTURE(Ours, Yuyv, CLiveView::Form::Yuyv, 2);
BENCHMARK_CAPTURE(Swscale, YuyvNearest, AV_PIX_FMT_YUYV422, 2, AV_PIX_FMT_BGRA, 4, true, SWS_POINT);
BENCHMARK_CAPTURE(Swscale, YuyvBilinear, AV_PIX_FMT_YUYV422, 2, AV_PIX_FMT_BGRA, 4, true, SWS_BILINEAR);
BENCHMARK_CAPTURE(Ours, Grey, CLiveView::Form::Grey, 1);
BENCHMARK_CAPTURE(Swscale, GreyNearest, AV_PIX_FMT_GRAY8, 1, AV_PIX_FMT_BGRA, 4, true, SWS_POINT);

} // namespace

BENCHMARK_MAIN();
