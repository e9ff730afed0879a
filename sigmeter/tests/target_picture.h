#pragma once
// Cameras-mode test pictures: a dark rectangle on a bright ground, turned by a small angle and
// blurred by a Gaussian of known sigma, sampled at pixel centres, with optional noise.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace sgm::test {

struct TargetPicture {
    int width = 768, height = 576;
    double degrees = 4;
    double sigma = 1.5;
    double noise = 0; // rms, grey levels
    int dark = 50, bright = 200;
    double halfWidth = 150, halfHeight = 110;
    // The target's centre from the picture's centre, pixels: its sub-pixel phase on the grid.
    double offsetX = 0.3, offsetY = -0.2;
};

inline std::vector<uint8_t> RenderTarget(const TargetPicture& t, unsigned seed = 1) {
    std::vector<uint8_t> picture(static_cast<size_t>(t.width) * t.height);
    const double a = t.degrees * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
    const double cx = t.width / 2.0 + t.offsetX, cy = t.height / 2.0 + t.offsetY;
    auto phi = [&](double x) { return 0.5 * std::erfc(-x / (t.sigma * M_SQRT2)); };
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, t.noise > 0 ? t.noise : 1);
    for (int i = 0; i < t.height; ++i)
        for (int j = 0; j < t.width; ++j) {
            const double x = j - cx, y = i - cy;
            const double u = ca * x + sa * y, v = -sa * x + ca * y;
            // The Gaussian blur of a rectangle's indicator is separable along its own axes.
            const double inside = (phi(t.halfWidth - u) - phi(-t.halfWidth - u)) *
                                  (phi(t.halfHeight - v) - phi(-t.halfHeight - v));
            double value = t.bright - (t.bright - t.dark) * inside;
            if (t.noise > 0)
                value += noise(rng);
            picture[static_cast<size_t>(i) * t.width + j] =
                static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
        }
    return picture;
}

// TV lines over the picture height at which the Gaussian's MTF exp(-2 pi^2 sigma^2 f^2) is -12 dB.
inline double GaussianMinusTwelveDb(double sigma, int height) {
    const double f = std::sqrt(-std::log(std::pow(10.0, -12 / 20.0)) / (2 * M_PI * M_PI)) / sigma;
    return 2 * f * height;
}

} // namespace sgm::test
