#pragma once
// Lines-mode pictures written from the standards, not from the simulated camera: PAL line timing
// (sync leading edge at 0, burst of 10 cycles of 4.43361875 MHz from 5.6 us, active video from
// 10.5 us; the test picture is black there but for the bar), levels in millivolts from blanking, the
// luminance edges through a Gaussian low pass of known -12 dB point, white noise, and an ADC that gives one
// code per 3.14 mV with blanking at code 122, clipped to 0..255. The samples fall where a Bt878 scaler puts
// them for the picture width: one output sample every 1 + HSCALE/4096 samples of a 4 x subcarrier clock, the
// line opening HDELAY output samples before the sync's leading edge (HSCALE and HDELAY as the capture driver
// programs them), at a random sub-sample phase per line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace sgm::test {

inline constexpr double kSubcarrier = 4'433'618.75;
inline constexpr double kAdcClock = 4 * kSubcarrier;
inline constexpr double kMvPerCode = 3.14;
inline constexpr int kBlankingCode = 122;

// Seconds between two output samples of a raw line `width` samples wide.
inline double ChipSamplePeriod(int width) {
    const int hscale = ((0x39000 / width) - 256) * 16;
    return (1 + hscale / 4096.0) / kAdcClock;
}

// Output samples from the start of a raw line to the sync's leading edge.
inline int ChipSyncStart(int width) {
    return static_cast<int>((((static_cast<uint32_t>(width) * 3 * 16384) / 912) / 256) & 0x3FE);
}

struct PalLines {
    int width = 896, height = 256;
    double syncMv = 300;     // sync tip below blanking
    double syncUs = 4.7;     // from leading to trailing edge, at half amplitude
    double burstMv = 300;    // peak to peak; 0: black and white
    double burstPhase = 0;   // radians, of the subcarrier at the sync's leading edge
    double minus12dBMHz = 5; // the luminance low pass: |H| = 1/4 here
    double noiseMv = 0;      // rms, white over the ADC's band
    double greyMv = 350;     // the picture at the end of the line before (lines 0 .. height-1)
    double barMv = 0;        // a bright bar on black in lines barFrom .. height-1; 0: none
    int barFrom = 228;
    double barAtUs = 14, barUs = 2.2; // from the sync's leading edge
    unsigned seed = 1;
};

// Sigma in seconds of the Gaussian impulse response whose |H| = exp(-2 pi^2 sigma^2 f^2) is -12 dB
// at `mhz`.
inline double GaussianSigma(double mhz) {
    return std::sqrt(std::log(std::pow(10.0, 12 / 20.0)) / (2 * M_PI * M_PI)) / (mhz * 1e6);
}

inline std::vector<uint8_t> RenderPal(const PalLines& p) {
    const double T = ChipSamplePeriod(p.width);
    const double sigma = GaussianSigma(p.minus12dBMHz);
    const double syncEnd = p.syncUs * 1e-6;
    const double burstFrom = 5.6e-6, burstTo = burstFrom + 10 / kSubcarrier, ramp = 0.3e-6;
    const double frontPorch = -1.65e-6;
    std::mt19937 rng(p.seed);
    std::uniform_real_distribution<double> phase(0, 1);
    std::normal_distribution<double> noise(0, 1);
    std::vector<uint8_t> picture(static_cast<size_t>(p.width) * p.height);
    // A level change of `mv` at time `at`, seen through the low pass at time t.
    auto edge = [sigma](double t, double at, double mv) {
        return mv * 0.5 * std::erfc(-(t - at) / (sigma * M_SQRT2));
    };
    for (int line = 0; line < p.height; ++line) {
        const double t0 = -(ChipSyncStart(p.width) + phase(rng)) * T;
        const bool bar = p.barMv > 0 && line >= p.barFrom;
        for (int i = 0; i < p.width; ++i) {
            const double t = t0 + i * T;
            double mv = p.greyMv - edge(t, frontPorch, p.greyMv);
            mv += edge(t, 0, -p.syncMv) + edge(t, syncEnd, p.syncMv);
            if (bar)
                mv += edge(t, p.barAtUs * 1e-6, p.barMv) - edge(t, (p.barAtUs + p.barUs) * 1e-6, p.barMv);
            if (t > burstFrom && t < burstTo) {
                // A raised-cosine envelope of 0.3 us at each end.
                const double in = std::min({1.0, (t - burstFrom) / ramp, (burstTo - t) / ramp});
                const double envelope = 0.5 - 0.5 * std::cos(M_PI * in);
                mv += p.burstMv / 2 * envelope * std::sin(2 * M_PI * kSubcarrier * t + p.burstPhase);
            }
            if (p.noiseMv > 0)
                mv += p.noiseMv * noise(rng);
            const long code = std::lround(kBlankingCode + mv / kMvPerCode);
            picture[static_cast<size_t>(line) * p.width + i] =
                static_cast<uint8_t>(std::clamp(code, 0L, 255L));
        }
    }
    return picture;
}

} // namespace sgm::test
