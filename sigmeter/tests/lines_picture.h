#pragma once
// Lines-mode pictures of the simulated camera model, and the truth the camera puts on the input.
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/hw/camera.h"

namespace sgm::test {

inline constexpr int kLinesWidth = 896;
inline constexpr int kLinesHeight = 256;
// Where the capture chip opens a raw 896-sample line: this many samples before the sync edge.
inline constexpr int kSyncAt = 188;

// A raw picture of whole lines sampled every `step` ADC samples, as a capture chip would take
// field lines 22 on of one field.
inline std::vector<uint8_t> RenderLines(const zel::hw::CameraSettings& settings, double step = 1.0,
                                        uint64_t seed = 1) {
    zel::hw::Camera camera("direct", settings);
    std::vector<uint8_t> picture(static_cast<size_t>(kLinesWidth) * kLinesHeight);
    const zel::hw::LineSampling sampling{kLinesWidth, -kSyncAt * step, step};
    uint64_t rng = 0x2545F4914F6CDD1Dull ^ seed;
    for (int line = 0; line < kLinesHeight; ++line)
        camera.rawLine(sampling, 10, zel::hw::kFirstPictureLine + line, picture.data() + line * kLinesWidth,
                       &rng);
    return picture;
}

// |H| of the camera's band limit at `hz` for samples `step` ADC samples apart: a one-pole low
// pass run forwards and backwards, as the camera model applies it.
inline double BandGain(double bandwidthMHz, double hz, double step = 1.0) {
    const double rate = zel::hw::kSampleRateHz / step;
    const double alpha = 1.0 - std::exp(-2 * M_PI * 1.5538 * bandwidthMHz * 1e6 / rate);
    const double w = 2 * M_PI * hz / rate;
    const double re = 1 - (1 - alpha) * std::cos(w), im = (1 - alpha) * std::sin(w);
    return alpha * alpha / (re * re + im * im);
}

// The type 1 resolution at -12 dB the meter should read for a camera's band limit: its edge
// response on the meter's frequency axis (bins of a 256-point transform at the true sample period
// of samples `step` ADC samples apart), with the meter's response correction above 1 MHz; the
// axis end when the corrected response stays above -12 dB.
inline int MinusTwelveDbTvl(double bandwidthMHz, double step = 1.0) {
    const double period = step / zel::hw::kSampleRateHz;
    constexpr int kPoints = 128;
    const double binHz = 1 / period / 256;
    for (int k = 0; k < kPoints; ++k) {
        const double f = k * binHz, mhz = f / 1e6;
        const double correction =
            mhz >= 1 ? 0.0044444 * mhz * mhz * mhz - 0.015595 * mhz * mhz + 0.021389 * mhz + 0.99143 : 1.0;
        if (20 * std::log10(BandGain(bandwidthMHz, f, step) * correction) <= -12)
            return static_cast<int>(f * 8e-5);
    }
    return static_cast<int>((kPoints - 1) * binHz * 8e-5);
}

// ADC samples per output sample of a raw line 896 samples wide: HSCALE 64 as the driver sets it.
inline constexpr double kStep896 = 1.0 + 64 / 4096.0;

} // namespace sgm::test
