/*
 * Turns a block of samples into bin magnitudes with matching time and frequency axes.
 * SetSamplePeriod comes before Configure, which fixes the power-of-two length and sizes the
 * buffers; a load then fills the input, and Transform hands it to RealMagnitudes.
 */
#include "sigmeter/CRealFft.h"

#include <algorithm>
#include <mutex>

#include "sigmeter/fft/fft.h"

namespace {

// The processor variant is chosen once, before the first transform.
void SelectFftOnce() {
    // call_once makes concurrent first callers wait until the selection is done.
    static std::once_flag once;
    std::call_once(once, [] { FftSelectVariant(); });
}

// The orders the meter uses; the set-up refuses others anyway.
constexpr int kMaxOrder = 20;

} // namespace

bool RealMagnitudes(const double* input, int order, double* magnitudes) {
    if (order < 1 || order > kMaxOrder || !input || !magnitudes)
        return false;
    SelectFftOnce();
    const int n = 1 << order;
    // The transform yields n/2 + 1 complex bins as pairs of doubles, hence n + 2; the magnitudes
    // then overwrite the front of the same buffer.
    std::vector<double> out(static_cast<size_t>(n) + 2, 0.0);
    FftSpec* spec = nullptr;
    bool ok = FftInitSpec(&spec, order, 2, 2) == kFftOk && spec;
    if (ok)
        ok = FftForwardReal(input, out.data(), spec, nullptr) == kFftOk &&
             FftMagnitude(out.data(), out.data(), n / 2 + 1) == kFftOk;
    if (spec && FftFreeSpec(spec) != kFftOk)
        ok = false;
    if (!ok)
        std::fill(out.begin(), out.end(), 0.0);
    std::copy_n(out.begin(), n / 2 + 1, magnitudes);
    return ok;
}

int CRealFft::Configure(int length) {
    order_ = 0;
    // Length 1000 gives order 9 and n = 512; a length below 2 gives n = 1, which Transform
    // refuses.
    while (order_ < 30 && (int64_t{1} << (order_ + 1)) <= length)
        ++order_;
    n_ = 1 << order_;
    if (period_ != 0) {
        rate_ = 1 / period_;
        binWidth_ = rate_ / n_;
        bins_ = n_ / 2 + 2;
    }
    input_.assign(static_cast<size_t>(n_), 0.0);
    time_.resize(static_cast<size_t>(n_));
    for (int i = 0; i < n_; ++i)
        time_[i] = i * period_;
    spectrum_.assign(static_cast<size_t>(n_) + 2, 0.0);
    frequency_.resize(static_cast<size_t>(n_) + 2);
    for (int i = 0; i < n_ + 2; ++i)
        frequency_[i] = i * binWidth_;
    return bins_ - 2;
}

void CRealFft::LoadDoubles(const double* values, int count) {
    // Samples past the loaded count keep their old values; Configure is what zeroes them.
    count = std::min({count, kCapacity, n_});
    for (int i = 0; i < count; ++i)
        input_[i] = values[i] * 1000;
}

void CRealFft::LoadInts(const int32_t* values, int count) {
    count = std::min({count, kCapacity, n_});
    for (int i = 0; i < count; ++i)
        input_[i] = values[i];
}

bool CRealFft::Transform() {
    if (n_ < 2)
        return false;
    return RealMagnitudes(input_.data(), order_, spectrum_.data());
}
